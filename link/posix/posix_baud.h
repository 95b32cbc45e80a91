// Line speeds: the standard rates through termios, any other through the
// Linux arbitrary-rate interface (kept in its own file: its kernel header
// clashes with <termios.h>).
#pragma once

#include <termios.h>

#include <cstdint>

namespace q8 {

speed_t StandardSpeed(uint32_t baudRate);  // 0 when the rate has no Bxxx constant
bool SetArbitrarySpeed(int fd, uint32_t baudRate);

}  // namespace q8
