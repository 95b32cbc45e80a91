// q8ctl: every reader operation from a shell.
//
//   q8ctl [OPTIONS] COMMAND [ARGS]
//
// Global options select the reader; the subcommands come from the tables of
// the cmd_*.cpp files (cli.h).

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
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

#include "apdu.h"
#include "call_report.h"
#include "card_slot.h"
#include "cli.h"
#include "port_path.h"
#include "reader_ops.h"
#include "virtual_reader.h"

namespace q8ctl {
namespace {

const OptionSpec kGlobalOptions[] = {
    {"port", 'p', "N"},     {"device", 'd', "PATH"},      {"baud", 'b', "N"},
    {"address", 0, "N"},    {"virtual", 0, nullptr},      {"card", 0, "FAMILY"},
    {"trace", 0, nullptr},  {"show-secrets", 0, nullptr}, {"json", 0, nullptr},
    {"expect-sw", 0, "SW"}, {"help", 'h', nullptr},       {"version", 'V', nullptr},
    {nullptr, 0, nullptr},
};

const char kOptionsHelp[] =
    "Options (before or after the command; --name=VALUE and -p3005 work too, and\n"
    "'--' ends the options):\n"
    "  -p, --port N       the reader's port number: on Linux 1.. /dev/ttyS<N-1>,\n"
    "                     1000.. /dev/ttyUSB<N-1000>, 2000.. /dev/ttyACM<N-2000>,\n"
    "                     3000.. /dev/pts/<N-3000>, unless Q8_PORT_<N> or the ports\n"
    "                     file maps N to another device (q8ctl help ports)\n"
    "  -d, --device PATH  the reader's device by path, links such as\n"
    "                     /dev/serial/by-id/... included ('q8ctl ports' lists them)\n"
    "  -b, --baud N       line speed (default 9600)\n"
    "      --address N    the reader's address byte, 0..255 (default 0)\n"
    "      --virtual      a built-in emulated reader on a pseudo-terminal of its own\n"
    "      --card FAMILY  with --virtual: a card of FAMILY is inside, at its own\n"
    "                     position (demo: the card it inserts); FAMILY is one of\n"
    "                     cpu, sle4442, sle4428, i2c, typea, typeb, mifare1k, mifare4k\n"
    "      --trace        the library's trace on standard error: each call, every\n"
    "                     byte on the line, time-outs and retries (Q8_TRACE=stderr);\n"
    "                     with --virtual also the line as the emulator sees it\n"
    "      --show-secrets show PSCs and keys; without it they print as ** ** **\n"
    "      --json         one JSON object a library call on standard output, one a\n"
    "                     line (function, arguments, result, outputs in hex), in\n"
    "                     place of the text; messages stay on standard error\n"
    "      --expect-sw SW the APDU commands fail (exit 1) on a card status word other\n"
    "                     than SW: 9000, \"90 00\", 61XX (X any digit), or a list\n"
    "                     9000,6283\n"
    "  -h, --help         this text; 'q8ctl help COMMAND' or 'q8ctl COMMAND --help'\n"
    "                     for one command\n"
    "  -V, --version      q8ctl's version\n"
    "\n"
    "Wherever a PSC or a key is given, @FILE reads it from FILE and @- from standard\n"
    "input, out of sight of the process list; a file others may read, or one that\n"
    "is not yours, is refused.\n";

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
            // A usage that fills its column gets the summary on a line of its
            // own: one blank between them would read as one text (help2man,
            // which makes the man page, splits the columns at two).
            if (std::strlen(spec->usage) >= 26)
                std::fprintf(out, "  %s\n  %-26s %s\n", spec->usage, "", spec->summary);
            else
                std::fprintf(out, "  %-26s %s\n", spec->usage, spec->summary);
        }
    }
    std::fprintf(out, "  %-26s %s\n", "help [COMMAND]", "this text, or one command's");
    std::fprintf(out, "\n%s", kOptionsHelp);
    std::fprintf(out,
                 "\nExit status: 0 success, 1 a call failed (its result code is printed by name)\n"
                 "or the output could not be written, 2 bad option or argument (nothing was\n"
                 "sent), 3 no connection (port missing or busy, no reader), 4 wait: the state\n"
                 "was not reached in time.\n"
                 "\nExample without hardware:  q8ctl --virtual demo\n");
}

int Usage(const std::string& what, const CommandSpec* spec) {
    std::fprintf(stderr, "q8ctl: %s\n", Shown(what).c_str());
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
        if (errno == EACCES || errno == EPERM) {
            const group* owner = ::getgrgid(st.st_gid);
            const std::string name = owner != nullptr ? owner->gr_name : std::to_string(st.st_gid);
            return path + " may not be opened by this user: join its group '" + name +
                   "' (sudo usermod -aG " + name + " $USER, then log in again)";
        }
        if (errno == EBUSY)
            return path + " is busy: another program holds it (fuser -v " + path + " names it)";
        return path + " cannot be opened: " + std::strerror(errno);
    }
    const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (busy)
        return path +
               " is busy: another connection (another q8ctl or program) holds it (fuser -v " +
               path + " names it)";
    return path + " is not a serial port the library can use";
}

int Connect(Context& ctx) {
    const Options& o = ctx.options;
    // The library reaches a device through a port number only: --device
    // gives its number the path, whatever else may map it.
    if (!o.device.empty()) MapPort(o.port, o.device);
    const std::string path = PortToDevicePath(o.port);
    // Said below in words of its own, with what to check.
    const Q8_RESULT r = ConnectReader(ctx, CallReport::Shown::Never);
    if (r == Q8_OK) return kExitOk;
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
    std::fprintf(stderr, "q8ctl: %s\nq8ctl: Q8_Connect gave %s (0x%04X)\n", Shown(why).c_str(),
                 info.name, static_cast<unsigned>(r));
    // Absent, busy, not allowed, silent: the page that goes through each.
    if (r == Q8_E_PORT_UNAVAILABLE || r == Q8_E_CONNECT_FAILED || r == Q8_E_COMM_FAILURE)
        std::fprintf(stderr,
                     "q8ctl: next: docs/troubleshooting.md (permissions, a busy line, a reader "
                     "that does not answer)\n");
    return kExitConnect;
}

// The global options given, before the command and after it.
struct Globals {
    Options options;
    bool portGiven = false;
    bool help = false;
    bool version = false;
};

void ApplyGlobal(const OptionUse& use, Globals& g) {
    Options& o = g.options;
    const std::string& v = use.value;
    if (use.Is("help")) {
        g.help = true;
    } else if (use.Is("version")) {
        g.version = true;
    } else if (use.Is("virtual")) {
        o.virtualReader = true;
    } else if (use.Is("trace")) {
        o.trace = true;
    } else if (use.Is("show-secrets")) {
        o.showSecrets = true;
    } else if (use.Is("json")) {
        o.json = true;
    } else if (use.Is("expect-sw")) {
        for (const StatusWordPattern& w : ParseStatusWords(v)) o.expectSw.push_back(w);
    } else if (use.Is("port")) {
        o.port = static_cast<int32_t>(ParseNumber(v, 0x7FFFFFFF, "port"));
        if (o.port == 0) throw UsageError{"bad port '0': port numbers start at 1"};
        o.device.clear();
        g.portGiven = true;
    } else if (use.Is("device")) {
        if (v.empty()) throw UsageError{"--device needs a path: /dev/ttyUSB0, a by-id link, ..."};
        o.device = AbsolutePath(v);
        o.port = PortForDevice(o.device);
        g.portGiven = true;
    } else if (use.Is("baud")) {
        o.baud = ParseNumber(v, 4000000, "baud rate");
        if (o.baud == 0) throw UsageError{"bad baud rate '0'"};
    } else if (use.Is("address")) {
        o.address = ParseNumber(v, 255, "address");
    } else if (use.Is("card")) {
        if (q8emu::FindFamily(v.c_str()) == nullptr)
            throw UsageError{"unknown card family '" + v + "': give one of " +
                             q8emu::FamilyNameList()};
        o.card = v;
    }
}

bool IsGlobal(const OptionSpec* spec) {
    for (const OptionSpec& o : kGlobalOptions)
        if (&o == spec) return true;
    return false;
}

void PrintVersion(FILE* out) {
    std::fprintf(out,
                 "q8ctl %s\n"
                 "q8api %s: the version in the q8api.h that q8ctl was built with (the library\n"
                 "has no call that reports a version of its own)\n",
                 Q8API_VERSION_STRING, Q8API_VERSION_STRING);
}

// The checks between the global options, before anything starts.
void CheckGlobals(const Globals& g, const CommandSpec& spec) {
    const Options& o = g.options;
    if (o.virtualReader && g.portGiven)
        throw UsageError{"--virtual brings its own reader: leave out --port and --device"};
    if (!o.virtualReader && !o.card.empty())
        throw UsageError{"--card puts a card into the built-in emulator: it needs --virtual"};
    if (spec.needsReader && !o.virtualReader && !g.portGiven)
        throw UsageError{"no reader given: add --port N, --device PATH or --virtual"};
}

// What the command line asks for, read whole before anything runs.
struct Request {
    Globals g;
    std::string command;                // the word that names it; "help" for help
    const CommandSpec* spec = nullptr;  // null for help, or no command at all
    std::vector<OptionUse> own;         // the command's own options
    Args operands;
};

// Reads every word: the global options up to the command's name, then the
// rest with the command's own options (global ones may stand among them).
// Throws UsageError; r.spec is set as soon as the command is known, so that
// the message can show its usage.
void ReadRequest(const Args& words, Request& r) {
    CommandLine head;
    const size_t at = ReadCommandLine(words, 0, {kGlobalOptions}, true, head);
    for (const OptionUse& use : head.options) ApplyGlobal(use, r.g);
    if (at == words.size()) return;
    r.command = words[at];
    r.spec = FindCommand(r.command);
    if (r.spec == nullptr && r.command != "help") {
        if (r.g.version) return;  // --version answers whatever follows it
        throw UsageError{"unknown command '" + r.command + "'"};
    }
    std::vector<const OptionSpec*> tables = {kGlobalOptions};
    if (r.spec != nullptr && r.spec->options != nullptr)
        tables.insert(tables.begin(), r.spec->options);
    CommandLine rest;
    rest.optionsEnded = head.optionsEnded;
    ReadCommandLine(words, at + 1, tables, false, rest);
    for (const OptionUse& use : rest.options) {
        if (IsGlobal(use.spec)) {
            ApplyGlobal(use, r.g);
        } else {
            r.own.push_back(use);
        }
    }
    r.operands = rest.operands;
}

// --version, help and --help, which answer without a reader; -1 for a
// request that is none of them.
int Inform(const Request& r) {
    if (r.g.version) {
        PrintVersion(stdout);
        return kExitOk;
    }
    const Args& w = r.operands;
    if (r.command == "help") {
        if (w.empty()) {
            PrintUsage(stdout);
            return kExitOk;
        }
        const CommandSpec* about = FindCommand(w[0]);
        if (about == nullptr) return Usage("unknown command '" + w[0] + "'", nullptr);
        PrintCommandHelp(stdout, *about, w.size() > 1 ? w[1] : "");
        return kExitOk;
    }
    if (r.g.help) {
        if (r.spec == nullptr) {
            PrintUsage(stdout);
        } else {
            PrintCommandHelp(stdout, *r.spec, w.empty() ? "" : w[0]);
        }
        return kExitOk;
    }
    if (r.spec == nullptr) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    return -1;
}

// The built-in emulator of --virtual, with its trace and its card; the port
// to connect to goes into ctx.  Null when it cannot start (said on stderr).
std::unique_ptr<VirtualReader> StartVirtualReader(Context& ctx, const CommandSpec& spec) {
    std::unique_ptr<VirtualReader> emu;
    try {
        emu = std::make_unique<VirtualReader>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "q8ctl: cannot start the built-in emulator: %s\n", e.what());
        return nullptr;
    }
    Options& o = ctx.options;
    ctx.emu = emu.get();
    o.port = emu->PortNumber();
    o.device = emu->DevicePath();  // its own line, whatever maps the number
    // Under --json the trace goes to standard error, out of the objects' way,
    // as it does when a file goes to standard output.
    if (o.trace) emu->Trace(o.json || ctx.out == stderr ? stderr : stdout, o.showSecrets);
    if (spec.needsReader && !o.card.empty()) emu->Control("insert " + o.card + " inside");
    return emu;
}

// --trace turns the library's own trace on, as the environment does: it is
// read at the library's first call, which comes after this.  A trace the
// user's environment already chose stays as it is.
void TraceTheLibrary(const Options& o) {
    if (!o.trace) return;
    ::setenv("Q8_TRACE", "stderr", 0);
    if (o.showSecrets) ::setenv("Q8_TRACE_SECRETS", "1", 0);
}

// Connects when the command needs a reader, runs the plan, disconnects.
int Execute(const Request& r, const Plan& plan, bool standardOutputTaken) {
    Context ctx;
    ctx.options = r.g.options;
    // A file written to standard output ("-") has it to itself.
    if (standardOutputTaken) ctx.out = stderr;
    // Under --json standard output carries the objects alone; the text for
    // people, which every operation still writes, goes nowhere.
    std::unique_ptr<FILE, int (*)(FILE*)> discard(nullptr, std::fclose);
    if (ctx.options.json) {
        discard.reset(std::fopen("/dev/null", "w"));
        if (!discard) {
            std::fprintf(stderr, "q8ctl: cannot open /dev/null: %s\n", std::strerror(errno));
            return kExitFailed;
        }
        ctx.json = stdout;
        ctx.out = discard.get();
    }
    TraceTheLibrary(ctx.options);
    std::unique_ptr<VirtualReader> emu;
    if (ctx.options.virtualReader) {
        emu = StartVirtualReader(ctx, *r.spec);
        if (!emu) return kExitConnect;
    }
    int status = kExitOk;
    if (r.spec->needsReader) {
        status = Connect(ctx);
        if (status != kExitOk) return status;
    }
    try {
        status = plan(ctx);
    } catch (const UsageError& e) {
        status = Usage(e.what, r.spec);
    }
    std::fflush(ctx.out);
    if (ctx.reader != nullptr) DisconnectReader(ctx, CallReport::Shown::Never);
    if (emu) emu->Trace(nullptr);
    return status;
}

int Run(const Args& words) {
    // Every word is read and every argument checked before the library is
    // called; the plan is made before the reader is touched.
    Request r;
    try {
        ReadRequest(words, r);
    } catch (const UsageError& e) {
        return Usage(e.what, r.spec);
    }
    const int answered = Inform(r);
    if (answered >= 0) return answered;
    Plan plan;
    bool standardOutputTaken = false;
    try {
        CheckGlobals(r.g, *r.spec);
        const Invocation in{*r.spec, r.g.options, r.own, r.operands};
        plan = r.spec->plan(in);
        if (!r.g.options.expectSw.empty() && !in.expectSwTaken)
            throw UsageError{
                "--expect-sw checks the status words of APDUs: give it to cpu apdu, "
                "sam apdu, typea or typeb"};
        standardOutputTaken = in.standardOutputTaken;
    } catch (const UsageError& e) {
        return Usage(e.what, r.spec);
    }
    return Execute(r, plan, standardOutputTaken);
}

// Output that did not arrive (a full disk, a closed pipe) is a failure the
// user must hear of, even when every call succeeded.
int CheckOutput(int status) {
    errno = 0;
    const bool flushFailed = std::fflush(stdout) != 0;
    const int error = errno;
    if (!flushFailed && std::ferror(stdout) == 0) return status;
    std::fprintf(stderr, "q8ctl: cannot write the output: %s\n",
                 error != 0 ? std::strerror(error) : "a write to standard output failed");
    return status == kExitOk ? kExitFailed : status;
}

}  // namespace
}  // namespace q8ctl

int main(int argc, char** argv) {
    const q8ctl::Args words(argv + 1, argv + argc);
    return q8ctl::CheckOutput(q8ctl::Run(words));
}
