#include "emulator.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "hex.h"
#include "link/posix/port_numbers.h"
#include "link/posix/posix_baud.h"

namespace q8emu {

namespace {

// Takes the error from errno, so nothing that may change errno can stand between the failed call
// and this one. The opening code saves errno around its clean-up closes for that reason.
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Raw 8N1 without flow control.  A real device also gets its speed: the
// library's own (link/posix/posix_baud.h), so q8emu serves every speed a
// client of the library can ask for; 0 leaves the speed alone, as a
// pseudo-terminal needs none.
void MakeRaw(int fd, const std::string& what, uint32_t baud) {
    // The present settings are read first and then edited, so that whatever is not named below
    // stays as the driver had it.
    termios t{};
    if (tcgetattr(fd, &t) != 0) ThrowErrno(what + ": tcgetattr");
    cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD
    // enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    // cfmakeraw sets eight data bits and no parity but leaves stop bits and hardware flow control
    // alone, so these are cleared here.
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // B0 serves here as "no standard speed to set". It must not reach cfsetospeed, since termios
    // takes it as a request to hang up.
    const speed_t standard = baud == 0 ? B0 : q8::StandardSpeed(baud);
    if (standard != B0) {
        cfsetispeed(&t, standard);
        cfsetospeed(&t, standard);
    }
    // The modes go in before a non-standard speed is set. The other way round, this call would
    // write the old speed held in t over the new one.
    if (tcsetattr(fd, TCSANOW, &t) != 0) ThrowErrno(what + ": tcsetattr");
    if (baud != 0 && standard == B0) {
        // Cleared so that a refusal that sets no errno can be told from an older error; it is then
        // thrown as EINVAL instead of as a stale code or as success.
        errno = 0;
        if (!q8::SetArbitrarySpeed(fd, baud)) {
            if (errno == 0) errno = EINVAL;
            ThrowErrno(what + ": no line setting for " + std::to_string(baud) + " baud");
        }
    }
}

// The text ends in a newline after the last counter too, unlike LogText, which puts newlines only
// between entries.
std::string StatsText(const LinkStats& s) {
    auto line = [](const char* name, uint64_t v) {
        return std::string(name) + " " + std::to_string(v) + "\n";
    };
    return line("good-frames", s.goodFrames) + line("commands", s.commands) +
           line("repeats", s.repeats) + line("damaged-frames", s.damagedFrames) +
           line("enqs", s.enqs) + line("idle-enqs", s.idleEnqs) +
           line("noise-bytes", s.noiseBytes) + line("acks", s.acks) + line("replies", s.replies) +
           line("bytes-sent", s.bytesSent);
}

// Shared by "pace" and "state", so both word it alike: 0 gives "pace off", 9600 gives "pace 9600".
std::string PaceText(uint32_t pace) {
    return "pace " + (pace == 0 ? std::string("off") : std::to_string(pace));
}

// The last n entries of the log, one a line.
std::string LogText(const Observer& observer, size_t n) {
    const std::vector<LogEntry> log = observer.Log();
    std::string text;
    for (size_t i = log.size() > n ? log.size() - n : 0; i < log.size(); ++i) {
        const LogEntry& e = log[i];
        if (!text.empty()) text += '\n';
        text += LogKindName(e.kind);
        if (e.kind == LogKind::Damaged) text += std::string(" (") + DamageName(e.damage) + ")";
        text += " " + observer.EntryHex(e);
    }
    return text.empty() ? std::string("log empty") : text;
}

// The steady clock does not jump when the system time is set, so the stamps are good for intervals
// but are not times of day. 12345678 microseconds print as [12.345678].
void TraceToStderr(const std::string& line) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    std::fprintf(stderr, "[%lld.%06lld] %s\n", us / 1000000, us % 1000000, line.c_str());
    std::fflush(stderr);
}

// The port number the library opens a pseudo-terminal by.  Only those get
// one: the other end of a real serial device is another machine's port.
int PtyPortNumber(const std::string& path) {
    // The value of port counts only when the lookup succeeds; a path outside the pseudo-terminal
    // range gives -1, which StateText takes as "no number to show".
    int32_t port = -1;
    return q8::RangePathToPort(q8::kPseudoTerminals, path.c_str(), port) ? port : -1;
}

}  // namespace

// Its mutex is separate from the device lock, so Failure and QuitRequested need not wait for a
// running handler. It is not recursive: no function called with it held may come back to one that
// takes it.
struct Emulator::Shared {
    mutable std::mutex mutex;
    std::string failure;
    bool quit = false;
    std::function<void()> onQuit;
};

// The engine is built from the device, the faults and the observer. They are declared before it in
// the class and so are constructed earlier and destroyed later; keep that order.
Emulator::Emulator() : engine_(device_, faults_, observer_), shared_(new Shared) {
    // Non-blocking, because Stop empties the counter by reading until a read fails; a blocking
    // descriptor would hang there.
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) ThrowErrno("eventfd");
    RegisterBuiltins();
}

// Close joins the threads before stopFd_ goes, since they were given that descriptor to learn when
// to end.
Emulator::~Emulator() {
    Close();
    if (stopFd_ >= 0) ::close(stopFd_);
}

void Emulator::OpenPty() {
    Close();
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process.
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) ThrowErrno("posix_openpt");
    char name[128];
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        // close may change errno, so the cause of the failure is kept across it for ThrowErrno.
        const int e = errno;
        ::close(m);
        errno = e;
        ThrowErrno("pseudo-terminal set-up");
    }
    const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        const int e = errno;
        ::close(m);
        errno = e;
        ThrowErrno(std::string("open ") + name);
    }
    try {
        // Raw mode is set through the slave, and speed 0 leaves the speed as it is. The
        // descriptors are still locals at this point, so the handler must close both itself.
        MakeRaw(s, name, 0);
    } catch (...) {
        ::close(s);
        ::close(m);
        throw;
    }
    // Adds O_NONBLOCK to the flags already there, giving the engine a non-blocking descriptor as
    // OpenDevice does with its open flag.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    // From here the members own both descriptors and CloseFds is what closes them.
    fd_ = m;
    slaveFd_ = s;
    path_ = name;
    port_ = PtyPortNumber(path_);
    exclusive_.Watch(path_, slaveFd_);
}

void Emulator::OpenDevice(const std::string& path, uint32_t baud) {
    Close();
    // Without O_NONBLOCK, opening a serial port whose CLOCAL is not yet set can wait for a carrier
    // that never comes.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) ThrowErrno("open " + path);
    try {
        MakeRaw(fd, path, baud);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Drops input and output queued before the line had its settings, so that the engine does not
    // start on bytes left from earlier.
    tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    path_ = path;
    port_ = PtyPortNumber(path_);
}

// The threads must have ended before this runs. Setting the members back to -1 makes a second call
// close nothing, and the watch ends before the slave descriptor it was given is closed.
void Emulator::CloseFds() {
    exclusive_.Close();
    if (fd_ >= 0) ::close(fd_);
    if (slaveFd_ >= 0) ::close(slaveFd_);
    fd_ = slaveFd_ = -1;
    path_.clear();
    port_ = -1;
}

void Emulator::Close() {
    // Stop comes first because a descriptor closed under a running thread could have its number
    // reused by another open, and the thread would then work on the wrong file.
    Stop();
    CloseFds();
}

void Emulator::Start() {
    if (thread_.joinable()) return;
    if (fd_ < 0) throw std::logic_error("Emulator::Start: no line is open");
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->failure.clear();
    }
    thread_ = std::thread([this] {
        std::string failure = replay_ ? replay_->Run(fd_, stopFd_) : engine_.Run(fd_, stopFd_);
        if (failure.empty() && replay_ && replay_->Parted() && replay_->Options().thenModel)
            failure = engine_.Run(fd_, stopFd_, replay_->Pending());
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->failure = std::move(failure);
    });
    if (exclusive_.Watching()) exclusiveThread_ = std::thread([this] { exclusive_.Run(stopFd_); });
}

void Emulator::Stop() {
    // Returning here matters: a write with no thread to join would leave the counter raised and
    // end the next run at once.
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // Must not be called from the link thread, which cannot join itself, nor with the device lock
    // held, since the link thread may be waiting for that lock.
    thread_.join();
    if (exclusiveThread_.joinable()) exclusiveThread_.join();
    uint64_t drained;
    // The first read returns the count and sets it to zero, the next fails because the descriptor
    // is non-blocking, and the loop ends. This lets Start reuse the descriptor.
    while (::read(stopFd_, &drained, sizeof drained) > 0) {
    }
}

void Emulator::SetReplay(Recording recording, ReplayOptions options,
                         std::function<void(const std::string&)> onParted) {
    replay_ = std::make_unique<ReplayEngine>(std::move(recording), options, std::move(onParted));
}

std::string Emulator::Failure() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->failure;
}

std::string Emulator::Execute(const std::string& line) { return device_.RunControl(line); }

bool Emulator::QuitRequested() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->quit;
}

void Emulator::OnQuit(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Only stores fn. A quit that came earlier does not call it, so a caller that sets it late
    // should also ask QuitRequested.
    shared_->onQuit = std::move(fn);
}

bool Emulator::WaitForFrames(uint64_t goodFrames, std::chrono::milliseconds timeout) const {
    // Compares with the running total, not with the count at the call: after 5 good frames,
    // waiting for 2 more means asking for 7.
    return WaitFor([goodFrames](const LinkStats& s) { return s.goodFrames >= goodFrames; },
                   timeout);
}

bool Emulator::WaitForCommands(uint64_t commands, std::chrono::milliseconds timeout) const {
    return WaitFor([commands](const LinkStats& s) { return s.commands >= commands; }, timeout);
}

bool Emulator::WaitForEnqs(uint64_t enqs, std::chrono::milliseconds timeout) const {
    return WaitFor([enqs](const LinkStats& s) { return s.enqs >= enqs; }, timeout);
}

// The control commands of the emulator itself; the models add theirs.
void Emulator::RegisterBuiltins() {
    RegisterLineCommands();
    RegisterFaultCommands();
    RegisterObserverCommands();
}

void Emulator::RegisterLineCommands() {
    device_.RegisterControl("state",
                            "the line, pacing, armed faults, the command in progress, the models",
                            [this](const ControlArgs& args) {
                                ExpectArgs(args, 0, 0, "state");
                                return StateText();
                            });
    device_.RegisterControl(
        "pace", "pace BAUD: space the bytes as a line at BAUD (0: off, answers at once)",
        [this](const ControlArgs& args) {
            ExpectArgs(args, 0, 1, "pace BAUD");
            if (!args.empty()) {
                // The answer is read back from the engine after the change, so it shows the pace
                // in force; without an argument nothing is changed.
                engine_.SetPace(static_cast<uint32_t>(ParseUnsigned(args[0], 4000000, "baud")));
            }
            return PaceText(engine_.Pace());
        });
    device_.RegisterControl("quit", "stop the emulator", [this](const ControlArgs& args) {
        ExpectArgs(args, 0, 0, "quit");
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->quit = true;
            // The callback is copied and then called with the mutex released, because it may call
            // QuitRequested or OnQuit, which lock the same mutex. The flag is set before, so the
            // callback already sees it.
            fn = shared_->onQuit;
        }
        // Runs under the device lock, as control commands do. It should signal another thread to
        // stop the emulator: calling Stop here could wait for a link thread that is itself waiting
        // for that lock.
        if (fn) fn();
        return std::string();
    });
}

void Emulator::RegisterFaultCommands() {
    device_.RegisterControl("fault",
                            "fault NAME [ARGS] [once|always|off]: arm a link fault ('fault list')",
                            [this](const ControlArgs& args) {
                                // Caught before ArmFromWords, which would look up "list" as the
                                // name of a fault.
                                if (args.size() == 1 && args[0] == "list")
                                    return FaultTable::Help();
                                faults_.ArmFromWords(args);
                                return std::string();
                            });
    device_.RegisterControl("faults", "the armed faults", [this](const ControlArgs& args) {
        ExpectArgs(args, 0, 0, "faults");
        return faults_.Describe();
    });
    device_.RegisterControl("clear", "clear [NAME]: disarm every fault, or one",
                            [this](const ControlArgs& args) {
                                ExpectArgs(args, 0, 1, "clear [NAME]");
                                if (args.empty()) {
                                    faults_.ClearAll();
                                    return std::string();
                                }
                                FaultKind kind;
                                // Lookup sets kind only when it finds the name, so kind has no
                                // value to use unless this succeeds.
                                if (!FaultTable::Lookup(args[0], kind))
                                    throw ControlError("unknown fault '" + args[0] + "'");
                                faults_.Disarm(kind);
                                return std::string();
                            });
}

void Emulator::RegisterObserverCommands() {
    device_.RegisterControl("trace",
                            "trace on|off: every frame in hex both ways, on standard error",
                            [this](const ControlArgs& args) {
                                ExpectArgs(args, 1, 1, "trace on|off");
                                if (args[0] == "on") {
                                    if (!observer_.Tracing()) observer_.SetTrace(TraceToStderr);
                                } else if (args[0] == "off") {
                                    observer_.SetTrace(nullptr);
                                } else {
                                    throw ControlError("usage: trace on|off");
                                }
                                return std::string();
                            });
    device_.RegisterControl("stats",
                            "stats [reset]: counters of the link; reset also forgets the log",
                            [this](const ControlArgs& args) {
                                ExpectArgs(args, 0, 1, "stats [reset]");
                                if (args.empty()) return StatsText(observer_.Stats());
                                if (args[0] != "reset") throw ControlError("usage: stats [reset]");
                                observer_.Clear();
                                return std::string();
                            });
    device_.RegisterControl(
        "log", "log [N]: the last N (default 20) frames received and answers sent",
        [this](const ControlArgs& args) {
            ExpectArgs(args, 0, 1, "log [N]");
            const size_t n = args.empty() ? 20 : ParseUnsigned(args[0], 100000, "count");
            return LogText(observer_, n);
        });
}

std::string Emulator::StateText() const {
    std::string text = "line " + (path_.empty() ? std::string("none") : path_);
    if (port_ >= 0) text += " (port " + std::to_string(port_) + ")";
    text += Running() ? ", running" : ", stopped";
    text += "\n" + PaceText(engine_.Pace());
    text += std::string("\ntrace ") + (observer_.Tracing() ? "on" : "off");
    text += "\nfaults: " + faults_.Describe();
    text += "\n" + engine_.StateText();
    if (replay_) text += "\n" + replay_->StateText();
    const std::string models = device_.StateText();
    if (!models.empty()) text += "\n" + models;
    return text;
}

}  // namespace q8emu
