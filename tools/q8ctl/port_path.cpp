/*
 * Turns port numbers into device paths and back through the library's own lookup, and puts a
 * port's mapping into the process environment.
 */
#include "port_path.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <limits>

#include "link/posix/port_map.h"
#include "link/posix/port_numbers.h"

namespace q8ctl {

namespace {

// What resolving a port passes by is for `q8ctl ports` to show; a connect
// says what went wrong by its result.
struct Quiet final : q8::PortMapNotes {
    void Note(const char*) override {}
};

}  // namespace

std::string PortToDevicePath(int32_t port) {
    char path[q8::kMappedPathSize];
    Quiet quiet;
    return q8::ResolvePort(port, path, quiet) == q8::PortSource::None ? "" : path;
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    std::string dir = cwd;
    // The root directory is the one that already ends in a slash: from /dev, ./ttyS0 becomes
    // /dev/ttyS0, and from / it becomes /ttyS0.
    if (dir.back() != '/') dir += '/';
    return dir + (path.compare(0, 2, "./") == 0 ? path.substr(2) : path);
}

int32_t PortForDevice(const std::string& path) {
    int32_t port = 0;
    if (q8::DevicePathToPort(path.c_str(), port)) return port;
    char target[PATH_MAX];
    // The name as given has been tried first, so links are followed only for one outside the
    // table: a link to /dev/ttyUSB0 yields 1000.
    if (realpath(path.c_str(), target) != nullptr && q8::DevicePathToPort(target, port))
        return port;
    return std::numeric_limits<int32_t>::max();
}

bool MapPort(int32_t port, const std::string& path) {
    const std::string name = q8::kPortVariablePrefix + std::to_string(port);
    // The last argument 1 replaces a value already set.
    return setenv(name.c_str(), path.c_str(), 1) == 0;
}

}  // namespace q8ctl
