// The C# declarations against the C headers they stand for: every function
// of q8api.h with its name, argument count, each argument's width and
// pointer-ness and the calling convention; the result list of
// q8api_results.h; the status record's layout; the release number.  The
// checks are also run on altered copies of the headers, to show that one
// changed argument is enough to fail them.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;

namespace Q8Api.Tests
{
    // The exported functions as q8api.h declares them.
    sealed class CFunction
    {
        public string Name;
        public List<KeyValuePair<string, string>> Parameters;  // C type ("const uint8_t *"), name
    }

    static class Declarations
    {
        static readonly Regex Exported = new Regex(@"^Q8_EXPORT\s+Q8_RESULT\s+Q8_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", RegexOptions.Multiline);
        static readonly Regex AnyExport = new Regex(@"^Q8_EXPORT\b", RegexOptions.Multiline);

        public static List<CFunction> Parse(string header, List<string> problems)
        {
            var functions = new List<CFunction>();
            foreach (Match m in Exported.Matches(header))
            {
                var f = new CFunction { Name = m.Groups[1].Value, Parameters = new List<KeyValuePair<string, string>>() };
                string list = Regex.Replace(m.Groups[2].Value, @"\s+", " ").Trim();
                if (list != "void" && list != "")
                {
                    foreach (string p in list.Split(','))
                    {
                        Match decl = Regex.Match(p.Trim(), @"^(.*?)\s*(\**)\s*(\w+)$");
                        string type = decl.Groups[1].Value.Trim() + (decl.Groups[2].Value.Length > 0 ? " " + decl.Groups[2].Value : "");
                        f.Parameters.Add(new KeyValuePair<string, string>(type, decl.Groups[3].Value));
                    }
                }
                functions.Add(f);
            }
            int declared = AnyExport.Matches(header).Count;
            if (declared != functions.Count)
                problems.Add(string.Format("q8api.h: {0} declarations start with Q8_EXPORT, {1} read as Q8_RESULT Q8_CALL functions", declared, functions.Count));
            return functions;
        }

        static bool HasFlag(ParameterInfo p, bool wantIn, bool wantOut) { return p.IsIn == wantIn && p.IsOut == wantOut; }
        static Type Element(ParameterInfo p) { return p.ParameterType.IsByRef ? p.ParameterType.GetElementType() : null; }

        // What each C argument type may be declared as, with its width and direction.
        static readonly Dictionary<string, Func<ParameterInfo, bool>> Rules = new Dictionary<string, Func<ParameterInfo, bool>>
        {
            { "int32_t", p => p.ParameterType == typeof(int) },
            { "uint32_t", p => p.ParameterType == typeof(uint) },
            { "Q8_HANDLE", p => p.ParameterType == typeof(Q8ReaderHandle) || p.ParameterType == typeof(IntPtr) },
            { "Q8_HANDLE *", p => p.IsOut && (Element(p) == typeof(Q8ReaderHandle) || Element(p) == typeof(IntPtr)) },
            // One byte written by the library, or a buffer it fills.
            { "uint8_t *", p => Element(p) == typeof(byte) || (p.ParameterType == typeof(byte[]) && p.IsOut) },
            // Bytes the library only reads.
            { "const uint8_t *", p => p.ParameterType == typeof(byte[]) && HasFlag(p, true, false) },
            // A count that holds the capacity on entry: ref, never out.
            { "uint32_t *", p => Element(p) == typeof(uint) && !p.IsOut },
            { "int32_t *", p => Element(p) == typeof(int) },
            { "ReaderStatus *", p => Element(p) == typeof(ReaderStatus) },
        };

        static string Describe(ParameterInfo p)
        {
            string dir = p.ParameterType.IsByRef ? (p.IsOut ? "out " : "ref ") : (p.IsIn ? "[In] " : "") + (p.IsOut ? "[Out] " : "");
            Type t = p.ParameterType.IsByRef ? p.ParameterType.GetElementType() : p.ParameterType;
            return dir + t.Name + " " + p.Name;
        }

        // Every difference between the header's functions and the declarations of the class.
        public static List<string> Compare(string header, Type declarations)
        {
            var problems = new List<string>();
            List<CFunction> functions = Parse(header, problems);
            var methods = declarations.GetMethods(BindingFlags.Public | BindingFlags.Static)
                .Where(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0).ToList();
            var byEntry = new Dictionary<string, MethodInfo>();
            foreach (MethodInfo m in methods)
            {
                var import = (DllImportAttribute)m.GetCustomAttributes(typeof(DllImportAttribute), false).Single();
                string entry = import.EntryPoint ?? m.Name;
                if (import.Value != Q8Native.Library) problems.Add(m.Name + ": imported from " + import.Value);
                if (import.CallingConvention != CallingConvention.StdCall) problems.Add(m.Name + ": calling convention " + import.CallingConvention);
                if (!import.ExactSpelling) problems.Add(m.Name + ": ExactSpelling is off");
                if (entry != m.Name) problems.Add(m.Name + ": entry point " + entry);
                if (byEntry.ContainsKey(entry)) problems.Add(entry + ": declared twice");
                byEntry[entry] = m;
            }
            foreach (CFunction f in functions)
            {
                MethodInfo m;
                if (!byEntry.TryGetValue(f.Name, out m))
                {
                    problems.Add(f.Name + ": not declared");
                    continue;
                }
                byEntry.Remove(f.Name);
                if (m.ReturnType != typeof(uint)) problems.Add(f.Name + ": returns " + m.ReturnType.Name + ", not the 32-bit Q8_RESULT");
                ParameterInfo[] ps = m.GetParameters();
                if (ps.Length != f.Parameters.Count)
                {
                    problems.Add(string.Format("{0}: {1} arguments in q8api.h, {2} declared", f.Name, f.Parameters.Count, ps.Length));
                    continue;
                }
                for (int i = 0; i < ps.Length; i++)
                {
                    string cType = f.Parameters[i].Key;
                    Func<ParameterInfo, bool> rule;
                    if (!Rules.TryGetValue(cType, out rule))
                        problems.Add(string.Format("{0}: argument {1} ({2} {3}) has a type no rule covers", f.Name, i + 1, cType, f.Parameters[i].Value));
                    else if (!rule(ps[i]))
                        problems.Add(string.Format("{0}: argument {1} is {2} {3} in q8api.h, declared {4}", f.Name, i + 1, cType, f.Parameters[i].Value, Describe(ps[i])));
                }
            }
            foreach (string extra in byEntry.Keys) problems.Add(extra + ": declared, but not in q8api.h");
            return problems;
        }

        static readonly Regex Listed = new Regex(@"X\((Q8_\w+),\s*(0x[0-9A-Fa-f]+)u,\s*""((?:[^""\\]|\\.)*)""\)");

        // Every difference between the result list of the header and Q8Results.
        public static List<string> CompareResults(string resultsHeader, IReadOnlyList<Q8ResultInfo> table)
        {
            var problems = new List<string>();
            MatchCollection rows = Listed.Matches(resultsHeader);
            if (rows.Count != table.Count) problems.Add(string.Format("{0} codes in q8api_results.h, {1} in Q8Results", rows.Count, table.Count));
            for (int i = 0; i < Math.Min(rows.Count, table.Count); i++)
            {
                string name = rows[i].Groups[1].Value;
                uint value = Convert.ToUInt32(rows[i].Groups[2].Value, 16);
                string meaning = Regex.Unescape(rows[i].Groups[3].Value);
                Q8ResultInfo row = table[i];
                if (row.Name != name || (uint)row.Code != value || row.Meaning != meaning)
                    problems.Add(string.Format("row {0}: {1} 0x{2:X4} \"{3}\" in the header, {4} 0x{5:X4} \"{6}\" in Q8Results",
                        i + 1, name, value, meaning, row.Name, (uint)row.Code, row.Meaning));
            }
            return problems;
        }

        // The protocol's numbers: "#define Q8_NAME VALUEu" lines of the header's
        // groups of sizes, modes, positions and codes.
        static readonly Regex Number = new Regex(@"^#define\s+(Q8_(?:MAX|SENSOR|SLE4428|POSITION|INIT|ST0|CARD|ICC|RFC|PROTOCOL)_\w+)\s+(0x[0-9A-Fa-f]+|[0-9]+)u\b", RegexOptions.Multiline);

        public static Dictionary<string, uint> Numbers(string header)
        {
            var numbers = new Dictionary<string, uint>();
            foreach (Match m in Number.Matches(header))
            {
                string v = m.Groups[2].Value;
                numbers[m.Groups[1].Value] = v.StartsWith("0x") ? Convert.ToUInt32(v.Substring(2), 16) : uint.Parse(v);
            }
            return numbers;
        }

        // Every difference between the header's numbers and the C# names that carry
        // [CName]: a value not the macro's, a macro no C# name stands for, a C# name
        // for a macro the header does not define.
        public static List<string> CompareNumbers(string header, Assembly binding)
        {
            var problems = new List<string>();
            Dictionary<string, uint> numbers = Numbers(header);
            var covered = new HashSet<string>();
            foreach (Type t in binding.GetTypes())
            {
                foreach (FieldInfo f in t.GetFields(BindingFlags.Public | BindingFlags.Static))
                {
                    var c = (CNameAttribute)Attribute.GetCustomAttribute(f, typeof(CNameAttribute));
                    if (c == null) continue;
                    object raw = f.GetValue(null);
                    uint value = Convert.ToUInt32(t.IsEnum ? Convert.ChangeType(raw, Enum.GetUnderlyingType(t)) : raw);
                    uint want;
                    if (!numbers.TryGetValue(c.Name, out want))
                        problems.Add(string.Format("{0}.{1}: {2} is not a number of q8api.h", t.Name, f.Name, c.Name));
                    else if (value != want)
                        problems.Add(string.Format("{0}.{1}: 0x{2:X} in C#, {3} is 0x{4:X} in q8api.h", t.Name, f.Name, value, c.Name, want));
                    covered.Add(c.Name);
                }
            }
            foreach (string name in numbers.Keys)
                if (!covered.Contains(name)) problems.Add(name + ": no C# name stands for it");
            return problems;
        }

        static readonly Dictionary<string, int> CSizes = new Dictionary<string, int>
        {
            { "uint8_t", 1 }, { "int8_t", 1 }, { "uint16_t", 2 }, { "int16_t", 2 }, { "uint32_t", 4 }, { "int32_t", 4 },
        };

        // The status record laid out as C lays out the header's struct, against the C# struct.
        public static List<string> CompareStatusRecord(string header, Type record)
        {
            var problems = new List<string>();
            Match body = Regex.Match(header, @"typedef struct ReaderStatus \{(.*?)\} ReaderStatus;", RegexOptions.Singleline);
            if (!body.Success)
            {
                problems.Add("q8api.h: no ReaderStatus");
                return problems;
            }
            int offset = 0, align = 1;
            foreach (Match field in Regex.Matches(Regex.Replace(body.Groups[1].Value, @"/\*.*?\*/", ""), @"(\w+)\s+(\w+)(?:\[(\d+)\])?\s*;"))
            {
                string type = field.Groups[1].Value, name = field.Groups[2].Value;
                int count = field.Groups[3].Success ? int.Parse(field.Groups[3].Value) : 1;
                int size;
                if (!CSizes.TryGetValue(type, out size))
                {
                    problems.Add("ReaderStatus." + name + ": a field type no rule covers: " + type);
                    return problems;
                }
                offset = (offset + size - 1) / size * size;
                align = Math.Max(align, size);
                for (int i = 0; i < count; i++)
                {
                    string csName = count == 1 ? char.ToUpperInvariant(name[0]) + name.Substring(1) : name + i;
                    FieldInfo f = record.GetField(csName, BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance);
                    if (f == null) problems.Add("ReaderStatus." + csName + ": missing");
                    else
                    {
                        int at = (int)Marshal.OffsetOf(record, csName);
                        int width = Marshal.SizeOf(f.FieldType);
                        if (at != offset + i * size || width != size)
                            problems.Add(string.Format("ReaderStatus.{0}: {1} bytes at {2} in C, {3} at {4} in C#", csName, size, offset + i * size, width, at));
                    }
                }
                offset += size * count;
            }
            int total = (offset + align - 1) / align * align;
            if (Marshal.SizeOf(record) != total) problems.Add(string.Format("ReaderStatus: {0} bytes in C, {1} in C#", total, Marshal.SizeOf(record)));
            if (!record.IsLayoutSequential) problems.Add("ReaderStatus: not sequential");
            return problems;
        }
    }

    public sealed class DeclarationTests
    {
        static readonly string Header = File.ReadAllText(TestEnvironment.Source("include/q8api.h"));
        static readonly string ResultsHeader = File.ReadAllText(TestEnvironment.Source("include/q8api_results.h"));

        static void None(List<string> problems)
        {
            Assert.True(problems.Count == 0, problems.Count + " difference(s):\n    " + string.Join("\n    ", problems));
        }

        [Test]
        public void EveryFunctionOfTheHeaderIsDeclaredAlike()
        {
            None(Declarations.Compare(Header, typeof(Q8Native)));
            var problems = new List<string>();
            List<CFunction> functions = Declarations.Parse(Header, problems);
            Assert.Equal(63, functions.Count, "functions in q8api.h");
            // The Windows export list names the same functions.
            var exports = File.ReadAllLines(TestEnvironment.Source("include/q8api.def"))
                .Select(l => l.Trim()).Where(l => l.StartsWith("Q8_")).OrderBy(n => n, StringComparer.Ordinal);
            Assert.Equal(string.Join(" ", functions.Select(f => f.Name).OrderBy(n => n, StringComparer.Ordinal)), string.Join(" ", exports), "q8api.def");
        }

        [Test]
        public void EveryDeclarationFindsItsEntryPointInTheLibrary()
        {
            foreach (MethodInfo m in typeof(Q8Native).GetMethods(BindingFlags.Public | BindingFlags.Static))
                if ((m.Attributes & MethodAttributes.PinvokeImpl) != 0) Marshal.Prelink(m);
        }

        // One change to one argument of one function, or to a name, and the check fails there.
        [Test]
        public void TheCheckFailsWhenTheHeaderChanges()
        {
            var changes = new[]
            {
                new { Function = "Q8_MfReadSector", From = "uint32_t length", To = "uint16_t length" },
                new { Function = "Q8_MoveCard", From = "uint32_t position", To = "int32_t position" },
                new { Function = "Q8_CpuTransmit", From = "const uint8_t *apdu", To = "uint8_t *apdu" },
                new { Function = "Q8_Initialize", From = "uint32_t *outLen", To = "uint32_t outLen" },
                new { Function = "Q8_GetCRStatus", From = "ReaderStatus *outStatus", To = "ReaderStatus outStatus" },
                new { Function = "Q8_SamSelect", From = "uint32_t samNumber", To = "uint32_t samNumber, uint32_t slot" },
                new { Function = "Q8_Sle4442VerifyPSC", From = "const uint8_t *psc", To = "uint32_t psc" },
                new { Function = "Q8_Connect", From = "int32_t port", To = "uint32_t port" },
                new { Function = "Q8_DenieInsertion", From = "Q8_DenieInsertion", To = "Q8_DenyInsertion" },
            };
            foreach (var change in changes)
            {
                Match decl = Regex.Match(Header, @"Q8_CALL " + change.Function + @"\([^)]*\);");
                Assert.True(decl.Success && decl.Value.Contains(change.From), change.Function + " as the test expects it in q8api.h");
                string altered = Header.Replace(decl.Value, decl.Value.Replace(change.From, change.To));
                List<string> problems = Declarations.Compare(altered, typeof(Q8Native));
                Assert.True(problems.Count > 0 && problems.All(p => p.Contains(change.Function) || p.Contains("Q8_DenyInsertion")),
                    change.Function + " with " + change.To + ": " + string.Join("; ", problems));
            }
        }

        [Test]
        public void TheResultListIsTheHeaders()
        {
            None(Declarations.CompareResults(ResultsHeader, Q8Results.All));
            Assert.True(Declarations.CompareResults(ResultsHeader.Replace("0x3011u", "0x3012u"), Q8Results.All).Count == 1, "a changed value");
            Assert.True(Declarations.CompareResults(ResultsHeader.Replace("(wrong length)", "(bad length)"), Q8Results.All).Count == 1, "a changed meaning");
            // Every enum member is in the table, once.
            Assert.Equal(Enum.GetValues(typeof(Q8Result)).Length, Q8Results.All.Select(r => r.Code).Distinct().Count(), "enum members");
        }

        // The names come from the header's definitions, not from its comments: a
        // changed value, a macro more and one gone are each found.
        [Test]
        public void TheProtocolsNumbersAreTheHeaders()
        {
            Assembly binding = typeof(Q8Native).Assembly;
            None(Declarations.CompareNumbers(Header, binding));
            Assert.True(Declarations.Numbers(Header).Count >= 30, "the header's numbers are read");
            Assert.Equal(1015u, Declarations.Numbers(Header)["Q8_MAX_APDU_LEN"], "read from the definition");
            var changes = new[]
            {
                new { From = "#define Q8_MAX_APDU_LEN        1015u", To = "#define Q8_MAX_APDU_LEN        1016u", Want = "Q8_MAX_APDU_LEN" },
                new { From = "#define Q8_POSITION_CAPTURE      0x33u", To = "#define Q8_POSITION_CAPTURE      0x34u", Want = "Q8_POSITION_CAPTURE" },
                new { From = "#define Q8_PROTOCOL_T1  0x34u", To = "#define Q8_PROTOCOL_T1  0x34u\n#define Q8_PROTOCOL_T2  0x35u", Want = "Q8_PROTOCOL_T2" },
                new { From = "#define Q8_RFC_OTHER        0x30u", To = "", Want = "Q8_RFC_OTHER" },
            };
            foreach (var change in changes)
            {
                Assert.True(Header.Contains(change.From), change.From + " as the test expects it in q8api.h");
                List<string> problems = Declarations.CompareNumbers(Header.Replace(change.From, change.To), binding);
                Assert.True(problems.Count == 1 && problems[0].Contains(change.Want), change.Want + ": " + string.Join("; ", problems));
            }
        }

        [Test]
        public void TheStatusRecordIsLaidOutAsInC()
        {
            None(Declarations.CompareStatusRecord(Header, typeof(ReaderStatus)));
            Assert.Equal(8, Marshal.SizeOf(typeof(ReaderStatus)), "size");
            Assert.Equal(0, (int)Marshal.OffsetOf(typeof(ReaderStatus), "St0"), "St0");
            Assert.Equal(1, (int)Marshal.OffsetOf(typeof(ReaderStatus), "St1"), "St1");
            Assert.Equal(4, (int)Marshal.OffsetOf(typeof(ReaderStatus), "St2"), "St2");
            string widened = Header.Replace("uint8_t st1;", "uint16_t st1;");
            Assert.True(Declarations.CompareStatusRecord(widened, typeof(ReaderStatus)).Count > 0, "a widened field");
        }

        [Test]
        public void TheAssemblyIsOfTheHeadersRelease()
        {
            string release = Regex.Match(Header, "#define Q8API_VERSION_STRING \"([0-9.]+)\"").Groups[1].Value;
            Assembly binding = typeof(Q8Native).Assembly;
            var informational = (AssemblyInformationalVersionAttribute)binding.GetCustomAttributes(typeof(AssemblyInformationalVersionAttribute), false).Single();
            Assert.Equal(release, informational.InformationalVersion, "informational version");
            Assert.Equal(release, binding.GetName().Version.ToString(3), "assembly version");
        }
    }
}
