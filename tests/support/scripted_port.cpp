/*
 * Feed stamps bytes with arrival times into input_, and reading, sleeping or timing out moves the
 * clock towards them, so no real time passes. A successful write is recorded and then handed to
 * onWrite, which may call Feed, so a reply is already scheduled when the write returns. The free
 * functions build the frames such a responder sends and tie a port to a registered reader.
 */
#include "scripted_port.h"

#include <algorithm>

#include "reader/registry.h"

namespace q8test {

void ScriptedPort::Feed(const Bytes& bytes, uint64_t delayMs, uint64_t gapMs) {
    uint64_t at = now + delayMs;
    // Arrival times must never decrease along the queue, because ReadExact and Purge look only at
    // its front. With the last byte due at 20, a Feed at now 5 with delay 1 starts at 20, not 6.
    if (!input_.empty()) at = std::max(at, input_.back().at);
    for (uint8_t b : bytes) {
        input_.push_back({at, b});
        at += gapMs;
    }
}

int ScriptedPort::EnqCount() const {
    return static_cast<int>(std::count_if(writes.begin(), writes.end(), [](const Write& w) {
        return w.bytes.size() == 1 && w.bytes[0] == 0x05;
    }));
}

int ScriptedPort::FrameCount() const { return static_cast<int>(writes.size()) - EnqCount(); }

bool ScriptedPort::WriteExact(const uint8_t* bytes, uint32_t count, bool& timedOut) {
    timedOut = false;
    if (writeFails) return false;
    if (writeTimesOut) {
        // The time-out costs 50 ms a byte plus 100: 10 bytes take 600 ms. Nothing is recorded and
        // onWrite is not called, so the reader never answers.
        now += 50ull * count + 100;
        timedOut = true;
        return false;
    }
    writes.push_back({now, Bytes(bytes, bytes + count)});
    if (onWrite) onWrite(*this, writes.back().bytes);
    return true;
}

bool ScriptedPort::ReadExact(uint8_t* buffer, uint32_t count, bool& timedOut, uint32_t& moved) {
    timedOut = false;
    moved = 0;
    if (readFails) return false;
    const uint64_t total = now + 50ull * count + 100;
    // The first byte may use the whole total; later ones must follow within 50 ms of the previous
    // arrival. For 3 bytes at now 0 the total is 250: if one arrives at 10 and the next at 70, the
    // read ends at 60 with moved 1.
    uint64_t deadline = total;
    for (uint32_t got = 0; got < count; moved = ++got) {
        if (input_.empty() || input_.front().at > deadline) {
            now = deadline;
            timedOut = true;
            return false;
        }
        const uint64_t arrived = input_.front().at;
        now = std::max(now, arrived);
        buffer[got] = input_.front().byte;
        input_.pop_front();
        // The interval runs between the arrivals of two bytes.
        deadline = std::min(total, std::max(now, arrived + 50));
    }
    return true;
}

q8::InputWait ScriptedPort::WaitForInput(uint32_t limitMs) {
    return q8::PollForInput(*this, limitMs);
}

bool ScriptedPort::Purge() {
    // Counted before the failure switch, so failed purges show in the count too.
    ++purges;
    if (purgeFails) return false;
    // What has arrived is discarded; bytes still on their way are not.
    while (!input_.empty() && input_.front().at <= now) input_.pop_front();
    return true;
}

bool ScriptedPort::Close() {
    closed = true;
    return !closeFails;
}

void ScriptedPort::Sleep10() {
    ++sleeps;
    now += 10;
}

bool ScriptedPort::QueuedBytes(uint32_t& count) {
    if (queryFails) return false;
    // Only bytes due by now count; Pending() also includes those still on their way.
    count = static_cast<uint32_t>(std::count_if(
        input_.begin(), input_.end(), [this](const Incoming& in) { return in.at <= now; }));
    return true;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
    // Element by element: GCC 12 mistakes vector::insert of a small vector
    // for an out-of-bounds copy at -O2 and above.
    Bytes out;
    out.reserve(a.size() + b.size());
    for (uint8_t x : a) out.push_back(x);
    for (uint8_t x : b) out.push_back(x);
    return out;
}

Bytes Frame(uint8_t addr, const Bytes& body) {
    Bytes f = Concat(
        {0xF2, addr, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())},
        body);
    f.push_back(0x03);
    uint8_t bcc = 0;
    // The check byte is the XOR of everything from STX to ETX: body 4E at address 0 gives F2 00 00
    // 01 4E 03, then BE.
    for (uint8_t b : f) bcc ^= b;
    f.push_back(bcc);
    return f;
}

Bytes PositiveReply(uint8_t cm, uint8_t pm, const Bytes& data, const char* status, uint8_t addr) {
    return Frame(addr, Concat({'P', cm, pm, static_cast<uint8_t>(status[0]),
                               static_cast<uint8_t>(status[1]), static_cast<uint8_t>(status[2])},
                              data));
}

Bytes NegativeReply(uint8_t cm, uint8_t pm, char e1, char e0, uint8_t addr) {
    return Frame(addr, {'N', cm, pm, static_cast<uint8_t>(e1), static_cast<uint8_t>(e0)});
}

Bytes CardReply(uint8_t cm, uint8_t pm, const Bytes& data, uint8_t sw1, uint8_t sw2) {
    return PositiveReply(cm, pm, Concat(data, {sw1, sw2}));
}

void AnswerWith(ScriptedPort& port, const Bytes& reply, uint64_t ackDelayMs,
                uint64_t replyDelayMs) {
    // The reply and delays are captured by value, since the responder outlives this call.
    port.onWrite = [reply, ackDelayMs, replyDelayMs](ScriptedPort& p, const Bytes& written) {
        if (written.size() == 1 && written[0] == 0x05)
            p.Feed(reply, replyDelayMs);
        else
            p.Feed({0x06}, ackDelayMs);
    };
}

Q8_HANDLE AttachReader(ScriptedPort* port, uint8_t address) {
    const q8::ReaderRef reader = q8::CreateReader();
    reader->portHandle = port;
    reader->address = address;
    if (!q8::RegisterReader(reader)) return nullptr;
    return reader.handle();
}

}  // namespace q8test
