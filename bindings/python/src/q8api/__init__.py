"""q8api: drive a motorized card reader on a serial port from Python.

    import q8api

    with q8api.Reader(3005) as reader:               # the port number: 3005 is /dev/pts/5
        print(reader.status())                       # ReaderStatus(st0='2', st1='0', st2=0)
        reader.cpu.activate()
        response = reader.cpu.transmit(bytes.fromhex("00A4040007F05138454D5501"))
        print(hex(response.sw), response.data.hex())

Reader is the connection (by port number or device path); its card interfaces are the
attributes cpu, sam, sle4442, sle4428, i2c, rf and mifare.  The protocol's numbers have names
(q8api.protocol: Position.CONTACT, IccType.SLE4442, TransmitCode.T1); CardMonitor tells
observers when a card arrives at the gate, is taken in or taken away.  A failed call raises a
Q8Error subclass (see q8api.errors).  The library is found through $Q8API_LIBRARY, then beside
this package, then the system's search.

q8api.emulator runs the reader emulator q8emu for tests; the pytest plugin gives the fixtures
q8_emulator and q8_reader.
"""

from ._lib import MAX_APDU, MAX_REPLY_DATA, LibraryNotFoundError, library, library_version
from ._results import (
    RESULTS,
    Result,
    is_card,
    is_connect,
    is_device,
    is_link,
    result_by_name,
    result_by_value,
)
from .errors import (
    BadReplyError,
    CardError,
    CommFailureError,
    ConnectFailedError,
    DataTooLongError,
    DeviceError,
    InvalidHandleError,
    InvalidParameterError,
    LinkError,
    OutOfMemoryError,
    PortUnavailableError,
    Q8Error,
    ReaderTimeoutError,
    ReplyTooLongError,
)
from .monitor import CardEvent, CardEventKind, CardMonitor, CardObserver
from .ports import device_of_port, port_of_device
from .protocol import (
    MAX_APDU_LEN,
    MAX_ATR_LEN,
    MAX_REPLY_DATA_LEN,
    SENSOR_BLOCK_LEN,
    CardPlace,
    IccType,
    InitMode,
    Position,
    RfcStatus,
    RfcType,
    Sle4428Mode,
    TransmitCode,
)
from .reader import (
    Activation,
    Contactless,
    CpuCard,
    I2cCard,
    Mifare,
    Reader,
    ReaderStatus,
    Response,
    Sam,
    SamStatus,
    Sle4428,
    Sle4442,
)

__version__ = "1.2.0"

__all__ = [
    "Activation",
    "BadReplyError",
    "CardError",
    "CardEvent",
    "CardEventKind",
    "CardMonitor",
    "CardObserver",
    "CardPlace",
    "CommFailureError",
    "ConnectFailedError",
    "Contactless",
    "CpuCard",
    "DataTooLongError",
    "device_of_port",
    "DeviceError",
    "I2cCard",
    "IccType",
    "InitMode",
    "InvalidHandleError",
    "InvalidParameterError",
    "is_card",
    "is_connect",
    "is_device",
    "is_link",
    "library",
    "library_version",
    "LibraryNotFoundError",
    "LinkError",
    "MAX_APDU",
    "MAX_APDU_LEN",
    "MAX_ATR_LEN",
    "MAX_REPLY_DATA",
    "MAX_REPLY_DATA_LEN",
    "Mifare",
    "OutOfMemoryError",
    "port_of_device",
    "PortUnavailableError",
    "Position",
    "Q8Error",
    "Reader",
    "ReaderStatus",
    "ReaderTimeoutError",
    "ReplyTooLongError",
    "Response",
    "Result",
    "result_by_name",
    "result_by_value",
    "RESULTS",
    "RfcStatus",
    "RfcType",
    "Sam",
    "SamStatus",
    "SENSOR_BLOCK_LEN",
    "Sle4428",
    "Sle4428Mode",
    "Sle4442",
    "TransmitCode",
]
