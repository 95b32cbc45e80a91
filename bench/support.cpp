/*
 * Runs an emulated reader with the library connected to it, takes the bytes of one transaction
 * from the emulator's log, and plays those bytes back without the protocol. A Rig owns the
 * emulator and the library's handle; CaptureExchange turns the log into an Exchange; Responder and
 * Floor replay that Exchange on the same pseudo-terminal. Both take the descriptor MasterFd finds,
 * which the emulator also reads, so the emulator has to be stopped first. Failures are kept as
 * text for the caller to show.
 */
#include "support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "reader_model.h"

namespace q8bench {

namespace {

constexpr uint8_t kEnq = 0x05;
constexpr size_t kMaxExchangeFrame = 1024;  // no frame is longer

// The pseudo-terminal number of /dev/pts/N, or -1.
int PtsNumber(const std::string& path) {
    const std::string prefix = "/dev/pts/";
    if (path.compare(0, prefix.size(), prefix) != 0) return -1;
    char* end = nullptr;
    // For /dev/pts/12 this gives 12; for /dev/pts/ptmx strtol stops at the 'p', the end check
    // fails and the result is -1.
    const long n = std::strtol(path.c_str() + prefix.size(), &end, 10);
    return (end != nullptr && *end == '\0' && n >= 0) ? static_cast<int>(n) : -1;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n != 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            // A non-blocking descriptor with a full buffer is no failure: wait, with no time
            // limit, until it takes more bytes, then go on from where the last write stopped.
            if (errno == EAGAIN) {
                pollfd pfd{fd, POLLOUT, 0};
                poll(&pfd, 1, -1);
                continue;
            }
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Blocking reads until n bytes have come.
bool ReadAll(int fd, uint8_t* p, size_t n) {
    while (n != 0) {
        const ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        // End of file before n bytes counts as a failure, so a caller never takes a short answer
        // for a whole one.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

std::string ResultName(Q8_RESULT r) {
    struct Name {
        Q8_RESULT code;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {Q8_OK, "Q8_OK"},
        {Q8_E_PORT_UNAVAILABLE, "Q8_E_PORT_UNAVAILABLE"},
        {Q8_E_CONNECT_FAILED, "Q8_E_CONNECT_FAILED"},
        {Q8_E_BAD_REPLY, "Q8_E_BAD_REPLY"},
        {Q8_E_TIMEOUT, "Q8_E_TIMEOUT"},
        {Q8_E_COMM_FAILURE, "Q8_E_COMM_FAILURE"},
        {Q8_E_BUFFER_TOO_SMALL, "Q8_E_BUFFER_TOO_SMALL"},
        {Q8_E_INVALID_HANDLE, "Q8_E_INVALID_HANDLE"},
        {Q8_E_DATA_TOO_LONG, "Q8_E_DATA_TOO_LONG"},
        {Q8_E_OUT_OF_MEMORY, "Q8_E_OUT_OF_MEMORY"},
        {Q8_E_INVALID_PARAMETER, "Q8_E_INVALID_PARAMETER"},
    };
    for (const Name& n : kNames)
        if (n.code == r) return n.name;
    char text[32];
    // A code missing from the table is still readable in a message: 42 becomes 0x002A.
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(r));
    return text;
}

// ---- Rig -----------------------------------------------------------------

Rig::Rig(uint32_t paceBaud) {
    try {
        emu_ = std::make_unique<q8emu::Emulator>();
        emu_->OpenPty();
        q8emu::InstallReaderModel(*emu_);
        emu_->SetPace(paceBaud);
        emu_->Start();
    } catch (const std::exception& e) {
        error_ = std::string("emulator: ") + e.what();
        // Without a running emulator there is nothing to connect to, so the handle stays null and
        // error() keeps the reason.
        return;
    }
    Connect();
}

Rig::~Rig() {
    // The library lets go of the line while the emulator behind it still exists.
    Disconnect();
    emu_.reset();
}

bool Rig::Connect(int port) {
    // An open connection is kept and the port argument ignored; to move to another port, call
    // Disconnect first, as the remote benchmark does.
    if (handle_ != nullptr) return true;
    if (port < 0) port = emu_->PortNumber();
    const Q8_RESULT r = Q8_Connect(port, kConnectBaud, 0, &handle_);
    if (r == Q8_OK) return true;
    // A null handle is what marks the Rig as disconnected, so after a failure Disconnect does
    // nothing and Connect can be tried again.
    handle_ = nullptr;
    error_ = "Q8_Connect on port " + std::to_string(port) + " gave " + ResultName(r);
    return false;
}

void Rig::Disconnect() {
    if (handle_ == nullptr) return;
    Q8_Disconnect(handle_);
    handle_ = nullptr;
}

bool Rig::Control(const std::string& line) {
    const std::string answer = emu_->Execute(line);
    // Only the last line of the answer decides: some text followed by a line "ok" passes, while
    // "ok" followed by other text does not.
    const size_t last = answer.rfind('\n');
    if (answer.compare(last == std::string::npos ? 0 : last + 1, std::string::npos, "ok") == 0)
        return true;
    error_ = "emulator control '" + line + "' answered: " + answer;
    return false;
}

// The emulator keeps its side of the line to itself; it is the one
// /dev/ptmx descriptor of this process whose pseudo-terminal is ours.
int Rig::MasterFd() {
    // A descriptor once found is reused; a failed search is not remembered, so the next call looks
    // again. The descriptor still belongs to the emulator, and callers must not close it.
    if (master_ >= 0) return master_;
    const int wanted = PtsNumber(emu_->DevicePath());
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr || wanted < 0) {
        if (dir != nullptr) closedir(dir);
        return -1;
    }
    while (dirent* e = readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        // The entries "." and ".." become 0 through atoi and drop out here with the standard
        // streams; dirfd is the descriptor of this listing itself.
        if (fd <= 2 || fd == dirfd(dir)) continue;
        char target[64];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        // readlink does not terminate the text, hence the byte held back above. A target cut short
        // at 63 characters is far longer than either name compared below, so it cannot match by
        // mistake.
        target[n] = '\0';
        if (std::strcmp(target, "/dev/ptmx") != 0 && std::strcmp(target, "/dev/pts/ptmx") != 0)
            continue;
        unsigned number = 0;
        // Several Rigs can live in one process, as in the scale benchmark, and their master sides
        // all link to the same name; only the terminal number tells them apart.
        if (ioctl(fd, TIOCGPTN, &number) == 0 && static_cast<int>(number) == wanted) {
            master_ = fd;
            break;
        }
    }
    closedir(dir);
    return master_;
}

// ---- Exchange ------------------------------------------------------------

bool CaptureExchange(const q8emu::Emulator& emu, Exchange& exchange, std::string& why) {
    using q8emu::LogKind;
    exchange = Exchange{};
    // Each entry must be the one the current step waits for: Command, Sent, Enq, Sent. The two
    // Sent entries differ only by position, the first being the ACK and the second the reply.
    // After kDone no branch matches, so a fifth entry, such as a repeated frame, fails the
    // capture.
    enum { kFrame, kAck, kEnq, kReply, kDone } step = kFrame;
    for (const q8emu::LogEntry& e : emu.Log()) {
        if (step == kFrame && e.kind == LogKind::Command) {
            exchange.frame = e.bytes;
            step = kAck;
        } else if (step == kAck && e.kind == LogKind::Sent) {
            exchange.ack = e.bytes;
            step = kEnq;
        } else if (step == kEnq && e.kind == LogKind::Enq) {
            step = kReply;
        } else if (step == kReply && e.kind == LogKind::Sent) {
            exchange.reply = e.bytes;
            step = kDone;
        } else {
            why = std::string("the emulator saw more than one frame, ACK, ENQ and reply (a '") +
                  q8emu::LogKindName(e.kind) + "' entry out of turn)";
            return false;
        }
    }
    if (step != kDone) {
        why = "the emulator's log holds no complete exchange";
        return false;
    }
    // The log marks whatever the reader sends as Sent, so the order alone does not show that the
    // first answer was a single ACK byte.
    if (exchange.ack != Bytes{0x06}) {
        why = "the frame was not answered with ACK alone";
        return false;
    }
    return true;
}

// ---- Responder and floor ------------------------------------------------

Responder::Responder(int masterFd, const Exchange& exchange)
    : master_(masterFd), exchange_(exchange) {
    if (master_ < 0) {
        error_ = "the emulator's side of the pseudo-terminal was not found";
        return;
    }
    // A thread blocked in poll on the line needs a second descriptor to wake it; this one becomes
    // readable when the destructor writes to it.
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) {
        error_ = std::string("eventfd: ") + std::strerror(errno);
        return;
    }
    // Started last, when the members Run uses are set; after an earlier return no thread exists
    // and the destructor has nothing to join.
    thread_ = std::thread([this] { Run(); });
}

Responder::~Responder() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        if (write(stop_, &one, sizeof one) < 0) std::perror("responder: stopping");
        // Join before closing stop_, because the thread may still be polling it. master_ is not
        // closed here, as it was only lent.
        thread_.join();
    }
    if (stop_ >= 0) close(stop_);
}

void Responder::Run() {
    const size_t frameSize = exchange_.frame.size();
    Bytes in(frameSize + 1);
    size_t have = 0;
    bool wantFrame = true;
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stopping comes before pending input, so a busy line cannot delay the destructor.
        if (fds[1].revents != 0) return;
        // Requests are recognised by length alone, their content is not checked. A 10-byte frame
        // arriving as 6 and 4 bytes takes two reads: after the first, have is 6 and the next asks
        // for 4. Never asking for more than the rest keeps the following request out of this one.
        const size_t want = wantFrame ? frameSize : 1;
        const ssize_t n = read(master_, in.data() + have, want - have);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;
        have += static_cast<size_t>(n);
        if (have < want) continue;
        have = 0;
        const Bytes& answer = wantFrame ? exchange_.ack : exchange_.reply;
        if (!WriteAll(master_, answer.data(), answer.size())) return;
        // Frame and ENQ take strict turns; one byte lost or added would shift each later answer.
        wantFrame = !wantFrame;
    }
}

Floor::Floor(int masterFd, const std::string& slavePath, const Exchange& exchange)
    : exchange_(exchange) {
    client_ = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (client_ < 0) {
        error_ = "open " + slavePath + ": " + std::strerror(errno);
        return;
    }
    termios tio;
    if (tcgetattr(client_, &tio) == 0) {
        // In the terminal's default mode input would be echoed, translated and held until a
        // newline, which would spoil binary frames.
        cfmakeraw(&tio);
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        tcsetattr(client_, TCSANOW, &tio);
    }
    // Bytes left over from earlier use of the terminal would otherwise be read as the ACK.
    tcflush(client_, TCIOFLUSH);
    responder_ = std::make_unique<Responder>(masterFd, exchange_);
    if (!responder_->ok()) error_ = responder_->error();
}

Floor::~Floor() {
    // The thread ends before the device side closes under it.
    responder_.reset();
    if (client_ >= 0) close(client_);
}

bool Floor::RoundTrips() {
    uint8_t answer[kMaxExchangeFrame];
    // Answers are counted, not compared. With a 10-byte frame, 1-byte ACK and 12-byte reply this
    // writes 10 and reads 1, then writes 1 and reads 12.
    if (!WriteAll(client_, exchange_.frame.data(), exchange_.frame.size()) ||
        !ReadAll(client_, answer, exchange_.ack.size())) {
        error_ = "floor: the first round trip failed";
        return false;
    }
    if (!WriteAll(client_, &kEnq, 1) || !ReadAll(client_, answer, exchange_.reply.size())) {
        error_ = "floor: the second round trip failed";
        return false;
    }
    return true;
}

}  // namespace q8bench
