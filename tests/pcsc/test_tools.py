"""The user's own tools against the reader: pcsc_scan and opensc-tool."""

import os
import re
import subprocess

import pytest

from conftest import wait_until

CPU_ATR = "3B 68 00 00 51 38 45 4D 55 20 54 30"
MIFARE_1K_ATR = "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A"


def run(*args):
    r = subprocess.run(list(args), capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout + r.stderr


def scan():
    """pcsc_scan's readers and the ATR shown for each."""
    _, out = run("pcsc_scan", "-n", "-t", "1")
    atrs = {}
    for name, block in re.findall(r"Reader \d+: (.+)\n((?:  .*\n)+)", out):
        m = re.search(r"ATR: ([0-9A-F ]+)", block)
        atrs[name] = m.group(1).strip() if m else None
    return atrs


@pytest.mark.parametrize("card, slot, atr", [
    ("cpu", "00 00", CPU_ATR),
    ("mifare1k", "00 01", MIFARE_1K_ATR),
    ("mifare4k", "00 01", "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 02 00 00 00 00 69"),
    ("typea", "00 01", "3B 88 80 01 51 38 45 4D 55 20 54 41 08"),
    ("typeb", "00 01", "3B 88 80 01 00 00 00 00 00 81 71 00 F9"),
])
def test_pcsc_scan_lists_the_slots_and_the_card_atr(make_stack, card, slot, atr):
    s = make_stack(card)
    assert s.wait_present(s.contactless if slot == "00 01" else s.contact)
    atrs = {}
    assert wait_until(lambda: atrs.update(scan()) or atrs.get("Q8 test " + slot) == atr, 20), atrs
    other = "Q8 test " + ("00 00" if slot == "00 01" else "00 01")
    assert atrs[other] is None  # the other card slot is empty
    # The four SAMs, each with its own historical bytes ("Q8 SAM n").
    assert [atrs["Q8 test 00 0%d" % n] for n in (2, 3, 4, 5)] == [
        "3B 68 00 00 51 38 20 53 41 4D 20 31", "3B 68 00 00 51 38 20 53 41 4D 20 32",
        "3B 98 13 81 31 FE 45 51 38 20 53 41 4D 20 33 85",
        "3B 98 13 81 31 FE 45 51 38 20 53 41 4D 20 34 82"]


def test_opensc_tool_lists_readers_and_talks_to_a_cpu_card(make_stack):
    s = make_stack("cpu")
    assert s.wait_present(s.contact)
    rc, out = run("opensc-tool", "--list-readers")
    assert rc == 0, out
    rows = re.findall(r"^(\d+)\s+(Yes|No)\s+(Q8 test 00 0\d)$", out, re.M)
    assert rows[:2] == [("0", "Yes", "Q8 test 00 00"), ("1", "No", "Q8 test 00 01")]
    rc, out = run("opensc-tool", "--reader", "0", "--atr",
                  "--send-apdu", "00:A4:04:04:07:F0:51:38:45:4D:55:01",
                  "--send-apdu", "00:A4:02:0C:02:10:01", "--send-apdu", "00:B0:01:00:04")
    assert rc == 0, out
    assert CPU_ATR.replace(" ", ":").lower() in out
    # The FCP of the DF, then four bytes of EF 1001 at offset 0x100.
    assert "Received (SW1=0x90, SW2=0x00):\n62 10 82 01 38 83 02 10 00" in out
    assert re.search(r"Received \(SW1=0x90, SW2=0x00\):\n01 02 03 04 +\.\.\.\.\s*$", out), out


def test_opensc_tool_reads_a_mifare_card_through_the_pseudo_apdus(make_stack):
    s = make_stack("mifare1k")
    assert s.wait_present(s.contactless)
    rc, out = run("opensc-tool", "--reader", "1",
                  "--send-apdu", "FF:CA:00:00:00",
                  "--send-apdu", "FF:82:00:00:06:FF:FF:FF:FF:FF:FF",
                  "--send-apdu", "FF:86:00:00:05:01:00:04:60:00",
                  "--send-apdu", "FF:B0:00:07:10")
    assert rc == 0, out
    answers = re.findall(r"Received \(SW1=0x(..), SW2=0x(..)\)(?::\n(.*))?", out)
    assert [a[:2] for a in answers] == [("90", "00")] * 4, out
    assert answers[0][2].startswith("51 38 4B 01")
    # The transport trailer of sector 1, key A read as zeros.
    assert answers[3][2].startswith("00 00 00 00 00 00 FF 07 80 69 FF FF FF FF FF FF")


def test_the_installed_example_configuration_works_as_the_readme_says(make_stack):
    example = os.environ.get("Q8_IFD_EXAMPLE")
    if not example:
        pytest.skip("Q8_IFD_EXAMPLE names the installed etc/reader.conf.d/q8api (scripts/test.sh)")
    with open(example) as f:
        text = f.read()
    # As installed, every line is a comment: pcscd sees no reader.
    assert not re.search(r"^[^#\n]", text, re.M)
    # The edit the file and the README ask for: the three lines without their
    # '#', the reader's device in DEVICENAME.
    text, edits = re.subn(r"^#(FRIENDLYNAME|DEVICENAME|LIBPATH)(\s)", r"\1\2", text, flags=re.M)
    assert edits == 3
    text, edits = re.subn(r"^DEVICENAME\s+/dev/ttyUSB0", "DEVICENAME   @DEVICE@", text, flags=re.M)
    assert edits == 1
    libpath = re.search(r"^LIBPATH\s+(\S+)", text, re.M).group(1)
    assert os.path.isfile(libpath) and os.path.dirname(libpath).endswith("lib/pcsc/drivers/serial")
    s = make_stack("cpu", conf_text=text)
    assert s.readers[0] == "Q8 reader 00 00"
    assert s.wait_present(s.contact)
    atrs = {}
    assert wait_until(lambda: atrs.update(scan()) or atrs.get("Q8 reader 00 00") == CPU_ATR, 20)
    rc, out = run("opensc-tool", "--reader", "0", "--send-apdu", "00:A4:00:0C:02:3F:00")
    assert rc == 0 and "Received (SW1=0x90, SW2=0x00)" in out, out
