// Waiting for input by polling the input queue every 10 ms against a 32-bit
// millisecond tick counter.  The Windows backend waits this way, and the
// scripted test port drives it with a virtual clock.
#pragma once

#include <cstdint>

#include "serial_port.h"

namespace q8 {

class PolledQueue {
public:
    virtual ~PolledQueue() = default;
    virtual uint32_t TickCount() = 0;               // wraps to 0
    virtual void Sleep10() = 0;                     // suspends the caller 10 ms
    virtual bool QueuedBytes(uint32_t& count) = 0;  // false: the query failed
};

// True as soon as a byte waits; elapsed time is summed from unsigned 32-bit
// differences of the tick counter, so its wrap neither ends nor lengthens the
// wait.  A failed queue query is a hard failure.
InputWait PollForInput(PolledQueue& queue, uint32_t limitMs);

}  // namespace q8
