"""Port numbers and device paths as the library sees them, so that a Reader can be opened by the
device's path: Reader("/dev/ttyUSB0"), Reader("/dev/serial/by-id/usb-...-port0").

The library opens a port number's device from, in this order: the variable Q8_PORT_<n>, the
ports file (/etc/q8api/ports, or the file Q8_PORTS_FILE names; lines "n DEVICE"), and its table
(Q8_PORT_TTYS and its peers in q8api.h: /dev/ttyS<k> is port k+1, /dev/ttyUSB<k> 1000+k,
/dev/ttyACM<k> 2000+k, /dev/pts/<k> 3000+k).  port_of_device runs that the other way, with the
library's own rules (an empty variable is unset, the file is read only when root or this user
owns it and nobody else may write it, a malformed line is passed over, the last line for a
number holds), and checks that the number it finds does open the device: a path is found when
it, or the device its links lead to, is what some port number opens.  Nothing is sent, and the
library exports nothing for it.  On Windows, COMn and \\\\.\\COMn are port n.
"""

from __future__ import annotations

import os
import re
import stat
import sys
from typing import Dict, Iterator, List, Optional, Tuple

PORTS_FILE = "/etc/q8api/ports"
PORTS_FILE_VARIABLE = "Q8_PORTS_FILE"
PORT_VARIABLE_PREFIX = "Q8_PORT_"

# The library's table, as q8api.h's Q8_PORT_TTYS and its peers give it: the device path before
# the device number, the port of device 0, the highest port.
_TOP = 0x7FFFFFFF
_TABLE = (("/dev/ttyS", 1, 999), ("/dev/ttyUSB", 1000, 1999), ("/dev/ttyACM", 2000, 2999),
          ("/dev/pts/", 3000, _TOP))
# Decimal without sign or leading zero: /dev/ttyS01 is not /dev/ttyS1.
_NUMBER = re.compile(r"(?:0|[1-9][0-9]*)\Z")
_PORT = re.compile(r"[1-9][0-9]*\Z")
_BLANKS = " \t\r"
_MAPPED_PATH_SIZE = 4096  # a mapped device path and its terminating zero
_LINE_SIZE = _MAPPED_PATH_SIZE + 64


def _parse_port(text: str) -> int:
    """The port number text is (1..2**31-1, decimal, no leading zero), or 0."""
    if not _PORT.match(text):
        return 0
    n = int(text)
    return n if n <= _TOP else 0


def table_port(path: str) -> int:
    """The port number whose device in the library's table is path, or 0 for none."""
    if sys.platform == "win32":
        for prefix in ("\\\\.\\COM", "COM"):
            if path.startswith(prefix):
                return _parse_port(path[len(prefix):])
        return 0
    for prefix, base, last in _TABLE:
        if path.startswith(prefix) and _NUMBER.match(path[len(prefix):]):
            n = int(path[len(prefix):])
            return base + n if n <= last - base else 0
    return 0


def table_device(port: int) -> Optional[str]:
    """The device the library's table gives port, or None for a number it holds none for."""
    for prefix, base, last in _TABLE:
        if base <= port <= last:
            return f"{prefix}{port - base}"
    return None


def _environment() -> Dict[str, str]:
    # The library does not see the environment when the program runs with more rights than its
    # user (set-user-ID or set-group-ID), and neither does this.
    if hasattr(os, "geteuid") and (os.geteuid() != os.getuid() or os.getegid() != os.getgid()):
        return {}
    return dict(os.environ)


def _bad_device(device: str) -> bool:
    return not device.startswith("/") or len(device.encode()) >= _MAPPED_PATH_SIZE


def _variable(env: Dict[str, str], port: int) -> Optional[str]:
    value = env.get(f"{PORT_VARIABLE_PREFIX}{port}")
    return value or None  # an empty value counts as unset


def ports_file(env: Optional[Dict[str, str]] = None) -> Optional[str]:
    """The ports file in force: $Q8_PORTS_FILE when it is set (empty: none), else
    /etc/q8api/ports."""
    named = (_environment() if env is None else env).get(PORTS_FILE_VARIABLE)
    if named is None:
        return PORTS_FILE
    return named or None


def _line_mapping(line: str) -> Optional[Tuple[int, str]]:
    """The mapping of one line of the ports file, or None for a blank, a comment or a line the
    library passes over."""
    text = line.lstrip(_BLANKS)
    if not text or text.startswith("#"):
        return None
    words = re.split(r"[ \t\r]+", text.rstrip(_BLANKS))
    port = _parse_port(words[0])
    if port == 0 or len(words) < 2 or words[1].startswith("#"):
        return None
    if len(words) > 2 and not words[2].startswith("#"):
        return None
    device = words[1]
    return None if _bad_device(device) else (port, device)


def read_ports_file(path: str) -> List[Tuple[int, str]]:
    """The mappings of the ports file at path in the order of its lines; none when the library
    would not read it (absent, not a regular file, owned by another user than root or this one,
    or writable by its group or others)."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0)
                     | getattr(os, "O_CLOEXEC", 0))
    except OSError:
        return []
    with os.fdopen(fd, "rb") as f:
        st = os.fstat(f.fileno())
        if (not stat.S_ISREG(st.st_mode) or st.st_uid not in (0, os.geteuid())
                or st.st_mode & (stat.S_IWGRP | stat.S_IWOTH)):
            return []
        data = f.read()
    found = []
    for raw in data.split(b"\n"):
        # A zero byte would end the library's line early; it passes over such a line whole.
        if b"\0" in raw or len(raw) >= _LINE_SIZE - 1:
            continue
        mapping = _line_mapping(os.fsdecode(raw))
        if mapping:
            found.append(mapping)
    return found


def _maps(env: Dict[str, str]) -> Tuple[Dict[int, Optional[str]], Dict[int, str]]:
    variables: Dict[int, Optional[str]] = {}
    for name, value in env.items():
        if name.startswith(PORT_VARIABLE_PREFIX) and value:
            port = _parse_port(name[len(PORT_VARIABLE_PREFIX):])
            if port:
                # A variable that names no device leaves its port with none, not the table's.
                variables[port] = None if _bad_device(value) else value
    lines: Dict[int, str] = {}
    file = ports_file(env)
    if file:
        for port, device in read_ports_file(file):
            lines[port] = device  # the last line for a number holds
    return variables, lines


def _device(port: int, variables: Dict[int, Optional[str]], lines: Dict[int, str]) -> Optional[str]:
    if port in variables:
        return variables[port]
    if port in lines:
        return lines[port]
    return table_device(port)


def device_of_port(port: int) -> Optional[str]:
    """The device port opens now, mappings included, or None for a number that names none."""
    if sys.platform == "win32":
        return f"COM{port}" if port > 0 else None
    return _device(port, *_maps(_environment()))


def port_of_device(path: "os.PathLike[str] | str") -> int:
    """The port number that opens the device at path (relative to the working directory), or 0
    when no port number does."""
    given = os.fspath(path)
    if sys.platform == "win32":
        return table_port(given)
    absolute = os.path.abspath(given)
    target = os.path.realpath(absolute)
    variables, lines = _maps(_environment())

    def candidates() -> Iterator[int]:
        yield from variables
        yield from lines
        yield table_port(absolute)
        yield table_port(target)

    for port in candidates():
        device = _device(port, variables, lines) if port else None
        if device and (device == absolute or os.path.realpath(device) == target):
            return port
    return 0
