// What Q8Reader throws when the library returns anything but Q8_OK.
using System;

namespace Q8Api
{
    /// <summary>A call the library refused or could not complete: the result code, its name and meaning.</summary>
    public class Q8Exception : Exception
    {
        /// <summary>The exception of a result code; its message names the code and its meaning.</summary>
        /// <param name="code">the result the library returned</param>
        public Q8Exception(uint code) : base(Describe(code))
        {
            Code = code;
        }

        /// <summary>The result code (0x3011 for Q8_E_TIMEOUT).</summary>
        public uint Code { get; private set; }

        /// <summary>The code as the enum of the result list.</summary>
        public Q8Result Result { get { return (Q8Result)Code; } }

        /// <summary>The code's name ("Q8_E_TIMEOUT"), or "unknown".</summary>
        public string Name { get { return Q8Results.NameOf(Code) ?? "unknown"; } }

        /// <summary>What the code means, in one line.</summary>
        public string Meaning { get { return Q8Results.MeaningOf(Code) ?? "a result no call returns"; } }

        // "Q8_E_TIMEOUT (0x3011): no ACK after two sendings ..."
        static string Describe(uint code)
        {
            string name = Q8Results.NameOf(code);
            if (name == null) return string.Format("unknown result 0x{0:X4}", code);
            return string.Format("{0} (0x{1:X4}): {2}", name, code, Q8Results.MeaningOf(code));
        }

        /// <summary>Throws for every result but Q8_OK.</summary>
        public static void ThrowIfFailed(uint code)
        {
            if (code != (uint)Q8Result.Q8_OK) throw new Q8Exception(code);
        }
    }
}
