// Q8Reader: one connection to a reader, the reader's own functions, and its
// card groups (Cpu, Sam, Sle4442, Sle4428, I2c, Rf, Mifare).  Every call
// throws Q8Exception when the library returns anything but Q8_OK, and every
// buffer length it passes comes from the array itself.
using System;
using System.Threading;

namespace Q8Api
{
    /// <summary>
    /// A connection to a reader on a serial port.  Dispose disconnects; a call on a disposed
    /// reader throws ObjectDisposedException, and a call running on another thread when it is
    /// disposed completes first.
    /// </summary>
    public sealed class Q8Reader : IDisposable
    {
        readonly Q8ReaderHandle handle;

        /// <summary>Connects to port (COMn on Windows; see the README for Linux) with the reader's address byte.</summary>
        public Q8Reader(int port, uint baudRate = 9600, byte address = 0)
        {
            Q8ReaderHandle h;
            uint result = Q8Native.Q8_Connect(port, baudRate, address, out h);
            if (result != (uint)Q8Result.Q8_OK)
            {
                if (h != null) h.Dispose();
                throw new Q8Exception(result);
            }
            handle = h;
            Cpu = new CpuCard(h);
            Sam = new SamModule(h);
            Sle4442 = new Sle4442Card(h);
            Sle4428 = new Sle4428Card(h);
            I2c = new I2cCard(h);
            Rf = new RfCard(h);
            Mifare = new MifareCard(h);
        }

        /// <summary>
        /// Connects to the reader on the device at path ("/dev/ttyUSB0", a /dev/serial/by-id link,
        /// a device the port map names) through Q8Ports.PortOfDevice.  A path no port number
        /// gives fails with Q8_E_PORT_UNAVAILABLE, as an unknown port does.
        /// </summary>
        /// <param name="path">the device</param>
        /// <param name="baudRate">the line speed</param>
        /// <param name="address">the reader's address byte</param>
        public Q8Reader(string path, uint baudRate = 9600, byte address = 0)
            : this(Q8Ports.PortOfDevice(path), baudRate, address) { }

        /// <summary>The handle, for the raw calls of Q8Native.</summary>
        public Q8ReaderHandle Handle { get { return handle; } }

        /// <summary>The contact CPU card.</summary>
        public CpuCard Cpu { get; private set; }
        /// <summary>The SAMs.</summary>
        public SamModule Sam { get; private set; }
        /// <summary>The SLE4442 memory card.</summary>
        public Sle4442Card Sle4442 { get; private set; }
        /// <summary>The SLE4428 memory card.</summary>
        public Sle4428Card Sle4428 { get; private set; }
        /// <summary>The I2C memory card.</summary>
        public I2cCard I2c { get; private set; }
        /// <summary>The contactless interface.</summary>
        public RfCard Rf { get; private set; }
        /// <summary>The Mifare Classic card.</summary>
        public MifareCard Mifare { get; private set; }

        /// <summary>Stops the card events and disconnects (after a call running on another thread has returned).</summary>
        public void Dispose()
        {
            StopCardEvents();
            handle.Dispose();
        }

        /// <summary>The address byte of every later command; setting and reading it sends nothing.</summary>
        public byte Address
        {
            get
            {
                byte a;
                Q8Exception.ThrowIfFailed(Q8Native.Q8_GetCRAddress(handle, out a));
                return a;
            }
            set { Q8Exception.ThrowIfFailed(Q8Native.Q8_SetCRAddress(handle, value)); }
        }

        /// <summary>The reader's status record: where the card is, the insertion setting, the bin.</summary>
        /// <returns>the record</returns>
        public ReaderStatus GetStatus()
        {
            ReaderStatus s;
            Q8Exception.ThrowIfFailed(Q8Native.Q8_GetCRStatus(handle, out s));
            return s;
        }

        /// <summary>Where the card is (St0 of one status poll).</summary>
        /// <returns>the card's state</returns>
        public CardState GetCardState() { return (CardState)GetStatus().St0; }

        // ---- Card events ----

        readonly object watchLock = new object();
        Thread watcher;
        ManualResetEvent stopWatching;

        /// <summary>
        /// Raised on the polling thread when the card's state changes, and once at the start
        /// with Previous null.  StartCardEvents starts the polling.
        /// </summary>
        public event EventHandler<CardEventArgs> CardChanged;

        /// <summary>Raised on the polling thread when a poll fails; the polling goes on.</summary>
        public event EventHandler<CardPollFailedEventArgs> CardPollFailed;

        /// <summary>
        /// Starts one polling thread that sends one status command (GetStatus) per interval and
        /// raises CardChanged when St0 changes: the only traffic it adds to the line.  A second
        /// start while it runs is refused.
        /// </summary>
        /// <param name="interval">the time between two polls</param>
        public void StartCardEvents(TimeSpan interval)
        {
            if (interval <= TimeSpan.Zero) throw new ArgumentOutOfRangeException("interval", interval, "the interval must be positive");
            lock (watchLock)
            {
                if (watcher != null) throw new InvalidOperationException("card events are running already");
                var stop = new ManualResetEvent(false);
                stopWatching = stop;
                watcher = new Thread(() => Watch(interval, stop)) { IsBackground = true, Name = "Q8Reader card events" };
                watcher.Start();
            }
        }

        /// <summary>
        /// Stops the polling thread and waits for it to end (a handler that calls this on the
        /// polling thread does not wait for itself).  Harmless when no polling runs.
        /// </summary>
        public void StopCardEvents()
        {
            Thread t;
            lock (watchLock)
            {
                t = watcher;
                if (t == null) return;
                stopWatching.Set();
                watcher = null;
            }
            if (t != Thread.CurrentThread) t.Join();
        }

        void Watch(TimeSpan interval, ManualResetEvent stop)
        {
            CardState? last = null;
            do
            {
                CardState now;
                try { now = GetCardState(); }
                catch (ObjectDisposedException) { return; }
                catch (Q8Exception e)
                {
                    var failed = CardPollFailed;
                    if (failed != null) failed(this, new CardPollFailedEventArgs(e));
                    continue;
                }
                if (last == now) continue;
                var previous = last;
                last = now;
                var changed = CardChanged;
                if (changed != null) changed(this, new CardEventArgs(previous, now));
            } while (!stop.WaitOne(interval));
            stop.Dispose();
        }

        /// <summary>The reader's sensor block (Q8Limits.SensorBlockLength bytes), as it sends it.</summary>
        /// <returns>one byte per sensor, '0' off or '1' on</returns>
        public byte[] GetSensors()
        {
            byte[] sensors = new byte[Q8Limits.SensorBlockLength];
            Q8Exception.ThrowIfFailed(Q8Native.Q8_GetSenserDetail(handle, sensors));
            return sensors;
        }

        /// <summary>Initialises the reader: what becomes of a card in the path is the mode's.</summary>
        /// <param name="mode">what to do with a card in the path</param>
        /// <param name="modeFlag">true adds 4 to the mode byte (the emulator then answers with its identification)</param>
        /// <returns>the reply data</returns>
        public byte[] Initialize(InitializeMode mode, bool modeFlag = false) { return Initialize((byte)mode, modeFlag); }

        /// <summary>Initialises the reader with a raw mode byte, sent as the command's PM.</summary>
        /// <param name="mode">the mode byte</param>
        /// <param name="modeFlag">true adds 4 to the mode byte</param>
        /// <returns>the reply data</returns>
        public byte[] Initialize(byte mode, bool modeFlag = false)
        {
            return Reply.Collect((byte[] b, ref uint n) =>
                Q8Native.Q8_Initialize(handle, mode, modeFlag ? 1u : 0u, b, ref n));
        }

        /// <summary>Moves the card in the reader.</summary>
        /// <param name="position">where to</param>
        public void MoveCard(CardPosition position) { MoveCard((byte)position); }

        /// <summary>Moves the card with a raw position byte, sent as the command's PM.</summary>
        /// <param name="position">the position byte</param>
        public void MoveCard(byte position) { Q8Exception.ThrowIfFailed(Q8Native.Q8_MoveCard(handle, position)); }

        /// <summary>Lets a card offered at the gate in.</summary>
        public void PermitInsertion() { Q8Exception.ThrowIfFailed(Q8Native.Q8_PermitInsertion(handle)); }

        /// <summary>Refuses cards offered at the gate.</summary>
        public void DenyInsertion() { Q8Exception.ThrowIfFailed(Q8Native.Q8_DenieInsertion(handle)); }

        /// <summary>The contact card's type.</summary>
        /// <returns>the type; IccType.Unknown for no card or one the reader does not name</returns>
        public IccType DetectIccType()
        {
            byte t;
            Q8Exception.ThrowIfFailed(Q8Native.Q8_DetectIccType(handle, out t));
            return (IccType)t;
        }

        /// <summary>The contactless card's type.</summary>
        /// <returns>the type; RfcType.Unknown for no card or one the reader does not name</returns>
        public RfcType DetectRfcType()
        {
            byte t;
            Q8Exception.ThrowIfFailed(Q8Native.Q8_DetectRfcType(handle, out t));
            return (RfcType)t;
        }
    }

    /// <summary>A change of the card's state, as Q8Reader.CardChanged tells it.</summary>
    public sealed class CardEventArgs : EventArgs
    {
        /// <summary>The change from previous to current.</summary>
        /// <param name="previous">the state before, null for the first poll</param>
        /// <param name="current">the state now</param>
        public CardEventArgs(CardState? previous, CardState current)
        {
            Previous = previous;
            Current = current;
        }

        /// <summary>The state before; null for the first poll.</summary>
        public CardState? Previous { get; private set; }

        /// <summary>The state now.</summary>
        public CardState Current { get; private set; }

        /// <summary>"Empty -> AtGate", or "AtGate" for the first poll.</summary>
        public override string ToString() { return Previous == null ? Current.ToString() : Previous + " -> " + Current; }
    }

    /// <summary>A status poll of the card events that failed, as Q8Reader.CardPollFailed tells it.</summary>
    public sealed class CardPollFailedEventArgs : EventArgs
    {
        /// <summary>The failure of one poll.</summary>
        /// <param name="error">what the library returned</param>
        public CardPollFailedEventArgs(Q8Exception error) { Error = error; }

        /// <summary>What the library returned.</summary>
        public Q8Exception Error { get; private set; }
    }

    /// <summary>APDU responses as the transmit calls return them, status word included.</summary>
    public static class Q8Apdu
    {
        /// <summary>SW1 SW2 at the end of the response (0x9000 for success), 0 for a shorter one.</summary>
        public static ushort StatusWord(byte[] response)
        {
            if (response == null) throw new ArgumentNullException("response");
            int n = response.Length;
            return n < 2 ? (ushort)0 : (ushort)(response[n - 2] << 8 | response[n - 1]);
        }
    }

    // Reply data through one reused buffer per thread, large enough for any
    // reply, then copied to an array of exactly their size: one allocation a
    // call, the array the caller gets.
    internal static class Reply
    {
        /// <summary>The most data one reply carries.</summary>
        internal const int MaxSize = Q8Limits.MaxReplyDataLength;

        [ThreadStatic] static byte[] scratch;

        internal delegate uint BufferCall(byte[] buffer, ref uint length);

        internal static byte[] Collect(BufferCall call)
        {
            byte[] buffer = scratch ?? (scratch = new byte[MaxSize]);
            uint n = (uint)buffer.Length;
            Q8Exception.ThrowIfFailed(call(buffer, ref n));
            byte[] data = new byte[n];
            Buffer.BlockCopy(buffer, 0, data, 0, (int)n);
            return data;
        }

        // Into the caller's array: the number of bytes written.
        internal static int Into(byte[] destination, BufferCall call)
        {
            Check.NotNull(destination, "response");
            uint n = (uint)destination.Length;
            Q8Exception.ThrowIfFailed(call(destination, ref n));
            return (int)n;
        }
    }

    internal static class Check
    {
        internal static void NotNull(byte[] bytes, string name)
        {
            if (bytes == null) throw new ArgumentNullException(name);
        }

        // A PSC or a key is read whole by the library: a shorter array would be read past its end.
        internal static void Exactly(byte[] bytes, int length, string name)
        {
            NotNull(bytes, name);
            if (bytes.Length != length)
                throw new ArgumentException(string.Format("{0} must be {1} bytes, not {2}", name, length, bytes.Length), name);
        }

        // The card's length byte carries at most 255: a longer write would go out cut short.
        internal static uint LengthByte(byte[] data, string name)
        {
            NotNull(data, name);
            if (data.Length > 255)
                throw new ArgumentOutOfRangeException(name, data.Length, "a card write takes at most 255 bytes");
            return (uint)data.Length;
        }
    }
}
