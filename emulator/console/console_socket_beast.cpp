// ConsoleSocket over Boost.Beast.  Beast is slow to compile, so it stays in
// this one file: the rest of q8emu sees console_socket.h alone.
//
// One thread runs every connection.  A connection reads one message, answers
// it and only then reads the next, so a page that never reads its answers
// holds up nobody but itself, and nothing is queued on its behalf.

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "console_socket.h"
#include "control_secret.h"
#include "person_acts.h"

namespace q8emu {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// "auth" and 32 hex digits, or an act with a family's name, fit many times
// over; a longer message closes the connection (Beast answers it with the
// close code for a message too big).
constexpr std::size_t kMaxMessage = 512;
// A browser opens one connection per page; a few pages at once are plenty.
constexpr int kMaxClients = 4;
constexpr std::chrono::seconds kAuthTime{30};  // from the connection to the secret
constexpr std::chrono::minutes kIdleTime{10};  // no frame either way

const char kTooMany[] =
    "error: the console socket serves 4 clients at once: close a page and connect again";
const char kAuthFirst[] =
    "error: authenticate first with 'auth SECRET' (the secret is in the control-secret file)";

}  // namespace

struct ConsoleSocket::Impl {
    // Declared before the I/O context: connections still pending when it is
    // destroyed count themselves out of `clients` as they go.
    std::string secret;
    Executor execute;
    int clients = 0;
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;

    void Accept();
};

namespace {

// Whether a Host header names this endpoint: a name that the user's
// browser resolved to 127.0.0.1 for some other site (DNS rebinding) does
// not.
bool LocalHost(beast::string_view host, std::uint16_t port) {
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
}

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, ConsoleSocket::Impl& owner)
        : ws_(std::move(socket)), owner_(owner), authTimer_(owner.io) {
        ++owner_.clients;
    }
    ~Session() { --owner_.clients; }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The upgrade request is read here rather than inside Beast's accept,
    // so that its target and Host can be looked at first.
    void Start() {
        parser_.header_limit(8192);
        parser_.body_limit(0);
        beast::get_lowest_layer(ws_).expires_after(kAuthTime);
        http::async_read(ws_.next_layer(), buffer_, parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (!ec) self->OnRequest();
                         });
    }

private:
    void OnRequest() {
        const http::request<http::empty_body>& req = parser_.get();
        if (!websocket::is_upgrade(req) || req.target() != "/" ||
            !LocalHost(req[http::field::host], owner_.port)) {
            Refuse(req.version());
            return;
        }
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = kAuthTime;
        timeout.idle_timeout = kIdleTime;
        timeout.keep_alive_pings = false;
        ws_.set_option(timeout);
        ws_.read_message_max(kMaxMessage);
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->OnAccepted();
        });
    }

    // Anything but a WebSocket upgrade to "/" with our own Host: 403, closed.
    void Refuse(unsigned version) {
        auto res =
            std::make_shared<http::response<http::string_body>>(http::status::forbidden, version);
        res->set(http::field::content_type, "text/plain");
        res->keep_alive(false);
        res->body() = "q8emu's console socket takes a WebSocket at ws://127.0.0.1:PORT/ only\n";
        res->prepare_payload();
        http::async_write(ws_.next_layer(), *res,
                          [self = shared_from_this(), res](beast::error_code, std::size_t) {
                              beast::error_code ignored;
                              self->ws_.next_layer().socket().shutdown(tcp::socket::shutdown_send,
                                                                       ignored);
                          });
    }

    void OnAccepted() {
        buffer_.consume(buffer_.size());
        if (owner_.clients > kMaxClients) {
            Answer(kTooMany, true);
            return;
        }
        // Without the secret in time the connection goes.
        authTimer_.expires_after(kAuthTime);
        authTimer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            const auto self = weak.lock();
            if (ec || !self || self->authenticated_) return;
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().close(ignored);
        });
        Read();
    }

    void Read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->OnMessage();
        });
    }

    void OnMessage() {
        const std::string message = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        if (!authenticated_) {
            const std::string prefix = "auth ";
            if (message.compare(0, prefix.size(), prefix) != 0) {
                Answer(kAuthFirst, true);
            } else if (!SecretMatches(message.substr(prefix.size()), owner_.secret)) {
                Answer("error: wrong secret", true);
            } else {
                authenticated_ = true;
                authTimer_.cancel();
                Answer("ok", false);
            }
            return;
        }
        std::string error;
        const std::string line = PersonActLine(message, error);
        Answer(line.empty() ? "error: " + error : owner_.execute(line), false);
    }

    // Sends `text`; then reads the next message, or closes when `last`.
    void Answer(std::string text, bool last) {
        answer_ = std::move(text);
        ws_.text(true);
        ws_.async_write(net::buffer(answer_),
                        [self = shared_from_this(), last](beast::error_code ec, std::size_t) {
                            if (ec) return;
                            if (!last) {
                                self->Read();
                                return;
                            }
                            self->ws_.async_close(websocket::close_code::policy_error,
                                                  [self](beast::error_code) {});
                        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    ConsoleSocket::Impl& owner_;
    net::steady_timer authTimer_;
    beast::flat_buffer buffer_;
    http::request_parser<http::empty_body> parser_;
    std::string answer_;
    bool authenticated_ = false;
};

}  // namespace

void ConsoleSocket::Impl::Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!ec) std::make_shared<Session>(std::move(socket), *this)->Start();
        if (ec != net::error::operation_aborted) Accept();
    });
}

bool ConsoleSocket::Available() { return true; }

ConsoleSocket::ConsoleSocket(std::uint16_t port, std::string secret, Executor execute)
    : impl_(std::make_unique<Impl>()) {
    impl_->secret = std::move(secret);
    impl_->execute = std::move(execute);
    const tcp::endpoint at(net::ip::address_v4::loopback(), port);
    try {
        impl_->acceptor.open(at.protocol());
        impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
        impl_->acceptor.bind(at);
        impl_->acceptor.listen();
    } catch (const boost::system::system_error& e) {
        throw std::system_error(e.code().value(), std::generic_category(),
                                "127.0.0.1:" + std::to_string(port));
    }
    impl_->port = impl_->acceptor.local_endpoint().port();
}

ConsoleSocket::~ConsoleSocket() = default;

std::uint16_t ConsoleSocket::Port() const { return impl_->port; }

void ConsoleSocket::Serve(int stopFd) {
    net::posix::stream_descriptor stop(impl_->io, ::dup(stopFd));
    stop.async_wait(net::posix::stream_descriptor::wait_read,
                    [this](beast::error_code) { impl_->io.stop(); });
    impl_->Accept();
    impl_->io.run();
}

}  // namespace q8emu
