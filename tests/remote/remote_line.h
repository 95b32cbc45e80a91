// A serial device reached over TCP, as a fleet reaches its readers: ser2net
// serves the device on a port of 127.0.0.1 chosen at run time, and socat
// joins a pseudo-terminal of ours to it; the library opens that terminal.
//
//   device <-> ser2net <-> TCP 127.0.0.1:PORT <-> socat <-> pty (link) <-> library
//
// Both programs run as children in a private directory (their configuration,
// their logs, the terminal's link) that goes, with them, when the object does.
// Every wait is bounded; a failure lands in error(), never in an exception,
// so the tests and the benchmarks report it as they see fit.  Linux only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace q8test {

class RemoteLine {
public:
    // Serves `device` (a serial device or an emulator's pseudo-terminal) at
    // `baud`, the speed ser2net sets on it.
    explicit RemoteLine(std::string device, uint32_t baud = 9600);
    ~RemoteLine();
    RemoteLine(const RemoteLine&) = delete;
    RemoteLine& operator=(const RemoteLine&) = delete;

    // ser2net, then socat; each waits until the link is up end to end.
    bool Start() { return StartServer() && StartClient(); }
    // ser2net on a free port of 127.0.0.1, its port learnt from the system.
    bool StartServer();
    // socat: the link to a fresh pseudo-terminal, once its TCP connection
    // stands and ser2net holds the device open.
    bool StartClient();

    // The network side going away: SIGKILL, and the child reaped.
    void KillServer();
    void KillClient();
    // ser2net frozen and thawed, as a link that stalls without a word.
    bool PauseServer();
    bool ResumeServer();
    // Whether socat has ended by itself within the bound (as it does once the
    // TCP connection ends); reaps it.
    bool ClientEnds(std::chrono::milliseconds bound);

    bool ClientRunning() const { return client_ > 0; }
    // The stable name of the terminal: a link that socat makes afresh for
    // each terminal it opens.
    const std::string& LinkPath() const { return link_; }
    // The terminal the link names now: its port number (3000 + N for
    // /dev/pts/N), or -1.
    int PortNumber() const;
    uint16_t TcpPort() const { return tcpPort_; }

    const std::string& error() const { return error_; }
    // Both programs' logs, for a failure message.
    std::string Logs() const;

private:
    bool Fail(const std::string& why);
    void Stop(pid_t& pid);

    std::string device_;
    uint32_t baud_;
    std::string dir_, link_;
    pid_t server_ = -1, client_ = -1;
    uint16_t tcpPort_ = 0;
    std::string error_;
};

}  // namespace q8test
