// A device by its path: the port number Q8_Connect opens it under, found as
// the library finds devices (q8api.h, "Port numbers"): a Q8_PORT_<n>
// variable, then a line of the ports file, then the table of the Linux
// device names, then the same with links followed.  Nothing is exported for
// it; the library reads the same variables and file at every connect.
using System;
using System.Collections;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;

namespace Q8Api
{
    /// <summary>Port numbers of device paths, as Q8_Connect reads them.</summary>
    public static class Q8Ports
    {
        /// <summary>
        /// The port number whose device is path: a Q8_PORT_n variable that names it, else a line
        /// of the ports file (Q8_PORTS_FILE, or /etc/q8api/ports), else the table ("/dev/ttyUSB0"
        /// is 1000) for a number neither maps; then the same with links followed.  0 (no device)
        /// for a path none gives.  On Windows "COM3" and "\\.\COM3" give 3.
        /// </summary>
        /// <param name="path">the device path</param>
        /// <returns>the port number, or 0</returns>
        public static int PortOfDevice(string path)
        {
            if (string.IsNullOrEmpty(path)) return 0;
            if (Path.DirectorySeparatorChar == '\\')
                return Number(path.StartsWith(@"\\.\COM") ? path.Substring(7) : path.StartsWith("COM") ? path.Substring(3) : "");
            var env = new List<KeyValuePair<int, string>>();
            foreach (DictionaryEntry e in Environment.GetEnvironmentVariables())
            {
                string name = (string)e.Key, value = (string)e.Value;
                int n = name.StartsWith("Q8_PORT_") ? Number(name.Substring(8)) : 0;
                if (n != 0 && !string.IsNullOrEmpty(value)) env.Add(new KeyValuePair<int, string>(n, value));
            }
            List<KeyValuePair<int, string>> file = FileMappings();
            Func<int, bool> inEnv = n => env.Exists(m => m.Key == n);
            Func<int, bool> mapped = n => inEnv(n) || file.Exists(m => m.Key == n);
            foreach (bool follow in new[] { false, true })
            {
                Func<string, bool> same = device => follow ? Unix.SameFile(device, path) : device == path;
                foreach (var m in env)
                    if (m.Value.StartsWith("/") && same(m.Value)) return m.Key;
                foreach (var m in file)
                    if (!inEnv(m.Key) && same(m.Value)) return m.Key;
                string table = follow ? Unix.RealPath(path) : path;
                int t = table == null ? 0 : TablePort(table);
                if (t != 0 && !mapped(t)) return t;
            }
            return 0;
        }

        // The table of q8api.h's Port numbers.
        static int TablePort(string path)
        {
            var table = new[]
            {
                new { Prefix = "/dev/ttyS", First = 1, Last = 999 },
                new { Prefix = "/dev/ttyUSB", First = 1000, Last = 1999 },
                new { Prefix = "/dev/ttyACM", First = 2000, Last = 2999 },
                new { Prefix = "/dev/pts/", First = 3000, Last = int.MaxValue },
            };
            foreach (var row in table)
            {
                if (!path.StartsWith(row.Prefix, StringComparison.Ordinal)) continue;
                string digits = path.Substring(row.Prefix.Length);
                long n = digits == "0" ? 0 : Number(digits);
                if ((n != 0 || digits == "0") && n <= (long)row.Last - row.First) return (int)(row.First + n);
            }
            return 0;
        }

        // A port number as the library writes it: decimal, 1 .. 2147483647, no sign, no leading
        // zero; 0 for anything else.
        static int Number(string text)
        {
            if (text.Length == 0 || text.Length > 10 || text[0] == '0') return 0;
            long n = 0;
            foreach (char c in text)
            {
                if (c < '0' || c > '9') return 0;
                n = n * 10 + (c - '0');
            }
            return n <= int.MaxValue ? (int)n : 0;
        }

        // The ports file's mappings, the last line of a number holding; none when the library
        // would not read the file: not a plain file, another owner than root or this user, or
        // writable by group or others (where the owner and mode cannot be read, as on a system
        // this binding does not know, the file is not read either).
        static List<KeyValuePair<int, string>> FileMappings()
        {
            var map = new List<KeyValuePair<int, string>>();
            string named = Environment.GetEnvironmentVariable("Q8_PORTS_FILE");
            string path = named ?? "/etc/q8api/ports";
            if (path.Length == 0 || !Unix.Trusted(path)) return map;
            string[] lines;
            try { lines = File.ReadAllLines(path); }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException) { return map; }
            foreach (string line in lines)
            {
                var words = new List<string>();
                foreach (string w in line.Split(new[] { ' ', '\t', '\r' }, StringSplitOptions.RemoveEmptyEntries))
                {
                    if (w.StartsWith("#")) break;
                    words.Add(w);
                }
                int n = words.Count == 2 ? Number(words[0]) : 0;
                if (n == 0 || !words[1].StartsWith("/") || line.IndexOf('\0') >= 0) continue;
                map.RemoveAll(m => m.Key == n);
                map.Add(new KeyValuePair<int, string>(n, words[1]));
            }
            return map;
        }

        // The few C library calls the look-up needs on Linux, where struct stat is laid out as
        // the kernel's for x86-64 and for the generic ABI of arm64.
        static class Unix
        {
            [DllImport("libc", EntryPoint = "stat", SetLastError = true)]
            static extern int Stat(string path, byte[] buffer);
            [DllImport("libc", EntryPoint = "geteuid")]
            static extern uint GetEuid();
            [DllImport("libc", EntryPoint = "realpath", SetLastError = true)]
            static extern IntPtr RealPathC(string path, IntPtr resolved);
            [DllImport("libc", EntryPoint = "free")]
            static extern void Free(IntPtr p);

            // Offsets of st_dev, st_ino, st_mode and st_uid, or null for an unknown layout.
            static int[] Layout()
            {
                if (!RuntimeInformation.IsOSPlatform(OSPlatform.Linux)) return null;
                switch (RuntimeInformation.ProcessArchitecture)
                {
                    case Architecture.X64: return new[] { 0, 8, 24, 28 };
                    case Architecture.Arm64: return new[] { 0, 8, 16, 24 };
                    default: return null;
                }
            }

            static byte[] Of(string path)
            {
                if (Layout() == null) return null;
                var buffer = new byte[256];
                return Stat(path, buffer) == 0 ? buffer : null;
            }

            internal static bool SameFile(string a, string b)
            {
                int[] at = Layout();
                byte[] x = Of(a), y = Of(b);
                if (x == null || y == null) return false;
                return BitConverter.ToUInt64(x, at[0]) == BitConverter.ToUInt64(y, at[0]) &&
                       BitConverter.ToUInt64(x, at[1]) == BitConverter.ToUInt64(y, at[1]);
            }

            internal static bool Trusted(string path)
            {
                int[] at = Layout();
                byte[] s = Of(path);
                if (s == null) return false;
                uint mode = BitConverter.ToUInt32(s, at[2]), uid = BitConverter.ToUInt32(s, at[3]);
                const uint regular = 0x8000, typeMask = 0xF000, groupOrOtherWrite = 0x12;
                return (mode & typeMask) == regular && (uid == 0 || uid == GetEuid()) && (mode & groupOrOtherWrite) == 0;
            }

            internal static string RealPath(string path)
            {
                if (Layout() == null) return null;
                IntPtr p = RealPathC(path, IntPtr.Zero);
                if (p == IntPtr.Zero) return null;
                try { return Marshal.PtrToStringAnsi(p); }
                finally { Free(p); }
            }
        }
    }
}
