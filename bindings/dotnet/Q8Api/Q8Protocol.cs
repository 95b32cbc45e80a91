// The protocol's numbers by name: the sizes of a frame, the SLE4428 write
// modes, and the codes the reader's calls take and give (positions,
// initialise modes, card types, the contactless status, transmit codes).
// Each value carries the name of its macro in q8api.h, and the declaration
// tests compare the two, so the header stays the one place a number is set.
using System;

namespace Q8Api
{
    /// <summary>The q8api.h macro a constant or an enum member stands for.</summary>
    [AttributeUsage(AttributeTargets.Field, AllowMultiple = false)]
    public sealed class CNameAttribute : Attribute
    {
        /// <summary>Names the macro.</summary>
        /// <param name="name">the macro's name in q8api.h, such as Q8_MAX_APDU_LEN</param>
        public CNameAttribute(string name) { Name = name; }

        /// <summary>The macro's name in q8api.h.</summary>
        public string Name { get; private set; }
    }

    /// <summary>The sizes of what one frame holds, and the SLE4428 write-mode bits.</summary>
    public static class Q8Limits
    {
        /// <summary>The longest APDU the transmit calls send; a longer one gives Q8_E_DATA_TOO_LONG.</summary>
        [CName("Q8_MAX_APDU_LEN")] public const int MaxApduLength = 1015;

        /// <summary>The most data one reply carries: no output buffer needs more.</summary>
        [CName("Q8_MAX_REPLY_DATA_LEN")] public const int MaxReplyDataLength = 1012;

        /// <summary>The longest answer to reset an activation gives.</summary>
        [CName("Q8_MAX_ATR_LEN")] public const int MaxAtrLength = 32;

        /// <summary>The bytes of the reader's sensor block.</summary>
        [CName("Q8_SENSOR_BLOCK_LEN")] public const int SensorBlockLength = 12;

        /// <summary>Address bit 13 of an SLE4428 write: also set each byte's protection bit.</summary>
        [CName("Q8_SLE4428_WITH_PB")] public const ushort Sle4428WithPB = 0x2000;

        /// <summary>Address bit 12 of an SLE4428 write: compare, and protect the bytes that match.</summary>
        [CName("Q8_SLE4428_WITH_COMPARISON")] public const ushort Sle4428WithComparison = 0x1000;

        /// <summary>The address bits of the SLE4428's 1024 bytes.</summary>
        [CName("Q8_SLE4428_ADDRESS_MASK")] public const ushort Sle4428AddressMask = 0x03FF;
    }

    /// <summary>Where Q8Reader.MoveCard takes the card (the PM of the move command).</summary>
    public enum CardPosition : byte
    {
        /// <summary>'0': to the entry gate (eject), held there for a person to take.</summary>
        [CName("Q8_POSITION_GATE")] Gate = 0x30,
        /// <summary>'1': to the contact position.</summary>
        [CName("Q8_POSITION_CONTACT")] Contact = 0x31,
        /// <summary>'2': to the contactless position, over the antenna.</summary>
        [CName("Q8_POSITION_CONTACTLESS")] Contactless = 0x32,
        /// <summary>'3': through the rear exit into the capture bin.</summary>
        [CName("Q8_POSITION_CAPTURE")] Capture = 0x33,
    }

    /// <summary>What Q8Reader.Initialize does with a card in the path.</summary>
    public enum InitializeMode : byte
    {
        /// <summary>'0': the card goes to the entry gate.</summary>
        [CName("Q8_INIT_EJECT")] Eject = 0x30,
        /// <summary>'1': the card is captured into the bin.</summary>
        [CName("Q8_INIT_CAPTURE")] Capture = 0x31,
        /// <summary>'2': the card stays where it is.</summary>
        [CName("Q8_INIT_KEEP")] Keep = 0x32,
    }

    /// <summary>Where the card is: St0 of the status record, as Q8Reader.GetCardState gives it.</summary>
    public enum CardState : byte
    {
        /// <summary>'0': no card in the card path.</summary>
        [CName("Q8_ST0_EMPTY")] Empty = 0x30,
        /// <summary>'1': a card at the entry gate, which a person can take.</summary>
        [CName("Q8_ST0_AT_GATE")] AtGate = 0x31,
        /// <summary>'2': a card inside, at the contact or contactless position.</summary>
        [CName("Q8_ST0_INSIDE")] Inside = 0x32,
    }

    /// <summary>The contact card's type, as Q8Reader.DetectIccType gives it.</summary>
    public enum IccType : byte
    {
        /// <summary>No card, or digits the library does not map.</summary>
        [CName("Q8_CARD_UNKNOWN")] Unknown = 0xFF,
        /// <summary>A contact CPU card.</summary>
        [CName("Q8_ICC_CPU")] Cpu = 0x10,
        /// <summary>A contact CPU card of the reader's second kind.</summary>
        [CName("Q8_ICC_CPU_OTHER")] CpuOther = 0x11,
        /// <summary>An SLE4442 memory card.</summary>
        [CName("Q8_ICC_SLE4442")] Sle4442 = 0x20,
        /// <summary>An SLE4428 memory card.</summary>
        [CName("Q8_ICC_SLE4428")] Sle4428 = 0x21,
        /// <summary>An I2C memory card of size class 0.</summary>
        [CName("Q8_ICC_I2C_FIRST")] I2c0 = 0x30,
        /// <summary>An I2C memory card of size class 1.</summary>
        I2c1 = 0x31,
        /// <summary>An I2C memory card of size class 2.</summary>
        I2c2 = 0x32,
        /// <summary>An I2C memory card of size class 3.</summary>
        I2c3 = 0x33,
        /// <summary>An I2C memory card of size class 4.</summary>
        I2c4 = 0x34,
        /// <summary>An I2C memory card of size class 5 (the emulator's 24C16).</summary>
        I2c5 = 0x35,
        /// <summary>An I2C memory card of size class 6.</summary>
        I2c6 = 0x36,
        /// <summary>An I2C memory card of size class 7.</summary>
        I2c7 = 0x37,
        /// <summary>An I2C memory card of size class 8.</summary>
        [CName("Q8_ICC_I2C_LAST")] I2c8 = 0x38,
    }

    /// <summary>The contactless card's type, as Q8Reader.DetectRfcType gives it.</summary>
    public enum RfcType : byte
    {
        /// <summary>No card, or digits the library does not map.</summary>
        [CName("Q8_CARD_UNKNOWN")] Unknown = 0xFF,
        /// <summary>A Type A CPU card (ISO/IEC 14443-4).</summary>
        [CName("Q8_RFC_TYPE_A")] TypeA = 0x10,
        /// <summary>A Mifare Classic 1K.</summary>
        [CName("Q8_RFC_MIFARE_1K")] Mifare1K = 0x11,
        /// <summary>A Mifare Classic 4K.</summary>
        [CName("Q8_RFC_MIFARE_4K")] Mifare4K = 0x12,
        /// <summary>A Type B CPU card (ISO/IEC 14443-4).</summary>
        [CName("Q8_RFC_TYPE_B")] TypeB = 0x20,
        /// <summary>A contactless card of the reader's third kind.</summary>
        [CName("Q8_RFC_OTHER")] Other = 0x30,
    }

    /// <summary>The state of the contactless field, as RfCard.GetStatus gives it.</summary>
    public enum RfcStatus : byte
    {
        /// <summary>Digits the library does not map.</summary>
        [CName("Q8_CARD_UNKNOWN")] Unknown = 0xFF,
        /// <summary>No card in the field.</summary>
        [CName("Q8_RFC_STATUS_EMPTY")] Empty = 0x10,
        /// <summary>A card in the field, not activated.</summary>
        [CName("Q8_RFC_STATUS_IDLE")] Idle = 0x11,
        /// <summary>A Type A CPU card activated.</summary>
        [CName("Q8_RFC_STATUS_TYPE_A")] TypeA = 0x12,
        /// <summary>A Type B CPU card activated.</summary>
        [CName("Q8_RFC_STATUS_TYPE_B")] TypeB = 0x20,
        /// <summary>A Mifare Classic card activated.</summary>
        [CName("Q8_RFC_STATUS_MIFARE")] Mifare = 0x30,
    }

    /// <summary>The card's protocol, as an activation gives it and CpuCard.Transmit takes it back.</summary>
    public enum TransmitCode : byte
    {
        /// <summary>'3': the card speaks T=0.</summary>
        [CName("Q8_PROTOCOL_T0")] T0 = 0x33,
        /// <summary>'4': the card speaks T=1.</summary>
        [CName("Q8_PROTOCOL_T1")] T1 = 0x34,
    }
}
