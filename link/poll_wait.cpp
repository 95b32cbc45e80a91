/*
 * Polls a queue for input, querying it before testing the limit, so a limit of 0 still reports
 * bytes already waiting, without sleeping.
 */
#include "poll_wait.h"

namespace q8 {

InputWait PollForInput(PolledQueue& queue, uint32_t limitMs) {
    uint32_t count = 0;
    uint32_t previous = queue.TickCount();
    uint32_t elapsed = 0;
    if (!queue.QueuedBytes(count)) return InputWait::Failed;
    if (count > 0) return InputWait::Ready;
    for (;;) {
        const uint32_t now = queue.TickCount();
        const uint32_t step = now - previous;  // unsigned: correct across the wrap
        previous = now;
        // Held at UINT32_MAX, since a wrapped sum could fall below limitMs and prolong the wait.
        elapsed = (elapsed > UINT32_MAX - step) ? UINT32_MAX : elapsed + step;
        if (elapsed >= limitMs) return InputWait::TimedOut;
        queue.Sleep10();
        if (!queue.QueuedBytes(count)) return InputWait::Failed;
        if (count > 0) return InputWait::Ready;
    }
}

}  // namespace q8
