// The emulator's one clock: monotonic nanoseconds, for the link's timing.
#pragma once

#include <chrono>
#include <cstdint>

namespace q8emu {

inline int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace q8emu
