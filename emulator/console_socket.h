// The person at the machine, for a browser page (xfs/console): a WebSocket
// endpoint of q8emu's own on 127.0.0.1.  A page that runs a kiosk
// application against q8xfs also plays the customer through it: it offers a
// card at the gate, takes it back, makes the line silent (person_acts.h).
//
// A client's first message must be "auth SECRET" with the run's control
// secret (control_secret.h), which the user hands the page in its URL
// fragment: a fragment is never sent in a request line, so no server or
// proxy log holds it.  A wrong or missing secret closes the connection.
// Each later message is one act; its answer is the control answer, whose
// last line is "ok" or "error: ...".
//
// The endpoint is built with Boost.Beast when Boost is found; without it,
// Available() is false and the constructor throws, so q8emu keeps no hard
// dependency for a feature most runs do not use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace q8emu {

class ConsoleSocket {
public:
    // Runs one control line; the answer's last line is "ok" or "error: ...".
    using Executor = std::function<std::string(const std::string& line)>;

    // Whether this build has the endpoint.
    static bool Available();

    // Listens on 127.0.0.1:port, 0 for a free one.  Throws std::system_error
    // when it cannot, std::runtime_error in a build without the endpoint.
    ConsoleSocket(std::uint16_t port, std::string secret, Executor execute);
    ~ConsoleSocket();
    ConsoleSocket(const ConsoleSocket&) = delete;
    ConsoleSocket& operator=(const ConsoleSocket&) = delete;

    std::uint16_t Port() const;

    // Serves clients until `stopFd` turns readable, then closes them.
    void Serve(int stopFd);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace q8emu
