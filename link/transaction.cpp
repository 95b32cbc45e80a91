#include "transaction.h"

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
Q8_RESULT ScanFor(SerialPort& port, uint8_t wanted, uint8_t* into, uint32_t limitMs,
                  LinkTrace& trace) {
    const Q8_RESULT waited = WaitResult(port.WaitForInput(limitMs));
    if (waited != Q8_OK) return waited;
    for (uint32_t discarded = 0;; ++discarded) {
        bool timedOut = false;
        uint32_t moved = 0;
        if (!port.ReadExact(into, 1, timedOut, moved)) return TransferFailure(timedOut);
        if (*into == wanted) return Q8_OK;
        trace.Discarded(*into);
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

Q8_RESULT WaitForAck(Channel channel, LinkTrace& trace) {
    uint8_t byte = 0;  // a byte of its own: the frame buffer still holds the command
    const Q8_RESULT r = ScanFor(*channel.port, ACK, &byte, kAckWaitMs, trace);
    trace.Scanned(r == Q8_OK ? &byte : nullptr);
    return r;
}

Q8_RESULT WaitForReplyStart(Channel channel, LinkTrace& trace) {
    const Q8_RESULT r = ScanFor(*channel.port, STX, &channel.frame.bytes[0], kReplyWaitMs, trace);
    if (r == Q8_OK) trace.ReplyStarted();
    trace.Scanned(nullptr);  // the STX shows with the reply
    return r;
}

Q8_RESULT ReadReplyRest(Channel channel, LinkTrace& trace) {
    SerialPort& port = *channel.port;
    uint8_t* f = channel.frame.bytes;
    bool timedOut = false;
    uint32_t moved = 0;
    if (!port.ReadExact(f + kAddrAt, kHeaderSize - 1, timedOut, moved)) {
        trace.Reply(f, kAddrAt + moved, false);
        return TransferFailure(timedOut);
    }
    const uint32_t len = (static_cast<uint32_t>(f[kLenHighAt]) << 8) | f[kLenLowAt];
    if (len > kMaxLen) return trace.Overlong(f, len);  // the rest stays queued for the next purge
    if (!port.ReadExact(f + kHeaderSize, len + kTrailerSize, timedOut, moved)) {
        trace.Reply(f, kHeaderSize + moved, false);
        return TransferFailure(timedOut);
    }
    const uint32_t total = kHeaderSize + len + kTrailerSize;
    channel.frame.length = total;
    trace.Reply(f, total, true);
    if (len < 5) return trace.Rejected("short", Q8_E_BAD_REPLY);  // no type, CM, PM and two more
    if (f[total - 1] != ComputeBcc(f, total)) return trace.Rejected("bcc", Q8_E_BAD_REPLY);
    return Q8_OK;
}

Q8_RESULT Transact(Channel channel, LinkTrace& trace) {
    SerialPort& port = *channel.port;
    const FrameBuffer frame = channel.frame;
    Q8_RESULT r = Q8_OK;

    // The frame goes out at most twice; only a silent (timed-out) reader earns
    // the second sending.
    for (int sending = 1;; ++sending) {
        trace.SentFrame(sending, frame.bytes, frame.length);
        if (!WriteAll(port, frame.bytes, frame.length, r)) return trace.Failed("frame", sending, r);
        r = WaitForAck(channel, trace);
        if (r == Q8_OK) break;
        trace.Failed("ack", sending, r);
        if (r != Q8_E_TIMEOUT || sending == 2) return r;
    }

    // Once acknowledged the command is never sent again; ENQ may go twice.
    static const uint8_t kEnq = ENQ;
    for (int enquiry = 1;; ++enquiry) {
        trace.SentEnq(enquiry, &kEnq);
        if (!WriteAll(port, &kEnq, 1, r)) return trace.Failed("enq", enquiry, r);
        r = WaitForReplyStart(channel, trace);
        if (r == Q8_OK) r = ReadReplyRest(channel, trace);
        if (r != Q8_OK) trace.Failed("reply", enquiry, r);
        if (r != Q8_E_TIMEOUT || enquiry == 2) return r;
    }
}

// The locked transaction shared by every command shape: lay the frame (done
// by `build`), purge, handshake, interpret.  A connection that began closing
// while this call waited for the lock takes no more commands.
template <typename Build>
static Q8_RESULT RunLocked(Channel channel, Build build, ReaderStatus* status, bool cardMode,
                           uint8_t* out, uint32_t* outLen) {
    LockGuard guard(channel.lock);
    if (channel.closing.load(std::memory_order_acquire) || channel.port == nullptr)
        return Q8_E_INVALID_HANDLE;
    Q8_RESULT r = build();
    if (r != Q8_OK) return r;
    LinkTrace trace(channel.id);
    const bool purged = channel.port->Purge();
    trace.Purged(purged);
    if (!purged) return Q8_E_COMM_FAILURE;
    r = Transact(channel, trace);
    if (r != Q8_OK) return r;
    return ParseReply(channel.frame, status, cardMode, out, outLen);
}

Q8_RESULT SendCommand(Channel channel, uint8_t cm, uint8_t pm, const uint8_t* data,
                      uint32_t dataLen, uint8_t* out, uint32_t* outLen, ReaderStatus* status) {
    return RunLocked(
        channel, [&] { return BuildCommandFrame(channel.frame, cm, pm, data, dataLen); }, status,
        false, out, outLen);
}

Q8_RESULT SendCardCommand(Channel channel, uint8_t cm, uint8_t pm, uint8_t ins, uint8_t p1,
                          uint8_t p2, uint8_t n, const uint8_t* data, uint8_t* out,
                          uint32_t* outLen) {
    return RunLocked(
        channel, [&] { return BuildCardCommandFrame(channel.frame, cm, pm, ins, p1, p2, n, data); },
        nullptr, true, out, outLen);
}

}  // namespace q8
