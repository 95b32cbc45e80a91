// The user's own names for port numbers on POSIX systems: Q8_PORT_<n>=DEVICE
// in the environment, and lines "n DEVICE" in the ports file
// (/etc/q8api/ports, or the file Q8_PORTS_FILE names).  The environment
// comes before the file, the file before the default table
// (port_numbers.h).  The backend resolves through here at every connect;
// q8ctl, which compiles this file in, shows with it what is in force.
//
// Nothing here allocates: the file is read in pieces into the caller's
// stack, so a connect costs no more memory than it did without a map and a
// failed one leaks nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q8 {

inline constexpr char kPortsFile[] = "/etc/q8api/ports";
inline constexpr char kPortsFileVariable[] = "Q8_PORTS_FILE";
inline constexpr char kPortVariablePrefix[] = "Q8_PORT_";

// Room for a mapped device path with its terminating zero: a by-id name is
// long, a path as long as the system allows fits.
constexpr size_t kMappedPathSize = 4096;

// Where the device of a port number came from.
enum class PortSource {
    Environment,  // Q8_PORT_<n>
    File,         // a line of the ports file
    Default,      // the default table
    None,         // no device: the number names none, or its variable cannot name one
};

// What reading the map passes by (a file it may not trust, a line it cannot
// read, a variable that names no device) and the mapping a port number
// took.  One sentence each, without a trailing newline; the library hands
// them to its trace, q8ctl prints them.
class PortMapNotes {
public:
    virtual void Note(const char* text) = 0;

protected:
    ~PortMapNotes() = default;
};

// A port number written the one way the map takes it: decimal, no sign, no
// leading zero, 1 .. 2147483647.  `end` is where the digits stop (a blank, a
// zero byte); false for anything else.
bool ParsePortNumber(const char* text, const char* end, int32_t& port);

// The value of Q8_PORT_<port>, or null when it is unset or empty (an empty
// value un-maps, as `Q8_PORT_7= program` does in a shell).  A program that
// runs with more rights than its user (set-user-ID) sees no variable.
const char* PortVariable(int32_t port);

// Why `device` cannot be a mapping's device (it must be an absolute path
// short enough for kMappedPathSize), or null when it can.
const char* BadMappedDevice(const char* device);

// The ports file in force: Q8_PORTS_FILE when it is set (empty: no file at
// all), else /etc/q8api/ports.  Null for none.
const char* PortsFilePath();

// Receives each mapping of the ports file in the order of its lines.
class PortsFileLines {
public:
    virtual void Mapping(int32_t port, const char* device, unsigned line) = 0;

protected:
    ~PortsFileLines() = default;
};

// Reads the ports file at `path`: every good line goes to `lines`, every line
// skipped to `notes` (with its number and why).  A file that others than its
// owner and root may write, or that belongs to another user than root or
// this one, is not read at all: whoever could change it could send this
// user's port to a device of their choosing.  False when nothing was read;
// `notes` hear why, except for the default file that simply is not there.
bool ReadPortsFile(const char* path, PortsFileLines& lines, PortMapNotes& notes);

// The device `port` opens, into `path`: Q8_PORT_<port>, else the last line
// of the ports file for the number, else the default table; a mapping used
// is noted with where it came from.  None, with a note, when the variable is
// set to something that cannot be a device: the
// user named this port's device, and opening another one in its place
// would be worse than not opening any.
PortSource ResolvePort(int32_t port, char (&path)[kMappedPathSize], PortMapNotes& notes);

}  // namespace q8
