// A bare client end of a line, for tests and benchmarks that speak to the
// emulator byte by byte: opens a device raw and reads with a bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace q8emu {

class RawPort {
public:
    RawPort() = default;
    ~RawPort();
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    // Opens path read-write, raw, no echo.  Throws std::system_error.
    void Open(const std::string& path);
    void Close();
    int fd() const { return fd_; }

    // Writes all bytes; throws std::system_error on failure.
    void Write(const std::vector<uint8_t>& bytes);
    void Write(const uint8_t* p, size_t n);

    // Reads until n bytes have come or timeout passes; returns what came.
    std::vector<uint8_t> Read(size_t n, std::chrono::milliseconds timeout);
    // Reads until no byte has come for `quiet`, or `limit` has passed.
    std::vector<uint8_t> ReadUntilQuiet(std::chrono::milliseconds quiet,
                                        std::chrono::milliseconds limit);
    // Discards both queues.
    void Purge();

private:
    int fd_ = -1;
};

}  // namespace q8emu
