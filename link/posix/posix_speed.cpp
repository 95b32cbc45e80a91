/*
 * Maps a numeric bit rate to its termios speed constant by a linear search of a fixed table.
 */
#include <termios.h>

#include "link/posix/posix_baud.h"

namespace q8 {

speed_t StandardSpeed(uint32_t baudRate) {
    struct Rate {
        uint32_t bps;
        speed_t code;
    };
    static constexpr Rate kRates[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},     {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
        {460800, B460800}, {921600, B921600},
#endif
    };
    for (const Rate& rate : kRates)
        if (rate.bps == baudRate) return rate.code;
    // Zero means the table has no constant for this rate; a baudRate of 0 ends here too.
    return 0;
}

}  // namespace q8
