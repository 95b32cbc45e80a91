// A small test runner: every public method marked [Test] of every class in
// this assembly, each on a fresh instance, in name order; a line per test and
// a last line "N passed, N failed".  The first argument, if any, runs only
// the tests whose Class.Method name contains it.
//   mono Q8Api.Tests.exe [FILTER]
// The paths it needs come from the environment (see TestEnvironment).
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;

namespace Q8Api.Tests
{
    [AttributeUsage(AttributeTargets.Method)]
    sealed class TestAttribute : Attribute { }

    sealed class AssertionException : Exception
    {
        public AssertionException(string message) : base(message) { }
    }

    static class Assert
    {
        public static void True(bool condition, string what)
        {
            if (!condition) throw new AssertionException(what);
        }

        public static void Equal<T>(T expected, T actual, string what = null)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new AssertionException(string.Format("{0}expected {1}, got {2}", Prefix(what), Show(expected), Show(actual)));
        }

        public static void Bytes(byte[] expected, byte[] actual, string what = null)
        {
            if (actual == null || !expected.SequenceEqual(actual))
                throw new AssertionException(string.Format("{0}expected {1}, got {2}", Prefix(what), Hex(expected), Hex(actual)));
        }

        // The exception the call throws; it must throw one of type T.
        public static T Throws<T>(Action call, string what = null) where T : Exception
        {
            try
            {
                call();
            }
            catch (T e)
            {
                return e;
            }
            catch (Exception e)
            {
                throw new AssertionException(string.Format("{0}expected {1}, got {2}: {3}", Prefix(what), typeof(T).Name, e.GetType().Name, e.Message));
            }
            throw new AssertionException(string.Format("{0}expected {1}, nothing was thrown", Prefix(what), typeof(T).Name));
        }

        // The call throws Q8Exception with this code.
        public static Q8Exception Fails(Q8Result code, Action call, string what = null)
        {
            Q8Exception e = Throws<Q8Exception>(call, what);
            Equal(code, e.Result, what);
            return e;
        }

        public static string Hex(byte[] bytes)
        {
            return bytes == null ? "null" : bytes.Length == 0 ? "(none)" : BitConverter.ToString(bytes).Replace('-', ' ');
        }

        static string Prefix(string what) { return what == null ? "" : what + ": "; }

        static string Show<T>(T value)
        {
            if (value == null) return "null";
            if (value is byte) return string.Format("0x{0:X2}", value);
            if (value is string) return "\"" + value + "\"";
            return value.ToString();
        }
    }

    static class Runner
    {
        static int Main(string[] args)
        {
            string filter = args.Length > 0 ? args[0] : "";
            var tests = Assembly.GetExecutingAssembly().GetTypes()
                .SelectMany(t => t.GetMethods(BindingFlags.Public | BindingFlags.Instance | BindingFlags.DeclaredOnly)
                    .Where(m => m.GetCustomAttributes(typeof(TestAttribute), false).Length > 0))
                .Where(m => (m.DeclaringType.Name + "." + m.Name).Contains(filter))
                .OrderBy(m => m.DeclaringType.Name + "." + m.Name, StringComparer.Ordinal)
                .ToList();
            int passed = 0, failed = 0;
            foreach (MethodInfo test in tests)
            {
                string name = test.DeclaringType.Name + "." + test.Name;
                object fixture = Activator.CreateInstance(test.DeclaringType);
                try
                {
                    test.Invoke(fixture, null);
                    passed++;
                    Console.WriteLine("ok   " + name);
                }
                catch (TargetInvocationException e)
                {
                    failed++;
                    Exception cause = e.InnerException;
                    Console.WriteLine("FAIL " + name + ": " + (cause is AssertionException ? cause.Message : cause.ToString()));
                }
                finally
                {
                    var disposable = fixture as IDisposable;
                    try
                    {
                        if (disposable != null) disposable.Dispose();
                    }
                    catch (Exception e)
                    {
                        failed++;
                        Console.WriteLine("FAIL " + name + " (clean-up): " + e);
                    }
                }
            }
            if (tests.Count == 0) failed++;  // a filter that matched nothing is a mistake
            Console.WriteLine("{0} passed, {1} failed", passed, failed);
            return failed == 0 ? 0 : 1;
        }
    }
}
