// q8xfs: the readers on this machine as XFS4IoT CardReader services.
#include "xfs/server.h"

#include <q8api.h>

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: q8xfs [OPTION]... --reader NAME=PORT[:BAUD]...\n"
    "Offer each reader as an XFS4IoT CardReader service (JSON over WebSocket).\n"
    "\n"
    "  -r, --reader NAME=PORT[:BAUD]  a reader on q8api port PORT (3000+n is /dev/pts/n),\n"
    "                                 served at /xfs4iot/v1.0/NAME; BAUD defaults to 115200;\n"
    "                                 repeat for more readers\n"
    "  -c, --config FILE              read options from FILE: one 'option value' a line,\n"
    "                                 the long names without dashes; # starts a comment\n"
    "  -a, --address ADDR             listen on ADDR (default 127.0.0.1); any address other\n"
    "                                 than the loopback needs --cert and --key\n"
    "  -p, --port PORT                listen on PORT (default the first free of 5846-5856)\n"
    "      --cert FILE                PEM certificate (chain): serve wss:// instead of ws://\n"
    "      --key FILE                 the certificate's PEM private key\n"
    "      --poll MS                  ask each reader its status every MS ms (default 200)\n"
    "      --max-queue N              commands queued per reader before tooManyRequests (16)\n"
    "      --console-dir DIR          serve DIR's files at /console/ (default the installed\n"
    "                                 console page)\n"
    "  -h, --help                     show this help and exit\n"
    "  -V, --version                  show the version and exit\n"
    "\n"
    "The publisher is ws://ADDR:PORT/xfs4iot/v1.0 (ServicePublisher.GetServices).\n"
    "Exit status: 0 when stopped by SIGINT or SIGTERM, 1 when it cannot listen,\n"
    "2 for a usage error.\n";

// Filled through Apply from both the command line and configuration files. A repeated option
// replaces the earlier value, except that readers add up.
struct Settings {
    q8xfs::ServerOptions server;
    std::vector<q8xfs::ReaderConfig> readers;
};

// Being noreturn, it lets callers go on without a failure path: code after a failed check runs
// only with good values.
[[noreturn]] void UsageError(const std::string& what) {
    std::fprintf(stderr, "q8xfs: %s\nTry 'q8xfs --help'.\n", what.c_str());
    std::exit(2);
}

// Accepts a whole decimal number from lo to hi, both included. errno is cleared first because
// strtol sets it only on failure. "80x" is caught by *end; an empty text needs its own test, since
// strtol returns 0 for it with end at the terminator. Callers rely on the range when they cast to
// narrower types.
long Number(const std::string& text, long lo, long hi, const char* what) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || v < lo || v > hi)
        UsageError(std::string(what) + " '" + text + "' is not a number from " +
                   std::to_string(lo) + " to " + std::to_string(hi));
    return v;
}

// The name becomes the last part of the service's URL path, hence the narrow character set. The
// cast matters because isalnum is undefined for negative char values.
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

// "front=3004:9600" gives the name "front", port 3004 and baud 9600. Without a colon, substr(0,
// npos) takes all of the rest as the port, and baud keeps the default of ReaderConfig.
q8xfs::ReaderConfig ParseReader(const std::string& spec) {
    std::size_t eq = spec.find('=');
    if (eq == std::string::npos) UsageError("--reader '" + spec + "' is not NAME=PORT[:BAUD]");
    q8xfs::ReaderConfig r;
    r.name = spec.substr(0, eq);
    if (!ValidName(r.name))
        UsageError("reader name '" + r.name + "' is not letters, digits, - and _");
    std::string rest = spec.substr(eq + 1);
    std::size_t colon = rest.find(':');
    r.port = static_cast<int32_t>(Number(rest.substr(0, colon), 1, INT32_MAX, "port"));
    if (colon != std::string::npos)
        r.baud = static_cast<uint32_t>(Number(rest.substr(colon + 1), 1200, 4000000, "baud rate"));
    return r;
}

// Options without a short letter start at 256, above any char value, so they cannot collide with
// the letters getopt_long returns.
enum Opt { kCert = 256, kKey, kPoll, kConsole, kMaxQueue };
// The zero row ends the table both for getopt_long and for the lookup in ReadConfig.
const option kOptions[] = {
    {"reader", required_argument, nullptr, 'r'},
    {"config", required_argument, nullptr, 'c'},
    {"address", required_argument, nullptr, 'a'},
    {"port", required_argument, nullptr, 'p'},
    {"cert", required_argument, nullptr, kCert},
    {"key", required_argument, nullptr, kKey},
    {"poll", required_argument, nullptr, kPoll},
    {"console-dir", required_argument, nullptr, kConsole},
    {"max-queue", required_argument, nullptr, kMaxQueue},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Declared ahead because Apply and ReadConfig call each other. The recursion stays one level deep,
// since ReadConfig refuses a config option inside a file.
void ReadConfig(const std::string& path, Settings& s);

// Options take effect in the order they are met. A configuration file is read at the place where
// --config stands, so it overrides options before it and is overridden by those after it.
void Apply(int opt, const std::string& arg, Settings& s) {
    switch (opt) {
        case 'r': s.readers.push_back(ParseReader(arg)); break;
        case 'c': ReadConfig(arg, s); break;
        case 'a': s.server.address = arg; break;
        case 'p': s.server.port = static_cast<uint16_t>(Number(arg, 1, 65535, "port")); break;
        case kCert: s.server.cert = arg; break;
        case kKey: s.server.key = arg; break;
        case kPoll:
            s.server.poll = std::chrono::milliseconds(Number(arg, 10, 60000, "poll"));
            break;
        case kConsole: s.server.console_dir = arg; break;
        case kMaxQueue:
            s.server.max_queue = static_cast<std::size_t>(Number(arg, 1, 1024, "max-queue"));
            break;
        default: UsageError("unknown option");
    }
}

void ReadConfig(const std::string& path, Settings& s) {
    std::ifstream in(path);
    if (!in) UsageError("cannot read the configuration file " + path + ": " + std::strerror(errno));
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::size_t hash = line.find('#');
        // A # cuts the line wherever it stands, inside a value too.
        if (hash != std::string::npos) line.erase(hash);
        // Including \r lets files with CRLF line ends work; lines left blank are skipped but still
        // counted for error messages.
        std::size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos) continue;
        std::size_t e = line.find_last_not_of(" \t\r");
        line = line.substr(b, e - b + 1);
        // "port = 5850" gives the key "port"; the run of blanks and equals signs is then skipped
        // and the value is "5850". The rest of the line is kept whole, so a value may contain
        // blanks.
        std::size_t sp = line.find_first_of(" \t=");
        std::string key = line.substr(0, sp);
        std::string value;
        if (sp != std::string::npos) {
            std::size_t v = line.find_first_not_of(" \t=", sp);
            if (v != std::string::npos) value = line.substr(v);
        }
        // Names must match in full here, whereas getopt_long also accepts unambiguous
        // abbreviations on the command line.
        const option* o = kOptions;
        while (o->name && key != o->name) ++o;
        // Refuses unknown names, options that take no argument such as help, a nested config and
        // an option without a value.
        if (!o->name || o->has_arg != required_argument || o->val == 'c' || value.empty())
            UsageError(path + ":" + std::to_string(number) + ": '" + key +
                       "' is not 'option value' of a known option");
        Apply(o->val, value, s);
    }
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The console page installed beside the program, else the one in the tree
// it was built from.
std::string DefaultConsoleDir() {
    char exe[4096];
    // readlink adds no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        // For /opt/bin/q8xfs this leaves /opt/bin, and the installed page is looked for relative
        // to its parent.
        dir = dir.substr(0, dir.rfind('/'));
        std::string installed = dir + "/../" Q8XFS_INSTALLED_CONSOLE;
        if (IsDirectory(installed)) return installed;
    }
    return IsDirectory(Q8XFS_SOURCE_CONSOLE) ? Q8XFS_SOURCE_CONSOLE : "";
}

bool Loopback(const std::string& a) {
    return a == "localhost" || a == "::1" || a.rfind("127.", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    int opt;
    // -h and -V end the program as soon as they are met, before the checks below, so they work
    // without a reader.
    while ((opt = getopt_long(argc, argv, "r:c:a:p:hV", kOptions, nullptr)) != -1) {
        if (opt == 'h') {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (opt == 'V') {
            std::printf("q8xfs %s\n", Q8API_VERSION_STRING);
            return 0;
        }
        if (opt == '?') UsageError("unknown option or missing argument");
        Apply(opt, optarg, s);
    }
    if (optind < argc) UsageError(std::string("unexpected argument '") + argv[optind] + "'");
    // Checked after the loop because readers may come from a configuration file as well as from
    // --reader.
    if (s.readers.empty()) UsageError("no reader: give --reader NAME=PORT or a --config file");
    // Each reader is compared with those before it, so every pair is tested once, whichever source
    // the readers came from.
    for (std::size_t i = 0; i < s.readers.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (s.readers[i].name == s.readers[j].name)
                UsageError("two readers are named " + s.readers[i].name);
    if (s.server.cert.empty() != s.server.key.empty()) UsageError("--cert and --key go together");
    // The server is given a numeric address in place of the name.
    if (s.server.address == "localhost") s.server.address = "127.0.0.1";
    // A reader reachable from the network is driven only over TLS: nothing
    // else keeps the APDUs and the card's data from the wire.
    if (!Loopback(s.server.address) && s.server.cert.empty())
        UsageError("listening on " + s.server.address +
                   " needs TLS: give --cert and --key (README: making a certificate)");
    if (s.server.console_dir.empty()) s.server.console_dir = DefaultConsoleDir();
    // Both halves of s are moved out here, so every check and default has to come before this
    // line.
    q8xfs::Server server(std::move(s.server), std::move(s.readers));
    return server.Run();
}
