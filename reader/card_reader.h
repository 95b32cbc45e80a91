// The reader object: one per connection, owning its port, its lock and the
// frame buffer in which every command is built and every reply received.
#pragma once

#include <cstdint>

#include "link/lock.h"
#include "link/serial_port.h"

namespace q8 {

constexpr uint32_t kFrameBufferSize = 1024;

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
};

// The open-reader registry (registry.cpp).  It has a lock of its own, so
// connects, disconnects and look-ups on different threads never race.
CCardReader* FindReader(Q8_HANDLE handle);  // null: not registered
bool RegisterReader(CCardReader* reader);   // false: node allocation failed
// Finds and unregisters in one step, so that of two threads disconnecting the
// same handle only one gets the reader object.
CCardReader* TakeReader(Q8_HANDLE handle);
Q8_RESULT CloseReader(CCardReader& reader);  // closes the port, unregisters
void ClearRegistry();                        // at unload: frees, closes nothing

}  // namespace q8
