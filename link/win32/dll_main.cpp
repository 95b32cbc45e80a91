// The DLL's entry point.  Loading does nothing of its own: the registry is a
// static object, built by the runtime before this runs and destroyed by it at
// unload, so there is nothing here to set up or tear down.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
