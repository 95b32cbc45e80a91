// q8emu: the reader at the other end of a pseudo-terminal (or a real serial
// line), driven by line commands on standard input and, optionally, on a TCP
// port of the loopback interface.

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "control.h"
#include "control_port.h"
#include "console_socket.h"
#include "control_secret.h"
#include "emulator.h"
#include "include/q8api.h"
#include "reader_model.h"

namespace {

// Printed by TakeOption for --help. It is plain text, tied to nothing: an option added or changed
// in kLong, the short-option string or TakeOption has to be changed here by hand.
const char kUsage[] =
    "usage: q8emu [--device PATH [--baud N]] [--control PORT [--control-secret FILE]]\n"
    "             [--console PORT] [--pace BAUD] [--card FAMILY [--image FILE]]\n"
    "             [--trace] [--show-secrets] [--replay TRACE\n"
    "                                   [--timing as-recorded|instant]\n"
    "                                   [--replay-then model|silent]]\n"
    "\n"
    "Plays a card reader at the other end of a serial line.  Without --device it\n"
    "creates a pseudo-terminal and prints its path and the port number to give to\n"
    "Q8_Connect:\n"
    "  device /dev/pts/N\n"
    "  port 3000+N\n"
    "Then it reads control commands, one a line, on standard input.  Each answer\n"
    "ends with a line 'ok' or 'error: ...'; type 'help' for the commands.  It runs\n"
    "until 'quit', or until standard input ends when no --control or --console\n"
    "port is given.\n"
    "\n"
    "With --control it also takes them on a TCP port of 127.0.0.1 (0 picks a free\n"
    "one) and prints\n"
    "  control 127.0.0.1:PORT\n"
    "  control-secret FILE\n"
    "FILE holds a secret made for this run, readable by your user only.  A client's\n"
    "first line must be 'auth SECRET'; then it speaks as on standard input:\n"
    "  { echo \"auth $(cat FILE)\"; cat; } | socat - TCP:127.0.0.1:PORT\n"
    "  { echo \"auth $(cat FILE)\"; cat; } | nc 127.0.0.1 PORT\n"
    "Up to 16 clients are served at once, their commands one at a time; a client\n"
    "silent for 10 minutes is dropped.  A line that looks like HTTP ends its\n"
    "connection.\n"
    "\n"
    "With --console a browser page (q8xfs's console) can also act as the person at\n"
    "the machine, over a WebSocket on 127.0.0.1: offer a card at the gate, take it\n"
    "away, make the line silent; nothing else.  q8emu prints\n"
    "  console 127.0.0.1:PORT\n"
    "  control-secret FILE\n"
    "and the page's first message must be 'auth SECRET'.  Hand it the secret in the\n"
    "URL's fragment, which no request line carries: ...#emu=PORT&secret=SECRET\n"
    "\n"
    "  -d, --device PATH          serve a real serial device, not a pseudo-terminal\n"
    "  -b, --baud N               its line speed (default 9600)\n"
    "      --control PORT         also take commands on 127.0.0.1:PORT\n"
    "      --console PORT         the person's WebSocket on 127.0.0.1:PORT\n"
    "      --control-secret FILE  write the secret to FILE (default: a new private\n"
    "                             directory under $XDG_RUNTIME_DIR or /tmp);\n"
    "                             removed when q8emu ends\n"
    "      --pace BAUD            space bytes as a line at BAUD would (default:\n"
    "                             answer at once)\n"
    "  -c, --card FAMILY          start with a card of FAMILY inside, at its own\n"
    "                             position (cpu, sle4442, sle4428, i2c: contact;\n"
    "                             typea, typeb, mifare1k, mifare4k: contactless);\n"
    "                             'insert' adds one later\n"
    "  -i, --image FILE           load that card's memory image from FILE (raw\n"
    "                             bytes, as 'image save', 'mf save' and 'rf save'\n"
    "                             write it)\n"
    "  -t, --trace                print every frame in hex, both ways, on standard\n"
    "                             error\n"
    "      --show-secrets         show PSCs and keys in the trace and the 'log'\n"
    "                             command; without it they print as **\n"
    "      --replay TRACE         play the reader of a trace the library wrote\n"
    "                             (Q8_TRACE): each frame the host sends is answered\n"
    "                             as it was then; masked secrets are played as 00\n"
    "      --timing WHEN          as-recorded (default): the recorded delays;\n"
    "                             instant: every answer at once\n"
    "      --replay-then WHAT     where the host parts from the recording (said on\n"
    "                             standard error and by 'state'): model (default),\n"
    "                             the emulated reader answers; silent, nothing does\n"
    "  -h, --help                 this text\n"
    "  -V, --version              the release of q8emu (that of q8api)\n"
    "\n"
    "Options take their value as '--name VALUE' or '--name=VALUE' ('-d PATH' for\n"
    "the short forms).  Exit status: 0 after 'quit' or a signal, 1 when the line\n"
    "or the control port cannot be opened or the line fails, 2 for a bad option.\n";

// A global because a signal handler gets no argument of ours. CatchSignals creates it; after that
// a single Wake is meant for every loop at once, so a loop should poll it and not read it, which
// would clear it for the others.
int g_wakeFd = -1;

// Runs inside the signal handler as well as on 'quit', so it may only do what is allowed there;
// write() is. An eventfd takes exactly eight bytes, hence the uint64_t. A full counter would fail
// with EAGAIN, but then the descriptor is readable already.
void Wake() {
    const uint64_t one = 1;
    ssize_t r;
    do {
        r = ::write(g_wakeFd, &one, sizeof one);
    } while (r < 0 && errno == EINTR);
}

extern "C" void OnSignal(int) { Wake(); }

bool WakeRequested() {
    pollfd p{g_wakeFd, POLLIN, 0};
    // A time-out of zero only looks. Nothing is consumed, so once this has returned true it goes
    // on doing so.
    return poll(&p, 1, 0) > 0;
}

// SIGINT and SIGTERM end q8emu as 'quit' does, through the wake descriptor
// every loop waits on; a client gone from the control port is no signal.
bool CatchSignals() {
    // Non-blocking, so that the write in the signal handler cannot hang the program.
    g_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_wakeFd < 0) {
        std::perror("q8emu: eventfd");
        return false;
    }
    // Without this, writing to a connection or pipe whose other end has closed would kill the
    // process; now the write fails with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    // No SA_RESTART is set: a signal interrupts a waiting call with EINTR, and the loop in
    // ServeStandardInput then finds the wake at its next check.
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return true;
}

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    // Standard output is fully buffered when it is a pipe; without the flush, a program driving
    // q8emu would wait for an answer still held in the buffer.
    std::fflush(stdout);
}

// Answers each whole line that has come, one answer each.
void AnswerLines(q8emu::Emulator& emu, q8emu::LineSplitter& lines) {
    std::string line;
    // The wake descriptor is not looked at in this loop, so lines that came in the same read after
    // a 'quit' are still handed to Execute.
    for (;;) {
        const q8emu::LineSplitter::Got got = lines.Next(line);
        if (got == q8emu::LineSplitter::Got::Nothing) return;
        Print(got == q8emu::LineSplitter::Got::Line ? emu.Execute(line) : "error: line too long");
    }
}

// The control command that loads an image into a card of the family: the
// contact cards' own, or the contactless side's for its cards.
std::string ImageLoadCommand(const std::string& family) {
    if (q8emu::FindFamily(family.c_str())->side == q8emu::CardSide::Contact) return "image load ";
    return family.rfind("mifare", 0) == 0 ? "mf load " : "rf load ";
}

// The whole text has to be one decimal number within min..max: "9600" passes, while "", "9600x"
// and a number too large for long fail. On failure `out` keeps its value, so a default survives.
// errno is cleared first because strtol sets it only on overflow and leaves it alone on success.
bool ParseNumber(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

struct Options {
    std::string device;
    long baud = 9600;
    // -1 means the port was not asked for; 0 cannot mean that, as it asks for any free port.
    long controlPort = -1;
    long consolePort = -1;
    std::string secretPath;
    long pace = 0;
    bool trace = false;
    bool showSecrets = false;
    std::string card;
    std::string image;
    std::string replay;
    q8emu::ReplayOptions replayOptions;
    bool replayChosen = false;  // --timing or --replay-then given
};

// An option's value that is one of two words: `out` says whether it is the
// first.  False for any other value.
bool TakeChoice(const char* first, const char* second, bool& out) {
    if (std::strcmp(optarg, first) != 0 && std::strcmp(optarg, second) != 0) return false;
    out = std::strcmp(optarg, first) == 0;
    return true;
}

// Returns the exit status for a bad option, so a caller can report and return in one statement.
int BadOption(const char* what, const char* value, const char* hint) {
    std::fprintf(stderr, "q8emu: bad %s '%s': %s\n", what, value, hint);
    return 2;
}

enum {
    // Options with no short form start above any character code, so that their values cannot meet
    // a short option's letter in TakeOption's switch.
    kControlOption = 256,
    kControlSecretOption,
    kPaceOption,
    kConsoleOption,
    kReplayOption,
    kTimingOption,
    kReplayThenOption,
    kShowSecretsOption
};

// Takes one option that getopt_long has read (its value in optarg).
// Returns the exit status when the program is done, -1 to go on.
int TakeOption(int c, Options& o) {
    switch (c) {
        case 'h': std::fputs(kUsage, stdout); return 0;
        case 'V': std::printf("q8emu %s\n", Q8API_VERSION_STRING); return 0;
        case 't': o.trace = true; return -1;
        case kShowSecretsOption: o.showSecrets = true; return -1;
        case 'd': o.device = optarg; return -1;
        case 'i': o.image = optarg; return -1;
        case 'c':
            o.card = optarg;
            // Checked here so that later code can count on a known family: SetUpEmulator puts the
            // name into a command, and ImageLoadCommand uses its entry without a check.
            if (q8emu::FindFamily(o.card.c_str()) != nullptr) return -1;
            std::fprintf(stderr, "q8emu: unknown card family '%s': give one of %s\n", optarg,
                         q8emu::FamilyNameList().c_str());
            return 2;
        case 'b':
            if (ParseNumber(optarg, 1, 4000000, o.baud)) return -1;
            return BadOption("--baud", optarg, "give the line speed, e.g. 9600");
        case kControlOption:
            if (ParseNumber(optarg, 0, 65535, o.controlPort)) return -1;
            return BadOption("--control", optarg, "give a TCP port 0..65535 (0: a free one)");
        case kConsoleOption:
            if (!q8emu::ConsoleSocket::Available()) {
                std::fprintf(stderr,
                             "q8emu: --console: this q8emu was built without Boost, which the "
                             "console socket needs; install libboost1.81-dev and build again\n");
                return 2;
            }
            if (ParseNumber(optarg, 0, 65535, o.consolePort)) return -1;
            return BadOption("--console", optarg, "give a TCP port 0..65535 (0: a free one)");
        case kControlSecretOption:
            o.secretPath = optarg;
            // An empty value, as in "--control-secret=", is refused because an empty secretPath
            // stands for the option not being given. The same holds for --replay below.
            if (!o.secretPath.empty()) return -1;
            return BadOption("--control-secret", optarg, "give the name of a file");
        case kPaceOption:
            if (ParseNumber(optarg, 0, 4000000, o.pace)) return -1;
            return BadOption("--pace", optarg, "give a baud rate, or 0 for none");
        case kReplayOption:
            o.replay = optarg;
            if (!o.replay.empty()) return -1;
            return BadOption("--replay", optarg, "give the trace file to play");
        case kTimingOption:
            // Noted even when the word given is the default, so that "--timing as-recorded"
            // without --replay is still refused by CheckOptions.
            o.replayChosen = true;
            if (TakeChoice("as-recorded", "instant", o.replayOptions.asRecorded)) return -1;
            return BadOption("--timing", optarg, "give as-recorded or instant");
        case kReplayThenOption:
            o.replayChosen = true;
            if (TakeChoice("model", "silent", o.replayOptions.thenModel)) return -1;
            return BadOption("--replay-then", optarg, "give model or silent");
    }
    return 2;
}

// What getopt_long could not take, named as it was written: a missing
// value, a value given to an option that takes none, an unknown option.
int BadOptionWord(int c, char** argv) {
    const char* given = argv[optind - 1];
    const bool isLong = std::strncmp(given, "--", 2) == 0;
    if (c == ':') {
        std::fprintf(stderr, "q8emu: option '%s' needs a value (see q8emu --help)\n", given);
    } else if (optopt != 0 && isLong && std::strchr(given, '=') != nullptr) {
        std::fprintf(stderr, "q8emu: option '%.*s' takes no value (see q8emu --help)\n",
                     static_cast<int>(std::strchr(given, '=') - given), given);
    } else {
        // A long option as written; a short one alone, out of its group.
        const std::string name = isLong || optopt == 0
                                     ? std::string(given)
                                     : std::string("-") + static_cast<char>(optopt);
        std::fprintf(stderr, "q8emu: unknown or ambiguous option '%s' (see q8emu --help)\n",
                     name.c_str());
    }
    return 2;
}

// Options that need another beside them, and words that are no option.
int CheckOptions(int argc, char** argv, const Options& o) {
    // getopt_long has moved words that are no option to the end of argv, so whatever is left from
    // optind on is such a word.
    if (optind < argc) {
        std::fprintf(stderr,
                     "q8emu: unexpected argument '%s': q8emu takes options only (see q8emu "
                     "--help)\n",
                     argv[optind]);
        return 2;
    }
    if (!o.secretPath.empty() && o.controlPort < 0 && o.consolePort < 0) {
        std::fprintf(stderr,
                     "q8emu: --control-secret names the control port's secret: give --control "
                     "PORT too (or --console PORT)\n");
        return 2;
    }
    if (!o.image.empty() && o.card.empty()) {
        std::fprintf(stderr, "q8emu: --image loads the card of --card: give both\n");
        return 2;
    }
    if (o.replayChosen && o.replay.empty()) {
        std::fprintf(stderr, "q8emu: --timing and --replay-then go with --replay TRACE\n");
        return 2;
    }
    return -1;
}

// Reads the options as getopt_long does (--name=VALUE or --name VALUE, the
// short forms, "--" ends them).  Returns the exit status when the program
// is done (help, version, a bad option), -1 to go on.
int ParseOptions(int argc, char** argv, Options& o) {
    // Where a long option has a short form, its entry returns that letter, so one case in
    // TakeOption serves both. The entry of nulls at the end tells getopt_long where to stop.
    static const option kLong[] = {
        {"device", required_argument, nullptr, 'd'},
        {"baud", required_argument, nullptr, 'b'},
        {"control", required_argument, nullptr, kControlOption},
        {"control-secret", required_argument, nullptr, kControlSecretOption},
        {"console", required_argument, nullptr, kConsoleOption},
        {"pace", required_argument, nullptr, kPaceOption},
        {"card", required_argument, nullptr, 'c'},
        {"image", required_argument, nullptr, 'i'},
        {"trace", no_argument, nullptr, 't'},
        {"show-secrets", no_argument, nullptr, kShowSecretsOption},
        {"replay", required_argument, nullptr, kReplayOption},
        {"timing", required_argument, nullptr, kTimingOption},
        {"replay-then", required_argument, nullptr, kReplayThenOption},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // Keeps getopt_long from printing its own messages. The ':' that opens the short-option string
    // makes a missing value come back as ':' instead of '?', which BadOptionWord relies on to tell
    // the two apart.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":d:b:c:i:thV", kLong, nullptr)) != -1;) {
        const int status = c == ':' || c == '?' ? BadOptionWord(c, argv) : TakeOption(c, o);
        // The first option that settles the matter ends the parse: "--help --bogus" prints the
        // help and exits with 0, "--bogus --help" exits with 2.
        if (status >= 0) return status;
    }
    return CheckOptions(argc, argv, o);
}

// Reads --replay's trace and puts it in front of the models.  False (with
// the reason on standard error) when the trace cannot be played.
bool SetUpReplay(q8emu::Emulator& emu, const Options& o) {
    std::string error;
    q8emu::Recording recording;
    if (!q8emu::ReadRecording(o.replay, recording, error)) {
        std::fprintf(stderr, "q8emu: cannot replay %s: %s\n", o.replay.c_str(), error.c_str());
        return false;
    }
    std::fprintf(stderr, "q8emu: replaying %zu steps of port %d from %s (q8api %s)\n",
                 recording.steps.size(), static_cast<int>(recording.port), o.replay.c_str(),
                 recording.version.c_str());
    if (recording.maskedBytes != 0) {
        std::fprintf(stderr,
                     "q8emu: the trace masks %zu bytes the reader sent (PSCs and keys); they are "
                     "played as %02X (take the trace with Q8_TRACE_SECRETS=1 to play them as "
                     "they were)\n",
                     recording.maskedBytes, q8emu::kReplayFiller);
    }
    // The recording is moved away here, so the messages that read its steps, port and version have
    // to come before. The notes go to standard error because standard output carries the answers
    // to commands.
    emu.SetReplay(std::move(recording), o.replayOptions, [](const std::string& text) {
        std::fprintf(stderr, "q8emu: %s\n", text.c_str());
    });
    return true;
}

// Opens the line, puts the reader model in and sets it up as the options
// say.  False (with the reason on standard error) when it cannot.
bool SetUpEmulator(q8emu::Emulator& emu, const Options& o) {
    try {
        if (o.device.empty()) {
            emu.OpenPty();
        } else {
            emu.OpenDevice(o.device, static_cast<uint32_t>(o.baud));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "q8emu: cannot open the line: %s\n", e.what());
        return false;
    }
    // The options below are carried out as control commands through Execute, just as if typed, so
    // the line and the model have to be in place first.
    q8emu::InstallReaderModel(emu);
    if (!o.card.empty()) emu.Execute("insert " + o.card + " inside");
    if (!o.image.empty()) {
        // The card was inserted just above, and the image goes into that card. An image that
        // cannot be loaded ends the start, since the path comes from the user.
        const std::string answer = emu.Execute(ImageLoadCommand(o.card) + o.image);
        if (!q8emu::AnswerSucceeded(answer)) {
            std::fprintf(stderr, "q8emu: cannot load --image %s: %s\n", o.image.c_str(),
                         answer.c_str());
            return false;
        }
    }
    // The cast loses nothing: TakeOption has kept the value within 0..4000000.
    emu.SetPace(static_cast<uint32_t>(o.pace));
    emu.observer().ShowSecrets(o.showSecrets);
    if (o.trace) emu.Execute("trace on");
    if (!o.replay.empty() && !SetUpReplay(emu, o)) return false;
    // 'quit' from any source writes to the same descriptor as a signal does, so there is one way
    // to shut down.
    emu.OnQuit(Wake);
    return true;
}

// The control port and the console socket, the secret's file they share,
// and the threads that serve them.
struct ControlService {
    std::unique_ptr<q8emu::ControlPort> port;
    std::unique_ptr<q8emu::ConsoleSocket> console;
    q8emu::SecretFile secretFile;
    std::thread thread;
    std::thread consoleThread;

    bool Serving() const { return port || console; }

    // Listens on the ports of the options and writes the secret.  False
    // (with the reason on standard error) when it cannot.
    bool Open(q8emu::Emulator& emu, const Options& o) {
        const std::string secret = q8emu::MakeSecret();
        // Holds the emulator by reference, so it must outlive the port and the console; main
        // declares it before the ControlService, which is therefore destroyed first.
        const auto execute = [&emu](const std::string& line) { return emu.Execute(line); };
        // Names the option whose port is being opened, so that the one catch below can say which
        // of the two failed.
        const char* option = "--control";
        try {
            if (o.controlPort >= 0)
                port = std::make_unique<q8emu::ControlPort>(static_cast<uint16_t>(o.controlPort),
                                                            secret, execute);
            option = "--console";
            if (o.consolePort >= 0)
                console = std::make_unique<q8emu::ConsoleSocket>(
                    static_cast<uint16_t>(o.consolePort), secret, execute);
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "q8emu: cannot listen on %s: give another %s port\n", e.what(),
                         option);
            return false;
        }
        std::string error;
        // Written only once the ports asked for are open, so a port that cannot be had leaves no
        // secret file behind.
        if (secretFile.Write(secret, o.secretPath, error)) return true;
        std::fprintf(stderr, "q8emu: %s\n", error.c_str());
        return false;
    }
    void Start() {
        // Port() is printed, not the number from the options, because with 0 the user has no other
        // way to learn which port was picked. The lines are printed before the threads start.
        if (port) Print("control 127.0.0.1:" + std::to_string(port->Port()));
        if (console) Print("console 127.0.0.1:" + std::to_string(console->Port()));
        Print("control-secret " + secretFile.Path());
        if (port) thread = std::thread([this] { port->Serve(g_wakeFd); });
        if (console) consoleThread = std::thread([this] { console->Serve(g_wakeFd); });
    }
    // Wake must have been called, or the joins would wait for threads that were never told to end.
    // The port and the console are released only after the joins, as their threads work on them
    // until then.
    void Stop() {
        if (thread.joinable()) thread.join();
        if (consoleThread.joinable()) consoleThread.join();
        port.reset();
        console.reset();
    }
};

// Answers the command lines of standard input until a quit, a signal or the
// line fails; the end of the input stops q8emu too unless a control port
// serves.  Returns the exit status.
int ServeStandardInput(q8emu::Emulator& emu, bool controlPortOpen) {
    q8emu::LineSplitter lines;
    bool stdinOpen = true;
    while (!WakeRequested()) {
        // Once standard input has ended it is left out: poll() reports a closed
        // pipe as hung up whatever events are asked for.
        pollfd p[2] = {{stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}, {g_wakeFd, POLLIN, 0}};
        // A failure of the line does not wake this poll, so the time-out of 500 ms bounds how long
        // one goes unnoticed while nobody types.
        const int r = poll(p, 2, 500);
        if (r < 0 && errno != EINTR) break;
        // Asked on every pass, before the result of poll is used, so that a time-out or an
        // interrupted wait also leads to the check.
        const std::string failure = emu.Failure();
        if (!failure.empty()) {
            std::fprintf(stderr, "q8emu: the line failed: %s\n", failure.c_str());
            return 1;
        }
        if (r <= 0 || !stdinOpen || p[0].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            lines.Append(buf, static_cast<size_t>(n));
            AnswerLines(emu, lines);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            stdinOpen = false;
            if (!controlPortOpen) break;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Parsed before anything is opened, so --help, --version and a bad option leave no trace on
    // the system.
    if (const int status = ParseOptions(argc, argv, o); status >= 0) return status;
    // Has to come before the rest: OnQuit's Wake and the serving threads all use the descriptor
    // created here.
    if (!CatchSignals()) return 1;

    q8emu::Emulator emu;
    if (!SetUpEmulator(emu, o)) return 1;
    ControlService control;
    // Done before emu.Start, so a port that is taken or a secret that cannot be written ends q8emu
    // with 1 before the line is served.
    if ((o.controlPort >= 0 || o.consolePort >= 0) && !control.Open(emu, o)) return 1;

    emu.Start();
    Print("device " + emu.DevicePath());
    // A negative number means there is no port number to announce, and the line is left out.
    if (emu.PortNumber() >= 0) Print("port " + std::to_string(emu.PortNumber()));
    if (control.Serving()) control.Start();
    const int status = ServeStandardInput(emu, control.Serving());

    // ServeStandardInput can also return because the line failed, when nothing has written to the
    // wake descriptor; without this call the joins in control.Stop would then never end.
    Wake();
    // Before emu.Stop, because a client's command may still be running in emu.Execute until these
    // threads have been joined.
    control.Stop();
    emu.Stop();
    return status;
}
