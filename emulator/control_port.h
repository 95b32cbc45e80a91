// q8emu's TCP control port: the control language for programs that cannot
// reach its standard input.  It listens on the loopback interface only, and
// a client first proves that it runs as the user who started the emulator
// by quoting the per-run secret (control_secret.h).  A line that looks like
// HTTP ends the connection at once, unanswered: a web page must not post
// commands through the user's browser.  One thread serves every client, so
// their commands are applied one at a time, in the order their lines come.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace q8emu {

// Splits a byte stream into lines.  A line longer than the bound is given
// back as TooLong, its bytes dropped.
class LineSplitter {
public:
    enum class Got { Nothing, Line, TooLong };

    explicit LineSplitter(std::size_t maxLine = 65536) : maxLine_(maxLine) {}
    void Append(const char* p, std::size_t n);
    // The next whole line, without its '\n' (nor a '\r' before it).
    Got Next(std::string& line);
    bool HasLine() const;
    std::size_t Unfinished() const;  // bytes of a line whose end has not come

private:
    std::size_t maxLine_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool dropping_ = false;  // inside a line already past the bound
};

// A request line ("GET / HTTP/1.1", "POST /x ...") or a header line
// ("Host: 127.0.0.1:4000") of HTTP; no control command looks like either.
bool LooksLikeHttp(const std::string& line);

struct ControlPortLimits {
    std::size_t clients = 16;                    // served at once; one more is turned away
    std::chrono::milliseconds idle{600 * 1000};  // no byte either way for this long; 0: never
    std::chrono::milliseconds authenticate{30 * 1000};  // to give the secret, from accept
};

class ControlPort {
public:
    // Runs one control line; the answer's last line is "ok" or "error: ...".
    using Executor = std::function<std::string(const std::string& line)>;

    // Listens on 127.0.0.1:port, 0 for a free one.  Throws std::system_error.
    ControlPort(std::uint16_t port, std::string secret, Executor execute,
                ControlPortLimits limits = {});
    ~ControlPort();
    ControlPort(const ControlPort&) = delete;
    ControlPort& operator=(const ControlPort&) = delete;

    std::uint16_t Port() const { return port_; }

    // Serves clients until `stopFd` turns readable, then closes them.
    void Serve(int stopFd);

private:
    struct Client;
    using Clock = std::chrono::steady_clock;
    int CloseIdle(std::vector<Client>& clients, Clock::time_point now) const;
    static void RemoveDead(std::vector<Client>& clients);
    static void Receive(Client& client, Clock::time_point now);
    void Accept(std::vector<Client>& clients);
    void Work(Client& client, std::chrono::steady_clock::time_point now);
    void Take(Client& client, const std::string& line);

    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::string secret_;
    Executor execute_;
    ControlPortLimits limits_;
};

}  // namespace q8emu
