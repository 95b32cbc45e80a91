// Port numbers and the Linux devices they name.  This one table is what the
// POSIX backend opens a port by, what q8ctl turns a device path into a number
// with and what q8emu gives its pseudo-terminal's number by.  The public
// header's Q8_PORT_* macros say the same for applications; the unit tests
// hold the two together.  Header-only and free of the rest of the library, so
// that the programs share it without linking any of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace q8 {

struct PortRange {
    const char* prefix;  // the device path before the device number
    int32_t base;        // the port number of device 0
    int32_t last;        // the highest port number of the range
};

// Port 1 is the first serial port, as COM1 is on Windows.
inline constexpr PortRange kSerialPorts{"/dev/ttyS", 1, 999};
inline constexpr PortRange kUsbSerialPorts{"/dev/ttyUSB", 1000, 1999};
inline constexpr PortRange kAcmPorts{"/dev/ttyACM", 2000, 2999};
inline constexpr PortRange kPseudoTerminals{"/dev/pts/", 3000, std::numeric_limits<int32_t>::max()};
inline constexpr const PortRange* kPortRanges[] = {&kSerialPorts, &kUsbSerialPorts, &kAcmPorts,
                                                   &kPseudoTerminals};

constexpr size_t kDevicePathSize = 32;  // the longest prefix and ten digits fit

// The device path of a port number; false for a number that no range holds
// (zero and the negative numbers among them).
inline bool PortToDevicePath(int32_t port, char (&path)[kDevicePathSize]) {
    for (const PortRange* range : kPortRanges) {
        if (port < range->base || port > range->last) continue;
        std::snprintf(path, sizeof path, "%s%d", range->prefix,
                      static_cast<int>(port - range->base));
        return true;
    }
    return false;
}

// The port number of `path` in one range: false unless the path is the
// range's prefix and a device number the range reaches, in decimal without
// sign or leading zero (/dev/ttyS01 is not /dev/ttyS1, so it names no port).
inline bool RangePathToPort(const PortRange& range, const char* path, int32_t& port) {
    size_t i = 0;
    for (; range.prefix[i] != '\0'; ++i)
        if (path[i] != range.prefix[i]) return false;
    const char* digits = path + i;
    if (digits[0] == '\0' || (digits[0] == '0' && digits[1] != '\0')) return false;
    int64_t n = 0;
    for (const char* d = digits; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9') return false;
        n = n * 10 + (*d - '0');
        if (n > static_cast<int64_t>(range.last) - range.base) return false;
    }
    port = static_cast<int32_t>(range.base + n);
    return true;
}

// The port number of a device path in any range.
inline bool DevicePathToPort(const char* path, int32_t& port) {
    for (const PortRange* range : kPortRanges)
        if (RangePathToPort(*range, path, port)) return true;
    return false;
}

}  // namespace q8
