// The command transaction: the ACK/ENQ handshake with its retries and
// time-outs, written once against the SerialPort interface, and the locked
// transactions every exported operation runs.
#pragma once

#include <cstdint>

#include "q8api.h"

namespace q8 {

class CCardReader;

constexpr uint32_t kAckWaitMs = 500;
constexpr uint32_t kReplyWaitMs = 10000;
// A scan for ACK or STX discards at most this many other bytes; a peer that
// keeps babbling past it is treated as one that never answered.
constexpr uint32_t kScanDiscardLimit = 2048;

Q8_RESULT WaitForAck(CCardReader& reader);
Q8_RESULT WaitForReplyStart(CCardReader& reader);
Q8_RESULT ReadReplyRest(CCardReader& reader);

// Requires the lock held, a command frame in the buffer and purged queues.
// On Q8_OK the buffer holds an accepted reply and frameLength its total.
Q8_RESULT Transact(CCardReader& reader);

Q8_RESULT SendCommand(CCardReader& reader, uint8_t cm, uint8_t pm, const uint8_t* data,
                      uint32_t dataLen, uint8_t* out, uint32_t* outLen, ReaderStatus* status);
Q8_RESULT SendCardCommand(CCardReader& reader, uint8_t cm, uint8_t pm, uint8_t ins, uint8_t p1,
                          uint8_t p2, uint8_t n, const uint8_t* data, uint8_t* out,
                          uint32_t* outLen);
Q8_RESULT SendCommandByHandle(Q8_HANDLE handle, uint8_t cm, uint8_t pm, const uint8_t* data,
                              uint32_t dataLen, uint8_t* out, uint32_t* outLen,
                              ReaderStatus* status);
Q8_RESULT SendCardCommandByHandle(Q8_HANDLE handle, uint8_t cm, uint8_t pm, uint8_t ins, uint8_t p1,
                                  uint8_t p2, uint8_t n, const uint8_t* data, uint8_t* out,
                                  uint32_t* outLen);

// A query that expects exactly `expected` reply data bytes: SendCommand with
// a private buffer of that capacity, then fewer bytes give Q8_E_BAD_REPLY.
Q8_RESULT QueryExact(Q8_HANDLE handle, uint8_t cm, uint8_t pm, uint8_t* out, uint32_t expected);

}  // namespace q8
