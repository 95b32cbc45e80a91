// The arbitrary-rate interface of Linux (termios2 with BOTHER).  Elsewhere a
// rate without a standard constant is refused.
#include <cstdint>

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace q8 {

bool SetArbitrarySpeed(int fd, uint32_t baudRate) {
#if defined(__linux__)
    if (baudRate == 0) return false;
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = baudRate;
    tio.c_ospeed = baudRate;
    return ioctl(fd, TCSETS2, &tio) == 0;
#else
    (void)fd;
    (void)baudRate;
    return false;
#endif
}

}  // namespace q8
