// q8emu as a child process: a pseudo-terminal of its own, a card if asked,
// its control language on standard input, and with a control port the TCP
// client that proves itself with the run's secret.  Disposing it ends the
// process, also when a test failed half-way.
using System;
using System.Diagnostics;
using System.IO;
using System.Net.Sockets;
using System.Text;
using System.Threading.Tasks;

namespace Q8Api.Tests
{
    static class TestEnvironment
    {
        // The checkout, for the headers the declarations are checked against.
        public static string SourceDir { get { return Required("Q8_SOURCE_DIR"); } }
        public static string Emulator { get { return Required("Q8EMU"); } }

        public static string Source(string relative) { return Path.Combine(SourceDir, relative); }

        static string Required(string name)
        {
            string value = Environment.GetEnvironmentVariable(name);
            if (string.IsNullOrEmpty(value)) throw new InvalidOperationException(name + " is not set (bindings/dotnet/test.sh sets it)");
            return value;
        }
    }

    sealed class Emulator : IDisposable
    {
        static readonly TimeSpan Patience = TimeSpan.FromSeconds(20);

        readonly Process process;

        public int Port { get; private set; }
        public int ControlPort { get; private set; }
        public string SecretFile { get; private set; }

        public Emulator(string card = null, bool controlPort = false)
        {
            var args = new StringBuilder();
            if (card != null) args.Append("--card ").Append(card).Append(' ');
            if (controlPort) args.Append("--control 0");
            var start = new ProcessStartInfo(TestEnvironment.Emulator, args.ToString())
            {
                UseShellExecute = false,
                RedirectStandardInput = true,
                RedirectStandardOutput = true,
            };
            process = Process.Start(start);
            try
            {
                while (Port == 0 || (controlPort && (ControlPort == 0 || SecretFile == null)))
                {
                    string line = ReadLine();
                    if (line.StartsWith("port ")) Port = int.Parse(line.Substring(5));
                    else if (line.StartsWith("control 127.0.0.1:")) ControlPort = int.Parse(line.Substring(18));
                    else if (line.StartsWith("control-secret ")) SecretFile = line.Substring(15);
                }
            }
            catch
            {
                Dispose();
                throw;
            }
        }

        // Runs a control command on standard input; its answer lines, "ok" left out.
        public string Control(string command)
        {
            process.StandardInput.WriteLine(command);
            process.StandardInput.Flush();
            var answer = new StringBuilder();
            for (;;)
            {
                string line = ReadLine();
                if (line == "ok") return answer.ToString();
                if (line.StartsWith("error:")) throw new InvalidOperationException(command + ": " + line);
                answer.AppendLine(line);
            }
        }

        // Runs commands over the control port, after "auth SECRET"; the answer lines.
        public string ControlOverTcp(params string[] commands)
        {
            using (var client = new TcpClient("127.0.0.1", ControlPort))
            using (var stream = client.GetStream())
            using (var reader = new StreamReader(stream, Encoding.ASCII))
            using (var writer = new StreamWriter(stream, new UTF8Encoding(false)) { NewLine = "\n", AutoFlush = true })
            {
                client.ReceiveTimeout = (int)Patience.TotalMilliseconds;
                var all = new StringBuilder();
                writer.WriteLine("auth " + File.ReadAllText(SecretFile).Trim());
                ReadAnswer(reader, all);
                foreach (string command in commands)
                {
                    writer.WriteLine(command);
                    ReadAnswer(reader, all);
                }
                return all.ToString();
            }
        }

        static void ReadAnswer(StreamReader reader, StringBuilder all)
        {
            for (;;)
            {
                string line = reader.ReadLine();
                if (line == null) throw new IOException("the control port closed the connection");
                all.AppendLine(line);
                if (line == "ok" || line.StartsWith("error:")) return;
            }
        }

        string ReadLine()
        {
            Task<string> next = process.StandardOutput.ReadLineAsync();
            if (!next.Wait(Patience)) throw new TimeoutException("q8emu said nothing for " + Patience.TotalSeconds + " s");
            if (next.Result == null) throw new IOException("q8emu ended (exit status " + (process.WaitForExit(1000) ? process.ExitCode.ToString() : "?") + ")");
            return next.Result;
        }

        public void Dispose()
        {
            try
            {
                if (!process.HasExited)
                {
                    process.StandardInput.WriteLine("quit");
                    process.StandardInput.Close();
                }
            }
            catch (IOException)
            {
                // it is gone already
            }
            if (!process.WaitForExit(5000)) process.Kill();
            process.Dispose();
        }
    }
}
