using System.Reflection;
using System.Runtime.InteropServices;

// The release of the library these declarations match; a test compares it with
// Q8API_VERSION_STRING in q8api.h.
[assembly: AssemblyTitle("Q8Api")]
[assembly: AssemblyDescription("P/Invoke declarations and a reader class for q8api, the library that drives a motorized card reader on a serial port")]
[assembly: AssemblyVersion("1.2.0.0")]
[assembly: AssemblyFileVersion("1.2.0.0")]
[assembly: AssemblyInformationalVersion("1.2.0")]
[assembly: ComVisible(false)]
