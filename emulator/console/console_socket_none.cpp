// ConsoleSocket in a build without Boost: there is no endpoint, and saying
// so is all this file does.
#include <stdexcept>

#include "console_socket.h"

namespace q8emu {

struct ConsoleSocket::Impl {};

bool ConsoleSocket::Available() { return false; }

ConsoleSocket::ConsoleSocket(std::uint16_t, std::string, Executor) {
    throw std::runtime_error(
        "this q8emu was built without Boost, so it has no console socket: install "
        "libboost1.81-dev and build again");
}

ConsoleSocket::~ConsoleSocket() = default;

std::uint16_t ConsoleSocket::Port() const { return 0; }

void ConsoleSocket::Serve(int) {}

}  // namespace q8emu
