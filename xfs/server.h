// The listener: the service publisher and one CardReader service per reader
// on one port, over WebSocket (TLS when a certificate is given), and the
// console's static files over plain HTTP GET.  Boost.Beast stays inside
// server.cpp; this header is all the rest of the program sees.
#pragma once

#include "xfs/reader.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace q8xfs {

struct ServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 0;      // 0: the first free port of 5846-5856
    std::string cert, key;  // PEM files; both given: wss
    std::string console_dir;
    std::chrono::milliseconds poll{200};
    std::size_t max_queue = 16;
};

// The first and last port of the range XFS4IoT gives its publishers.
inline constexpr uint16_t kFirstPort = 5846;
inline constexpr uint16_t kLastPort = 5856;

class Server {
public:
    Server(ServerOptions options, std::vector<ReaderConfig> readers);
    ~Server();
    // Listens, prints the publisher's URI, and serves until SIGINT or
    // SIGTERM.  The process's exit status: 0, or 1 when it cannot listen
    // (message on stderr).
    int Run();

    struct Impl;  // in server.cpp, with everything that includes Beast

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace q8xfs
