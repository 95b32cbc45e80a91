#include "control_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "control.h"
#include "control_secret.h"

namespace q8emu {

namespace {

using Clock = std::chrono::steady_clock;

// "auth" and 32 hex digits fit many times over; a longer unfinished first
// line is no client of ours.
constexpr std::size_t kMaxAuthLine = 256;
// Lines a client may have answered in a row before the others get a turn.
constexpr int kLinesPerTurn = 64;

const char kAuthenticateFirst[] =
    "error: authenticate first with 'auth SECRET' (the secret is in the control-secret file)\n";

bool IsTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// Closes a client's connection.  What it sent and nobody read is taken
// first: closing over unread bytes resets the connection, and the reset can
// overtake the last answer on its way.
void Hangup(int fd) {
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    // At most 16 reads of 4096 bytes, 64 KiB, so a peer that keeps sending cannot hold up the one
    // serving thread here.
    for (int i = 0; i < 16 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd);
}

}  // namespace

void LineSplitter::Append(const char* p, std::size_t n) {
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.append(p, n);
}

// Takes the line that begins at start_. When an unfinished line passes the bound its bytes go at
// once, and dropping_ makes its end, once it comes, give TooLong instead of passing the tail off
// as a line. With a bound of 4, "abcdef" is thrown away and a later "gh\n" gives TooLong.
LineSplitter::Got LineSplitter::Next(std::string& line) {
    const std::size_t nl = buffer_.find('\n', start_);
    if (nl == std::string::npos) {
        // Past the bound without an end: keep nothing more of it.
        if (buffer_.size() - start_ > maxLine_) {
            dropping_ = true;
            buffer_.clear();
            start_ = 0;
        }
        return Got::Nothing;
    }
    const bool tooLong = dropping_ || nl - start_ > maxLine_;
    if (!tooLong) {
        line.assign(buffer_, start_, nl - start_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    start_ = nl + 1;
    dropping_ = false;
    // The rest is moved down only once more than half the buffer is used up, so a run of short
    // lines does not cost a copy each.
    if (start_ * 2 > buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return tooLong ? Got::TooLong : Got::Line;
}

bool LineSplitter::HasLine() const { return buffer_.find('\n', start_) != std::string::npos; }

// Counts from behind the last newline, or from start_ when that newline belongs to a line already
// taken. "a\nbcd" with start_ at 0 gives 3.
std::size_t LineSplitter::Unfinished() const {
    const std::size_t nl = buffer_.rfind('\n');
    const std::size_t from = nl == std::string::npos || nl < start_ ? start_ : nl + 1;
    return buffer_.size() - from;
}

bool LooksLikeHttp(const std::string& line) {
    const std::vector<std::string> words = SplitWords(line);
    if (words.empty()) return false;
    const std::string& first = words[0];
    // A header: a field name and a colon ("Host: ...", "Content-Type:...").
    const std::size_t colon = first.find(':');
    // Only the first word is tested, so a colon later in a command, as in a path, does no harm. A
    // word that begins with the colon fails, as IsToken refuses an empty name.
    if (colon != std::string::npos && IsToken(first.substr(0, colon))) return true;
    // A request: a method, or any line that ends in the protocol's version.
    static const char* const kMethods[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                           "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    for (const char* m : kMethods)
        if (first == m) return true;
    return words.size() >= 3 && words.back().compare(0, 5, "HTTP/") == 0;
}

struct ControlPort::Client {
    int fd = -1;
    LineSplitter in;
    std::string out;  // the answer still to send
    std::size_t sent = 0;
    bool authenticated = false;
    bool inputEnded = false;
    bool closeWhenSent = false;
    bool dead = false;
    Clock::time_point accepted;
    Clock::time_point lastActivity;

    bool Sending() const { return sent < out.size(); }
    // Sends until the answer is gone or the socket takes no more; then out and sent stay as they
    // are, and Serve polls for POLLOUT to call again. lastActivity moves only when bytes go out,
    // so a client that stops reading runs into its idle limit.
    void Flush(Clock::time_point now) {
        while (Sending() && !dead) {
            const ssize_t n =
                ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                dead = true;
                return;
            }
            sent += static_cast<std::size_t>(n);
            lastActivity = now;
        }
        out.clear();
        sent = 0;
    }
    // A last word, as far as the socket takes it at once, and the end.
    void Close(const std::string& text) {
        if (!dead && !text.empty()) {
            ssize_t r;
            do {
                r = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            } while (r < 0 && errno == EINTR);
        }
        dead = true;
    }
};

ControlPort::ControlPort(std::uint16_t port, std::string secret, Executor execute,
                         ControlPortLimits limits)
    : secret_(std::move(secret)), execute_(std::move(execute)), limits_(limits) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved first, because close may change errno. The socket is closed here since the
        // destructor does not run when the constructor throws.
        const int e = errno;
        ::close(listenFd_);
        throw std::system_error(e, std::generic_category(), "127.0.0.1:" + std::to_string(port));
    }
    // For port 0 the system picks one, and getsockname has put its number in addr.
    port_ = ntohs(addr.sin_port);
}

ControlPort::~ControlPort() { ::close(listenFd_); }

void ControlPort::Serve(int stopFd) {
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    for (;;) {
        const int timeout = CloseIdle(clients, Clock::now());
        RemoveDead(clients);
        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (const Client& c : clients) {
            // After the end of input the socket would stay readable and wake poll over and over,
            // so POLLIN is no longer asked for.
            const short events = c.Sending() ? POLLOUT : c.inputEnded ? 0 : POLLIN;
            fds.push_back({c.fd, events, 0});
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;
        const Clock::time_point woke = Clock::now();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            if ((fds[i + 2].revents & POLLOUT) != 0) c.Flush(woke);
            if ((fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !c.Sending())
                Receive(c, woke);
            // Called whatever poll reported: lines left from the last turn have no new bytes to
            // announce them.
            Work(c, woke);
        }
        // Comes after the loop because new clients have no entry in fds yet; fds[i + 2] must
        // belong to clients[i].
        if (fds[1].revents != 0) Accept(clients);
    }
    for (const Client& c : clients) Hangup(c.fd);
}

// Closes the clients silent past their limit; returns poll's time-out until
// the next one's limit (-1: none), 0 when a client has lines left from its
// last turn.
int ControlPort::CloseIdle(std::vector<Client>& clients, Clock::time_point now) const {
    int timeout = -1;
    for (Client& c : clients) {
        // The time to authenticate counts from accept, once: a client that
        // drips a byte now and then must not hold a place for ever.
        const std::chrono::milliseconds limit =
            c.authenticated ? limits_.idle : limits_.authenticate;
        if (limit.count() > 0) {
            const Clock::time_point deadline =
                (c.authenticated ? c.lastActivity : c.accepted) + limit;
            if (now >= deadline) {
                c.Close(c.authenticated
                            ? "error: idle for " + std::to_string(limit.count() / 1000) +
                                  " s: the control port closes the connection\n"
                            : "error: not authenticated within " +
                                  std::to_string(limit.count() / 1000) +
                                  " s of connecting: the control port closes the connection\n");
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            timeout =
                timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
        }
        if (!c.Sending() && c.in.HasLine()) timeout = 0;  // lines left from its last turn
    }
    return timeout;
}

void ControlPort::RemoveDead(std::vector<Client>& clients) {
    clients.erase(std::remove_if(clients.begin(), clients.end(),
                                 [](const Client& c) {
                                     if (c.dead) Hangup(c.fd);
                                     return c.dead;
                                 }),
                  clients.end());
}

void ControlPort::Receive(Client& c, Clock::time_point now) {
    char buf[4096];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        c.in.Append(buf, static_cast<std::size_t>(n));
        c.lastActivity = now;
    } else if (n == 0) {
        // The client is not dead yet: whole lines it has already sent are still answered, and Work
        // ends it afterwards.
        c.inputEnded = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        c.dead = true;
    }
}

void ControlPort::Accept(std::vector<Client>& clients) {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        Client c;
        c.fd = fd;
        c.accepted = c.lastActivity = Clock::now();
        if (clients.size() >= limits_.clients) {
            c.Close("error: the control port serves " + std::to_string(limits_.clients) +
                    " clients at once: close one and connect again\n");
            Hangup(fd);
            continue;
        }
        clients.push_back(std::move(c));
    }
}

// Answers the client's whole lines, one at a time: the next is taken only
// once the answer before it has gone, so a client that does not read its
// answers holds no more than one.
void ControlPort::Work(Client& c, Clock::time_point now) {
    if (!c.authenticated && c.in.Unfinished() > kMaxAuthLine) c.Close(kAuthenticateFirst);
    // After 64 lines the rest waits; CloseIdle then makes the time-out 0, so the client's next
    // turn comes right after the others have had theirs. An answer that was only partly sent ends
    // the turn too.
    for (int turn = 0; turn < kLinesPerTurn && !c.dead && !c.closeWhenSent && !c.Sending();
         ++turn) {
        std::string line;
        const LineSplitter::Got got = c.in.Next(line);
        if (got == LineSplitter::Got::Nothing) break;
        if (got == LineSplitter::Got::TooLong) {
            if (!c.authenticated) {
                c.Close(kAuthenticateFirst);
                break;
            }
            c.out = "error: line too long\n";
        } else {
            Take(c, line);
        }
        c.Flush(now);
    }
    // A last line without its newline is not run: "help\nhelp" and then the end of input gets one
    // answer.
    if (!c.Sending() && (c.closeWhenSent || (c.inputEnded && !c.in.HasLine()))) c.dead = true;
}

void ControlPort::Take(Client& c, const std::string& line) {
    // Tested before the secret, so an authenticated client is cut off too. Close sets dead, which
    // stops Work from taking the lines that follow, such as a request's body.
    if (LooksLikeHttp(line)) {
        c.Close("");
        return;
    }
    const std::vector<std::string> words = SplitWords(line);
    if (!words.empty() && words[0] == "auth") {
        if (words.size() == 2 && SecretMatches(words[1], secret_)) {
            c.authenticated = true;
            c.out = "ok\n";
        } else {
            c.out = "error: wrong secret\n";
            // One wrong secret ends the connection, even if it was authenticated before. The flag
            // lets the answer go out first, over several rounds if need be.
            c.closeWhenSent = true;
        }
        return;
    }
    // A blank line or a '#' line also ends up here, so the first line has to be the auth.
    if (!c.authenticated) {
        c.out = kAuthenticateFirst;
        c.closeWhenSent = true;
        return;
    }
    c.out = execute_(line) + "\n";
}

}  // namespace q8emu
