// Q8Reader against q8emu, group by group: what each call returns, how a
// refusal reads (Q8Exception with the code and its name), and the reader's
// lifetime (Dispose, a second connection, a call racing the disposal).
using System;
using System.Linq;
using System.Text;
using System.Threading;

namespace Q8Api.Tests
{
    public sealed class ReaderTests : IDisposable
    {
        Emulator emu;
        Q8Reader reader;

        static byte[] Bytes(params int[] values) { return values.Select(v => (byte)v).ToArray(); }
        static byte[] Text(string s) { return Encoding.ASCII.GetBytes(s); }
        static byte[] Join(byte[] a, byte[] b) { return a.Concat(b).ToArray(); }

        // An emulator with the card inside, and a reader connected to it.
        Q8Reader Open(string card = null)
        {
            emu = new Emulator(card);
            reader = new Q8Reader(emu.Port, 115200);
            return reader;
        }

        public void Dispose()
        {
            if (reader != null) reader.Dispose();
            if (emu != null) emu.Dispose();
        }

        [Test]
        public void AConnectionIsHeldUntilDisposed()
        {
            Open();
            Assert.Equal((byte)'0', reader.GetStatus().St0, "St0");
            Q8Exception busy = Assert.Fails(Q8Result.Q8_E_PORT_UNAVAILABLE, () => new Q8Reader(emu.Port));
            Assert.Equal(0x3000u, busy.Code, "code");
            Assert.Equal("Q8_E_PORT_UNAVAILABLE", busy.Name, "name");
            Assert.True(busy.Message.StartsWith("Q8_E_PORT_UNAVAILABLE (0x3000): the serial port is absent"), busy.Message);

            reader.Dispose();
            Assert.Throws<ObjectDisposedException>(() => reader.GetStatus());
            Assert.Throws<ObjectDisposedException>(() => reader.Cpu.Activate());
            reader.Dispose();  // twice is harmless
            using (var again = new Q8Reader(emu.Port))
                Assert.Equal((byte)'0', again.GetStatus().St0, "St0 on a new connection");
        }

        [Test]
        public void APortWithNoDeviceIsRefused()
        {
            Q8Exception e = Assert.Fails(Q8Result.Q8_E_PORT_UNAVAILABLE, () => new Q8Reader(0));
            Assert.Equal(Q8Results.MeaningOf(0x3000), e.Meaning, "meaning");
        }

        [Test]
        public void TheReaderDrawsInMovesAndEjectsACard()
        {
            Open();
            reader.Address = 0x15;
            Assert.Equal((byte)0x15, reader.Address, "address");
            Assert.Equal(IccType.Unknown, reader.DetectIccType(), "no card");
            reader.PermitInsertion();
            Assert.Equal((byte)'1', reader.GetStatus().St1, "St1 permitted");
            emu.Control("insert cpu");
            Assert.Equal((byte)'2', reader.GetStatus().St0, "St0 inside");
            Assert.Equal(IccType.Cpu, reader.DetectIccType(), "contact type");
            byte[] sensors = reader.GetSensors();
            Assert.Equal(12, sensors.Length, "sensor bytes");
            Assert.Equal((byte)'1', sensors[4], "at the contacts");
            reader.MoveCard(CardPosition.Gate);
            Assert.Equal((byte)'1', reader.GetStatus().St0, "St0 at the gate");
            reader.MoveCard((byte)'1');
            Assert.Equal((byte)'2', reader.GetStatus().St0, "a raw position byte still moves the card");
            reader.MoveCard(CardPosition.Gate);
            reader.DenyInsertion();
            Assert.Equal((byte)'0', reader.GetStatus().St1, "St1 refused");
            Assert.Bytes(Text("Q8EMU MECHANISM 1.0"), reader.Initialize(InitializeMode.Keep, true), "identification");
            Assert.Bytes(new byte[0], reader.Initialize((byte)'2'), "no reply data");
            emu.Control("remove");
            Assert.Fails(Q8Result.Q8_E_DEVICE_10, () => reader.MoveCard(CardPosition.Contact), "no card to move");
        }

        [Test]
        public void ContactCpuCard()
        {
            Open("cpu");
            CpuCard cpu = reader.Cpu;
            Assert.Equal((byte)'1', cpu.GetStatus(), "present");
            Q8Activation a = cpu.Activate();
            Assert.Equal(TransmitCode.T0, a.TransmitCode, "transmit code");
            Assert.Equal("T0 3B-68-00-00-51-38-45-4D-55-20-54-30", a.ToString(), "printed");
            Assert.Bytes(Join(Bytes(0x3B, 0x68, 0x00, 0x00), Text("Q8EMU T0")), a.Atr, "ATR");
            Assert.Equal((byte)'2', cpu.GetStatus(), "powered");

            byte[] challenge = cpu.Transmit(a.TransmitCode, Bytes(0x00, 0x84, 0x00, 0x00, 0x08));
            Assert.Equal(10, challenge.Length, "challenge and status word");
            Assert.Equal(10, cpu.Transmit((byte)'3', Bytes(0x00, 0x84, 0x00, 0x00, 0x08)).Length, "a raw transmit code");
            Assert.Fails(Q8Result.Q8_E_DEVICE_69, () => cpu.Transmit(TransmitCode.T1, Bytes(0x00, 0x84, 0x00, 0x00, 0x08)), "the other protocol");
            Assert.Equal((ushort)0x9000, Q8Apdu.StatusWord(challenge), "SW");

            cpu.Transmit(a.TransmitCode, Bytes(0x00, 0xA4, 0x00, 0x0C, 0x02, 0x10, 0x00));
            cpu.Transmit(a.TransmitCode, Bytes(0x00, 0xA4, 0x00, 0x0C, 0x02, 0x10, 0x01));
            byte[] readAll = Bytes(0x00, 0xB0, 0x00, 0x00, 0x00);
            byte[] file = cpu.Transmit(a.TransmitCode, readAll);
            Assert.Equal(258, file.Length, "a whole READ BINARY");
            Assert.Bytes(Enumerable.Range(0, 256).Select(i => (byte)i).ToArray(), file.Take(256).ToArray(), "EF 1001");

            var into = new byte[300];
            Assert.Equal(258, cpu.Transmit(a.TransmitCode, readAll, into), "into the caller's array");
            Assert.Bytes(file, into.Take(258).ToArray(), "the same bytes");
            var small = new byte[257];
            Assert.Fails(Q8Result.Q8_E_BUFFER_TOO_SMALL, () => cpu.Transmit(a.TransmitCode, readAll, small));
            Assert.True(small.All(b => b == 0), "a buffer too small is left as it was");

            Assert.Equal((ushort)0x6A82, Q8Apdu.StatusWord(cpu.Transmit(a.TransmitCode, Bytes(0x00, 0xA4, 0x00, 0x0C, 0x02, 0x77, 0x77))), "no such file");
            Assert.Bytes(a.Atr, cpu.WarmReset().Atr, "warm reset");
            cpu.Deactivate();
            Assert.Equal((byte)'1', cpu.GetStatus(), "powered off");
        }

        [Test]
        public void AnActivationWithoutAnAnswerToResetGivesAnEmptyOne()
        {
            Open("cpu");
            byte[] longest = Enumerable.Range(0x40, 32).Select(i => (byte)i).ToArray();
            var rows = new[] {
                new { Name = "cpu activate", Call = (Func<Q8Activation>)(() => reader.Cpu.Activate()) },
                new { Name = "cpu warm reset", Call = (Func<Q8Activation>)(() => reader.Cpu.WarmReset()) },
                new { Name = "sam activate", Call = (Func<Q8Activation>)(() => reader.Sam.Activate()) },
                new { Name = "sam warm reset", Call = (Func<Q8Activation>)(() => reader.Sam.WarmReset()) },
            };
            foreach (var row in rows)
            {
                emu.Control("fault reply-data 31 once");
                Q8Activation a = row.Call();
                Assert.Equal(TransmitCode.T1, a.TransmitCode, row.Name + ": transmit code");
                Assert.Bytes(new byte[0], a.Atr, row.Name + ": no answer to reset");
                emu.Control("fault reply-data 30" + BitConverter.ToString(longest).Replace("-", "") + " once");
                a = row.Call();
                Assert.Equal(TransmitCode.T0, a.TransmitCode, row.Name + ": transmit code");
                Assert.Bytes(longest, a.Atr, row.Name + ": the longest answer to reset");
            }
        }

        [Test]
        public void TheRawDeclarationsPassCountsBothWays()
        {
            Open("cpu");
            byte code;
            var atr = new byte[32];
            uint atrLen = (uint)atr.Length;
            Assert.Equal(0u, Q8Native.Q8_CpuActivate(reader.Handle, out code, atr, ref atrLen, 0), "activate");
            Assert.Equal(12u, atrLen, "ATR length written back");
            var response = new byte[8];
            uint responseLen = (uint)response.Length;
            byte[] apdu = Bytes(0x00, 0x84, 0x00, 0x00, 0x08);
            Assert.Equal((uint)Q8Result.Q8_E_BUFFER_TOO_SMALL, Q8Native.Q8_CpuTransmit(reader.Handle, code, apdu, (uint)apdu.Length, response, ref responseLen), "8 bytes of room for 10");
            Assert.Equal(8u, responseLen, "the count is left as it was");
            response = new byte[10];
            responseLen = 10;
            Assert.Equal(0u, Q8Native.Q8_CpuTransmit(reader.Handle, code, apdu, (uint)apdu.Length, response, ref responseLen), "transmit");
            Assert.Equal(10u, responseLen, "the response's length");
            ReaderStatus status;
            Assert.Equal(0u, Q8Native.Q8_GetCRStatus(reader.Handle, out status), "status");
            Assert.Equal("St0 '2' St1 '0' St2 0", status.ToString(), "status record");
        }

        [Test]
        public void Sams()
        {
            Open();
            SamModule sam = reader.Sam;
            sam.Select(3);
            Q8SamStatus s = sam.GetStatus();
            Assert.Equal((byte)'1', s.Status, "present");
            Assert.Equal((byte)3, s.SamNumber, "selected");
            Q8Activation a = sam.Activate();
            Assert.Equal(TransmitCode.T1, a.TransmitCode, "T=1");
            Assert.Bytes(Join(Join(Bytes(0x3B, 0x98, 0x13, 0x81, 0x31, 0xFE, 0x45), Text("Q8 SAM 3")), Bytes(0x85)), a.Atr, "ATR");
            byte[] challenge = sam.Transmit(Bytes(0x00, 0x84, 0x00, 0x00, 0x04));
            Assert.Equal(6, challenge.Length, "challenge and status word");
            var into = new byte[16];
            Assert.Equal(6, sam.Transmit(Bytes(0x00, 0x84, 0x00, 0x00, 0x04), into), "into the caller's array");
            sam.Deactivate();
            Assert.Equal((byte)'1', sam.GetStatus().Status, "powered off");
        }

        [Test]
        public void Sle4442()
        {
            Open("sle4442");
            Sle4442Card card = reader.Sle4442;
            Assert.Bytes(Bytes(0xA2, 0x13, 0x10, 0x91), card.Activate(), "answer");
            Assert.True(card.IsActive(), "active");
            Assert.Bytes(Text("Q842"), card.ReadMainMemory(4, 4), "main memory");
            Assert.Bytes(Bytes(0x00, 0xFF, 0xFF, 0xFF), card.ReadProtectionMemory(0, 4), "protection memory");

            // Arguments the library would read past are refused before anything is sent:
            // the error counter still has every attempt.
            Assert.Throws<ArgumentException>(() => card.VerifyPsc(Bytes(0xFF, 0xFF)));
            Assert.Throws<ArgumentNullException>(() => card.VerifyPsc(null));
            Assert.Throws<ArgumentOutOfRangeException>(() => card.UpdateMainMemory(0, new byte[256]));
            Assert.Bytes(Bytes(0x07), card.ReadSecurityMemory(0, 1), "error counter");

            Assert.Fails(Q8Result.Q8_E_CARD_6F01, () => card.UpdateMainMemory(0x10, Bytes(1, 2, 3)), "write without the PSC");
            Assert.Fails(Q8Result.Q8_E_CARD_STATUS, () => card.VerifyPsc(Bytes(1, 2, 3)), "a wrong PSC");
            card.VerifyPsc(Bytes(0xFF, 0xFF, 0xFF));
            card.UpdateMainMemory(0x10, Bytes(1, 2, 3));
            Assert.Bytes(Bytes(1, 2, 3), card.ReadMainMemory(0x10, 3), "written");
            card.WriteProtectionMemory(0x10, Bytes(1, 2));
            Assert.Bytes(Bytes(0xFC), card.ReadProtectionMemory(2, 1), "two bytes protected");
            card.UpdatePsc(Bytes(0x12, 0x34, 0x56));
            card.WriteErrorCounter(0x03);
            Assert.Bytes(Bytes(0x03, 0x12, 0x34, 0x56), card.ReadSecurityMemory(0, 4), "security memory");
            card.Deactivate();
            Assert.True(!card.IsActive(), "powered off");
        }

        [Test]
        public void Sle4428WritesInTheModeItsNameGives()
        {
            Open("sle4428");
            Sle4428Card card = reader.Sle4428;
            Assert.Bytes(Bytes(0x92, 0x23, 0x10, 0x91), card.Activate(), "answer");
            Assert.True(card.IsActive(), "active");
            Assert.True(!reader.Sle4442.IsActive(), "not an SLE4442");
            Assert.Throws<ArgumentException>(() => card.VerifyPsc(Bytes(0xFF, 0xFF, 0xFF)));
            card.VerifyPsc(Bytes(0xFF, 0xFF));
            card.WriteWithoutPB(0x100, Bytes(0xA1));
            card.WriteWithPB(0x101, Bytes(0xA2));
            card.WriteWithoutPB(0x102, Bytes(0xA3));
            card.WriteWithDataComparison(0x102, Bytes(0xA3));
            Assert.Bytes(Bytes(0xA1, 0xA2, 0xA3), card.ReadMainMemory(0x100, 3), "main memory");
            Assert.Bytes(Bytes(0x01, 0x00, 0x00), card.ReadProtectionBits(0x100, 3), "protection bits");
            Assert.Fails(Q8Result.Q8_E_CARD_STATUS, () => card.WriteWithoutPB(0x101, Bytes(0x00)), "a protected byte");
            card.Deactivate();
        }

        [Test]
        public void I2c()
        {
            Open("i2c");
            I2cCard card = reader.I2c;
            card.Activate(0x05);
            Assert.Equal((byte)'2', card.GetStatus(), "powered");
            card.WriteMemory(0x0700, Bytes(1, 2, 3, 4));
            Assert.Bytes(Bytes(1, 2, 3, 4), card.ReadMemory(0x0700, 4), "read back");
            Assert.Equal(256, card.ReadMemory(0x0000, 0).Length, "a read without a length byte");
            Assert.Fails(Q8Result.Q8_E_CARD_6B00, () => card.ReadMemory(0x0800, 1), "past the 24C16");
            card.Deactivate();
            Assert.Equal((byte)'1', card.GetStatus(), "powered off");
        }

        [Test]
        public void ContactlessCpuCards()
        {
            Open("typea");
            RfCard rf = reader.Rf;
            Assert.Equal(RfcStatus.Idle, rf.GetStatus(), "in the field");
            Assert.Bytes(Join(Bytes(0x0D, 0x78, 0x80, 0x70, 0x02), Text("Q8EMU TA")), rf.Activate(), "ATS");
            Assert.Equal(RfcStatus.TypeA, rf.GetStatus(), "Type A activated");
            Assert.Bytes(Bytes(0x90, 0x00), rf.TypeATransmit(Bytes(0x00, 0xA4, 0x04, 0x0C, 0x07, 0xF0, 0x51, 0x38, 0x45, 0x4D, 0x55, 0x01)), "SELECT by AID");
            var into = new byte[8];
            Assert.Equal(6, rf.TypeATransmit(Bytes(0x00, 0x84, 0x00, 0x00, 0x04), into), "challenge into the caller's array");
            Assert.Fails(Q8Result.Q8_E_DEVICE_66, () => rf.TypeBTransmit(Bytes(0x00, 0x84, 0x00, 0x00, 0x04)), "Type B to a Type A card");
            rf.Deactivate();
            Assert.Equal(RfcStatus.Idle, rf.GetStatus(), "deactivated");

            reader.MoveCard(CardPosition.Gate);
            emu.Control("remove");
            emu.Control("insert typeb inside");
            Assert.Equal(12, rf.Activate((byte)'B', 0).Length, "ATQB");
            Assert.Equal(RfcType.TypeB, reader.DetectRfcType(), "Type B");
            Assert.Equal((ushort)0x9000, Q8Apdu.StatusWord(rf.TypeBTransmit(Bytes(0x00, 0x84, 0x00, 0x00, 0x04))), "Type B challenge");
            var small = new byte[2];
            Assert.Fails(Q8Result.Q8_E_BUFFER_TOO_SMALL, () => rf.TypeBTransmit(Bytes(0x00, 0x84, 0x00, 0x00, 0x04), small));
        }

        [Test]
        public void MifareClassic()
        {
            Open("mifare1k");
            Assert.Bytes(Bytes(0x51, 0x38, 0x4B, 0x01, 0x08, 0x00, 0x04), reader.Rf.Activate(), "UID, SAK, ATQA");
            MifareCard mf = reader.Mifare;
            byte[] transport = Bytes(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF);
            Assert.Throws<ArgumentException>(() => mf.VerifyPassword(1, 0, Bytes(0xFF, 0xFF, 0xFF, 0xFF, 0xFF)));
            Q8Exception locked = Assert.Fails(Q8Result.Q8_E_CARD_6F01, () => mf.ReadSector(1, 0), "not authenticated");
            Assert.Equal("Q8_E_CARD_6F01", locked.Name, "name");

            mf.VerifyPassword(1, 0, transport);
            byte[] block = Text("sixteen bytes...");
            mf.WriteSector(1, 0, block);
            Assert.Bytes(block, mf.ReadSector(1, 0), "block 0");
            Assert.Equal(32, mf.ReadSector(1, 0, 32).Length, "two blocks");
            mf.InitializeValue(1, 1, 100);
            mf.IncrementValue(1, 1, 5);
            mf.DecrementValue(1, 1, 2);
            Assert.Equal(103, mf.ReadValue(1, 1), "value");
            Assert.Fails(Q8Result.Q8_E_CARD_STATUS, () => mf.ReadValue(1, 0), "not a value block");

            mf.DownloadPassword(2, 0, transport);
            mf.LoadPassword(2, 0);
            Assert.Bytes(new byte[16], mf.ReadSector(2, 0), "sector 2");
            byte[] other = Bytes(1, 2, 3, 4, 5, 6);
            mf.UpdatePassword(2, other);
            Assert.Fails(Q8Result.Q8_E_CARD_6F01, () => mf.VerifyPassword(2, 0, transport), "the old key");
            mf.VerifyPassword(2, 0, other);
            Assert.Equal(RfcStatus.Mifare, reader.Rf.GetStatus(), "Mifare activated");
        }

        [Test]
        public void LinkFaultsReachTheCallerAsCodes()
        {
            emu = new Emulator(null, controlPort: true);
            reader = new Q8Reader(emu.Port, 115200);
            string answer = emu.ControlOverTcp("fault negative 41 once", "faults");
            Assert.True(answer.Contains("negative"), "the fault is armed over the control port: " + answer);
            Assert.Fails(Q8Result.Q8_E_DEVICE_41, () => reader.GetStatus(), "a negative reply");
            emu.Control("fault silent once");
            Q8Exception timeout = Assert.Fails(Q8Result.Q8_E_TIMEOUT, () => reader.GetStatus(), "no answer");
            Assert.True(timeout.Message.StartsWith("Q8_E_TIMEOUT (0x3011): "), timeout.Message);
            Assert.Equal((byte)'0', reader.GetStatus().St0, "the next call is answered");
        }

        // A thread polling the status while another disposes the reader: it
        // sees answers, then ObjectDisposedException, and nothing else.
        [Test]
        public void DisposingUnderACallOnAnotherThreadEndsItCleanly()
        {
            Open();
            int answered = 0;
            Exception unexpected = null;
            bool disposedSeen = false;
            var poller = new Thread(() =>
            {
                try
                {
                    for (;;)
                    {
                        reader.GetStatus();
                        Interlocked.Increment(ref answered);
                    }
                }
                catch (ObjectDisposedException)
                {
                    disposedSeen = true;
                }
                catch (Exception e)
                {
                    unexpected = e;
                }
            });
            poller.Start();
            var deadline = DateTime.UtcNow.AddSeconds(10);
            while (Volatile.Read(ref answered) < 20 && DateTime.UtcNow < deadline) Thread.Sleep(1);
            reader.Dispose();
            Assert.True(poller.Join(TimeSpan.FromSeconds(20)), "the poller ended");
            Assert.True(unexpected == null, "the poller saw " + unexpected);
            Assert.True(disposedSeen, "the poller saw the disposal");
            Assert.True(answered >= 20, "calls were answered before: " + answered);
            using (var again = new Q8Reader(emu.Port))
                Assert.Equal((byte)'0', again.GetStatus().St0, "the port is free again");
        }
    }
}
