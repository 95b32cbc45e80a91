#include "port_path.h"

#include <cctype>
#include <limits>

namespace q8ctl {

namespace {

struct Scheme {
    const char* prefix;
    int32_t base;  // port of device number 0
    int32_t last;  // highest port of the range
};

constexpr Scheme kSchemes[] = {
    {"/dev/ttyS", 1, 999},
    {"/dev/ttyUSB", 1000, 1999},
    {"/dev/ttyACM", 2000, 2999},
    {"/dev/pts/", 3000, std::numeric_limits<int32_t>::max()},
};

}  // namespace

bool DevicePathToPort(const std::string& path, int32_t& port) {
    for (const Scheme& s : kSchemes) {
        const std::string prefix = s.prefix;
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = path.substr(prefix.size());
        if (digits.empty() || digits.size() > 10) return false;
        int64_t n = 0;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            n = n * 10 + (c - '0');
        }
        if (n > static_cast<int64_t>(s.last) - s.base) return false;
        port = static_cast<int32_t>(s.base + n);
        return true;
    }
    return false;
}

std::string PortToDevicePath(int32_t port) {
    for (const Scheme& s : kSchemes)
        if (port >= s.base && port <= s.last) return s.prefix + std::to_string(port - s.base);
    return "";
}

}  // namespace q8ctl
