// What the trace needs of the platform: the environment, a monotonic clock,
// the thread's number, and the place its lines go.  One file per backend
// (posix/trace_posix.cpp, win32/trace_win32.cpp); trace.cpp stays neutral.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q8 {

// The value of an environment variable, when it is set and fits in `size`
// bytes with its terminating zero.  A program running with privileges it
// did not get from its caller (set-user-ID and the like) reads none: the
// trace must not let its caller choose a file to be written with them.
bool ReadEnvironment(const char* name, char* value, size_t size);

uint64_t MonotonicMicroseconds();
uint64_t ThreadNumber();

struct TraceSink {
    intptr_t handle = -1;  // a file descriptor, or a Windows HANDLE
    bool owned = false;    // opened by us: closed again with the sink
};

// "stderr" is the process's standard error; anything else is a path to a
// file appended to and, when it is created, readable and writable by its
// owner alone, or to the caller's terminal.  Opening never blocks and never
// follows a symbolic link; what is open is then judged, and anything else
// (a FIFO, a device, a file or terminal of another user) is refused, so
// that the trace never hands protocol data to someone else.  False, with
// `why` filled and nothing open, when the target cannot be used.
bool OpenTraceSink(const char* target, TraceSink& sink, char* why, size_t whySize);

// One line, in one write where the system takes it whole.
void WriteTraceSink(const TraceSink& sink, const char* text, size_t size);

void CloseTraceSink(TraceSink& sink);

}  // namespace q8
