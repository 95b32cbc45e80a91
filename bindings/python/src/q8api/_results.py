"""Every result code of the library: name, value and meaning, in the order of q8api_results.h.

The package cannot read the C header at run time (it is not installed beside the library), so
the list is kept here; a test parses include/q8api_results.h and fails on any difference.
"""

from typing import Dict, NamedTuple, Optional, Tuple


class Result(NamedTuple):
    """One result code: its name in q8api.h, its value, what it means."""

    name: str
    value: int
    meaning: str


RESULTS: Tuple[Result, ...] = (
    Result("Q8_OK", 0x0000, "the operation succeeded"),
    Result(
        "Q8_E_PORT_UNAVAILABLE",
        0x3000,
        "the serial port is absent, may not be opened, or is held by another connection",
    ),
    Result(
        "Q8_E_CONNECT_FAILED",
        0x3002,
        "the port opened, but the reader did not answer the connect command",
    ),
    Result(
        "Q8_E_BAD_REPLY",
        0x3010,
        "the reply was damaged (LEN below 5, wrong BCC), of an unknown type, or not what the call expects",
    ),
    Result(
        "Q8_E_TIMEOUT",
        0x3011,
        "no ACK after two sendings of the command, or no complete reply after two ENQs",
    ),
    Result(
        "Q8_E_COMM_FAILURE",
        0x3021,
        "the port could not be configured, purged, read, written or closed, or the reader gave unknown error digits",
    ),
    Result(
        "Q8_E_BUFFER_TOO_SMALL",
        0x4000,
        "the reply carried more data than the caller's buffer holds",
    ),
    Result("Q8_E_INVALID_HANDLE", 0x4001, "the handle is null or not an open connection"),
    Result(
        "Q8_E_DATA_TOO_LONG",
        0x4010,
        "the command would exceed LEN 1018, or the reply announced more",
    ),
    Result("Q8_E_OUT_OF_MEMORY", 0x4020, "Q8_Connect could not allocate the reader object"),
    Result(
        "Q8_E_INVALID_PARAMETER",
        0x4E01,
        "a required pointer is null, or the reader refused a parameter (error digits '0''1' or '0''4')",
    ),
    Result("Q8_E_DEVICE_00", 0x4E00, "the reader refused the command with error digits '0''0'"),
    Result("Q8_E_DEVICE_02", 0x4E02, "the reader refused the command with error digits '0''2'"),
    Result(
        "Q8_E_DEVICE_03",
        0x4E03,
        "the reader refused the command with error digits '0''3' or '6''2'",
    ),
    Result("Q8_E_DEVICE_05", 0x4E05, "the reader refused the command with error digits '0''5'"),
    Result("Q8_E_DEVICE_10", 0x4E10, "the reader refused the command with error digits '1''0'"),
    Result("Q8_E_DEVICE_12", 0x4E12, "the reader refused the command with error digits '1''2'"),
    Result("Q8_E_DEVICE_13", 0x4E13, "the reader refused the command with error digits '1''3'"),
    Result("Q8_E_DEVICE_14", 0x4E14, "the reader refused the command with error digits '1''4'"),
    Result("Q8_E_DEVICE_40", 0x4E40, "the reader refused the command with error digits '4''0'"),
    Result("Q8_E_DEVICE_41", 0x4E41, "the reader refused the command with error digits '4''1'"),
    Result("Q8_E_DEVICE_43", 0x4E43, "the reader refused the command with error digits '4''3'"),
    Result("Q8_E_DEVICE_45", 0x4E45, "the reader refused the command with error digits '4''5'"),
    Result("Q8_E_DEVICE_50", 0x4E50, "the reader refused the command with error digits '5''0'"),
    Result("Q8_E_DEVICE_51", 0x4E51, "the reader refused the command with error digits '5''1'"),
    Result("Q8_E_DEVICE_60", 0x4E60, "the reader refused the command with error digits '6''0'"),
    Result("Q8_E_DEVICE_61", 0x4E61, "the reader refused the command with error digits '6''1'"),
    Result("Q8_E_DEVICE_65", 0x4E65, "the reader refused the command with error digits '6''5'"),
    Result("Q8_E_DEVICE_66", 0x4E66, "the reader refused the command with error digits '6''6'"),
    Result("Q8_E_DEVICE_67", 0x4E67, "the reader refused the command with error digits '6''7'"),
    Result("Q8_E_DEVICE_68", 0x4E68, "the reader refused the command with error digits '6''8'"),
    Result("Q8_E_DEVICE_69", 0x4E69, "the reader refused the command with error digits '6''9'"),
    Result("Q8_E_DEVICE_A1", 0x4EA1, "the reader refused the command with error digits 'A''0'"),
    Result("Q8_E_DEVICE_A2", 0x4EA2, "the reader refused the command with error digits 'A''1'"),
    Result("Q8_E_DEVICE_B0", 0x4EB0, "the reader refused the command with error digits 'B''0'"),
    Result(
        "Q8_E_CARD_STATUS",
        0x6F00,
        "the card answered with a status word other than 90 00 and those below",
    ),
    Result("Q8_E_CARD_6F01", 0x6F01, "the card answered 6F 01"),
    Result("Q8_E_CARD_6F02", 0x6F02, "the card answered 6F 02"),
    Result("Q8_E_CARD_6B00", 0x6B00, "the card answered 6B 00 (wrong parameters)"),
    Result("Q8_E_CARD_6700", 0x6700, "the card answered 67 00 (wrong length)"),
)

_BY_VALUE: Dict[int, Result] = {r.value: r for r in RESULTS}
_BY_NAME: Dict[str, Result] = {r.name: r for r in RESULTS}


def result_by_value(value: int) -> Optional[Result]:
    """The result with this value, or None for a value no call returns."""
    return _BY_VALUE.get(value)


def result_by_name(name: str) -> Optional[Result]:
    """The result with this name ("Q8_E_TIMEOUT"), or None."""
    return _BY_NAME.get(name)


def _values(*names: str) -> Tuple[int, ...]:
    return tuple(_BY_NAME[n].value for n in names)


_LINK = _values("Q8_E_TIMEOUT", "Q8_E_COMM_FAILURE", "Q8_E_BAD_REPLY", "Q8_E_DATA_TOO_LONG")
_CONNECT = _values("Q8_E_PORT_UNAVAILABLE", "Q8_E_CONNECT_FAILED")


# The result groups of q8api.h (q8_result_is_link and its peers), which the header defines
# inline and so exports nothing Python could call; a test compiles the header's and compares.
def is_link(code: int) -> bool:
    """True for the link errors every transaction may give: no answer, a failed port, a damaged
    or unexpected reply, a frame that would be too long."""
    return code in _LINK


def is_device(code: int) -> bool:
    """True for a device error 0x4Exx: the reader refused the command with error digits."""
    return code & 0xFF00 == 0x4E00


def is_card(code: int) -> bool:
    """True for a card status 0x6xxx: the card answered a status word other than 90 00."""
    return code & 0xF000 == 0x6000


def is_connect(code: int) -> bool:
    """True for the failures of a connect to reach a reader: the port or the reader behind
    it."""
    return code in _CONNECT
