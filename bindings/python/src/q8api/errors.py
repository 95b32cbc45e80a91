"""The exceptions a failed call raises: one class per group of result codes a caller catches.

    Q8Error                   every failure; .code, .name, .meaning, .function
    ├── PortUnavailableError  Q8_E_PORT_UNAVAILABLE  the port is absent, not ours, or held
    ├── ConnectFailedError    Q8_E_CONNECT_FAILED    the reader did not answer the connect
    ├── LinkError             the transaction failed on the line
    │   ├── ReaderTimeoutError  Q8_E_TIMEOUT         no ACK, or no full reply, after retries
    │   ├── BadReplyError     Q8_E_BAD_REPLY         a damaged or unexpected reply
    │   ├── CommFailureError  Q8_E_COMM_FAILURE      the port could not be read, written or set
    │   ├── DataTooLongError  Q8_E_DATA_TOO_LONG     the command or the reply exceeds a frame
    │   └── ReplyTooLongError Q8_E_BUFFER_TOO_SMALL  the reader sent more than the call takes
    ├── InvalidHandleError    Q8_E_INVALID_HANDLE    the reader is closed
    ├── OutOfMemoryError      Q8_E_OUT_OF_MEMORY     (also a MemoryError)
    ├── DeviceError           0x4Exx: the reader refused the command (negative reply)
    │   └── InvalidParameterError  Q8_E_INVALID_PARAMETER  the reader refused a parameter
    └── CardError             0x6xxx: the card answered a status word other than 90 00

The message names the function, the code's name and its meaning; it never carries the
arguments of the call, so PSCs and keys stay out of logs.
"""

from __future__ import annotations

from typing import Dict, Optional, Type

from ._results import is_card, is_device, result_by_name, result_by_value


class Q8Error(Exception):
    """A call into the library returned a result code other than Q8_OK.

    Attributes: code (the 32-bit result), name ("Q8_E_TIMEOUT", or None for a code the library
    does not list), meaning (one line), function (the library function that returned it).
    """

    def __init__(self, code: int, function: str = "") -> None:
        result = result_by_value(code)
        self.code = code
        self.name: Optional[str] = result.name if result else None
        self.meaning = result.meaning if result else "a result code the library does not list"
        self.function = function
        super().__init__(str(self))

    def __str__(self) -> str:
        where = f"{self.function}: " if self.function else ""
        return f"{where}{self.name or 'unknown result'} (0x{self.code:04X}): {self.meaning}"

    def __repr__(self) -> str:
        return f"{type(self).__name__}(0x{self.code:04X}, {self.function!r})"

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (type(self), (self.code, self.function))


class PortUnavailableError(Q8Error):
    """The serial port is absent, may not be opened, or another connection holds it."""


class ConnectFailedError(Q8Error):
    """The port opened, but the reader did not answer the connect command."""


class LinkError(Q8Error):
    """The transaction failed on the line: no answer, a damaged answer, a port that failed."""


class ReaderTimeoutError(LinkError):
    """No ACK after two sendings of the command, or no complete reply after two ENQs."""


class BadReplyError(LinkError):
    """The reply was damaged, of an unknown type, or not what the call expects."""


class CommFailureError(LinkError):
    """The port could not be configured, purged, read, written or closed, or the reader gave
    error digits the library does not know."""


class ReplyTooLongError(LinkError):
    """The reader sent more data than the call takes (the library's Q8_E_BUFFER_TOO_SMALL: the
    package's buffers hold every reply a function allows, so only the reader can cause it)."""


class DataTooLongError(LinkError):
    """The command would exceed a frame (an APDU over MAX_APDU_LEN bytes), or the reply announced
    more than a frame holds: line trouble to a caller, as the library's own groups have it."""


class InvalidHandleError(Q8Error):
    """The handle is not an open connection: the reader was closed."""


class OutOfMemoryError(Q8Error, MemoryError):
    """The library could not allocate the reader object."""


class DeviceError(Q8Error):
    """The reader refused the command with a negative reply (codes 0x4E00..0x4EFF)."""


class InvalidParameterError(DeviceError):
    """The reader refused a parameter (0x4E01: error digits '0''1' or '0''4').

    The library gives the same code for a null pointer, which the package never passes."""


class CardError(Q8Error):
    """The card answered a card command with a status word other than 90 00 (0x6xxx).

    0x6F01, 0x6F02, 0x6B00 and 0x6700 are the words themselves; 0x6F00 stands for any other."""


_BY_NAME: Dict[str, Type[Q8Error]] = {
    "Q8_E_PORT_UNAVAILABLE": PortUnavailableError,
    "Q8_E_CONNECT_FAILED": ConnectFailedError,
    "Q8_E_BAD_REPLY": BadReplyError,
    "Q8_E_TIMEOUT": ReaderTimeoutError,
    "Q8_E_COMM_FAILURE": CommFailureError,
    "Q8_E_BUFFER_TOO_SMALL": ReplyTooLongError,
    "Q8_E_INVALID_HANDLE": InvalidHandleError,
    "Q8_E_DATA_TOO_LONG": DataTooLongError,
    "Q8_E_OUT_OF_MEMORY": OutOfMemoryError,
    "Q8_E_INVALID_PARAMETER": InvalidParameterError,
}
_BY_CODE: Dict[int, Type[Q8Error]] = {
    result_by_name(name).value: cls for name, cls in _BY_NAME.items()  # type: ignore[union-attr]
}


def error_class(code: int) -> Type[Q8Error]:
    """The exception class for a result code."""
    cls = _BY_CODE.get(code)
    if cls is not None:
        return cls
    if is_device(code):
        return DeviceError
    if is_card(code):
        return CardError
    return Q8Error


def error_for(code: int, function: str = "") -> Q8Error:
    """The exception for a result code returned by function."""
    return error_class(code)(code, function)
