"""The package's names for the protocol's numbers, its result groups and its port table, against
q8api.h: the numbers from the header's own definitions, and what its inline functions answer
from a program compiled with it."""

import re
import shutil
import subprocess
from pathlib import Path

import pytest

import q8api
from q8api import ports, protocol
from q8api._results import RESULTS, is_card, is_connect, is_device, is_link

ROOT = Path(__file__).resolve().parents[3]

DEFINE = re.compile(r"^#define\s+(Q8_[A-Z0-9_]+)\s+(0x[0-9A-Fa-f]+|\d+)u\b", re.M)

# Each enum of the package and the prefix of its names in the header.
ENUMS = {
    protocol.Position: "Q8_POSITION_",
    protocol.InitMode: "Q8_INIT_",
    protocol.TransmitCode: "Q8_PROTOCOL_",
    protocol.CardPlace: "Q8_ST0_",
    protocol.IccType: "Q8_ICC_",
    protocol.RfcType: "Q8_RFC_",
    protocol.RfcStatus: "Q8_RFC_STATUS_",
    protocol.Sle4428Mode: "Q8_SLE4428_",
}
SIZES = ("MAX_APDU_LEN", "MAX_REPLY_DATA_LEN", "MAX_ATR_LEN", "SENSOR_BLOCK_LEN")
# Header names the package has no use for: it checks SLE4428 addresses against the card's
# address range itself.
UNUSED = {"Q8_SLE4428_ADDRESS_MASK"}


def header_numbers(text):
    return {name: int(value, 0) for name, value in DEFINE.findall(text)
            if not name.startswith(("Q8_E_", "Q8_OK", "Q8API_"))}


def header_name(kind, member):
    if member.name == "UNKNOWN":
        return "Q8_CARD_UNKNOWN"
    return ENUMS[kind] + member.name


def value(member):
    return member.code if isinstance(member, str) else int(member)


def test_every_name_is_the_headers_number(header_text):
    numbers = header_numbers(header_text("q8api.h"))
    ours = {header_name(kind, m): value(m) for kind in ENUMS for m in kind}
    ours.update({f"Q8_{name}": getattr(protocol, name) for name in SIZES})
    assert {n: numbers.get(n) for n in ours} == ours
    # and every number the header names in these groups has its name here
    prefixes = tuple(ENUMS.values()) + tuple(f"Q8_{n}" for n in SIZES) + ("Q8_CARD_",)
    named_there = {n for n in numbers if n.startswith(prefixes)}
    assert named_there - set(ours) == UNUSED


def test_characters_are_their_strings_and_codes_their_numbers():
    assert protocol.Position.CONTACT == "1" and protocol.Position("1") is protocol.Position.CONTACT
    assert f"{protocol.TransmitCode.T1}" == "4" and str(protocol.InitMode.KEEP) == "2"
    assert protocol.IccType.SLE4442 == 0x20
    assert protocol.named(protocol.IccType, 0x33) == 0x33  # an I2C card between the names
    assert protocol.IccType.is_i2c(0x33) and not protocol.IccType.is_i2c(0x39)
    assert q8api.MAX_APDU == q8api.MAX_APDU_LEN and q8api.MAX_REPLY_DATA == q8api.MAX_REPLY_DATA_LEN


# The header's inline functions, asked by a program compiled with it: one request a line,
# "r CODE" for the result groups, "p PATH" for the table's port of a path.
PROBE = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <q8api.h>
int main(void) {
    char line[4200];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        if (line[0] == 'r') {
            Q8_RESULT r = (Q8_RESULT)strtoul(line + 2, NULL, 0);
            printf("%d %d %d %d\n", !!q8_result_is_link(r), !!q8_result_is_device(r),
                   !!q8_result_is_card(r), !!q8_result_is_connect(r));
        } else {
            printf("%d\n", (int)q8_port_of_device(line + 2));
        }
    }
    return 0;
}
"""


@pytest.fixture(scope="module")
def header_says(tmp_path_factory):
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if cc is None:
        pytest.skip("no C compiler to ask the header with")
    folder = tmp_path_factory.mktemp("probe")
    (folder / "probe.c").write_text(PROBE)
    subprocess.run([cc, "-std=c99", f"-I{ROOT / 'include'}", str(folder / "probe.c"), "-o",
                    str(folder / "probe")], check=True)

    def ask(requests):
        out = subprocess.run([str(folder / "probe")], input="".join(f"{r}\n" for r in requests),
                             capture_output=True, text=True, check=True).stdout
        return out.splitlines()

    return ask


def test_the_result_groups_are_the_headers(header_says):
    codes = [r.value for r in RESULTS] + [0x4E42, 0x4EFF, 0x6A82, 0x6000, 0x5000, 0x1234]
    answers = header_says([f"r {c:#x}" for c in codes])
    ours = [f"{is_link(c):d} {is_device(c):d} {is_card(c):d} {is_connect(c):d}" for c in codes]
    assert ours == answers


TABLE_PATHS = [
    "/dev/ttyS0", "/dev/ttyS998", "/dev/ttyS999", "/dev/ttyS01", "/dev/ttyS", "/dev/ttyS1x",
    "/dev/ttyUSB0", "/dev/ttyUSB999", "/dev/ttyUSB1000", "/dev/ttyACM7", "/dev/ttyACM999",
    "/dev/pts/0", "/dev/pts/5", "/dev/pts/2147480647", "/dev/pts/2147480648", "/dev/pts/00",
    "/dev/ttyX0", "dev/ttyS0", "/dev/ttyS-1", "/dev/ttyS+1", "",
]


def test_the_port_table_is_the_headers(header_says):
    assert [ports.table_port(p) for p in TABLE_PATHS] == \
        [int(a) for a in header_says([f"p {p}" for p in TABLE_PATHS])]
    for port in (1, 999, 1000, 1999, 2000, 2999, 3000, 2147483647):
        assert ports.table_port(ports.table_device(port)) == port
    assert ports.table_device(0) is None and ports.table_device(-5) is None
