"""The protocol's numbers by name: card positions, initialise modes, transmit codes, the card's
place in the status, card types, the contactless status, the SLE4428 write-mode bits and the sizes of a frame.

Each name is the one q8api.h gives (Position.GATE is Q8_POSITION_GATE, IccType.SLE4442 is
Q8_ICC_SLE4442, MAX_APDU_LEN is Q8_MAX_APDU_LEN).  The package cannot read the header at run
time, as the header is not installed beside the library, so the values stand here once; the
package's tests parse the header's definitions and fail on any difference.

The characters the reader takes as a parameter (positions, modes, transmit codes) are str
enums: Position.CONTACT == '1', so code written with the characters keeps working, and ord()
gives the byte sent.  The codes the library writes (card types, the contactless status) are
IntEnums.  Every method that takes one of these takes the name, the character or the byte
value alike.
"""

from __future__ import annotations

import enum
from typing import Union

MAX_APDU_LEN = 1015
"""The longest APDU an exchange sends: a frame's LEN 1018 less the command byte, CM and PM."""
MAX_REPLY_DATA_LEN = 1012
"""The most data one reply carries after its status bytes: no output buffer needs more."""
MAX_ATR_LEN = 32
"""The longest answer to reset an activation gives."""
SENSOR_BLOCK_LEN = 12
"""The bytes of the sensor block."""


class _Character(str, enum.Enum):
    """A protocol character: equal to its one-character string; ord() gives the byte."""

    # print() and f-strings show the character, as the reader sends it, on every Python version.
    __str__ = str.__str__
    __format__ = str.__format__

    @property
    def code(self) -> int:
        """The byte value the library sends (0x30 for '0')."""
        return ord(self.value)


class Position(_Character):
    """Where reader.move_card moves the card (the PM of the command)."""

    GATE = "0"  # to the entry gate (eject), held there for a person to take
    CONTACT = "1"  # to the contact position
    CONTACTLESS = "2"  # to the contactless position, over the antenna
    CAPTURE = "3"  # through the rear exit into the capture bin


class InitMode(_Character):
    """What reader.initialize does with a card in the path."""

    EJECT = "0"  # the card goes to the gate
    CAPTURE = "1"  # the card is captured
    KEEP = "2"  # the card stays where it is


class TransmitCode(_Character):
    """The card's protocol, as an activation gives it and an APDU exchange takes it back."""

    T0 = "3"  # the card speaks T=0
    T1 = "4"  # the card speaks T=1


class CardPlace(_Character):
    """Where the card is: St0 of reader.status() (whose st0 compares equal to these)."""

    EMPTY = "0"  # no card in the card path
    AT_GATE = "1"  # a card at the entry gate, which a person can take
    INSIDE = "2"  # a card inside, at the contact or contactless position


class IccType(enum.IntEnum):
    """The contact card's type, as reader.detect_icc_type gives it.  The I2C cards are the codes
    I2C_FIRST..I2C_LAST; their low digit is the chip's size class (see is_i2c)."""

    CPU = 0x10
    CPU_OTHER = 0x11  # a contact CPU card of the reader's second kind
    SLE4442 = 0x20
    SLE4428 = 0x21
    I2C_FIRST = 0x30
    I2C_LAST = 0x38
    UNKNOWN = 0xFF  # no card, or digits the library does not know

    @staticmethod
    def is_i2c(code: int) -> bool:
        """True for the code of an I2C card (I2C_FIRST..I2C_LAST)."""
        return IccType.I2C_FIRST <= code <= IccType.I2C_LAST


class RfcType(enum.IntEnum):
    """The contactless card's type, as reader.detect_rfc_type gives it."""

    TYPE_A = 0x10  # a Type A CPU card
    MIFARE_1K = 0x11
    MIFARE_4K = 0x12
    TYPE_B = 0x20  # a Type B CPU card
    OTHER = 0x30  # a contactless card of the reader's third kind
    UNKNOWN = 0xFF


class RfcStatus(enum.IntEnum):
    """What reader.rf.status gives."""

    EMPTY = 0x10  # no card in the field
    IDLE = 0x11  # a card in the field, not activated
    TYPE_A = 0x12  # a Type A CPU card activated
    TYPE_B = 0x20  # a Type B CPU card activated
    MIFARE = 0x30  # a Mifare Classic card activated
    UNKNOWN = 0xFF


class Sle4428Mode(enum.IntFlag):
    """The bits above an SLE4428 address that select the reader's write mode; the write methods
    set the bit of their own mode."""

    WITH_PB = 0x2000  # also set each byte's protection bit
    WITH_COMPARISON = 0x1000  # compare, and protect the bytes that match


Named = Union[IccType, RfcType, RfcStatus, int]


def named(kind: type, code: int) -> Named:
    """code as a member of kind when it has a name there, else the number itself (an I2C type
    between the first and the last, or a code a newer reader may give)."""
    try:
        return kind(code)  # type: ignore[no-any-return]
    except ValueError:
        return code
