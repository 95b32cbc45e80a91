// Port numbers and device paths, by the library's scheme on Linux:
//   /dev/ttyS<n> -> n+1, /dev/ttyUSB<n> -> 1000+n, /dev/ttyACM<n> -> 2000+n,
//   /dev/pts/<n> -> 3000+n.
#pragma once

#include <cstdint>
#include <string>

namespace q8ctl {

// False for a path outside the scheme, or a number past its range.
bool DevicePathToPort(const std::string& path, int32_t& port);
// The device a port number opens, or "" for a number that names none.
std::string PortToDevicePath(int32_t port);

}  // namespace q8ctl
