// The command transaction: the ACK/ENQ handshake with its retries and
// time-outs, written once against the SerialPort interface, and the locked
// transaction every exported operation runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame.h"
#include "lock.h"
#include "q8api.h"
#include "serial_port.h"
#include "trace.h"

namespace q8 {

constexpr uint32_t kAckWaitMs = 500;
constexpr uint32_t kReplyWaitMs = 10000;
// A scan for ACK or STX discards at most this many other bytes; a peer that
// keeps babbling past it is treated as one that never answered.
constexpr uint32_t kScanDiscardLimit = 2048;

// What a transaction works on, as one connection (the reader object) holds
// it: the lock that makes its transactions one at a time, its port, and its
// frame buffer.  A view: copying it copies none of them.
struct Channel {
    Lock& lock;
    SerialPort*& port;  // null once the port is closed
    // Set, without the lock, when the owner begins to close the connection.
    // A transaction that gets the lock afterwards sends nothing and gives
    // Q8_E_INVALID_HANDLE: to its caller the handle was already gone.
    const std::atomic<bool>& closing;
    FrameBuffer frame;
    const void* id;  // the owner, as the trace names it (the reader's handle)
};

// Each reports what it sent, received and discarded to `trace`.
Q8_RESULT WaitForAck(Channel channel, LinkTrace& trace);
Q8_RESULT WaitForReplyStart(Channel channel, LinkTrace& trace);
Q8_RESULT ReadReplyRest(Channel channel, LinkTrace& trace);

// Requires the lock held, a command frame in the buffer and purged queues.
// On Q8_OK the buffer holds an accepted reply and its length the total.
Q8_RESULT Transact(Channel channel, LinkTrace& trace);

// The locked transactions: take the lock, build, purge, Transact, interpret,
// release the lock on every path.
Q8_RESULT SendCommand(Channel channel, uint8_t cm, uint8_t pm, const uint8_t* data,
                      uint32_t dataLen, uint8_t* out, uint32_t* outLen, ReaderStatus* status);
Q8_RESULT SendCardCommand(Channel channel, uint8_t cm, uint8_t pm, uint8_t ins, uint8_t p1,
                          uint8_t p2, uint8_t n, const uint8_t* data, uint8_t* out,
                          uint32_t* outLen);

}  // namespace q8
