#include "remote_line.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "link/posix/port_numbers.h"

namespace q8test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStartBound = 10s;  // for a program to come up, on a loaded machine too

// The program's path on PATH, found before any fork: the child only execs.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin:/usr/sbin:/sbin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    for (const char* dir : {"/usr/sbin", "/sbin"}) {  // ser2net lives here, off a user's PATH
        const std::string candidate = std::string(dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Starts the program with its standard output and error appended to `log`
// and nothing on its standard input.  It dies with us, even when we crash.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& log) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// The socket inodes a process holds, and the paths of its other descriptors.
void Descriptors(pid_t pid, std::set<unsigned long>& sockets, std::set<std::string>* paths) {
    std::error_code ec;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fdDir, ec)) {
        char target[PATH_MAX];
        const ssize_t n = readlink(entry.path().c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1)
            sockets.insert(inode);
        else if (paths != nullptr)
            paths->insert(target);
    }
}

// The IPv4 TCP sockets of the system: local port, remote port, state, inode.
struct TcpSocket {
    unsigned localPort = 0, remotePort = 0, state = 0;
    unsigned long inode = 0;
};

std::vector<TcpSocket> TcpSockets() {
    std::vector<TcpSocket> sockets;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        TcpSocket s;
        unsigned localAddr = 0, remoteAddr = 0;
        if (std::sscanf(line.c_str(), " %*d: %x:%x %x:%x %x %*s %*s %*s %*s %*s %lu", &localAddr,
                        &s.localPort, &remoteAddr, &s.remotePort, &s.state, &s.inode) == 6)
            sockets.push_back(s);
    }
    return sockets;
}

constexpr unsigned kEstablished = 0x01, kListen = 0x0A;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exited(pid_t& pid) {
    if (pid <= 0) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return true;
    }
    return false;
}

}  // namespace

RemoteLine::RemoteLine(std::string device, uint32_t baud)
    : device_(std::move(device)), baud_(baud) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/q8remote-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        Fail("mkdtemp " + pattern + ": " + std::strerror(errno));
        return;
    }
    dir_ = pattern;
    link_ = dir_ + "/reader";
}

RemoteLine::~RemoteLine() {
    Stop(client_);
    Stop(server_);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool RemoteLine::Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
}

// A child asked to end (socat then removes its link), and killed when it
// does not within a second; a frozen ser2net is thawed first so that it can.
void RemoteLine::Stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    const auto deadline = Clock::now() + 1s;
    while (!Exited(pid) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

bool RemoteLine::StartServer() {
    if (dir_.empty()) return false;
    if (server_ > 0) return Fail("ser2net already runs");
    const std::string program = FindProgram("ser2net");
    if (program.empty()) return Fail("ser2net is not installed (apt-get install ser2net)");
    // Port 0: the system picks a free port, which is read back below, so
    // that tests and benchmarks of several developers never meet on one.
    const std::string config = dir_ + "/ser2net.yaml";
    {
        std::ofstream out(config);
        out << "%YAML 1.1\n---\n"
            << "connection: &reader\n"
            << "    accepter: tcp(nodelay),127.0.0.1,0\n"
            << "    connector: serialdev," << device_ << "," << baud_ << "n81,local\n"
            << "    options:\n"
            << "      kickolduser: true\n";
        if (!out) return Fail("cannot write " + config);
    }
    // -n: in the foreground, our child; -u: no UUCP lock file in /var/lock.
    server_ = Spawn(program, {"-n", "-u", "-c", config}, dir_ + "/ser2net.log");
    if (server_ < 0) return Fail(std::string("fork: ") + std::strerror(errno));
    const auto deadline = Clock::now() + kStartBound;
    while (Clock::now() < deadline) {
        if (Exited(server_)) return Fail("ser2net ended at start: " + Logs());
        std::set<unsigned long> mine;
        Descriptors(server_, mine, nullptr);
        for (const TcpSocket& s : TcpSockets()) {
            if (s.state == kListen && mine.count(s.inode)) {
                tcpPort_ = static_cast<uint16_t>(s.localPort);
                return true;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    return Fail("ser2net listens on no port after 10 s: " + Logs());
}

bool RemoteLine::StartClient() {
    if (dir_.empty()) return false;
    if (client_ > 0) return Fail("socat already runs");
    if (server_ <= 0 || tcpPort_ == 0) return Fail("ser2net does not run");
    const std::string program = FindProgram("socat");
    if (program.empty()) return Fail("socat is not installed (apt-get install socat)");
    // A link that a killed socat left behind names a terminal that may now
    // be another program's.
    unlink(link_.c_str());
    client_ = Spawn(program,
                    {"-d", "-d", "pty,link=" + link_ + ",rawer,perm=0600",
                     "tcp:127.0.0.1:" + std::to_string(tcpPort_) + ",nodelay"},
                    dir_ + "/socat.log");
    if (client_ < 0) return Fail(std::string("fork: ") + std::strerror(errno));
    // Up end to end: the link is there, socat's connection stands, and
    // ser2net, which opens the device for each connection, holds it open.
    char resolved[PATH_MAX];
    const std::string device =
        realpath(device_.c_str(), resolved) != nullptr ? std::string(resolved) : device_;
    const auto deadline = Clock::now() + kStartBound;
    while (Clock::now() < deadline) {
        if (Exited(client_)) return Fail("socat ended at start: " + Logs());
        struct stat st {};
        std::set<unsigned long> sockets;
        Descriptors(client_, sockets, nullptr);
        bool connected = false;
        for (const TcpSocket& s : TcpSockets())
            connected |=
                s.state == kEstablished && s.remotePort == tcpPort_ && sockets.count(s.inode);
        std::set<unsigned long> ignored;
        std::set<std::string> held;
        Descriptors(server_, ignored, &held);
        if (lstat(link_.c_str(), &st) == 0 && connected && held.count(device)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return Fail("the line is not up end to end after 10 s: " + Logs());
}

void RemoteLine::KillServer() {
    if (server_ <= 0) return;
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    server_ = -1;
    tcpPort_ = 0;
}

void RemoteLine::KillClient() {
    if (client_ <= 0) return;
    kill(client_, SIGKILL);
    waitpid(client_, nullptr, 0);
    client_ = -1;
}

bool RemoteLine::PauseServer() {
    if (server_ <= 0 || kill(server_, SIGSTOP) != 0) return Fail("ser2net does not run");
    int status = 0;
    return waitpid(server_, &status, WUNTRACED) == server_ && WIFSTOPPED(status);
}

bool RemoteLine::ResumeServer() {
    if (server_ <= 0 || kill(server_, SIGCONT) != 0) return Fail("ser2net does not run");
    int status = 0;
    return waitpid(server_, &status, WCONTINUED) == server_ && WIFCONTINUED(status);
}

bool RemoteLine::ClientEnds(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (!Exited(client_)) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

int RemoteLine::PortNumber() const {
    char target[PATH_MAX];
    const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
    if (n <= 0) return -1;
    target[n] = '\0';
    int32_t port = -1;
    return q8::RangePathToPort(q8::kPseudoTerminals, target, port) ? port : -1;
}

std::string RemoteLine::Logs() const {
    return "\n--- ser2net ---\n" + ReadFile(dir_ + "/ser2net.log") + "--- socat ---\n" +
           ReadFile(dir_ + "/socat.log");
}

}  // namespace q8test
