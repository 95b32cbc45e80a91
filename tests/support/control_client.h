// A client of q8emu's TCP control port for the tests: lines out, lines in,
// every wait bounded, and the end of the connection told apart from
// silence.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

namespace q8test {

class ControlClient {
public:
    explicit ControlClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ControlClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    bool Ended() const { return ended_; }

    bool Send(const std::string& text) {
        size_t done = 0;
        while (fd_ >= 0 && done < text.size()) {
            const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return fd_ >= 0;
    }

    // The next line, without its '\n'; false at the end of the connection or
    // when none comes within the bound.
    bool ReadLine(std::string& line,
                  std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return true;
            }
            if (ended_ || !Fill(deadline)) return false;
        }
    }

    // One command and its whole answer, the last line ("ok" or "error: ...")
    // included; "<no answer>" when it does not come.
    std::string Ask(const std::string& command) {
        if (!Send(command + "\n")) return "<send failed>";
        std::string answer, line;
        while (ReadLine(line)) {
            answer += line;
            if (line == "ok" || line.rfind("error", 0) == 0) return answer;
            answer += '\n';
        }
        return answer + "<no answer>";
    }

    // Whether the other end closes the connection within the bound; what it
    // sent before that is in `rest`.
    bool WaitForEnd(std::string& rest,
                    std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!ended_ && Fill(deadline)) {
        }
        rest = pending_;
        pending_.clear();
        return ended_;
    }

private:
    // Reads what comes before the deadline; false past it.
    bool Fill(std::chrono::steady_clock::time_point deadline) {
        if (fd_ < 0) {
            ended_ = true;
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            ended_ = true;  // closed, or reset
            return true;
        }
        pending_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool ended_ = false;
    std::string pending_;
};

// The secret in a control-secret file: its first line.
inline std::string ReadSecret(const std::string& path) {
    std::ifstream in(path);
    std::string secret;
    std::getline(in, secret);
    return secret;
}

}  // namespace q8test
