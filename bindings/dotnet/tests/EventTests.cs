// Q8Reader's card events and a reader by its device path, against q8emu: the
// events follow a card the emulator moves with nothing but status polls on
// the line, and a path finds the port Q8_Connect opens it under.
using System;
using System.Collections.Concurrent;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Threading;

namespace Q8Api.Tests
{
    public sealed class EventTests : IDisposable
    {
        Emulator emu;
        Q8Reader reader;

        public void Dispose()
        {
            if (reader != null) reader.Dispose();
            if (emu != null) emu.Dispose();
        }

        // The command frames the emulator logged since its last "stats reset".
        string[] Commands()
        {
            return emu.Control("log 1000").Split('\n').Where(l => l.StartsWith("command ")).ToArray();
        }

        static CardEventArgs Next(BlockingCollection<CardEventArgs> seen, string what)
        {
            CardEventArgs e;
            Assert.True(seen.TryTake(out e, 10000), what + ": no event within 10 s");
            return e;
        }

        [Test]
        public void CardEventsFollowTheCardTheEmulatorMoves()
        {
            emu = new Emulator();
            reader = new Q8Reader(emu.Port, 115200);
            var seen = new BlockingCollection<CardEventArgs>();
            reader.CardChanged += (sender, e) => seen.Add(e);
            emu.Control("stats reset");
            var clock = Stopwatch.StartNew();
            var interval = TimeSpan.FromMilliseconds(20);
            reader.StartCardEvents(interval);
            Assert.Throws<InvalidOperationException>(() => reader.StartCardEvents(interval), "a second start");

            CardEventArgs first = Next(seen, "start");
            Assert.Equal(null, first.Previous, "the first event has no previous state");
            Assert.Equal(CardState.Empty, first.Current, "no card");
            emu.Control("insert cpu gate");
            Assert.Equal("Empty -> AtGate", Next(seen, "offered").ToString(), "offered at the gate");
            emu.Control("remove");
            Assert.Equal("AtGate -> Empty", Next(seen, "taken").ToString(), "taken away");
            reader.StopCardEvents();
            clock.Stop();
            Assert.Equal(0, seen.Count, "no event without a change");

            // One status command an interval, and nothing else, at most one more than the
            // intervals that passed.
            string[] polls = Commands();
            Assert.True(polls.Length >= 3, polls.Length + " polls");
            Assert.True(polls.All(p => p == "command F2 00 00 03 43 31 30 03 B0"), string.Join("\n", polls));
            long intervals = clock.ElapsedMilliseconds / (long)interval.TotalMilliseconds;
            Assert.True(polls.Length <= intervals + 2, polls.Length + " polls in " + clock.ElapsedMilliseconds + " ms");

            // Stopped is stopped: no poll afterwards; stopping twice is harmless.
            Thread.Sleep(100);
            Assert.Equal(polls.Length, Commands().Length, "polls after the stop");
            reader.StopCardEvents();

            // A handler may stop the events from the polling thread itself.
            reader.CardChanged += (sender, e) => reader.StopCardEvents();
            reader.StartCardEvents(interval);
            Next(seen, "restart");
            reader.Dispose();  // stops the polling, if it still ran, before it disconnects
        }

        [Test]
        public void AFailedPollIsToldAndThePollingGoesOn()
        {
            emu = new Emulator();
            reader = new Q8Reader(emu.Port, 115200);
            var failures = new BlockingCollection<CardPollFailedEventArgs>();
            var seen = new BlockingCollection<CardEventArgs>();
            reader.CardPollFailed += (sender, e) => failures.Add(e);
            reader.CardChanged += (sender, e) => seen.Add(e);
            emu.Control("fault negative 10 once");
            reader.StartCardEvents(TimeSpan.FromMilliseconds(20));
            CardPollFailedEventArgs f;
            Assert.True(failures.TryTake(out f, 10000), "the failure is told");
            Assert.Equal(Q8Result.Q8_E_DEVICE_10, f.Error.Result, "its code");
            Assert.Equal(CardState.Empty, Next(seen, "the next poll").Current, "the polling went on");
            reader.StopCardEvents();
        }

        [DllImport("libc", EntryPoint = "symlink")] static extern int Symlink(string target, string link);
        [DllImport("libc", EntryPoint = "chmod")] static extern int Chmod(string path, uint mode);

        [Test]
        public void AReaderOpensByItsDevicePath()
        {
            emu = new Emulator();
            string pts = "/dev/pts/" + (emu.Port - 3000);
            string dir = Path.Combine(Path.GetTempPath(), "q8-dotnet-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(dir);
            string ports = Path.Combine(dir, "ports"), link = Path.Combine(dir, "by-id"), other = Path.Combine(dir, "other");
            string oldFile = Environment.GetEnvironmentVariable("Q8_PORTS_FILE");
            try
            {
                Environment.SetEnvironmentVariable("Q8_PORTS_FILE", ports);
                Assert.Equal(0, Symlink(pts, link), "symlink");
                Assert.Equal(0, Symlink(pts, other), "symlink");
                Assert.Equal(emu.Port, Q8Ports.PortOfDevice(pts), "the table");
                Assert.Equal(emu.Port, Q8Ports.PortOfDevice(link), "a link, followed");
                using (var r = new Q8Reader(link, 115200))
                    Assert.Equal(CardState.Empty, r.GetCardState(), "connected by the link");

                // The ports file, read only when the library would read it too.
                File.WriteAllText(ports, "# the test's ports\n41 " + other + "  # a comment\n42 " + link + "\n");
                Assert.Equal(0, Chmod(ports, Convert.ToUInt32("600", 8)), "chmod");
                Assert.Equal(41, Q8Ports.PortOfDevice(other), "a line of the file");
                Assert.Equal(42, Q8Ports.PortOfDevice(link), "another line");
                using (var r = new Q8Reader(other, 115200))  // port 41, which the library maps alike
                    Assert.Equal(CardState.Empty, r.GetCardState(), "connected through the file");
                Assert.Equal(0, Chmod(ports, Convert.ToUInt32("666", 8)), "chmod");
                Assert.Equal(emu.Port, Q8Ports.PortOfDevice(other), "a file others may write is not read");

                // The environment before the file.
                Environment.SetEnvironmentVariable("Q8_PORT_43", link);
                Assert.Equal(43, Q8Ports.PortOfDevice(link), "a variable");
                using (var r = new Q8Reader(link, 115200))
                    Assert.Equal(CardState.Empty, r.GetCardState(), "connected through the variable");
                Environment.SetEnvironmentVariable("Q8_PORT_43", null);

                // An unknown path fails as an unknown port does.
                Assert.Fails(Q8Result.Q8_E_PORT_UNAVAILABLE, () => new Q8Reader("/dev/q8-no-such-device"), "unknown path");
                Assert.Fails(Q8Result.Q8_E_PORT_UNAVAILABLE, () => new Q8Reader(0), "unknown port");
                Assert.Equal(1003, Q8Ports.PortOfDevice("/dev/ttyUSB3"), "ttyUSB3");
                Assert.Equal(999, Q8Ports.PortOfDevice("/dev/ttyS998"), "ttyS998");
                Assert.Equal(0, Q8Ports.PortOfDevice("/dev/ttyS999"), "ttyS999 would be ttyUSB0's");
                Assert.Equal(0, Q8Ports.PortOfDevice("/dev/ttyUSB01"), "a leading zero");
            }
            finally
            {
                Environment.SetEnvironmentVariable("Q8_PORTS_FILE", oldFile);
                Environment.SetEnvironmentVariable("Q8_PORT_43", null);
                Directory.Delete(dir, true);
            }
        }
    }
}
