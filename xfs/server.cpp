// Every socket of q8xfs: Boost.Beast for HTTP and WebSocket, Boost.Asio for
// the sockets and timers, OpenSSL through Asio for TLS.  One thread runs
// all of it; each reader's commands run on the reader's own thread, which
// hands its messages back here with asio::post.
#include "xfs/server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace q8xfs {
namespace {

// No trailing slash: the bare path is the publisher's address, and ReaderAt checks the slash
// before a service name itself.
constexpr std::string_view kBasePath = "/xfs4iot/v1.0";
constexpr std::string_view kConsolePath = "/console/";
// Connections beyond this many are refused (503) rather than each holding
// memory and a descriptor.
constexpr std::size_t kMaxClients = 256;
// A client that reads nothing while the service writes is closed once this
// many messages wait for it, rather than holding them without bound.
constexpr std::size_t kMaxPendingWrites = 4096;

// What a client connection is, whichever stream carries it.
struct Client {
    virtual ~Client() = default;
    virtual void Send(std::string text) = 0;
    // 0 until Register gives a number; Deliver reads 0 as "every client of the reader".
    uint64_t id = 0;
    Reader* reader = nullptr;  // null: the publisher
    std::set<int64_t> active;  // request IDs queued or running
    std::string host;          // as the client named us, for the service URIs
};

// Picks the type by the first suffix that matches, case included. The dot is part of the suffix,
// so "app.mjs" does not match ".js", and "app.js.map" is typed by ".map". A file with no listed
// suffix goes out as plain bytes.
const char* ContentType(std::string_view path) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".map", "application/json"},
    };
    for (const auto& [ext, type] : kTypes) {
        std::size_t n = std::strlen(ext);
        if (path.size() >= n && path.substr(path.size() - n) == ext) return type;
    }
    return "application/octet-stream";
}

// The value 0 to 15 of one hex digit in either case, or -1 for another character, which makes
// ConsoleFile refuse the path.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The file under `dir` that a request path below /console/ names, or empty
// when it names none: percent escapes decoded, and any dot segment, hidden
// name, backslash or NUL refused before the file system is asked, then the
// resolved path checked to lie inside the resolved directory (links
// included).
std::string ConsoleFile(const std::string& dir, std::string_view target) {
    if (dir.empty()) return {};
    // The query or fragment is cut first: "/console/app.js?v=2" is looked up as "/console/app.js".
    // With neither present, q is npos and substr keeps the whole target.
    std::size_t q = target.find_first_of("?#");
    std::string_view path = target.substr(0, q);
    if (path.substr(0, kConsolePath.size()) != kConsolePath) return {};
    path.remove_prefix(kConsolePath.size());
    std::string rel;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '%') {
            // Both digits must exist: a path ending in "%4" is refused, while "%41" gives 4 * 16 +
            // 1 = 65, 'A'. Each escape is decoded once, so "%2541" becomes the literal text "%41".
            if (i + 2 >= path.size()) return {};
            int hi = HexValue(path[i + 1]), lo = HexValue(path[i + 2]);
            if (hi < 0 || lo < 0) return {};
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Tested after decoding, so "%00" and "%5C" are caught as well. A NUL would otherwise end
        // the C string given to realpath early. A decoded "%2F" does join rel, where the segment
        // loop below treats it as a separator.
        if (c == '\0' || c == '\\') return {};
        rel += c;
    }
    // A directory stands for its index page: "/console/" gives "index.html" and "/console/docs/"
    // gives "docs/index.html".
    if (rel.empty() || rel.back() == '/') rel += "index.html";
    std::size_t start = 0;
    // Walks the segments between slashes. "js/app.js" has size 9: "js" ends at 2, "app.js" starts
    // at 3 and ends at 9, then start is 10 and the loop stops. An empty segment, as in "a//b" or a
    // leading slash, is refused too.
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        std::string_view seg(rel.data() + start, end - start);
        if (seg.empty() || seg[0] == '.') return {};
        start = end + 1;
    }
    char root[PATH_MAX], file[PATH_MAX];
    // Both sides go through realpath so that the prefix test compares two paths with their links
    // already followed. It also fails for a name that does not exist, which ends as "none".
    if (!realpath(dir.c_str(), root)) return {};
    std::string joined = std::string(root) + "/" + rel;
    if (!realpath(joined.c_str(), file)) return {};
    // The slash at the end of the prefix matters: without it a root of "/srv/web" would also match
    // "/srv/website/x".
    std::string resolved(file), prefix = std::string(root) + "/";
    if (resolved.compare(0, prefix.size(), prefix) != 0) return {};
    return resolved;
}

// A browser page of another site must not drive the reader: a WebSocket
// upgrade that carries an Origin is taken only from a page this service
// served (same host and port).  Programs send no Origin.
bool OriginAllowed(const http::request<http::string_body>& req) {
    auto origin = req.find(http::field::origin);
    if (origin == req.end()) return true;
    std::string_view o = origin->value();
    std::size_t scheme = o.find("://");
    // An Origin without "://", such as the "null" a browser sends for an opaque origin, can match
    // no host and is refused.
    if (scheme == std::string_view::npos) return false;
    return o.substr(scheme + 3) == req[http::field::host];
}

}  // namespace

// The state shared by the sessions and the readers. Apart from the post in the reader callback,
// its members are used from the thread that runs Serve, so they carry no lock; running ioc on a
// second thread would make clients and the sessions' queues race. The readers are declared after
// ioc and so destroyed before it, which keeps ioc alive for as long as a reader can still post to
// it.
struct Server::Impl {
    ServerOptions options;
    asio::io_context ioc{1};
    std::optional<asio::ssl::context> tls;
    std::vector<std::unique_ptr<Reader>> readers;
    // Weak, so the map does not keep a session alive: a session lives through the shared pointer
    // held in its pending handlers.
    std::map<uint64_t, std::weak_ptr<Client>> clients;
    // Starts at 1 because 0 means a broadcast in Deliver.
    uint64_t next_id = 1;
    // Stays 0 until Run has a listening socket; Run tests it to learn whether any port was had.
    uint16_t port = 0;
    std::chrono::steady_clock::time_point spin_until{};  // Serve polls until then

    Impl(ServerOptions o, std::vector<ReaderConfig> configs) : options(std::move(o)) {
        for (ReaderConfig& c : configs) {
            // The reader's thread posts here; this thread finds the clients.
            std::size_t index = readers.size();
            // The callback holds an index, since the Reader it belongs to does not exist yet while
            // its own constructor arguments are built. The index is looked up later, in the posted
            // handler; readers does not change after this constructor.
            readers.push_back(std::make_unique<Reader>(
                std::move(c), options.poll, options.max_queue,
                [this, index](uint64_t client, int64_t done, std::string text) {
                    asio::post(ioc, [this, index, client, done, t = std::move(text)]() mutable {
                        Deliver(readers[index].get(), client, done, std::move(t));
                    });
                }));
        }
    }

    // Hands a reader's message to one client, or to all clients of that reader when `client` is 0.
    // A nonzero `done` is the request ID this message finishes; it leaves the active set here,
    // after which the client may use that ID again.
    void Deliver(Reader* r, uint64_t client, int64_t done, std::string text) {
        if (client) {
            auto it = clients.find(client);
            // The client may have gone between the post and this handler; its message is then
            // dropped.
            if (it == clients.end()) return;
            if (auto c = it->second.lock()) {
                if (done) {
                    c->active.erase(done);
                    SpinAwhile();  // for the client's next command
                }
                c->Send(std::move(text));
            }
            return;
        }
        // Each client gets its own copy of the text. Send may close a client that is too far
        // behind, but the entry is erased later, from that session's own handler, so this loop's
        // iterator stays valid.
        for (auto& [id, weak] : clients)
            if (auto c = weak.lock())
                if (c->reader == r) c->Send(text);
    }

    // Maps a request target to its reader: "/xfs4iot/v1.0/Desk" loses the base path, then the
    // slash, and "Desk" must equal a configured name exactly. The base path alone, or with just a
    // slash after it, gives null, as does an unknown name. The pointer is owned by `readers`.
    Reader* ReaderAt(std::string_view path) {
        if (path.substr(0, kBasePath.size()) != kBasePath) return nullptr;
        path.remove_prefix(kBasePath.size());
        if (path.size() < 2 || path[0] != '/') return nullptr;
        path.remove_prefix(1);
        for (auto& r : readers)
            if (r->config().name == path) return r.get();
        return nullptr;
    }

    // Built on the host the client itself used, port included, so the address works from where the
    // client stands even if that differs from the one bound here.
    std::string ServiceUri(const Client& c, const Reader& r) const {
        return std::string(tls ? "wss://" : "ws://") + c.host + std::string(kBasePath) + "/" +
               r.config().name;
    }

    // Runs once the WebSocket handshake has succeeded; from here on Deliver can find the client.
    void Register(const std::shared_ptr<Client>& c) {
        c->id = next_id++;
        clients[c->id] = c;
    }
    // The reader is told first, while the id is still set in the map. Messages it has already
    // posted for this id find no entry afterwards and are dropped by Deliver.
    void Unregister(Client& c) {
        if (c.reader) c.reader->DropClient(c.id);
        clients.erase(c.id);
    }

    // Handles one message from a client. Queries are answered at once from the reader's payloads,
    // and just the commands accepted by Submit enter the active set and finish later through
    // Deliver. The order of the tests matters: parse refusal, duplicate ID, then publisher or
    // reader.
    void OnMessage(Client& c, std::string_view text) {
        Parsed p = ParseCommand(text);
        Command& cmd = p.command;
        if (p.refusal != Refusal::None) return c.Send(Acknowledge(cmd, p.refusal));
        // An ID is refused as long as its first command has not completed; otherwise the client
        // could not tell the two completions apart, and one completion would clear both from the
        // set.
        if (c.active.count(cmd.request_id))
            return c.Send(Acknowledge(cmd, Refusal::InvalidRequestId));
        const std::string& name = cmd.name;
        // Acknowledge and completion are queued in the same handler, so no other message to this
        // client can come between them.
        auto answer = [&](json::object payload) {
            c.Send(Acknowledge(cmd, Refusal::None));
            c.Send(Completion(cmd, "success", "", std::move(payload)));
        };
        if (!c.reader) {
            // A connection without a reader is the publisher's, which offers this one command.
            if (name != "ServicePublisher.GetServices") return Unsupported(c, cmd);
            json::array services;
            for (auto& r : readers)
                services.push_back(json::object{{"serviceURI", ServiceUri(c, *r)}});
            return answer(json::object{{"vendorName", "q8api"}, {"services", std::move(services)}});
        }
        Reader& r = *c.reader;
        if (name == "Common.Status") return answer(r.StatusPayload());
        if (name == "Common.Capabilities") return answer(r.CapabilitiesPayload());
        if (name == "Storage.GetStorage") return answer(r.StoragePayload());
        if (name == "Common.Cancel") {
            // Stays empty when the payload has no requestIds array; the reader is then given the
            // empty list.
            std::vector<int64_t> ids;
            auto it = cmd.payload.find("requestIds");
            if (it != cmd.payload.end() && it->value().is_array())
                for (const json::value& v : it->value().get_array())
                    ids.push_back(v.to_number<int64_t>());
            c.Send(Acknowledge(cmd, Refusal::None));
            r.Cancel(c.id, ids);  // posts the canceled completions, which follow this one's
            c.Send(Completion(cmd, "success", "", {}));
            return;
        }
        if (!KnownCommand(name) || name == "ServicePublisher.GetServices")
            return Unsupported(c, cmd);
        // Taken now, because cmd may have been moved away by the time the ID is recorded.
        int64_t id = cmd.request_id;
        // Written first: the command itself moves to the reader's queue.
        std::string ack = Acknowledge(cmd, Refusal::None);
        if (!r.Submit(c.id, std::move(cmd)))  // left as it was when refused
            return c.Send(Acknowledge(cmd, Refusal::TooManyRequests));
        // Recording after Submit loses nothing, even if the reader finishes at once: its
        // completion is posted to this thread and cannot run before this handler returns. For the
        // same reason the acknowledge below goes out ahead of it.
        c.active.insert(id);
        c.Send(std::move(ack));
    }

    // The message itself was well formed, so it is acknowledged without a refusal and the error is
    // carried by the completion.
    void Unsupported(Client& c, const Command& cmd) {
        c.Send(Acknowledge(cmd, Refusal::None));
        c.Send(Completion(cmd, "unsupportedCommand", cmd.name + " is not offered by this service",
                          {}));
    }

    // Runs the handlers until stopped.  For Reader::kSpin after a command
    // is queued, and again after a completion is sent, this thread polls
    // rather than sleeping: the completion the reader posts, and the
    // client's next command, are then handled without first waking the
    // thread (tens of microseconds each).  Otherwise it sleeps in epoll.
    void Serve() {
        // The last count seen for each reader. Submit runs inside a handler called by this loop,
        // so a new command shows up as a changed count on the next turn and opens the polling
        // window.
        std::vector<uint64_t> seen(readers.size(), 0);
        while (!ioc.stopped()) {
            for (std::size_t i = 0; i < readers.size(); ++i)
                if (readers[i]->submitted() != seen[i]) {
                    seen[i] = readers[i]->submitted();
                    SpinAwhile();
                }
            // run_one blocks until one handler has run; poll runs what is ready and returns how
            // many, and at 0 the thread yields its turn. The accept that Listen keeps pending
            // gives ioc outstanding work, so it does not stop for lack of it.
            if (std::chrono::steady_clock::now() >= spin_until)
                ioc.run_one();
            else if (!ioc.poll())
                std::this_thread::yield();
        }
    }
    // Restarts the window from now; calls do not add up.
    void SpinAwhile() { spin_until = std::chrono::steady_clock::now() + Reader::kSpin; }

    template <class Stream>
    void Accept(Stream stream);
    // The acceptor is held by reference in the pending handler and must outlive the loop; it is a
    // local of Run, which also calls Serve.
    void Listen(tcp::acceptor& acceptor);
};

namespace {

// A WebSocket client over `Stream` (beast::tcp_stream or its TLS form).
template <class Stream>
class WsSession : public Client, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(Server::Impl& server, Stream stream) : server_(server), ws_(std::move(stream)) {}

    // `reader` and `host` must be set before this call, since messages can arrive as soon as the
    // handshake is done. The size limit and options are likewise set before the first read.
    void Start(http::request<http::string_body> req) {
        ws_.read_message_max(kMaxMessageBytes);
        // Beast's own handshake and idle timeouts take over here; HttpSession has just switched
        // off the deadline of the socket below.
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "q8xfs"); }));
        ws_.text(true);
        auto self = this->shared_from_this();
        ws_.async_accept(req, [self](beast::error_code ec) {
            // Nothing was registered yet, so there is nothing to undo: the last reference goes
            // with this handler and the socket closes.
            if (ec) return;
            self->server_.Register(self);
            self->Read();
        });
    }

    // Queues a message and starts writing if nothing is in flight. For an acknowledge and its
    // completion, the first makes the size 1 and starts a write; the second makes it 2 and waits
    // until the write handler takes it up.
    void Send(std::string text) override {
        if (closed_) return;
        // The count includes the message being written: with 4096 held, the next one closes the
        // session and is itself dropped.
        if (writes_.size() >= kMaxPendingWrites) return Close();
        writes_.push_back(std::move(text));
        if (writes_.size() == 1) Write();
    }

private:
    // Keeps one read pending at a time. The next read starts after OnMessage has returned, so a
    // client's messages are handled in the order sent. If OnMessage led to Close, the new read
    // fails and ends in Closed.
    void Read() {
        auto self = this->shared_from_this();
        ws_.async_read(buffer_, [self](beast::error_code ec, std::size_t) {
            if (ec) return self->Closed();  // message_too_big included: Beast closes with 1009
            std::string text = beast::buffers_to_string(self->buffer_.data());
            // Beast appends to the buffer, so the finished message has to be removed or the next
            // one would be read as its continuation. `text` is a copy and stays valid.
            self->buffer_.consume(self->buffer_.size());
            self->server_.OnMessage(*self, text);
            self->Read();
        });
    }

    void Write() {
        auto self = this->shared_from_this();
        // The buffer points into the front string, which therefore stays in the queue until the
        // handler pops it. A push at the back of a deque does not move its elements, so Send may
        // add messages meanwhile.
        ws_.async_write(asio::buffer(writes_.front()), [self](beast::error_code ec, std::size_t) {
            if (ec) return self->Closed();
            self->writes_.pop_front();
            if (!self->writes_.empty()) self->Write();
        });
    }

    // A write is in flight whenever this is called, and Beast allows no
    // close handshake beside it: the socket is shut instead, which ends the
    // pending operations and so the session.
    void Close() {
        // Set before the socket goes down, so that Send drops further messages instead of queueing
        // them.
        closed_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

    // The pending read and the pending write can both fail, as they do after Close, and each
    // handler comes here; the flag lets just the first one unregister.
    void Closed() {
        if (unregistered_) return;
        unregistered_ = true;
        closed_ = true;
        server_.Unregister(*this);
    }

    Server::Impl& server_;
    websocket::stream<Stream> ws_;
    beast::flat_buffer buffer_;
    // The front is the message in flight; a non-empty queue means that a write is running.
    std::deque<std::string> writes_;
    bool closed_ = false;
    bool unregistered_ = false;
};

// The first request on a connection: a WebSocket upgrade for the publisher
// or a service, or a GET of the console's files.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    HttpSession(Server::Impl& server, Stream stream)
        : server_(server), stream_(std::move(stream)) {}

    void Read() {
        // A Beast parser serves one message, so each request on a kept-alive connection gets a new
        // one with its limits set again. buffer_ is left alone: it may already hold the start of
        // the next request.
        req_ = {};
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(kMaxMessageBytes);
        // The deadline covers this read and the reply that follows, until the next Read sets a new
        // one. An idle connection thus ends after 30 seconds.
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
        auto self = this->shared_from_this();
        http::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, std::size_t) {
            // A timeout, a closed connection or an oversized request gets no reply; the session is
            // released and its socket closes.
            if (ec) return;
            self->req_ = self->parser_->release();
            self->Handle();
        });
    }

private:
    void Handle() {
        std::string_view target = req_.target();
        if (websocket::is_upgrade(req_)) {
            // The checks run before the handshake, so that a refusal can still go out as an
            // ordinary HTTP reply on this stream.
            if (!OriginAllowed(req_)) return Reply(http::status::forbidden, "foreign origin\n");
            if (server_.clients.size() >= kMaxClients)
                return Reply(http::status::service_unavailable, "too many clients\n");
            Reader* reader = server_.ReaderAt(target);
            // A null reader is right for exactly the base path, where it marks the publisher; for
            // any other target it means that no service has that name.
            if (target != kBasePath && !reader)
                return Reply(http::status::not_found, "no such service\n");
            // A WebSocket stays open far longer than one request, so the 30 seconds set in Read
            // must not carry over to it.
            beast::get_lowest_layer(stream_).expires_never();
            // The stream moves to the new session, so nothing here may use stream_ afterwards;
            // this session ends when its handler returns.
            auto ws = std::make_shared<WsSession<Stream>>(server_, std::move(stream_));
            ws->reader = reader;
            ws->host = std::string(req_[http::field::host]);
            if (ws->host.empty()) ws->host = "127.0.0.1";
            ws->Start(std::move(req_));
            return;
        }
        if (req_.method() != http::verb::get && req_.method() != http::verb::head)
            return Reply(http::status::method_not_allowed, "GET only\n");
        // Sent on to the form with a trailing slash, against which a browser resolves the page's
        // relative links, and the one prefix ConsoleFile accepts.
        if (target == "/" || target == "/console") {
            http::response<http::string_body> res{http::status::found, req_.version()};
            res.set(http::field::location, std::string(kConsolePath));
            res.set(http::field::server, "q8xfs");
            return Send(std::move(res));
        }
        std::string file = ConsoleFile(server_.options.console_dir, target);
        if (file.empty()) return Reply(http::status::not_found, "not found\n");
        http::file_body::value_type body;
        beast::error_code ec;
        body.open(file.c_str(), beast::file_mode::scan, ec);
        if (ec) return Reply(http::status::not_found, "not found\n");
        // Built piecewise because the open file can be moved but not copied: the first tuple makes
        // the body, the second the header.
        http::response<http::file_body> res{std::piecewise_construct,
                                            std::make_tuple(std::move(body)),
                                            std::make_tuple(http::status::ok, req_.version())};
        res.set(http::field::server, "q8xfs");
        // Typed by the resolved path, so for a link the name of its target decides.
        res.set(http::field::content_type, ContentType(file));
        res.set("X-Content-Type-Options", "nosniff");
        res.set(http::field::cache_control, "no-cache");
        // Sets Content-Length from the file's size. It must come before the header is copied for
        // HEAD, whose answer then states the length a GET would have without sending the file.
        res.prepare_payload();
        if (req_.method() == http::verb::head) {
            http::response<http::empty_body> head{http::status::ok, req_.version()};
            head.base() = res.base();
            return Send(std::move(head));
        }
        Send(std::move(res));
    }

    void Reply(http::status status, const char* text) {
        http::response<http::string_body> res{status, req_.version()};
        res.set(http::field::server, "q8xfs");
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = text;
        res.prepare_payload();
        Send(std::move(res));
    }

    template <class Body>
    void Send(http::response<Body> res) {
        res.keep_alive(req_.keep_alive());
        // async_write keeps a reference to the message, so it lives in a shared pointer held by
        // the handler until the last byte is out.
        auto sp = std::make_shared<http::response<Body>>(std::move(res));
        auto self = this->shared_from_this();
        http::async_write(stream_, *sp, [self, sp](beast::error_code ec, std::size_t) {
            // The next request is read after the reply is fully written, which keeps replies in
            // order. Without keep-alive no new operation starts, and the connection closes with
            // the session.
            if (!ec && sp->keep_alive()) self->Read();
        });
    }

    Server::Impl& server_;
    Stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::request<http::string_body> req_;
};

}  // namespace

// The temporary shared pointer is enough: Read puts a second reference in its handler before this
// one goes.
template <class Stream>
void Server::Impl::Accept(Stream stream) {
    std::make_shared<HttpSession<Stream>>(*this, std::move(stream))->Read();
}

void Server::Impl::Listen(tcp::acceptor& acceptor) {
    acceptor.async_accept(asio::make_strand(ioc), [this, &acceptor](beast::error_code ec,
                                                                    tcp::socket socket) {
        if (!ec) {
            // An acknowledge and its completion are small writes in a row:
            // without this Nagle holds the second until the client's
            // delayed ACK, some 40 ms a command.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            if (tls) {
                // The handshake needs the stream to stay in place until it is done, so the handler
                // shares it; after success its contents move into the HTTP session. On failure or
                // after 30 seconds it is simply released.
                auto s =
                    std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), *tls);
                beast::get_lowest_layer(*s).expires_after(std::chrono::seconds(30));
                s->async_handshake(asio::ssl::stream_base::server, [this, s](beast::error_code e) {
                    if (!e) Accept(std::move(*s));
                });
            } else {
                Accept(beast::tcp_stream(std::move(socket)));
            }
        }
        // Accepts again whatever came of this connection. The handshake runs on its own, so a slow
        // client does not hold up the next one.
        Listen(acceptor);
    });
}

Server::Server(ServerOptions options, std::vector<ReaderConfig> readers)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(readers))) {}

// Defined here because unique_ptr needs the complete Impl to destroy it; the header just declares
// that type.
Server::~Server() = default;

int Server::Run() {
    Impl& s = *impl_;
    // An engaged `tls` is what selects the TLS stream in Listen and "wss" in the URIs; without a
    // certificate it stays empty and the service speaks plain ws.
    if (!s.options.cert.empty()) {
        s.tls.emplace(asio::ssl::context::tls_server);
        s.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1);
        beast::error_code ec;
        s.tls->use_certificate_chain_file(s.options.cert, ec);
        if (!ec) s.tls->use_private_key_file(s.options.key, asio::ssl::context::pem, ec);
        if (ec) {
            std::fprintf(stderr, "q8xfs: cannot load %s / %s: %s\n", s.options.cert.c_str(),
                         s.options.key.c_str(), ec.message().c_str());
            std::fprintf(stderr, "q8xfs: give a PEM certificate and its key (see README)\n");
            return 1;
        }
    }
    beast::error_code ec;
    // Parses a numeric address and looks up no names, so "localhost" ends here with the message
    // below.
    asio::ip::address address = asio::ip::make_address(s.options.address, ec);
    if (ec) {
        std::fprintf(stderr, "q8xfs: %s is no IP address\n", s.options.address.c_str());
        return 1;
    }
    tcp::acceptor acceptor(s.ioc);
    // A given port makes a range of one; 0 tries 5846 to 5856 in order, eleven ports.
    uint16_t first = s.options.port ? s.options.port : kFirstPort;
    uint16_t last = s.options.port ? s.options.port : kLastPort;
    // The counter is wider than a port on purpose: with a last port of 65535 a 16-bit one would
    // wrap to 0 and the loop would not end.
    for (uint32_t p = first; p <= last; ++p) {
        beast::error_code e;
        // A failed bind or listen leaves the socket open, and it must be closed before the next
        // open. Each later step runs only if the ones before it succeeded.
        if (acceptor.is_open()) acceptor.close(e);
        acceptor.open(address.is_v6() ? tcp::v6() : tcp::v4(), e);
        if (!e) acceptor.set_option(asio::socket_base::reuse_address(true), e);
        if (!e) acceptor.bind(tcp::endpoint(address, static_cast<uint16_t>(p)), e);
        if (!e) acceptor.listen(asio::socket_base::max_listen_connections, e);
        if (!e) {
            s.port = static_cast<uint16_t>(p);
            break;
        }
        // Overwritten at each failure, so the message below gives the reason for the last port
        // tried.
        ec = e;
    }
    if (!s.port) {
        std::fprintf(stderr, "q8xfs: cannot listen on %s port %u-%u: %s\n",
                     s.options.address.c_str(), first, last, ec.message().c_str());
        std::fprintf(stderr, "q8xfs: stop the program holding the port, or give --port\n");
        return 1;
    }
    // Started after the port is secured, so a failed listen leaves no reader to stop. The separate
    // loops start every reader before the first wait, and clients are accepted only after both.
    for (auto& r : s.readers) r->Start();
    for (auto& r : s.readers) r->WaitFirstPoll(std::chrono::seconds(3));
    std::string host = address.is_v6() ? "[" + s.options.address + "]" : s.options.address;
    std::printf("q8xfs: publisher %s://%s:%u%s\n", s.tls ? "wss" : "ws", host.c_str(), s.port,
                std::string(kBasePath).c_str());
    for (auto& r : s.readers)
        std::printf("q8xfs: service %s://%s:%u%s/%s (port %d)\n", s.tls ? "wss" : "ws",
                    host.c_str(), s.port, std::string(kBasePath).c_str(), r->config().name.c_str(),
                    r->config().port);
    // Output to a pipe or file is held in a buffer, and a program waiting for these lines would
    // not see them while the service runs.
    std::fflush(stdout);

    s.Listen(acceptor);
    asio::signal_set signals(s.ioc, SIGINT, SIGTERM);
    // stop makes a waiting run_one return and ends the loop in Serve; handlers still queued are
    // not run.
    signals.async_wait([&s](beast::error_code, int) { s.ioc.stop(); });
    s.Serve();
    // The readers stop while ioc still exists, so a message posted during Stop has somewhere to
    // go, though nothing runs it any more.
    for (auto& r : s.readers) r->Stop();
    return 0;
}

}  // namespace q8xfs
