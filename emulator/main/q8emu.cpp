// q8emu: the reader at the other end of a pseudo-terminal (or a real serial
// line), driven by line commands on standard input and, optionally, on a TCP
// port of the loopback interface.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "emulator.h"
#include "reader_model.h"

namespace {

const char kUsage[] =
    "usage: q8emu [--device PATH [--baud N]] [--control PORT] [--pace BAUD] [--card FAMILY "
    "[--image FILE]]\n"
    "             [--trace]\n"
    "\n"
    "Plays a card reader at the other end of a serial line.  Without --device it\n"
    "creates a pseudo-terminal and prints its path and the port number to give to\n"
    "Q8_Connect:\n"
    "  device /dev/pts/N\n"
    "  port 3000+N\n"
    "Then it reads control commands, one a line, on standard input (and on the TCP\n"
    "port of --control, bound to 127.0.0.1 only; 0 picks a free port, printed as\n"
    "'control 127.0.0.1:PORT').  Each answer ends with a line 'ok' or 'error: ...'.\n"
    "Type 'help' for the commands.  It runs until 'quit', or until standard input\n"
    "ends when no --control port is given.\n"
    "\n"
    "  --device PATH   serve a real serial device instead of a pseudo-terminal\n"
    "  --baud N        its line speed (default 9600)\n"
    "  --control PORT  also take commands on 127.0.0.1:PORT\n"
    "  --pace BAUD     space bytes as a line at BAUD would (default: answer at once)\n"
    "  --card FAMILY   start with a card of FAMILY inside, at its own position\n"
    "                  (cpu, sle4442, sle4428, i2c: contact; typea, typeb,\n"
    "                  mifare1k, mifare4k: contactless); 'insert' adds one later\n"
    "  --image FILE    load that card's memory image from FILE (raw bytes, as the\n"
    "                  control commands 'image save', 'mf save' and 'rf save' write it)\n"
    "  --trace         print every frame in hex, both ways, on standard error\n"
    "  --help          this text\n";

int g_wakeFd = -1;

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
    return poll(&p, 1, 0) > 0;
}

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Splits a byte stream into lines and answers each; a line longer than the
// bound is answered with an error and dropped.
class LineReader {
public:
    template <typename Answer>
    void Take(const char* p, size_t n, q8emu::Emulator& emu, Answer answer) {
        for (size_t i = 0; i < n; ++i) {
            const char c = p[i];
            if (c == '\n') {
                if (tooLong_) {
                    answer("error: line too long");
                } else {
                    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
                    answer(emu.Execute(line_));
                }
                line_.clear();
                tooLong_ = false;
            } else if (line_.size() < kMaxLine) {
                line_.push_back(c);
            } else {
                tooLong_ = true;
            }
        }
    }

private:
    static constexpr size_t kMaxLine = 65536;
    std::string line_;
    bool tooLong_ = false;
};

bool SendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t r = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// Serves control clients on the listening socket, one after another, until
// the wake descriptor turns readable.
void ServeControl(int listenFd, q8emu::Emulator& emu) {
    while (!WakeRequested()) {
        pollfd p[2] = {{listenFd, POLLIN, 0}, {g_wakeFd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0) return;
        const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        LineReader reader;
        bool open = true;
        while (open) {
            pollfd c[2] = {{client, POLLIN, 0}, {g_wakeFd, POLLIN, 0}};
            if (poll(c, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (c[1].revents != 0) break;
            char buf[4096];
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                break;
            }
            reader.Take(buf, static_cast<size_t>(n), emu, [&](const std::string& answer) {
                open = open && SendAll(client, answer + "\n");
            });
        }
        ::close(client);
    }
}

int OpenControlSocket(long port, int& boundPort) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    return fd;
}

// The control command that loads an image into a card of the family: the
// contact cards' own, or the contactless side's for its cards.
std::string ImageLoadCommand(const std::string& family) {
    if (q8emu::FindFamily(family.c_str())->side == q8emu::CardSide::Contact) return "image load ";
    return family.rfind("mifare", 0) == 0 ? "mf load " : "rf load ";
}

bool ParseNumber(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string device;
    long baud = 9600;
    long controlPort = -1;
    long pace = 0;
    bool trace = false;
    std::string card;
    std::string image;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--trace") {
            trace = true;
        } else if (arg == "--card" && hasValue) {
            card = argv[++i];
            if (q8emu::FindFamily(card.c_str()) == nullptr) {
                std::fprintf(stderr, "q8emu: unknown card family '%s': give one of %s\n",
                             card.c_str(), q8emu::FamilyNameList().c_str());
                return 2;
            }
        } else if (arg == "--image" && hasValue) {
            image = argv[++i];
        } else if (arg == "--device" && hasValue) {
            device = argv[++i];
        } else if (arg == "--baud" && hasValue) {
            if (!ParseNumber(argv[++i], 1, 4000000, baud)) {
                std::fprintf(stderr, "q8emu: bad --baud '%s': give the line speed, e.g. 9600\n",
                             argv[i]);
                return 2;
            }
        } else if (arg == "--control" && hasValue) {
            if (!ParseNumber(argv[++i], 0, 65535, controlPort)) {
                std::fprintf(stderr, "q8emu: bad --control '%s': give a TCP port 0..65535\n",
                             argv[i]);
                return 2;
            }
        } else if (arg == "--pace" && hasValue) {
            if (!ParseNumber(argv[++i], 0, 4000000, pace)) {
                std::fprintf(stderr, "q8emu: bad --pace '%s': give a baud rate, or 0 for none\n",
                             argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "q8emu: unknown or incomplete option '%s' (see q8emu --help)\n",
                         arg.c_str());
            return 2;
        }
    }

    if (!image.empty() && card.empty()) {
        std::fprintf(stderr, "q8emu: --image loads the card of --card: give both\n");
        return 2;
    }

    g_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_wakeFd < 0) {
        std::perror("q8emu: eventfd");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    q8emu::Emulator emu;
    try {
        if (device.empty()) {
            emu.OpenPty();
        } else {
            emu.OpenDevice(device, static_cast<uint32_t>(baud));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "q8emu: cannot open the line: %s\n", e.what());
        return 1;
    }
    q8emu::InstallReaderModel(emu);
    if (!card.empty()) emu.Execute("insert " + card + " inside");
    if (!image.empty()) {
        const std::string answer = emu.Execute(ImageLoadCommand(card) + image);
        if (answer.size() < 2 || answer.compare(answer.size() - 2, 2, "ok") != 0) {
            std::fprintf(stderr, "q8emu: cannot load --image %s: %s\n", image.c_str(),
                         answer.c_str());
            return 1;
        }
    }
    emu.SetPace(static_cast<uint32_t>(pace));
    if (trace) emu.Execute("trace on");
    emu.OnQuit(Wake);

    int listenFd = -1;
    int boundPort = 0;
    if (controlPort >= 0) {
        listenFd = OpenControlSocket(controlPort, boundPort);
        if (listenFd < 0) {
            std::fprintf(stderr, "q8emu: cannot listen on 127.0.0.1:%ld: %s\n", controlPort,
                         std::strerror(errno));
            return 1;
        }
    }

    emu.Start();
    Print("device " + emu.DevicePath());
    if (emu.PortNumber() >= 0) Print("port " + std::to_string(emu.PortNumber()));
    if (listenFd >= 0) Print("control 127.0.0.1:" + std::to_string(boundPort));

    std::thread control;
    if (listenFd >= 0) control = std::thread(ServeControl, listenFd, std::ref(emu));

    LineReader reader;
    bool stdinOpen = true;
    int status = 0;
    while (!WakeRequested()) {
        pollfd p[2] = {{STDIN_FILENO, static_cast<short>(stdinOpen ? POLLIN : 0), 0},
                       {g_wakeFd, POLLIN, 0}};
        const int r = poll(p, 2, 500);
        if (r < 0 && errno != EINTR) break;
        const std::string failure = emu.Failure();
        if (!failure.empty()) {
            std::fprintf(stderr, "q8emu: the line failed: %s\n", failure.c_str());
            status = 1;
            break;
        }
        if (r <= 0 || !stdinOpen || p[0].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            reader.Take(buf, static_cast<size_t>(n), emu, Print);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            stdinOpen = false;
            if (listenFd < 0) break;
        }
    }

    Wake();
    if (control.joinable()) control.join();
    if (listenFd >= 0) ::close(listenFd);
    emu.Stop();
    return status;
}
