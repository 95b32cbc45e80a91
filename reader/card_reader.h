// The reader object: one per connection, owning its port, its lock and the
// frame buffer in which every command is built and every reply received.
// The link layer works on these through the views frame() and channel().
#pragma once

#include <atomic>
#include <cstdint>

#include "link/frame.h"
#include "link/lock.h"
#include "link/serial_port.h"
#include "link/transaction.h"
#include "q8api.h"

namespace q8 {

class CCardReader {
public:
    CCardReader() = default;
    virtual ~CCardReader();  // deletes the lock and frees the port object; closes nothing
    CCardReader(const CCardReader&) = delete;
    CCardReader& operator=(const CCardReader&) = delete;

    Lock lock;
    SerialPort* portHandle = nullptr;  // null while no port is open
    uint8_t frameBuffer[kFrameBufferSize];
    uint32_t frameLength = 0;
    uint8_t address = 0;

    FrameBuffer frame() { return {frameBuffer, frameLength, address}; }
    Channel channel() { return {lock, portHandle, closing, frame(), handle}; }

    // The value the caller holds for this reader (registry.h): never its
    // address, so that a handle kept after its disconnect cannot name the
    // next reader to be allocated where this one was.
    Q8_HANDLE handle = nullptr;

    // Lifetime, kept by the registry (registry.h).  One reference belongs to
    // the registry while the reader is registered, one to every call that
    // found it; the last one to go frees the object.
    std::atomic<uint32_t> references{0};
    // Set when the reader is unregistered: calls that found it before then
    // and get its lock afterwards send nothing.
    std::atomic<bool> closing{false};
};

}  // namespace q8
