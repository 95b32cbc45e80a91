"""Reader: one connection to a card reader, with its card interfaces as attributes.

    with q8api.Reader(3005) as reader:          # port 3005 is /dev/pts/5 (the emulator)
        print(reader.status())
        reader.cpu.activate()
        print(reader.cpu.transmit(bytes.fromhex("0084000008")))

Every method is one transaction with the reader: it sends one command, waits for the reply and
returns its data as bytes (or a small record), or raises a q8api.Q8Error.  Positions, modes and
transmit codes are taken by their names in q8api.protocol (Position.CONTACT), as the character
('1') or as its byte value; card types and the contactless status come back as names there.
Status bytes come back as one-character strings such as '2'.
"""

from __future__ import annotations

import ctypes
import os
import threading
from dataclasses import dataclass
from typing import Any, NamedTuple, Optional, Tuple, Union

from . import _lib
from ._results import result_by_name
from .errors import error_for
from .ports import port_of_device
from .protocol import (
    MAX_ATR_LEN,
    MAX_REPLY_DATA_LEN,
    SENSOR_BLOCK_LEN,
    IccType,
    InitMode,
    Named,
    RfcStatus,
    RfcType,
    Sle4428Mode,
    TransmitCode,
    named,
)

Bytes = Union[bytes, bytearray, memoryview]
Code = Union[int, str, bytes]
Port = Union[int, str, bytes, "os.PathLike[str]"]
_PORT_UNAVAILABLE = result_by_name("Q8_E_PORT_UNAVAILABLE").value  # type: ignore[union-attr]


class ReaderStatus(NamedTuple):
    """The reader's status bytes (Q8_GetCRStatus): St0 '0'..'2' and St1 '0'/'1' as the reader
    sent them, St2 as 1 or 0.  On the emulator St0 tells where the card is (empty, at the gate,
    inside), St1 whether insertion is permitted and St2 whether the capture bin holds cards."""

    st0: str
    st1: str
    st2: int


class Activation(NamedTuple):
    """What a CPU card or SAM activation gives: the card's protocol for the APDU exchanges
    (TransmitCode.T0, equal to '3', or T1, '4'), and its answer to reset (empty when the card
    gave none)."""

    transmit_code: Union[TransmitCode, str]
    atr: bytes


class SamStatus(NamedTuple):
    """The selected SAM's status byte '0'..'2' and its number, counted from 1."""

    status: str
    sam: int


@dataclass(frozen=True)
class Response:
    """A card's answer to an APDU: its data and its status word, exactly as the card gave them.

    A card error does not raise: look at .sw (0x9000 for success) or .ok."""

    raw: bytes

    @property
    def data(self) -> bytes:
        """The response data, without the status word."""
        return self.raw[:-2] if len(self.raw) >= 2 else b""

    @property
    def sw(self) -> Optional[int]:
        """The status word SW1 SW2 as one number (0x9000), or None for fewer than 2 bytes."""
        return int.from_bytes(self.raw[-2:], "big") if len(self.raw) >= 2 else None

    @property
    def sw1(self) -> Optional[int]:
        return self.raw[-2] if len(self.raw) >= 2 else None

    @property
    def sw2(self) -> Optional[int]:
        return self.raw[-1] if len(self.raw) >= 2 else None

    @property
    def ok(self) -> bool:
        """True when the status word is 90 00."""
        return self.sw == 0x9000

    def __bytes__(self) -> bytes:
        return self.raw

    def __repr__(self) -> str:
        sw = "none" if self.sw is None else f"0x{self.sw:04X}"
        return f"Response(sw={sw}, data={self.data.hex(' ') or '-'})"


def _code(value: Code, what: str) -> int:
    """A protocol byte given as a name of q8api.protocol, 0..255, a one-character str or one
    byte."""
    if isinstance(value, str):
        if len(value) != 1 or ord(value) > 0xFF:
            raise ValueError(f"{what} must be one character, not {value!r}")
        return ord(value)
    if isinstance(value, (bytes, bytearray)):
        if len(value) != 1:
            raise ValueError(f"{what} must be one byte, not {len(value)}")
        return value[0]
    return _uint(value, 0xFF, what)


def _ranged(value: int, low: int, high: int, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{what} must be {low}..{high}, not {value}")
    return value


def _uint(value: int, top: int, what: str) -> int:
    return _ranged(value, 0, top, what)


def _signed(value: int, what: str) -> int:
    return _ranged(value, -(1 << 31), (1 << 31) - 1, what)


def _int32(value: int, what: str) -> int:
    """A 32-bit value: -2**31..2**32-1, the unsigned half taken as its two's complement."""
    value = _ranged(value, -(1 << 31), (1 << 32) - 1, what)
    return value - (1 << 32) if value >= (1 << 31) else value


def _bytes(value: Bytes, what: str) -> bytes:
    # bytes(5) would make five zero bytes and bytes("ab") fails late: take only bytes-like values.
    if isinstance(value, bytes):
        return value
    if isinstance(value, (bytearray, memoryview)):
        return bytes(value)
    raise TypeError(f"{what} must be bytes, not {type(value).__name__}")


def _secret(value: Bytes, size: int, what: str) -> bytes:
    data = _bytes(value, what)
    if len(data) != size:
        # The length only: the bytes are a PSC or key and stay out of messages.
        raise ValueError(f"{what} must be {size} bytes, not {len(data)}")
    return data


def _length_data(value: Bytes, what: str) -> bytes:
    data = _bytes(value, what)
    if len(data) > 0xFF:
        raise ValueError(f"{what} takes at most 255 bytes (one length byte), not {len(data)}")
    return data


class Reader:
    """A connection to the reader on a serial port, closed by close() or at the end of a with
    block (Q8_Connect, Q8_Disconnect).

    port: the port number (Linux: 1.. /dev/ttyS0.., 1000.. /dev/ttyUSB0.., 2000..
    /dev/ttyACM0.., 3000.. /dev/pts/0..; Windows: n is COMn), or the device's path
    ("/dev/ttyUSB0", a /dev/serial/by-id name, "COM3"), which is the port whose device it is:
    through the library's table, a Q8_PORT_<n> variable or the ports file (see
    q8api.ports).  baud: the line speed.  address: the reader's address byte, sent in every
    command frame.

    The reader's own commands are methods (status, sensors, initialize, move_card, ...); the
    card interfaces are attributes: cpu, sam, sle4442, sle4428, i2c, rf, mifare.

    Connecting raises PortUnavailableError (no such port, a path that no port number names, or
    another connection holds it) or ConnectFailedError (nothing answered).  A Reader can be used
    from several threads: the calls on one reader run one at a time.
    """

    def __init__(self, port: Port, baud: int = 9600, address: int = 0) -> None:
        self._lib = _lib.library()
        self._lock = threading.Lock()
        self._handle: Optional[int] = None
        # One reply buffer, count and status record per reader, used under its lock: a call
        # then makes no ctypes object of its own.
        self._reply = (ctypes.c_uint8 * MAX_REPLY_DATA_LEN)()
        self._reply_view = memoryview(self._reply).cast("B")  # copies out faster than string_at
        self._count = ctypes.c_uint32()
        self._count_ref = ctypes.byref(self._count)
        self._record = _lib.ReaderStatusStruct()
        self._record_ref = ctypes.byref(self._record)
        self._get_status = self._lib.Q8_GetCRStatus
        self.device: Optional[str] = None
        if isinstance(port, (str, bytes, os.PathLike)):
            self.device = os.fsdecode(port)
            number = port_of_device(self.device)
            if number == 0:
                # As the library answers for a port whose device is absent.
                raise error_for(_PORT_UNAVAILABLE, "Q8_Connect")
            port = number
        self.port = _signed(port, "port")
        self.baud = _uint(baud, 0xFFFFFFFF, "baud")
        handle = ctypes.c_void_p()
        result = self._lib.Q8_Connect(self.port, self.baud, _uint(address, 0xFF, "address"),
                                      ctypes.byref(handle))
        if result != 0:
            raise error_for(result, "Q8_Connect")
        self._handle = handle.value
        self.cpu = CpuCard(self)
        self.sam = Sam(self)
        self.sle4442 = Sle4442(self)
        self.sle4428 = Sle4428(self)
        self.i2c = I2cCard(self)
        self.rf = Contactless(self)
        self.mifare = Mifare(self)

    # ---- the connection ----------------------------------------------------------------

    def _call(self, name: str, *args: Any) -> None:
        with self._lock:
            # A closed reader passes the null handle, which the library refuses with
            # Q8_E_INVALID_HANDLE: an old handle value could belong to a newer connection.
            result = getattr(self._lib, name)(self._handle, *args)
        if result != 0:
            raise error_for(result, name)

    def _read(self, name: str, *args: Any, after: Tuple[int, ...] = ()) -> bytes:
        """Calls name with args, then a buffer and its count, then after; returns the data."""
        fn = getattr(self._lib, name)
        with self._lock:
            self._count.value = MAX_REPLY_DATA_LEN
            result = fn(self._handle, *args, self._reply, self._count_ref, *after)
            if result == 0:
                return self._reply_view[:self._count.value].tobytes()
        raise error_for(result, name)

    def _byte(self, name: str) -> int:
        out = ctypes.c_uint8()
        self._call(name, ctypes.byref(out))
        return out.value

    @property
    def closed(self) -> bool:
        """True once close() has run."""
        return self._handle is None

    def close(self) -> None:
        """Closes the port (Q8_Disconnect); nothing is sent.  Closing twice does nothing.
        Raises CommFailureError when the port could not be closed (the connection is gone all
        the same)."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is None:
                return
            result = self._lib.Q8_Disconnect(handle)
        if result != 0:
            raise error_for(result, "Q8_Disconnect")

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, exc_type: Any, exc: Any, tb: Any) -> None:
        try:
            self.close()
        except Exception:
            if exc_type is None:
                raise  # else the error that ended the block is the one to see

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle is not None:
            self._handle = None
            try:
                self._lib.Q8_Disconnect(handle)
            except Exception:
                pass

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        device = f" device={self.device!r}" if self.device else ""
        return f"<q8api.Reader port={self.port}{device} baud={self.baud} {state}>"

    @property
    def address(self) -> int:
        """The address byte this connection puts in every command frame; setting it readdresses
        every later frame.  Nothing is sent (Q8_GetCRAddress, Q8_SetCRAddress)."""
        return self._byte("Q8_GetCRAddress")

    @address.setter
    def address(self, value: int) -> None:
        self._call("Q8_SetCRAddress", _uint(value, 0xFF, "address"))

    # ---- the reader and its mechanism ------------------------------------------------------

    def status(self) -> ReaderStatus:
        """Where the card is, whether insertion is permitted and whether the capture bin holds
        cards: the status bytes St0 St1 St2 (sends CM '1' PM '0')."""
        with self._lock:
            result = self._get_status(self._handle, self._record_ref)
            if result == 0:
                record = self._record
                return ReaderStatus(chr(record.st0), chr(record.st1), record.st2)
        raise error_for(result, "Q8_GetCRStatus")

    def sensors(self) -> bytes:
        """The state of the card path's sensors: the 12-byte block as the reader sent it (sends
        CM '1' PM '1')."""
        buf = (ctypes.c_uint8 * SENSOR_BLOCK_LEN)()
        self._call("Q8_GetSenserDetail", buf)
        return bytes(buf)

    def initialize(self, mode: Code = InitMode.KEEP, mode_flag: bool = False) -> bytes:
        """Resets the reader, doing with a card in the path what mode says (InitMode.EJECT to
        the gate, CAPTURE into the bin, KEEP where it is); with mode_flag the reply carries the
        reader's identification, which is returned (sends CM '0' PM mode, plus 4 with
        mode_flag)."""
        return self._read("Q8_Initialize", _code(mode, "mode"), 1 if mode_flag else 0)

    def move_card(self, position: Code) -> None:
        """Moves the card to position: Position.GATE (eject), CONTACT, CONTACTLESS or CAPTURE
        (sends CM '2' PM position)."""
        self._call("Q8_MoveCard", _code(position, "position"))

    def permit_insertion(self) -> None:
        """Lets a card in: one offered at the gate is taken in (sends CM '3' PM '0')."""
        self._call("Q8_PermitInsertion")

    def deny_insertion(self) -> None:
        """Refuses cards offered at the gate (sends CM '3' PM '1')."""
        self._call("Q8_DenieInsertion")

    def detect_icc_type(self) -> Named:
        """The kind of contact card in the reader: an IccType (IccType.UNKNOWN for none), or the
        number of an I2C card between IccType.I2C_FIRST and I2C_LAST (sends CM 'P' PM '0')."""
        return named(IccType, self._byte("Q8_DetectIccType"))

    def detect_rfc_type(self) -> Named:
        """The kind of contactless card in the field: an RfcType (RfcType.UNKNOWN for none)
        (sends CM 'P' PM '1')."""
        return named(RfcType, self._byte("Q8_DetectRfcType"))


class _Group:
    """The functions of one card interface, on the reader that holds them."""

    def __init__(self, reader: Reader) -> None:
        self._reader = reader

    def __repr__(self) -> str:
        return f"<{type(self).__name__} of {self._reader!r}>"

    # A memory read or write at an address 0..top: the memory cards' and the I2C card's shape.
    def _read_zone(self, name: str, address: int, length: int, top: int) -> bytes:
        return self._reader._read(name, _uint(address, top, "address"),
                                  _uint(length, 0xFF, "length"))

    def _write_zone(self, name: str, address: int, data: Bytes, top: int) -> None:
        payload = _length_data(data, "data")
        self._reader._call(name, _uint(address, top, "address"), len(payload), payload)


class _ContactCpu(_Group):
    """What a contact CPU card and a SAM share: activation, warm reset, APDU exchange."""

    _cm = ""  # "Cpu" or "Sam": the library's name for the interface

    def __init__(self, reader: Reader) -> None:
        super().__init__(reader)
        self._transmit_code = TransmitCode.T0.code
        self._transmit_name = f"Q8_{self._cm}Transmit"
        self._transmit = getattr(reader._lib, self._transmit_name)

    def _activation(self, name: str, *extra: int) -> Activation:
        code = ctypes.c_uint8()
        # A reply of the protocol digit alone sets the count to 0.
        atr = (ctypes.c_uint8 * MAX_ATR_LEN)()
        count = ctypes.c_uint32(MAX_ATR_LEN)
        self._reader._call(name, ctypes.byref(code), atr, ctypes.byref(count), *extra)
        self._transmit_code = code.value
        try:
            protocol: Union[TransmitCode, str] = TransmitCode(chr(code.value))
        except ValueError:
            protocol = chr(code.value)
        return Activation(protocol, ctypes.string_at(atr, count.value))

    def activate(self, option: int = 0) -> Activation:
        """Powers the card and returns its protocol and answer to reset; the protocol becomes
        this interface's default for transmit (sends CM PM '0', with the option byte as data
        when it is 0x30 or above)."""
        return self._activation(f"Q8_{self._cm}Activate", _uint(option, 0xFF, "option"))

    def warm_reset(self) -> Activation:
        """Resets the powered card without powering it off; returns as activate() (sends PM
        '8')."""
        return self._activation(f"Q8_{self._cm}WarmReset")

    def deactivate(self) -> None:
        """Powers the card off (sends PM '1')."""
        self._reader._call(f"Q8_{self._cm}Deactivate")

    def transmit(self, apdu: Bytes, transmit_code: Optional[Code] = None) -> Response:
        """Exchanges an APDU (at most MAX_APDU_LEN bytes) with the card: returns the card's
        response with its status word, and does not raise for a card error word.
        transmit_code: TransmitCode.T0 or T1; by default the one the last activation or warm
        reset on this Reader gave, else T0 (sends PM '3' with the APDU as data)."""
        data = apdu if type(apdu) is bytes else _bytes(apdu, "apdu")
        code = self._transmit_code if transmit_code is None else _code(transmit_code, "code")
        # Reader._read spelt out: the exchange is the call an application makes most often.
        reader = self._reader
        with reader._lock:
            reader._count.value = MAX_REPLY_DATA_LEN
            result = self._transmit(reader._handle, code, data, len(data), reader._reply,
                                    reader._count_ref)
            if result == 0:
                return Response(reader._reply_view[:reader._count.value].tobytes())
        raise error_for(result, self._transmit_name)


class CpuCard(_ContactCpu):
    """The contact CPU card at the contact position (commands 'Q')."""

    _cm = "Cpu"

    def status(self) -> str:
        """Whether a card is there and powered: '0' no card, '1' present and not powered, '2'
        powered, as the emulator gives them (sends 'Q' '2')."""
        return chr(self._reader._byte("Q8_CpuGetStatus"))


class Sam(_ContactCpu):
    """The reader's SAM slots (commands 'R'): select one, then use it as a CPU card.  The SAM
    exchange always sends PM '3'; transmit_code is accepted and has no effect."""

    _cm = "Sam"

    def status(self) -> SamStatus:
        """The selected SAM's status byte '0'..'2' and its number (sends 'R' '2')."""
        status = ctypes.c_uint8()
        number = ctypes.c_uint8()
        self._reader._call("Q8_SamGetStatus", ctypes.byref(status), ctypes.byref(number))
        return SamStatus(chr(status.value), number.value)

    def select(self, number: int) -> None:
        """Makes SAM number (counted from 1) the one the SAM calls address (sends 'R' '@' with
        number + 0x2F)."""
        self._reader._call("Q8_SamSelect", _uint(number, 0xFF, "number"))


class _MemoryCard(_Group):
    _family = ""  # "Sle4442" or "Sle4428"

    def activate(self) -> bytes:
        """Powers the card and returns its answer to reset (sends 'S' '0')."""
        return self._reader._read(f"Q8_{self._family}Activate")

    def deactivate(self) -> None:
        """Powers the card off (sends 'S' '1')."""
        self._reader._call(f"Q8_{self._family}Deactivate")

    def is_active(self) -> bool:
        """True when a card of this family is powered (sends 'S' '2')."""
        out = ctypes.c_int32()
        self._reader._call(f"Q8_{self._family}GetStatus", ctypes.byref(out))
        return out.value == 1


class Sle4442(_MemoryCard):
    """An SLE4442 memory card at the contacts (card commands 'S' '3').  Card errors raise
    CardError: 0x6F01 for a write before the PSC was presented, 0x6F02 for a locked card, 0x6F00
    for a wrong PSC (on the emulator)."""

    _family = "Sle4442"

    def read_main(self, address: int, length: int) -> bytes:
        """Reads length bytes (0: to the end of the zone) of main memory from address 0..255."""
        return self._read_zone("Q8_Sle4442ReadMainMemory", address, length, 0xFF)

    def read_protection(self, address: int, length: int) -> bytes:
        """Reads the protection memory."""
        return self._read_zone("Q8_Sle4442ReadProtectionMemory", address, length, 0xFF)

    def read_security(self, address: int, length: int) -> bytes:
        """Reads the security memory: the error counter (0), then the PSC (1..3)."""
        return self._read_zone("Q8_Sle4442ReadSecurityMemory", address, length, 0xFF)

    def update_main(self, address: int, data: Bytes) -> None:
        """Writes data (at most 255 bytes) to main memory at address."""
        self._write_zone("Q8_Sle4442UpdateMainMemory", address, data, 0xFF)

    def write_protection(self, address: int, data: Bytes) -> None:
        """Writes the protection memory: protects the main bytes from address on that equal
        data."""
        self._write_zone("Q8_Sle4442WriteProtectionMemory", address, data, 0xFF)

    def verify_psc(self, psc: Bytes) -> None:
        """Presents the 3-byte PSC."""
        self._reader._call("Q8_Sle4442VerifyPSC", _secret(psc, 3, "psc"))

    def update_psc(self, psc: Bytes) -> None:
        """Writes a new 3-byte PSC (after the PSC was presented)."""
        self._reader._call("Q8_Sle4442UpdatePSC", _secret(psc, 3, "psc"))

    def write_error_counter(self, counter: int) -> None:
        """Writes the error counter byte."""
        self._reader._call("Q8_Sle4442WriteErrorCounter", _uint(counter, 0xFF, "counter"))


class Sle4428(_MemoryCard):
    """An SLE4428 memory card at the contacts (card commands 'S' '3' and '4').

    Addresses are the card's, 0..0xFFF.  The reader takes the write mode from two bits above
    the address (Sle4428Mode.WITH_PB, WITH_COMPARISON), which each write
    function of the library lets through for its own mode only; the methods here set the bit
    of their mode, so that write_with_pb does protect what it writes."""

    _family = "Sle4428"

    def read_main(self, address: int, length: int) -> bytes:
        """Reads length bytes (0: as many as the card gives) of memory from address."""
        return self._read_zone("Q8_Sle4428ReadMainMemory", address, length, 0xFFF)

    def read_protection_bits(self, address: int, length: int) -> bytes:
        """Reads the protection bits of length bytes from address (on the emulator one byte a
        bit: 00 protected, 01 not)."""
        return self._read_zone("Q8_Sle4428ReadProtectionBits", address, length, 0xFFF)

    def write_without_pb(self, address: int, data: Bytes) -> None:
        """Writes data at address, leaving the protection bits."""
        self._write_zone("Q8_Sle4428WriteWithoutPB", address, data, 0xFFF)

    def write_with_pb(self, address: int, data: Bytes) -> None:
        """Writes data at address and protects each byte written."""
        self._write_zone("Q8_Sle4428WriteWithPB", _uint(address, 0xFFF, "address")
                         | Sle4428Mode.WITH_PB, data, 0xFFFF)

    def write_with_data_comparison(self, address: int, data: Bytes) -> None:
        """Protects the bytes from address on that already hold data; writes nothing."""
        self._write_zone("Q8_Sle4428WriteWithDataComparison", _uint(address, 0xFFF, "address")
                         | Sle4428Mode.WITH_COMPARISON, data, 0xFFFF)

    def verify_psc(self, psc: Bytes) -> None:
        """Presents the 2-byte PSC."""
        self._reader._call("Q8_Sle4428VerifyPSC", _secret(psc, 2, "psc"))


class I2cCard(_Group):
    """An I2C memory card at the contacts (commands 'T')."""

    def activate(self, card_type: int) -> None:
        """Powers the card, naming its chip by card_type (on the emulator 0x01 24C01 .. 0x0A
        24C512) (sends 'T' '0' with card_type)."""
        self._reader._call("Q8_I2cActivate", _uint(card_type, 0xFF, "card_type"))

    def deactivate(self) -> None:
        """Powers the card off."""
        self._reader._call("Q8_I2cDeactivate")

    def status(self) -> str:
        """Whether a card is there and powered: the status digit '0'..'9' (on the emulator: no
        card, present, activated)."""
        return chr(self._reader._byte("Q8_I2cGetStatus"))

    def read(self, address: int, length: int) -> bytes:
        """Reads length bytes (0: as many as the card gives) from the 16-bit address."""
        return self._read_zone("Q8_I2cReadMemory", address, length, 0xFFFF)

    def write(self, address: int, data: Bytes) -> None:
        """Writes data (at most 255 bytes) at the 16-bit address."""
        self._write_zone("Q8_I2cWriteMemory", address, data, 0xFFFF)


class Contactless(_Group):
    """The contactless field (commands 0x60): activation and Type A / Type B APDUs."""

    def activate(self, byte1: Code = 0, byte2: Code = 0) -> bytes:
        """Activates the card in the field and returns its answer (ATS, ATQB, or UID SAK ATQA);
        byte1 and byte2 name the card types to poll for (on the emulator 'A', 'B', or 0 for any)
        (sends 0x60 '0' with the two bytes)."""
        return self._reader._read("Q8_RfcActivate",
                                  after=(_code(byte1, "byte1"), _code(byte2, "byte2")))

    def deactivate(self) -> None:
        """Switches the field off (sends 0x60 '1')."""
        self._reader._call("Q8_RfcDeactivate")

    def status(self) -> Named:
        """Whether a card is in the field and which one is activated: an RfcStatus (sends 0x60
        '2')."""
        return named(RfcStatus, self._reader._byte("Q8_RfcGetStatus"))

    def transmit_a(self, apdu: Bytes) -> Response:
        """Exchanges an APDU with a Type A CPU card: returns its response, and does not raise
        for a card error word."""
        data = _bytes(apdu, "apdu")
        return Response(self._reader._read("Q8_TypeACpuTransmit", data, len(data)))

    def transmit_b(self, apdu: Bytes) -> Response:
        """Exchanges an APDU with a Type B CPU card, as transmit_a."""
        data = _bytes(apdu, "apdu")
        return Response(self._reader._read("Q8_TypeBCpuTransmit", data, len(data)))


class Mifare(_Group):
    """A Mifare Classic card in the field, once rf.activate() found it (card commands 0x60 '3').

    password_select False sends P1 01, True sends P1 00 (the emulator reads them as key A and
    key B).  Card errors raise CardError: 0x6F01 not authenticated or a wrong key, 0x6F02 denied
    by the access conditions, 0x6B00 out of range, 0x6700 a wrong length."""

    def verify_password(self, sector: int, password: Bytes, password_select: bool = False) -> None:
        """Authenticates the sector with the 6-byte key."""
        self._reader._call("Q8_MfVerifyPassword", _uint(sector, 0xFF, "sector"),
                           1 if password_select else 0, _secret(password, 6, "password"))

    def update_password(self, sector: int, password: Bytes) -> None:
        """Writes a new 6-byte key to the sector's trailer."""
        self._reader._call("Q8_MfUpdatePassword", _uint(sector, 0xFF, "sector"),
                           _secret(password, 6, "password"))

    def load_password(self, sector: int, password_select: bool = False) -> None:
        """Authenticates the sector with the key stored in the reader."""
        self._reader._call("Q8_MfLoadPassword", _uint(sector, 0xFF, "sector"),
                           1 if password_select else 0)

    def download_password(self, sector: int, password: Bytes,
                          password_select: bool = False) -> None:
        """Stores a 6-byte key in the reader for the sector."""
        self._reader._call("Q8_MfDownloadPassword", _uint(sector, 0xFF, "sector"),
                           1 if password_select else 0, _secret(password, 6, "password"))

    def read(self, sector: int, block: int, length: int = 16) -> bytes:
        """Reads length bytes (0: one block) from the block on."""
        return self._reader._read("Q8_MfReadSector", _uint(sector, 0xFF, "sector"),
                                  _uint(block, 0xFF, "block"), _uint(length, 0xFF, "length"))

    def write(self, sector: int, block: int, data: Bytes) -> None:
        """Writes data (whole blocks of 16 bytes) from the block on."""
        payload = _length_data(data, "data")
        self._reader._call("Q8_MfWriteSector", _uint(sector, 0xFF, "sector"),
                           _uint(block, 0xFF, "block"), len(payload), payload)

    def initialize_value(self, sector: int, block: int, value: int) -> None:
        """Makes the block a value block holding value."""
        self._reader._call("Q8_MfInitializeValue", _uint(sector, 0xFF, "sector"),
                           _uint(block, 0xFF, "block"), _int32(value, "value"))

    def read_value(self, sector: int, block: int) -> int:
        """Returns the value block's value (a signed 32-bit number)."""
        out = ctypes.c_int32()
        self._reader._call("Q8_MfReadValue", _uint(sector, 0xFF, "sector"),
                           _uint(block, 0xFF, "block"), ctypes.byref(out))
        return out.value

    def increment_value(self, sector: int, block: int, amount: int) -> None:
        """Adds amount to the value block."""
        self._reader._call("Q8_MfIncrementValue", _uint(sector, 0xFF, "sector"),
                           _uint(block, 0xFF, "block"), _int32(amount, "amount"))

    def decrement_value(self, sector: int, block: int, amount: int) -> None:
        """Subtracts amount from the value block."""
        self._reader._call("Q8_MfDecrementValue", _uint(sector, 0xFF, "sector"),
                           _uint(block, 0xFF, "block"), _int32(amount, "amount"))
