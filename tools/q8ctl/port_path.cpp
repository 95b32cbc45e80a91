#include "port_path.h"

#include "link/posix/port_numbers.h"

namespace q8ctl {

bool DevicePathToPort(const std::string& path, int32_t& port) {
    return q8::DevicePathToPort(path.c_str(), port);
}

std::string PortToDevicePath(int32_t port) {
    char path[q8::kDevicePathSize];
    return q8::PortToDevicePath(port, path) ? path : "";
}

}  // namespace q8ctl
