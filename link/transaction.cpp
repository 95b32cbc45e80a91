#include "transaction.h"

#include "frame.h"
#include "reader/card_reader.h"
#include "serial_port.h"

namespace q8 {

namespace {

Q8_RESULT TransferFailure(bool timedOut) { return timedOut ? Q8_E_TIMEOUT : Q8_E_COMM_FAILURE; }

Q8_RESULT WaitResult(InputWait wait) {
    switch (wait) {
        case InputWait::Ready: return Q8_OK;
        case InputWait::TimedOut: return Q8_E_TIMEOUT;
        case InputWait::Failed: break;
    }
    return Q8_E_COMM_FAILURE;
}

// Reads single bytes into *into until one equals `wanted`.  Other bytes are
// discarded, at most kScanDiscardLimit of them.
Q8_RESULT ScanFor(SerialPort& port, uint8_t wanted, uint8_t* into, uint32_t limitMs) {
    const Q8_RESULT waited = WaitResult(port.WaitForInput(limitMs));
    if (waited != Q8_OK) return waited;
    for (uint32_t discarded = 0;; ++discarded) {
        bool timedOut = false;
        if (!port.ReadExact(into, 1, timedOut)) return TransferFailure(timedOut);
        if (*into == wanted) return Q8_OK;
        if (discarded == kScanDiscardLimit) return Q8_E_TIMEOUT;
    }
}

bool WriteAll(SerialPort& port, const uint8_t* bytes, uint32_t count, Q8_RESULT& result) {
    bool timedOut = false;
    if (port.WriteExact(bytes, count, timedOut)) return true;
    result = TransferFailure(timedOut);
    return false;
}

}  // namespace

Q8_RESULT WaitForAck(CCardReader& reader) {
    uint8_t byte = 0;  // a byte of its own: the frame buffer still holds the command
    return ScanFor(*reader.portHandle, ACK, &byte, kAckWaitMs);
}

Q8_RESULT WaitForReplyStart(CCardReader& reader) {
    return ScanFor(*reader.portHandle, STX, &reader.frameBuffer[0], kReplyWaitMs);
}

Q8_RESULT ReadReplyRest(CCardReader& reader) {
    SerialPort& port = *reader.portHandle;
    uint8_t* f = reader.frameBuffer;
    bool timedOut = false;
    if (!port.ReadExact(f + 1, 3, timedOut)) return TransferFailure(timedOut);
    const uint32_t len = (static_cast<uint32_t>(f[2]) << 8) | f[3];
    if (len > kMaxLen) return Q8_E_DATA_TOO_LONG;  // the rest stays queued for the next purge
    if (!port.ReadExact(f + 4, len + 2, timedOut)) return TransferFailure(timedOut);
    reader.frameLength = len + 6;
    if (len < 5) return Q8_E_BAD_REPLY;
    if (f[len + 5] != ComputeBcc(f, reader.frameLength)) return Q8_E_BAD_REPLY;
    return Q8_OK;
}

Q8_RESULT Transact(CCardReader& reader) {
    SerialPort& port = *reader.portHandle;
    Q8_RESULT r = Q8_OK;

    // The frame goes out at most twice; only a silent (timed-out) reader earns
    // the second sending.
    for (int sending = 1;; ++sending) {
        if (!WriteAll(port, reader.frameBuffer, reader.frameLength, r)) return r;
        r = WaitForAck(reader);
        if (r == Q8_OK) break;
        if (r != Q8_E_TIMEOUT || sending == 2) return r;
    }

    // Once acknowledged the command is never sent again; ENQ may go twice.
    static const uint8_t kEnq = ENQ;
    for (int enquiry = 1;; ++enquiry) {
        if (!WriteAll(port, &kEnq, 1, r)) return r;
        r = WaitForReplyStart(reader);
        if (r == Q8_OK) r = ReadReplyRest(reader);
        if (r != Q8_E_TIMEOUT || enquiry == 2) return r;
    }
}

// The locked transaction shared by every command shape: lay the frame (done
// by `build`), purge, handshake, interpret.
template <typename Build>
static Q8_RESULT RunLocked(CCardReader& reader, Build build, ReaderStatus* status, bool cardMode,
                           uint8_t* out, uint32_t* outLen) {
    LockGuard guard(reader.lock);
    Q8_RESULT r = build();
    if (r != Q8_OK) return r;
    if (reader.portHandle == nullptr || !reader.portHandle->Purge()) return Q8_E_COMM_FAILURE;
    r = Transact(reader);
    if (r != Q8_OK) return r;
    return ParseReply(reader, status, cardMode, out, outLen);
}

Q8_RESULT SendCommand(CCardReader& reader, uint8_t cm, uint8_t pm, const uint8_t* data,
                      uint32_t dataLen, uint8_t* out, uint32_t* outLen, ReaderStatus* status) {
    return RunLocked(
        reader, [&] { return BuildCommandFrame(reader, cm, pm, data, dataLen); }, status, false,
        out, outLen);
}

Q8_RESULT SendCardCommand(CCardReader& reader, uint8_t cm, uint8_t pm, uint8_t ins, uint8_t p1,
                          uint8_t p2, uint8_t n, const uint8_t* data, uint8_t* out,
                          uint32_t* outLen) {
    return RunLocked(
        reader, [&] { return BuildCardCommandFrame(reader, cm, pm, ins, p1, p2, n, data); },
        nullptr, true, out, outLen);
}

Q8_RESULT SendCommandByHandle(Q8_HANDLE handle, uint8_t cm, uint8_t pm, const uint8_t* data,
                              uint32_t dataLen, uint8_t* out, uint32_t* outLen,
                              ReaderStatus* status) {
    CCardReader* reader = FindReader(handle);
    if (reader == nullptr) return Q8_E_INVALID_HANDLE;
    return SendCommand(*reader, cm, pm, data, dataLen, out, outLen, status);
}

Q8_RESULT SendCardCommandByHandle(Q8_HANDLE handle, uint8_t cm, uint8_t pm, uint8_t ins, uint8_t p1,
                                  uint8_t p2, uint8_t n, const uint8_t* data, uint8_t* out,
                                  uint32_t* outLen) {
    CCardReader* reader = FindReader(handle);
    if (reader == nullptr) return Q8_E_INVALID_HANDLE;
    return SendCardCommand(*reader, cm, pm, ins, p1, p2, n, data, out, outLen);
}

Q8_RESULT QueryExact(Q8_HANDLE handle, uint8_t cm, uint8_t pm, uint8_t* out, uint32_t expected) {
    uint8_t reply[16];
    uint32_t count = expected;
    if (expected > sizeof reply) return Q8_E_BUFFER_TOO_SMALL;
    const Q8_RESULT r = SendCommandByHandle(handle, cm, pm, nullptr, 0, reply, &count, nullptr);
    if (r != Q8_OK) return r;
    if (count != expected) return Q8_E_BAD_REPLY;
    for (uint32_t i = 0; i < expected; ++i) out[i] = reply[i];
    return Q8_OK;
}

}  // namespace q8
