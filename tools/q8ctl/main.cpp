// q8ctl: every reader operation from a shell.
//
//   q8ctl [OPTIONS] COMMAND [ARGS]
//
// Global options select the reader; the subcommands come from the tables of
// the cmd_*.cpp files (cli.h).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "card_slot.h"
#include "cli.h"
#include "port_path.h"
#include "virtual_reader.h"

namespace q8ctl {
namespace {

const char kOptionsHelp[] =
    "Options (before or after the command):\n"
    "  --port N         the reader's port number: on Linux 1.. /dev/ttyS<N-1>,\n"
    "                   1000.. /dev/ttyUSB<N-1000>, 2000.. /dev/ttyACM<N-2000>,\n"
    "                   3000.. /dev/pts/<N-3000>\n"
    "  --device PATH    the same by path: /dev/ttyUSB0 is port 1000\n"
    "  --baud N         line speed (default 9600)\n"
    "  --address N      the reader's address byte, 0..255 (default 0)\n"
    "  --virtual        a built-in emulated reader on a pseudo-terminal of its own\n"
    "  --card FAMILY    with --virtual: a card of FAMILY is inside, at its own\n"
    "                   position (demo: the card it inserts); FAMILY is one of\n"
    "                   cpu, sle4442, sle4428, i2c, typea, typeb, mifare1k, mifare4k\n"
    "  --trace          with --virtual: every frame on the line, both ways\n"
    "  --help           this text; 'q8ctl help COMMAND' or 'q8ctl COMMAND --help'\n"
    "                   for one command\n";

void PrintUsage(FILE* out) {
    std::fprintf(out, "usage: q8ctl [OPTIONS] COMMAND [ARGS]\n\n");
    std::fprintf(out, "Drives a card reader on a serial port through q8api.\n");
    // The known groups first, in the order a session needs them; any other
    // group after them.
    std::vector<std::string> groups = {"reader", "contact", "contactless", "session",
                                       "information"};
    for (const CommandSpec* spec : Commands())
        if (std::find(groups.begin(), groups.end(), spec->group) == groups.end())
            groups.push_back(spec->group);
    for (const std::string& group : groups) {
        bool heading = false;
        for (const CommandSpec* spec : Commands()) {
            if (group != spec->group) continue;
            if (!heading) std::fprintf(out, "\n%s commands:\n", group.c_str());
            heading = true;
            // A usage too long for its column gets the summary on a line of its own.
            if (std::strlen(spec->usage) > 26)
                std::fprintf(out, "  %s\n  %-26s %s\n", spec->usage, "", spec->summary);
            else
                std::fprintf(out, "  %-26s %s\n", spec->usage, spec->summary);
        }
    }
    std::fprintf(out, "  %-26s %s\n", "help [COMMAND]", "this text, or one command's");
    std::fprintf(out, "\n%s", kOptionsHelp);
    std::fprintf(out,
                 "\nExit status: 0 success, 1 a call failed (its result code is printed by name),\n"
                 "2 bad option or argument, 3 no connection (port missing or busy, no reader).\n"
                 "\nExample without hardware:  q8ctl --virtual demo\n");
}

int Usage(const std::string& what, const CommandSpec* spec) {
    std::fprintf(stderr, "q8ctl: %s\n", what.c_str());
    if (spec != nullptr) {
        std::fprintf(stderr, "usage: q8ctl [OPTIONS] %s  (q8ctl help %s)\n", spec->usage,
                     spec->name);
    } else {
        std::fprintf(stderr, "see q8ctl --help\n");
    }
    return kExitUsage;
}

// Why the port could not be opened, found by trying it the way the library does.
std::string WhyUnavailable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return path +
                   " does not exist: check the port number or device path (is the adapter plugged "
                   "in?)";
        return path + ": " + std::strerror(errno);
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM)
            return path +
                   " may not be opened by this user: join the group that owns it (often 'dialout')";
        if (errno == EBUSY) return path + " is busy: another program holds it";
        return path + " cannot be opened: " + std::strerror(errno);
    }
    const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (busy) return path + " is busy: another connection (another q8ctl or program) holds it";
    return path + " is not a serial port the library can use";
}

int Connect(Context& ctx) {
    const Options& o = ctx.options;
    const std::string path = PortToDevicePath(o.port);
    Q8_HANDLE h = nullptr;
    const Q8_RESULT r = Q8_Connect(o.port, o.baud, o.address, &h);
    if (r == Q8_OK) {
        ctx.reader = h;
        return kExitOk;
    }
    const ResultInfo info = DescribeResult(r);
    const std::string where =
        "port " + std::to_string(o.port) + (path.empty() ? "" : " (" + path + ")");
    std::string why;
    switch (r) {
        case Q8_E_CONNECT_FAILED:
            why = "no reader answered on port " + std::to_string(o.port) +
                  ": check cable, baud rate and address";
            break;
        case Q8_E_PORT_UNAVAILABLE:
            why = path.empty()
                      ? "port " + std::to_string(o.port) + " names no device (give 1 or more)"
                      : "cannot open " + where + ": " + WhyUnavailable(path);
            break;
        case Q8_E_COMM_FAILURE:
            why = where + " could not be set up at " + std::to_string(o.baud) +
                  " baud: is it a serial port, and the speed one it supports?";
            break;
        default: why = "cannot connect on " + where + ": " + info.meaning; break;
    }
    std::fprintf(stderr, "q8ctl: %s\nq8ctl: Q8_Connect gave %s (0x%04X)\n", why.c_str(), info.name,
                 static_cast<unsigned>(r));
    return kExitConnect;
}

bool TakeValue(int argc, char** argv, int& i, std::string& value) {
    if (i + 1 >= argc) return false;
    value = argv[++i];
    return true;
}

int Run(int argc, char** argv) {
    Context ctx;
    Options& o = ctx.options;
    std::string command;
    Args args;
    bool globalHelp = false;
    bool portGiven = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            std::string v;
            if (a == "--help" || a == "-h") {
                if (command.empty()) {
                    globalHelp = true;
                } else {
                    args.push_back(a);
                }
            } else if (a == "--virtual") {
                o.virtualReader = true;
            } else if (a == "--trace") {
                o.trace = true;
            } else if (a == "--port" || a == "--device" || a == "--baud" || a == "--address" ||
                       a == "--card") {
                if (!TakeValue(argc, argv, i, v)) return Usage(a + " needs a value", nullptr);
                if (a == "--port") {
                    o.port = static_cast<int32_t>(ParseNumber(v, 0x7FFFFFFF, "port"));
                    if (o.port == 0) return Usage("bad port '0': port numbers start at 1", nullptr);
                    portGiven = true;
                } else if (a == "--device") {
                    if (!DevicePathToPort(v, o.port)) {
                        return Usage("cannot turn '" + v +
                                         "' into a port number: give /dev/ttyS<n>, /dev/ttyUSB<n>, "
                                         "/dev/ttyACM<n> or /dev/pts/<n>, or --port N",
                                     nullptr);
                    }
                    o.device = v;
                    portGiven = true;
                } else if (a == "--baud") {
                    o.baud = ParseNumber(v, 4000000, "baud rate");
                    if (o.baud == 0) return Usage("bad baud rate '0'", nullptr);
                } else if (a == "--address") {
                    o.address = ParseNumber(v, 255, "address");
                } else {
                    if (q8emu::FindFamily(v.c_str()) == nullptr)
                        return Usage("unknown card family '" + v + "': give one of " +
                                         q8emu::FamilyNameList(),
                                     nullptr);
                    o.card = v;
                }
            } else if (a.size() > 1 && a[0] == '-' && command.empty()) {
                return Usage("unknown option '" + a + "'", nullptr);
            } else if (command.empty()) {
                command = a;
            } else {
                args.push_back(a);
            }
        }
    } catch (const UsageError& e) {
        return Usage(e.what, nullptr);
    }

    if (globalHelp || command == "help") {
        if (command == "help" && !args.empty()) {
            const CommandSpec* spec = FindCommand(args[0]);
            if (spec == nullptr) return Usage("unknown command '" + args[0] + "'", nullptr);
            PrintCommandHelp(stdout, *spec, args.size() > 1 ? args[1] : "");
            return kExitOk;
        }
        PrintUsage(stdout);
        return kExitOk;
    }
    if (command.empty()) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const CommandSpec* spec = FindCommand(command);
    if (spec == nullptr) return Usage("unknown command '" + command + "'", nullptr);
    if (WantsHelp(args)) {
        PrintCommandHelp(stdout, *spec, args[0]);
        return kExitOk;
    }
    if (o.virtualReader && portGiven)
        return Usage("--virtual brings its own reader: leave out --port and --device", spec);
    if (!o.virtualReader && o.trace)
        return Usage("--trace shows the line as the built-in emulator sees it: it needs --virtual",
                     spec);
    if (!o.virtualReader && !o.card.empty())
        return Usage("--card puts a card into the built-in emulator: it needs --virtual", spec);
    if (spec->needsReader && !o.virtualReader && !portGiven)
        return Usage("no reader given: add --port N, --device PATH or --virtual", spec);

    std::unique_ptr<VirtualReader> emu;
    if (o.virtualReader) {
        try {
            emu = std::make_unique<VirtualReader>();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "q8ctl: cannot start the built-in emulator: %s\n", e.what());
            return kExitConnect;
        }
        ctx.emu = emu.get();
        o.port = emu->PortNumber();
        if (o.trace) emu->Trace(stdout);
        if (spec->needsReader && !o.card.empty()) emu->Control("insert " + o.card + " inside");
    }

    int status = kExitOk;
    if (spec->needsReader) {
        status = Connect(ctx);
        if (status != kExitOk) return status;
    }
    try {
        status = spec->run(ctx, args);
    } catch (const UsageError& e) {
        status = Usage(e.what, spec);
    }
    std::fflush(ctx.out);
    if (ctx.reader != nullptr) Q8_Disconnect(ctx.reader);
    if (emu) emu->Trace(nullptr);
    return status;
}

}  // namespace
}  // namespace q8ctl

int main(int argc, char** argv) { return q8ctl::Run(argc, argv); }
