// `q8ctl ports`: the serial devices present, the port numbers that reach
// each of them, their stable names (the by-id and by-path links), and the
// mappings in force, read by the library's own port map.

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "call_report.h"
#include "cli.h"
#include "link/posix/port_map.h"
#include "link/posix/port_numbers.h"

// Joins three views of the machine: mappings taken from the environment and the ports file, serial
// nodes found under /dev, and the links that lead to those nodes. ShowPorts drives it: it merges
// the mappings, scans for devices, appends mapped devices the scan did not find, then gives each
// device its numbers and names before printing text or JSON. Paths are matched by device number
// (rdev), not by spelling, so a link and its node count as one device. Notes gathers remarks along
// the way, and they come out last.
extern char** environ;

namespace q8ctl {

namespace {

// One mapping as a source gives it.
struct Mapping {
    int32_t port = 0;
    std::string device;
    std::string from;     // "Q8_PORT_7" or "/etc/q8api/ports line 3"
    // A mapping with a problem stays in the map: it is still listed, and it still takes its number
    // away from the default device.
    std::string problem;  // why it names no device, or ""
    std::string shadow;   // a file line the environment overrides, or ""
};

// A serial device present: the node, and every name that leads to it.
struct Device {
    std::string path;
    dev_t rdev = 0;
    // Stays 0 for a device appended by AddMappedDevices, which was not looked up in the default
    // table.
    int32_t standardPort = 0;  // its number in the default table, or 0
    std::vector<std::pair<std::string, std::string>> names;  // kind, path
    std::vector<int32_t> ports;                              // the numbers that reach it
};

// Copies each text into a string, so a caller may pass the c_str() of a temporary, as
// EnvironmentMappings does.
struct Notes final : q8::PortMapNotes {
    void Note(const char* text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// stat follows symbolic links, so rdev is that of the node a link ends at; this is what lets a
// by-id link be matched to its device. On false, rdev is left as it was.
bool CharDevice(const std::string& path, dev_t& rdev) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    rdev = st.st_rdev;
    return true;
}

// A directory that is missing or cannot be opened gives an empty list, so a system without
// /dev/serial simply shows no links. The sort is needed because readdir promises no order.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A /dev/ttyS node is there for every UART the kernel could drive; the
// kernel's "type" of one with no UART behind it is 0.  Unknown counts as
// present: q8ctl opens nothing to find out (an open raises the modem lines).
bool HasUart(const std::string& name) {
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int value = -1;
    // The read is tested before the value: a failed parse stores 0, which on its own would pass
    // for "no UART".
    return !(type >> value) || value != 0;
}

std::vector<Device> SerialDevices() {
    std::vector<Device> found;
    auto add = [&found](const std::string& path) {
        Device d;
        d.path = path;
        // The path must have a number in the default table and be a character device; both tests
        // also fill in the record. Other entries of /dev/pts and /dev are dropped here.
        if (!q8::DevicePathToPort(path.c_str(), d.standardPort) || !CharDevice(path, d.rdev))
            return;
        found.push_back(d);
    };
    for (const std::string& name : Entries("/dev")) {
        const bool usb = name.rfind("ttyUSB", 0) == 0, acm = name.rfind("ttyACM", 0) == 0;
        const bool uart = !usb && !acm && name.rfind("ttyS", 0) == 0;
        if ((usb || acm || (uart && HasUart(name)))) add("/dev/" + name);
    }
    for (const std::string& name : Entries("/dev/pts")) add("/dev/pts/" + name);
    // Entries sorts by text, which puts ttyS10 before ttyS2; ordering by default port number puts
    // the devices back in numeric order.
    std::sort(found.begin(), found.end(),
              [](const Device& a, const Device& b) { return a.standardPort < b.standardPort; });
    return found;
}

// Q8_PORT_<n> variables as the library looks them up; the others that look
// like them are said to be ignored.
std::map<int32_t, Mapping> EnvironmentMappings(Notes& notes) {
    std::map<int32_t, Mapping> found;
    const size_t prefix = std::strlen(q8::kPortVariablePrefix);
    // environ itself can be null, for instance after clearenv, hence the test before the first
    // entry is read.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* entry = *e;
        if (std::strncmp(entry, q8::kPortVariablePrefix, prefix) != 0) continue;
        const char* eq = std::strchr(entry, '=');
        // An empty value counts as no mapping and leaves no note. As nothing is stored for that
        // number, a ports file line for it can still take effect.
        if (eq == nullptr || eq[1] == '\0') continue;
        const std::string name(entry, eq);
        int32_t port = 0;
        // The digits are the span between the prefix and the equals sign: for Q8_PORT_7=/dev/pts/3
        // that is "7", giving port 7 and device /dev/pts/3.
        if (!q8::ParsePortNumber(entry + prefix, eq, port)) {
            notes.Note((name + " ignored: the library reads Q8_PORT_<n> with n a port number (1 to "
                               "2147483647, decimal, no leading zero)")
                           .c_str());
            continue;
        }
        Mapping m;
        m.port = port;
        m.device = eq + 1;
        m.from = name;
        if (const char* bad = q8::BadMappedDevice(eq + 1)) m.problem = bad;
        found[port] = m;
    }
    return found;
}

struct FileMappings final : q8::PortsFileLines {
    explicit FileMappings(std::string f) : file(std::move(f)) {}
    // This method hides the struct of the same name inside the class, so the struct has to be
    // written q8ctl::Mapping here.
    void Mapping(int32_t port, const char* device, unsigned line) override {
        q8ctl::Mapping m;
        m.port = port;
        m.device = device;
        m.from = file + " line " + std::to_string(line);
        found[port] = m;  // the last line for a number holds
    }
    std::string file;
    std::map<int32_t, q8ctl::Mapping> found;
};

// Ports 1 and 7 give "port 1, port 7"; an empty list gives "", which PrintDevices takes as the
// sign that no number reaches the device.
std::string Ports(const std::vector<int32_t>& ports) {
    std::string s;
    for (int32_t p : ports) s += (s.empty() ? "port " : ", port ") + std::to_string(p);
    return s;
}

void PrintDevices(FILE* out, const std::vector<Device>& devices,
                  const std::map<int32_t, Mapping>& mappings) {
    if (devices.empty()) {
        std::fprintf(out, "No serial devices found (ttyS with a UART, ttyUSB, ttyACM, pts).\n");
        return;
    }
    std::fprintf(out, "Serial devices and the port numbers that reach them:\n");
    for (const Device& d : devices) {
        std::string ports = Ports(d.ports);
        if (ports.empty()) {
            // A device with a default number ends up without ports when a mapping took that number
            // and leads elsewhere. If its default were 17 and Q8_PORT_17=/dev/pts/3, the line
            // would read "no port: 17 is mapped to /dev/pts/3".
            const auto m = mappings.find(d.standardPort);
            ports = m != mappings.end() ? "no port: " + std::to_string(d.standardPort) +
                                              " is mapped to " + Shown(m->second.device)
                                        : "no port";
        }
        std::fprintf(out, "  %-16s %s\n", Shown(d.path).c_str(), ports.c_str());
        for (const auto& name : d.names)
            std::fprintf(out, "  %-16s   %-8s %s\n", "", name.first.c_str(),
                         Shown(name.second).c_str());
    }
}

// Where a mapping leads: "", " -> /dev/pts/3", ": missing, so port 7 gives ...".
std::string MappingState(const Mapping& m, const std::vector<Device>& devices) {
    std::string state;
    dev_t rdev = 0;
    struct stat st {};
    if (!m.problem.empty()) {
        state = ": " + m.problem;
    } else if (!CharDevice(m.device, rdev)) {
        // The second stat only separates the two reasons CharDevice can fail: a path that cannot
        // be reached at all, and one that exists but is no character device.
        state = stat(m.device.c_str(), &st) != 0 ? ": missing" : ": not a serial device";
    } else {
        // The arrow appears only if the mapped path is another name for a listed node; a mapping
        // that names the node itself keeps an empty state.
        for (const Device& d : devices)
            if (d.rdev == rdev && d.path != m.device) state = " -> " + Shown(d.path);
    }
    // For port 7 and a path that is gone, the whole state is ": missing, so port 7 gives
    // Q8_E_PORT_UNAVAILABLE". The text ": not a serial device" gets no such ending.
    if (!m.problem.empty() || state == ": missing")
        state += ", so port " + std::to_string(m.port) + " gives Q8_E_PORT_UNAVAILABLE";
    return state;
}

void PrintMappings(FILE* out, const std::map<int32_t, Mapping>& mappings,
                   const std::vector<Device>& devices, const char* file) {
    // A null file means that the variable naming the ports file is set but empty, so no file was
    // read. The help below then falls back to the default path as the place to write a line.
    const std::string fileText =
        file == nullptr ? std::string("no ports file (") + q8::kPortsFileVariable + " is empty)"
                        : std::string("the ports file ") + file;
    if (mappings.empty()) {
        std::fprintf(out,
                     "\nNo mappings (environment, %s): each port number names\n"
                     "the device of the default table (q8ctl --help).  To give port N a device "
                     "of\nyour own: Q8_PORT_N=DEVICE in the environment, or a line \"N DEVICE\" "
                     "in\n%s.\n",
                     Shown(fileText).c_str(),
                     Shown(file == nullptr ? q8::kPortsFile : file).c_str());
        return;
    }
    std::fprintf(out, "\nMappings in force (the environment over %s):\n", Shown(fileText).c_str());
    for (const auto& entry : mappings) {
        const Mapping& m = entry.second;
        std::fprintf(out, "  port %-6d %s (%s)%s\n", static_cast<int>(m.port),
                     Shown(m.device).c_str(), Shown(m.from).c_str(),
                     MappingState(m, devices).c_str());
        if (!m.shadow.empty())
            std::fprintf(out, "%14s overrides %s\n", "", Shown(m.shadow).c_str());
    }
}

// The same under --json: an object a device, a mapping and a note.
void PortsAsJson(Context& ctx, const std::vector<Device>& devices,
                 const std::map<int32_t, Mapping>& mappings, const Notes& notes) {
    for (const Device& d : devices) {
        JsonObject names;
        // These kinds must match the strings NumberAndName stores; a name of a kind not listed
        // here would be left out of the JSON without notice.
        for (const char* kind : {"by-id", "by-path", "mapped"}) {
            std::vector<std::string> paths;
            for (const auto& name : d.names)
                if (name.first == kind) paths.push_back(name.second);
            names.Texts(kind, paths);
        }
        JsonLine(ctx, JsonObject()
                          .Text("device", d.path)
                          .Numbers("ports", std::vector<long long>(d.ports.begin(), d.ports.end()))
                          .Object("names", names));
    }
    for (const auto& entry : mappings) {
        const Mapping& m = entry.second;
        JsonObject o;
        o.Number("mapping", m.port).Text("device", m.device).Text("from", m.from);
        const std::string state = MappingState(m, devices);
        // Strips the leading punctuation meant for the text form: ": missing, ..." becomes
        // "missing, ..." and " -> /dev/pts/3" becomes "-> /dev/pts/3". For an empty state the
        // search returns npos, and the min turns that into 0, since substr would throw on a start
        // past the end.
        o.Text("state", state.substr(std::min(state.size(), state.find_first_not_of(": "))));
        if (!m.shadow.empty()) o.Text("overrides", m.shadow);
        JsonLine(ctx, o);
    }
    for (const std::string& line : notes.lines) JsonLine(ctx, JsonObject().Text("note", line));
}

// The mappings in force: the environment's, then the ports file's for the
// numbers the environment leaves (a file line it overrides is kept beside).
std::map<int32_t, Mapping> MappingsInForce(const char* file, Notes& notes) {
    std::map<int32_t, Mapping> mappings = EnvironmentMappings(notes);
    // A std::string may not be built from a null pointer, hence the "" when there is no file.
    FileMappings lines(file == nullptr ? "" : file);
    if (file != nullptr) q8::ReadPortsFile(file, lines, notes);
    for (const auto& entry : lines.found) {
        auto [at, added] = mappings.emplace(entry);
        if (!added) at->second.shadow = entry.second.from + " (" + entry.second.device + ")";
    }
    return mappings;
}

// A mapped device outside the default table's names is present too.
void AddMappedDevices(std::vector<Device>& devices, const std::map<int32_t, Mapping>& mappings) {
    for (const auto& entry : mappings) {
        dev_t rdev = 0;
        if (!entry.second.problem.empty() || !CharDevice(entry.second.device, rdev)) continue;
        // The list grows during the loop, so two mappings that lead to the same node add it once.
        const bool known = std::any_of(devices.begin(), devices.end(),
                                       [rdev](const Device& d) { return d.rdev == rdev; });
        char real[PATH_MAX];
        if (!known && realpath(entry.second.device.c_str(), real) != nullptr) {
            Device d;
            // The resolved path is stored, not the mapped one, so a mapped link later appears as a
            // "mapped" name under its real node.
            d.path = real;
            d.rdev = rdev;
            devices.push_back(d);
        }
    }
}

// Each device's port numbers (its default one unless a mapping takes it,
// and every mapped one that leads to it) and names (the links udev made,
// and the mapped paths that are not the node itself).
void NumberAndName(std::vector<Device>& devices, const std::map<int32_t, Mapping>& mappings) {
    for (Device& d : devices) {
        const auto m = mappings.find(d.standardPort);
        // Any entry for the number takes it from the device, even one with a problem or a missing
        // path.
        if (d.standardPort > 0 && m == mappings.end()) d.ports.push_back(d.standardPort);
    }
    for (const char* kind : {"by-id", "by-path"}) {
        const std::string dir = std::string("/dev/serial/") + kind;
        for (const std::string& name : Entries(dir)) {
            dev_t rdev = 0;
            // Dangling links fail here and are passed over.
            if (!CharDevice(dir + "/" + name, rdev)) continue;
            for (Device& d : devices)
                if (d.rdev == rdev) d.names.push_back({kind, dir + "/" + name});
        }
    }
    // Must follow the by-id and by-path pass: a mapping written as one of those links is then
    // found in names and is not listed again as "mapped". Mapped numbers come after the default
    // one, in ascending order among themselves.
    for (const auto& entry : mappings) {
        const Mapping& m = entry.second;
        dev_t rdev = 0;
        if (!m.problem.empty() || !CharDevice(m.device, rdev)) continue;
        for (Device& d : devices) {
            if (d.rdev != rdev) continue;
            d.ports.push_back(m.port);
            const bool named = d.path == m.device ||
                               std::any_of(d.names.begin(), d.names.end(),
                                           [&m](const auto& n) { return n.second == m.device; });
            if (!named) d.names.push_back({"mapped", m.device});
        }
    }
}

int ShowPorts(Context& ctx) {
    Notes notes;
    const char* file = q8::PortsFilePath();
    const std::map<int32_t, Mapping> mappings = MappingsInForce(file, notes);
    // The order matters from here on: NumberAndName only fills devices already in the list, so the
    // mapped ones have to be appended before it runs.
    std::vector<Device> devices = SerialDevices();
    AddMappedDevices(devices, mappings);
    NumberAndName(devices, mappings);

    if (ctx.json != nullptr) {
        PortsAsJson(ctx, devices, mappings, notes);
        return kExitOk;
    }
    PrintDevices(ctx.out, devices, mappings);
    PrintMappings(ctx.out, mappings, devices, file);
    if (!notes.lines.empty()) {
        std::fprintf(ctx.out, "\nNot in force:\n");
        for (const std::string& line : notes.lines)
            std::fprintf(ctx.out, "  %s\n", Shown(line).c_str());
    }
    return kExitOk;
}

// Arguments are checked while planning; the returned function does the work later.
Plan PlanPorts(const Invocation& in) {
    ExpectNoOptions(in);
    ExpectArgs(in, 0, 0);
    return ShowPorts;
}

// The help text repeats the device kinds of SerialDevices and the precedence of MappingsInForce,
// so a change to either belongs here too.
const CommandSpec kPortsCommands[] = {
    {"ports", "information", "ports",
     "the serial devices, their port numbers, stable names and mappings",
     "Lists the serial devices present (ttyS with a UART, ttyUSB, ttyACM, pts), the\n"
     "port numbers that reach each of them, the links under /dev/serial/by-id and\n"
     "by-path that lead to them, and the mappings in force: Q8_PORT_<n>=DEVICE in\n"
     "the environment, over lines \"n DEVICE\" of the ports file (/etc/q8api/ports,\n"
     "or the file Q8_PORTS_FILE names), over the default table.  What the library\n"
     "would pass over (a line it cannot read, a file others may write) is listed\n"
     "last.  Control characters in a path or a mapping show escaped (\\n, \\t,\n"
     "\\xNN), so that none can forge a line.",
     nullptr, PlanPorts, false},
};

}  // namespace

CommandTable PortsCommands() { return TableOf(kPortsCommands); }

}  // namespace q8ctl
