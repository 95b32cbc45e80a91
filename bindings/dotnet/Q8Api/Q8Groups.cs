// The reader's card groups: the functions of one card family each, on the
// reader's handle.  Q8Reader makes one of each; they live as long as it does.
using System;

namespace Q8Api
{
    /// <summary>An activation or warm reset: the transmit code (T0 or T1) and the answer to reset.</summary>
    public sealed class Q8Activation
    {
        internal Q8Activation(byte transmitCode, byte[] atr)
        {
            TransmitCode = (TransmitCode)transmitCode;
            Atr = atr;
        }

        /// <summary>The code the card's APDUs go with (CpuCard.Transmit): the card's protocol.</summary>
        public TransmitCode TransmitCode { get; private set; }

        /// <summary>The answer to reset, at most Q8Limits.MaxAtrLength bytes; empty when the card gave none.</summary>
        public byte[] Atr { get; private set; }

        /// <summary>The transmit code's name and the answer to reset in hex: "T1 3B-68-00-00".</summary>
        public override string ToString() { return TransmitCode + " " + BitConverter.ToString(Atr); }
    }

    /// <summary>The SAM interface's state: the status byte '0'..'2' and the selected SAM, from 1.</summary>
    public struct Q8SamStatus
    {
        /// <summary>The status byte '0'..'2' as the reader sends it.</summary>
        public byte Status;
        /// <summary>The selected SAM, counted from 1.</summary>
        public byte SamNumber;
    }

    /// <summary>What the contact CPU card and the SAMs share: activation, warm reset, power off.</summary>
    public abstract class ContactCpuCard
    {
        internal delegate uint ActivateCall(Q8ReaderHandle h, out byte transmitCode, byte[] atr, ref uint atrLen, uint option);
        internal delegate uint WarmResetCall(Q8ReaderHandle h, out byte transmitCode, byte[] atr, ref uint atrLen);
        delegate uint Filling(byte[] atr, ref uint atrLen, out byte transmitCode);

        internal readonly Q8ReaderHandle handle;
        readonly ActivateCall activate;
        readonly WarmResetCall warmReset;
        readonly Func<Q8ReaderHandle, uint> deactivate;

        internal ContactCpuCard(Q8ReaderHandle handle, ActivateCall activate, WarmResetCall warmReset, Func<Q8ReaderHandle, uint> deactivate)
        {
            this.handle = handle;
            this.activate = activate;
            this.warmReset = warmReset;
            this.deactivate = deactivate;
        }

        /// <summary>Powers the card; an option of 0x30 or above goes with the command.</summary>
        public Q8Activation Activate(byte option = 0)
        {
            return Run((byte[] b, ref uint n, out byte code) => activate(handle, out code, b, ref n, option));
        }

        /// <summary>Resets the powered card (warm reset): the transmit code and answer to reset it gives again.</summary>
        /// <returns>the transmit code and the answer to reset</returns>
        public Q8Activation WarmReset()
        {
            return Run((byte[] b, ref uint n, out byte code) => warmReset(handle, out code, b, ref n));
        }

        /// <summary>Powers the card off.</summary>
        public void Deactivate() { Q8Exception.ThrowIfFailed(deactivate(handle)); }

        // A reply of the protocol digit alone gives a count of 0: an empty answer to reset.
        static Q8Activation Run(Filling fill)
        {
            byte code = 0;
            var room = new byte[Q8Limits.MaxAtrLength];
            int n = Reply.Into(room, (byte[] b, ref uint len) => fill(b, ref len, out code));
            var atr = new byte[n];
            Buffer.BlockCopy(room, 0, atr, 0, n);
            return new Q8Activation(code, atr);
        }
    }

    /// <summary>The contact CPU card.</summary>
    public sealed class CpuCard : ContactCpuCard
    {
        internal CpuCard(Q8ReaderHandle handle)
            : base(handle, Q8Native.Q8_CpuActivate, Q8Native.Q8_CpuWarmReset, Q8Native.Q8_CpuDeactivate) { }

        /// <summary>The status byte '0'..'2'.</summary>
        public byte GetStatus()
        {
            byte s;
            Q8Exception.ThrowIfFailed(Q8Native.Q8_CpuGetStatus(handle, out s));
            return s;
        }

        /// <summary>Sends the APDU with the activation's transmit code; the response keeps its status word.</summary>
        /// <param name="transmitCode">the code the activation gave</param>
        /// <param name="apdu">the command APDU, at most Q8Limits.MaxApduLength bytes</param>
        /// <returns>the response, status word included</returns>
        public byte[] Transmit(TransmitCode transmitCode, byte[] apdu) { return Transmit((byte)transmitCode, apdu); }

        /// <summary>As Transmit, into the caller's array: the number of bytes written.</summary>
        /// <param name="transmitCode">the code the activation gave</param>
        /// <param name="apdu">the command APDU, at most Q8Limits.MaxApduLength bytes</param>
        /// <param name="response">receives the response, status word included</param>
        /// <returns>the number of bytes written to response</returns>
        public int Transmit(TransmitCode transmitCode, byte[] apdu, byte[] response)
        {
            return Transmit((byte)transmitCode, apdu, response);
        }

        /// <summary>Sends the APDU with a raw transmit code, which goes out as the command's PM.</summary>
        /// <param name="transmitCode">the PM to send ('3' T=0, '4' T=1)</param>
        /// <param name="apdu">the command APDU, at most Q8Limits.MaxApduLength bytes</param>
        /// <returns>the response, status word included</returns>
        public byte[] Transmit(byte transmitCode, byte[] apdu)
        {
            Check.NotNull(apdu, "apdu");
            return Reply.Collect((byte[] b, ref uint n) =>
                Q8Native.Q8_CpuTransmit(handle, transmitCode, apdu, (uint)apdu.Length, b, ref n));
        }

        /// <summary>As Transmit with a raw transmit code, into the caller's array.</summary>
        /// <param name="transmitCode">the PM to send ('3' T=0, '4' T=1)</param>
        /// <param name="apdu">the command APDU, at most Q8Limits.MaxApduLength bytes</param>
        /// <param name="response">receives the response, status word included</param>
        /// <returns>the number of bytes written to response</returns>
        public int Transmit(byte transmitCode, byte[] apdu, byte[] response)
        {
            Check.NotNull(apdu, "apdu");
            return Reply.Into(response, (byte[] b, ref uint n) =>
                Q8Native.Q8_CpuTransmit(handle, transmitCode, apdu, (uint)apdu.Length, b, ref n));
        }
    }

    /// <summary>The reader's SAMs: every command goes to the SAM selected last.</summary>
    public sealed class SamModule : ContactCpuCard
    {
        internal SamModule(Q8ReaderHandle handle)
            : base(handle, Q8Native.Q8_SamActivate, Q8Native.Q8_SamWarmReset, Q8Native.Q8_SamDeactivate) { }

        /// <summary>The SAM interface's status byte and the selected SAM.</summary>
        /// <returns>the status and the SAM number</returns>
        public Q8SamStatus GetStatus()
        {
            Q8SamStatus s;
            Q8Exception.ThrowIfFailed(Q8Native.Q8_SamGetStatus(handle, out s.Status, out s.SamNumber));
            return s;
        }

        /// <summary>Addresses SAM number (from 1) for the commands that follow.</summary>
        public void Select(byte samNumber) { Q8Exception.ThrowIfFailed(Q8Native.Q8_SamSelect(handle, samNumber)); }

        // The transmit code is not sent (the SAM's PM is always '3'): 0 stands for it.

        /// <summary>Sends the APDU to the selected SAM; the response keeps its status word.</summary>
        /// <param name="apdu">the command APDU, at most Q8Limits.MaxApduLength bytes</param>
        /// <returns>the response, status word included</returns>
        public byte[] Transmit(byte[] apdu)
        {
            Check.NotNull(apdu, "apdu");
            return Reply.Collect((byte[] b, ref uint n) =>
                Q8Native.Q8_SamTransmit(handle, 0, apdu, (uint)apdu.Length, b, ref n));
        }

        /// <summary>As Transmit, into the caller's array.</summary>
        /// <param name="apdu">the command APDU, at most Q8Limits.MaxApduLength bytes</param>
        /// <param name="response">receives the response, status word included</param>
        /// <returns>the number of bytes written to response</returns>
        public int Transmit(byte[] apdu, byte[] response)
        {
            Check.NotNull(apdu, "apdu");
            return Reply.Into(response, (byte[] b, ref uint n) =>
                Q8Native.Q8_SamTransmit(handle, 0, apdu, (uint)apdu.Length, b, ref n));
        }
    }

    /// <summary>What the SLE4442 and SLE4428 share: power on with the card's answer, power off, the state.</summary>
    public abstract class MemoryCard
    {
        internal delegate uint AnswerCall(Q8ReaderHandle h, byte[] answer, ref uint answerLen);
        internal delegate uint ActiveCall(Q8ReaderHandle h, out int active);

        internal readonly Q8ReaderHandle handle;
        readonly AnswerCall activate;
        readonly Func<Q8ReaderHandle, uint> deactivate;
        readonly ActiveCall getStatus;

        internal MemoryCard(Q8ReaderHandle handle, AnswerCall activate, Func<Q8ReaderHandle, uint> deactivate, ActiveCall getStatus)
        {
            this.handle = handle;
            this.activate = activate;
            this.deactivate = deactivate;
            this.getStatus = getStatus;
        }

        /// <summary>Powers the card; returns its answer.</summary>
        public byte[] Activate()
        {
            return Reply.Collect((byte[] b, ref uint n) => activate(handle, b, ref n));
        }

        /// <summary>Powers the card off.</summary>
        public void Deactivate() { Q8Exception.ThrowIfFailed(deactivate(handle)); }

        /// <summary>Whether the reader holds a card of this kind powered.</summary>
        public bool IsActive()
        {
            int active;
            Q8Exception.ThrowIfFailed(getStatus(handle, out active));
            return active != 0;
        }
    }

    /// <summary>The SLE4442 memory card: 256 bytes of main memory, protection bits, a 3-byte PSC.</summary>
    public sealed class Sle4442Card : MemoryCard
    {
        internal Sle4442Card(Q8ReaderHandle handle)
            : base(handle, Q8Native.Q8_Sle4442Activate, Q8Native.Q8_Sle4442Deactivate, Q8Native.Q8_Sle4442GetStatus) { }

        /// <summary>length bytes from address (0: no length byte, the card's choice).</summary>
        public byte[] ReadMainMemory(byte address, byte length)
        {
            return Reply.Collect((byte[] b, ref uint n) =>
                Q8Native.Q8_Sle4442ReadMainMemory(handle, address, length, b, ref n));
        }

        /// <summary>length bytes of the protection memory from address (0: no length byte).</summary>
        /// <param name="address">the first byte</param>
        /// <param name="length">the number of bytes</param>
        /// <returns>the bytes read</returns>
        public byte[] ReadProtectionMemory(byte address, byte length)
        {
            return Reply.Collect((byte[] b, ref uint n) =>
                Q8Native.Q8_Sle4442ReadProtectionMemory(handle, address, length, b, ref n));
        }

        /// <summary>length bytes of the security memory (error counter and PSC) from address.</summary>
        /// <param name="address">the first byte</param>
        /// <param name="length">the number of bytes</param>
        /// <returns>the bytes read; the PSC bytes read as the card shows them</returns>
        public byte[] ReadSecurityMemory(byte address, byte length)
        {
            return Reply.Collect((byte[] b, ref uint n) =>
                Q8Native.Q8_Sle4442ReadSecurityMemory(handle, address, length, b, ref n));
        }

        /// <summary>Writes data (at most 255 bytes) to the main memory from address.</summary>
        /// <param name="address">the first byte</param>
        /// <param name="data">the bytes to write</param>
        public void UpdateMainMemory(byte address, byte[] data)
        {
            uint length = Check.LengthByte(data, "data");
            Q8Exception.ThrowIfFailed(Q8Native.Q8_Sle4442UpdateMainMemory(handle, address, length, data));
        }

        /// <summary>Protects the main-memory bytes from address whose value equals data's.</summary>
        /// <param name="address">the first byte</param>
        /// <param name="data">the bytes to compare</param>
        public void WriteProtectionMemory(byte address, byte[] data)
        {
            uint length = Check.LengthByte(data, "data");
            Q8Exception.ThrowIfFailed(Q8Native.Q8_Sle4442WriteProtectionMemory(handle, address, length, data));
        }

        /// <summary>Presents the PSC (3 bytes); a wrong one counts down the card's error counter.</summary>
        /// <param name="psc">the 3 bytes of the PSC</param>
        public void VerifyPsc(byte[] psc)
        {
            Check.Exactly(psc, 3, "psc");
            Q8Exception.ThrowIfFailed(Q8Native.Q8_Sle4442VerifyPSC(handle, psc));
        }

        /// <summary>Writes a new PSC (3 bytes); the card must have taken the old one.</summary>
        /// <param name="psc">the 3 bytes of the new PSC</param>
        public void UpdatePsc(byte[] psc)
        {
            Check.Exactly(psc, 3, "psc");
            Q8Exception.ThrowIfFailed(Q8Native.Q8_Sle4442UpdatePSC(handle, psc));
        }

        /// <summary>Writes the error counter byte.</summary>
        /// <param name="counter">the counter byte</param>
        public void WriteErrorCounter(byte counter)
        {
            Q8Exception.ThrowIfFailed(Q8Native.Q8_Sle4442WriteErrorCounter(handle, counter));
        }
    }

    /// <summary>The SLE4428 memory card: 1024 bytes with a protection bit each, a 2-byte PSC.</summary>
    public sealed class Sle4428Card : MemoryCard
    {
        internal Sle4428Card(Q8ReaderHandle handle)
            : base(handle, Q8Native.Q8_Sle4428Activate, Q8Native.Q8_Sle4428Deactivate, Q8Native.Q8_Sle4428GetStatus) { }

        /// <summary>length bytes of the main memory from address (0: no length byte).</summary>
        /// <param name="address">the first byte, 0..0x3FF</param>
        /// <param name="length">the number of bytes</param>
        /// <returns>the bytes read</returns>
        public byte[] ReadMainMemory(ushort address, byte length)
        {
            return Reply.Collect((byte[] b, ref uint n) =>
                Q8Native.Q8_Sle4428ReadMainMemory(handle, address, length, b, ref n));
        }

        /// <summary>One byte per address: 00 protected, 01 not, as the card reports them.</summary>
        public byte[] ReadProtectionBits(ushort address, byte length)
        {
            return Reply.Collect((byte[] b, ref uint n) =>
                Q8Native.Q8_Sle4428ReadProtectionBits(handle, address, length, b, ref n));
        }

        // The write mode travels in address bits 12 and 13 of the command,
        // which the C functions take from the caller's address; these set
        // them, so each writes in the mode its name says.
        /// <summary>Writes data (at most 255 bytes) from address, the bytes left unprotected.</summary>
        /// <param name="address">the first byte</param>
        /// <param name="data">the bytes to write</param>
        public void WriteWithoutPB(ushort address, byte[] data)
        {
            uint length = Check.LengthByte(data, "data");
            Q8Exception.ThrowIfFailed(Q8Native.Q8_Sle4428WriteWithoutPB(handle, address, length, data));
        }

        /// <summary>Writes data from address and sets each byte's protection bit (Q8Limits.Sle4428WithPB is set here).</summary>
        /// <param name="address">the first byte, the card's own address</param>
        /// <param name="data">the bytes to write</param>
        public void WriteWithPB(ushort address, byte[] data)
        {
            uint length = Check.LengthByte(data, "data");
            Q8Exception.ThrowIfFailed(Q8Native.Q8_Sle4428WriteWithPB(handle, address | (uint)Q8Limits.Sle4428WithPB, length, data));
        }

        /// <summary>Compares data with the card's bytes from address and protects those that match; nothing is written (Q8Limits.Sle4428WithComparison is set here).</summary>
        /// <param name="address">the first byte, the card's own address</param>
        /// <param name="data">the bytes to compare</param>
        public void WriteWithDataComparison(ushort address, byte[] data)
        {
            uint length = Check.LengthByte(data, "data");
            Q8Exception.ThrowIfFailed(Q8Native.Q8_Sle4428WriteWithDataComparison(handle, address | (uint)Q8Limits.Sle4428WithComparison, length, data));
        }

        /// <summary>Presents the PSC (2 bytes); a wrong one counts down the card's error counter.</summary>
        /// <param name="psc">the 2 bytes of the PSC</param>
        public void VerifyPsc(byte[] psc)
        {
            Check.Exactly(psc, 2, "psc");
            Q8Exception.ThrowIfFailed(Q8Native.Q8_Sle4428VerifyPSC(handle, psc));
        }
    }

    /// <summary>I2C memory cards, by 16-bit memory address.</summary>
    public sealed class I2cCard
    {
        readonly Q8ReaderHandle handle;

        internal I2cCard(Q8ReaderHandle handle) { this.handle = handle; }

        /// <summary>Powers the card; cardType names the chip for the reader.</summary>
        public void Activate(byte cardType) { Q8Exception.ThrowIfFailed(Q8Native.Q8_I2cActivate(handle, cardType)); }

        /// <summary>Powers the card off.</summary>
        public void Deactivate() { Q8Exception.ThrowIfFailed(Q8Native.Q8_I2cDeactivate(handle)); }

        /// <summary>The status digit as a character, '0'..'9'.</summary>
        public byte GetStatus()
        {
            byte s;
            Q8Exception.ThrowIfFailed(Q8Native.Q8_I2cGetStatus(handle, out s));
            return s;
        }

        /// <summary>length bytes of memory from address (0: no length byte).</summary>
        /// <param name="address">the first byte</param>
        /// <param name="length">the number of bytes</param>
        /// <returns>the bytes read</returns>
        public byte[] ReadMemory(ushort address, byte length)
        {
            return Reply.Collect((byte[] b, ref uint n) =>
                Q8Native.Q8_I2cReadMemory(handle, address, length, b, ref n));
        }

        /// <summary>Writes data (at most 255 bytes) from address.</summary>
        /// <param name="address">the first byte</param>
        /// <param name="data">the bytes to write</param>
        public void WriteMemory(ushort address, byte[] data)
        {
            uint length = Check.LengthByte(data, "data");
            Q8Exception.ThrowIfFailed(Q8Native.Q8_I2cWriteMemory(handle, address, length, data));
        }
    }

    /// <summary>The contactless interface: the card in the field, and APDUs to Type A and B CPU cards.</summary>
    public sealed class RfCard
    {
        readonly Q8ReaderHandle handle;

        internal RfCard(Q8ReaderHandle handle) { this.handle = handle; }

        /// <summary>Activates the card in the field (byte1, byte2: what to poll for); returns its answer.</summary>
        public byte[] Activate(byte byte1 = 0, byte byte2 = 0)
        {
            return Reply.Collect((byte[] b, ref uint n) => Q8Native.Q8_RfcActivate(handle, b, ref n, byte1, byte2));
        }

        /// <summary>Switches the field off.</summary>
        public void Deactivate() { Q8Exception.ThrowIfFailed(Q8Native.Q8_RfcDeactivate(handle)); }

        /// <summary>The state of the field and of the card in it.</summary>
        /// <returns>the mapped status (Unknown for digits the library does not map)</returns>
        public RfcStatus GetStatus()
        {
            byte s;
            Q8Exception.ThrowIfFailed(Q8Native.Q8_RfcGetStatus(handle, out s));
            return (RfcStatus)s;
        }

        /// <summary>Sends the APDU to the activated Type A CPU card.</summary>
        /// <param name="apdu">the command APDU, at most Q8Limits.MaxApduLength bytes</param>
        /// <returns>the response, status word included</returns>
        public byte[] TypeATransmit(byte[] apdu)
        {
            Check.NotNull(apdu, "apdu");
            return Reply.Collect((byte[] b, ref uint n) =>
                Q8Native.Q8_TypeACpuTransmit(handle, apdu, (uint)apdu.Length, b, ref n));
        }

        /// <summary>As TypeATransmit, into the caller's array.</summary>
        /// <param name="apdu">the command APDU</param>
        /// <param name="response">receives the response, status word included</param>
        /// <returns>the number of bytes written to response</returns>
        public int TypeATransmit(byte[] apdu, byte[] response)
        {
            Check.NotNull(apdu, "apdu");
            return Reply.Into(response, (byte[] b, ref uint n) =>
                Q8Native.Q8_TypeACpuTransmit(handle, apdu, (uint)apdu.Length, b, ref n));
        }

        /// <summary>Sends the APDU to the activated Type B CPU card.</summary>
        /// <param name="apdu">the command APDU, at most Q8Limits.MaxApduLength bytes</param>
        /// <returns>the response, status word included</returns>
        public byte[] TypeBTransmit(byte[] apdu)
        {
            Check.NotNull(apdu, "apdu");
            return Reply.Collect((byte[] b, ref uint n) =>
                Q8Native.Q8_TypeBCpuTransmit(handle, apdu, (uint)apdu.Length, b, ref n));
        }

        /// <summary>As TypeBTransmit, into the caller's array.</summary>
        /// <param name="apdu">the command APDU</param>
        /// <param name="response">receives the response, status word included</param>
        /// <returns>the number of bytes written to response</returns>
        public int TypeBTransmit(byte[] apdu, byte[] response)
        {
            Check.NotNull(apdu, "apdu");
            return Reply.Into(response, (byte[] b, ref uint n) =>
                Q8Native.Q8_TypeBCpuTransmit(handle, apdu, (uint)apdu.Length, b, ref n));
        }
    }

    /// <summary>
    /// Mifare Classic cards in the field.  passwordSelect 0 and non-zero choose between the
    /// card's two keys (the reader decides which is which); keys are 6 bytes.
    /// </summary>
    public sealed class MifareCard
    {
        readonly Q8ReaderHandle handle;

        internal MifareCard(Q8ReaderHandle handle) { this.handle = handle; }

        /// <summary>Authenticates the sector with the key.</summary>
        public void VerifyPassword(byte sector, int passwordSelect, byte[] key)
        {
            Check.Exactly(key, 6, "key");
            Q8Exception.ThrowIfFailed(Q8Native.Q8_MfVerifyPassword(handle, sector, passwordSelect, key));
        }

        /// <summary>Writes a new key to the sector's trailer.</summary>
        public void UpdatePassword(byte sector, byte[] key)
        {
            Check.Exactly(key, 6, "key");
            Q8Exception.ThrowIfFailed(Q8Native.Q8_MfUpdatePassword(handle, sector, key));
        }

        /// <summary>Authenticates the sector with the key stored in the reader.</summary>
        public void LoadPassword(byte sector, int passwordSelect)
        {
            Q8Exception.ThrowIfFailed(Q8Native.Q8_MfLoadPassword(handle, sector, passwordSelect));
        }

        /// <summary>Stores a key in the reader for the sector.</summary>
        public void DownloadPassword(byte sector, int passwordSelect, byte[] key)
        {
            Check.Exactly(key, 6, "key");
            Q8Exception.ThrowIfFailed(Q8Native.Q8_MfDownloadPassword(handle, sector, passwordSelect, key));
        }

        /// <summary>length bytes from the start of the block (0: no length byte, the reader's choice).</summary>
        public byte[] ReadSector(byte sector, byte block, byte length = 16)
        {
            return Reply.Collect((byte[] b, ref uint n) =>
                Q8Native.Q8_MfReadSector(handle, sector, block, length, b, ref n));
        }

        /// <summary>Writes data (at most 255 bytes) to the block.</summary>
        /// <param name="sector">the sector</param>
        /// <param name="block">the block within it</param>
        /// <param name="data">the bytes to write</param>
        public void WriteSector(byte sector, byte block, byte[] data)
        {
            uint length = Check.LengthByte(data, "data");
            Q8Exception.ThrowIfFailed(Q8Native.Q8_MfWriteSector(handle, sector, block, length, data));
        }

        /// <summary>Makes the block a value block holding value.</summary>
        /// <param name="sector">the sector</param>
        /// <param name="block">the block within it</param>
        /// <param name="value">the value it holds</param>
        public void InitializeValue(byte sector, byte block, int value)
        {
            Q8Exception.ThrowIfFailed(Q8Native.Q8_MfInitializeValue(handle, sector, block, value));
        }

        /// <summary>The value of a value block.</summary>
        /// <param name="sector">the sector</param>
        /// <param name="block">the block within it</param>
        /// <returns>the value</returns>
        public int ReadValue(byte sector, byte block)
        {
            int value;
            Q8Exception.ThrowIfFailed(Q8Native.Q8_MfReadValue(handle, sector, block, out value));
            return value;
        }

        /// <summary>Adds amount to a value block.</summary>
        /// <param name="sector">the sector</param>
        /// <param name="block">the block within it</param>
        /// <param name="amount">the amount to add</param>
        public void IncrementValue(byte sector, byte block, int amount)
        {
            Q8Exception.ThrowIfFailed(Q8Native.Q8_MfIncrementValue(handle, sector, block, amount));
        }

        /// <summary>Subtracts amount from a value block.</summary>
        /// <param name="sector">the sector</param>
        /// <param name="block">the block within it</param>
        /// <param name="amount">the amount to subtract</param>
        public void DecrementValue(byte sector, byte block, int amount)
        {
            Q8Exception.ThrowIfFailed(Q8Native.Q8_MfDecrementValue(handle, sector, block, amount));
        }
    }
}
