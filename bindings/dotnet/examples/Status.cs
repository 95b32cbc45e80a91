// bindings/dotnet/examples/Status.cs: the reader's status, then a contact CPU card's
// answer to reset and eight bytes of its challenge.
// Build: mcs Status.cs -r:Q8Api.dll   Run: mono Status.exe PORT (q8emu --card cpu prints it)
using System;
using Q8Api;

static class Status
{
    static int Main(string[] args)
    {
        try
        {
            using (var reader = new Q8Reader(args.Length > 0 ? int.Parse(args[0]) : 1, 9600))
            {
                Console.WriteLine("status " + reader.GetStatus());
                Q8Activation card = reader.Cpu.Activate();
                Console.WriteLine("ATR " + BitConverter.ToString(card.Atr));
                byte[] challenge = reader.Cpu.Transmit(card.TransmitCode, new byte[] { 0x00, 0x84, 0x00, 0x00, 0x08 });
                Console.WriteLine("challenge " + BitConverter.ToString(challenge));
                reader.Cpu.Deactivate();
                return Q8Apdu.StatusWord(challenge) == 0x9000 ? 0 : 1;
            }
        }
        catch (Q8Exception e)
        {
            Console.Error.WriteLine(e.Message);  // "Q8_E_PORT_UNAVAILABLE (0x3000): the serial port is ..."
            return 1;
        }
    }
}
