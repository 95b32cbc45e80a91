// Port numbers and device paths, by the library's own table on Linux
// (link/posix/port_numbers.h): /dev/ttyS<n> -> n+1, /dev/ttyUSB<n> -> 1000+n,
// /dev/ttyACM<n> -> 2000+n, /dev/pts/<n> -> 3000+n.
#pragma once

#include <cstdint>
#include <string>

namespace q8ctl {

// False for a path outside the scheme, a number past its range, or one
// written with a sign or a leading zero.
bool DevicePathToPort(const std::string& path, int32_t& port);
// The device a port number opens, or "" for a number that names none.
std::string PortToDevicePath(int32_t port);

}  // namespace q8ctl
