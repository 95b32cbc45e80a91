// The serial channel the transaction logic runs on.  One backend per platform
// (posix_port.cpp, win32_port.cpp) and a scripted one for tests; the build
// picks the file, so nothing above this interface knows the platform.
#pragma once

#include <cstdint>

#include "q8api.h"

namespace q8 {

enum class InputWait {
    Ready,     // at least one byte waits in the input queue
    TimedOut,  // the limit passed without input
    Failed,    // the queue could not be queried: the device is gone
};

class SerialPort {
public:
    // Releasing a port object never closes the device: that is Close()'s work,
    // so that objects freed at library unload leave their ports as they were.
    virtual ~SerialPort() = default;

    // Transfer exactly count bytes under the port time-outs: a read of k bytes
    // ends when more than 50 ms pass between two bytes or 50*k + 100 ms after
    // it began, a write at 50*k + 100 ms.  timedOut is true exactly when the
    // transfer ran and a time-out cut it short; any other failure is hard.
    // A read gives the number of bytes it placed in buffer in `moved`, also
    // when it failed: the trace shows what came of a torn reply.
    virtual bool WriteExact(const uint8_t* bytes, uint32_t count, bool& timedOut) = 0;
    virtual bool ReadExact(uint8_t* buffer, uint32_t count, bool& timedOut, uint32_t& moved) = 0;

    virtual InputWait WaitForInput(uint32_t limitMs) = 0;

    // Abort pending transfers and discard both queues.
    virtual bool Purge() = 0;

    // Close the device; false when the system refused.
    virtual bool Close() = 0;
};

// Opens and configures the port that `port` names and hands it to `opened`,
// which the caller then owns.  Q8_E_PORT_UNAVAILABLE when the device is
// absent, not ours to open or held by another connection; Q8_E_COMM_FAILURE
// when it is no serial line or cannot be configured; Q8_E_OUT_OF_MEMORY when
// the port object cannot be had.  On failure nothing stays open and `opened`
// is untouched, and the trace says why under `traceId` (TracePortFailure).
// Each platform backend defines it.
Q8_RESULT OpenPort(int32_t port, uint32_t baudRate, SerialPort*& opened,
                   const void* traceId = nullptr);

}  // namespace q8
