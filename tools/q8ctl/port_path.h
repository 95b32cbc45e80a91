// Port numbers and device paths as the library sees them on Linux: its
// default table (link/posix/port_numbers.h: /dev/ttyS<n> -> n+1,
// /dev/ttyUSB<n> -> 1000+n, /dev/ttyACM<n> -> 2000+n, /dev/pts/<n> -> 3000+n)
// under the user's mappings (link/posix/port_map.h), read by the library's
// own code.
#pragma once

#include <cstdint>
#include <string>

namespace q8ctl {

// The device a port number opens now, mappings included, or "" for a number
// that names none.
std::string PortToDevicePath(int32_t port);

// `path` made absolute against the working directory; its links are kept,
// since a stable name is what the user means.
std::string AbsolutePath(const std::string& path);

// The port number --device PATH connects through: the default table's number
// of the path, or of the device its links lead to; for a device outside the
// table the highest port number.  Connect maps the number to the path
// (MapPort), so the library opens the path given whichever number it is.
int32_t PortForDevice(const std::string& path);

// Q8_PORT_<port>=path in q8ctl's own environment, which comes before every
// other mapping: set before the first library call that opens the port.
bool MapPort(int32_t port, const std::string& path);

}  // namespace q8ctl
