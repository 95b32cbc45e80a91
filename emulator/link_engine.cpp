/*
 * Serves one line from a single loop: each pass takes the bytes received, keeps a babble going,
 * writes what is due, then waits in ppoll until the earliest time one of these named. Received
 * bytes go through parser_ to Handle, which starts, repeats or drops a command, or sends its
 * reply. Answers are not written where they are made: Send queues them with a ready time and Flush
 * drains the queue, so a delay is a wake-up time and not a sleep. A command's reply is built once,
 * when the command is taken, and each ENQ sends from those same bytes. The command state belongs
 * to the thread in Run; StateText reads a copy of it under stateMutex_.
 */
#include "link_engine.h"

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "clock.h"
#include "hex.h"

namespace q8emu {

LinkEngine::LinkEngine(Device& device, FaultTable& faults, Observer& observer)
    : device_(device), faults_(faults), observer_(observer) {}

// plan_ and frame_ keep their old contents here: with haveCommand_ false nothing reads them until
// StartCommand has filled them again.
void LinkEngine::ResetSession() {
    parser_.Reset();
    inPos_ = inLen_ = 0;
    rxLineFreeNs_ = 0;
    deferred_ = false;
    haveCommand_ = false;
    frameLen_ = 0;
    sendings_ = 0;
    taken_ = false;
    enqSinceFrame_ = false;
    enqs_ = 0;
    replyLen_ = 0;
    babbling_ = false;
    ClearOutput();
    txLineFreeNs_ = 0;
    wantWrite_ = false;
    failure_.clear();
    PublishState();
}

std::string LinkEngine::Run(int fd, int stopFd) { return Run(fd, stopFd, {}); }

std::string LinkEngine::Run(int fd, int stopFd, const std::vector<uint8_t>& pending) {
    // A paced line is timed by this thread's sleeps; the default timer slack
    // would let each wake-up come some 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL);
    ResetSession();
    if (!pending.empty()) {
        // At most in_.size() (4096) bytes of pending are taken. Like the bytes of one read, they
        // share a single arrival time.
        inLen_ = std::min(pending.size(), in_.size());
        std::copy(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(inLen_), in_.begin());
        inArrivalNs_ = NowNs();
    }
    for (;;) {
        // Read afresh on each pass, so SetPace from another thread takes effect while the line is
        // served. At 10 bits a byte, 9600 baud gives 10,000,000,000 / 9600 = 1,041,666 ns a byte.
        const uint32_t baud = paceBaud_.load(std::memory_order_relaxed);
        byteNs_ = baud == 0 ? 0 : static_cast<int64_t>(10'000'000'000LL / baud);
        const int64_t now = NowNs();
        // Input comes first and Flush last, so an answer or a babble chunk queued in this pass can
        // go out in the same pass.
        int64_t wake = TakeInput(now);
        wake = std::min(wake, KeepBabbling(now));
        wake = std::min(wake, Flush(fd, now));
        if (!failure_.empty()) return failure_;
        // Babble keeps the line busy: refill as soon as the queue has gone
        // out, unless the line itself is full.
        if (babbling_ && chunkCount_ == 0 && !wantWrite_) wake = now;
        if (parser_.InFrame() && !deferred_) {
            // Expire drops a frame only when the gap is longer than the limit, so waking exactly
            // at the deadline would be too early: one microsecond more, then microseconds to
            // nanoseconds.
            wake = std::min(wake, (parser_.Deadline() + 1) * 1000);
        }
        if (!AwaitLine(fd, stopFd, wake)) return failure_;
    }
}

int64_t LinkEngine::TakeInput(int64_t nowNs) {
    // A deferred event holds pointers into parser_'s buffer, valid only until the next Feed or
    // Expire. Until it is handled, this early return keeps any further byte from the parser.
    if (deferred_) {
        if (nowNs < deferredDueNs_) return deferredDueNs_;
        deferred_ = false;
        // At the instant its last byte arrived on the modelled line, not
        // when this thread woke: answers are paced from there.
        Handle(deferredEvent_, deferredDueNs_);
    }
    // Only with no bytes left in in_ is the present time the right measure of the gap. Bytes still
    // waiting there are judged by their own arrival time in the loop below; otherwise a slow pass
    // could drop a frame whose next byte had come in time.
    if (parser_.InFrame() && inPos_ == inLen_) {
        const HostEvent ev = parser_.Expire(nowNs / 1000);
        if (ev.kind != HostEventKind::None) Handle(ev, nowNs);
    }
    while (inPos_ < inLen_) {
        const uint8_t byte = in_[inPos_++];
        int64_t t = inArrivalNs_;
        if (byteNs_ != 0) {
            // Bytes read together are spread out as a real line would deliver them. At 9600 baud,
            // three bytes read at time T on an idle line count as arriving at about T + 1.04, T +
            // 2.08 and T + 3.12 ms; if earlier bytes still occupy the line, they follow on from
            // those.
            rxLineFreeNs_ = std::max(rxLineFreeNs_, inArrivalNs_) + byteNs_;
            t = rxLineFreeNs_;
        }
        const HostEvent expired = parser_.Expire(t / 1000);
        if (expired.kind != HostEventKind::None) Handle(expired, nowNs);
        const HostEvent ev = parser_.Feed(byte, t / 1000);
        if (ev.kind == HostEventKind::None) continue;
        if (t > nowNs) {
            // Not yet arrived on a paced line: handled when it has.
            deferred_ = true;
            deferredEvent_ = ev;
            deferredDueNs_ = t;
            return t;
        }
        Handle(ev, nowNs);
    }
    return kNever;
}

// Refills only an empty queue, 256 bytes at a time, and sends no earlier than babbleReadyNs_, so
// the command's delay holds for the babble too. Returning the end time makes the loop wake to stop
// it, even when the line takes no more bytes.
int64_t LinkEngine::KeepBabbling(int64_t nowNs) {
    if (!babbling_) return kNever;
    if (nowNs >= babbleEndNs_) {
        StopBabble();
        return kNever;
    }
    if (chunkCount_ == 0) {
        uint8_t noise[256];
        std::memset(noise, kBabbleByte, sizeof noise);
        Send(noise, sizeof noise, std::max(nowNs, babbleReadyNs_), Sent::Quiet);
    }
    return babbleEndNs_;
}

namespace {

// ppoll's time-out for a wake-up at wakeNs: none for kNever.
timespec* TimeoutUntil(int64_t wakeNs, int64_t never, timespec& ts) {
    if (wakeNs == never) return nullptr;
    // A wake-up time already past becomes a zero time-out, since ppoll refuses a negative one.
    // 1,500,000,000 ns left becomes 1 s and 500,000,000 ns.
    const int64_t left = std::max<int64_t>(0, wakeNs - NowNs());
    ts.tv_sec = static_cast<time_t>(left / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(left % 1'000'000'000);
    return &ts;
}

}  // namespace

bool LinkEngine::AwaitLine(int fd, int stopFd, int64_t wakeNs) {
    pollfd fds[2] = {{fd, 0, 0}, {stopFd, POLLIN, 0}};
    // ReadLine overwrites in_ from its start, so more input is asked for only once every byte of
    // the last read has been taken.
    if (inPos_ == inLen_) fds[0].events |= POLLIN;
    if (wantWrite_) fds[0].events |= POLLOUT;
    timespec ts{};
    const int r = ppoll(fds, 2, TimeoutUntil(wakeNs, kNever, ts), nullptr);
    if (r < 0) {
        if (errno == EINTR) return true;
        failure_ = std::string("poll failed: ") + std::strerror(errno);
        return false;
    }
    // Looked at before the line, so a stop wins over a line failure seen in the same wake-up;
    // failure_ is still empty, and Run returns "".
    if (fds[1].revents != 0) return false;
    if (fds[0].revents & POLLNVAL) {
        failure_ = "the line was closed";
        return false;
    }
    if (fds[0].revents & POLLOUT) wantWrite_ = false;
    // A hang-up or an error goes to the read as well, whose result supplies the text for failure_.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return ReadLine(fd);
    return true;
}

bool LinkEngine::ReadLine(int fd) {
    const ssize_t n = read(fd, in_.data(), in_.size());
    if (n > 0) {
        inPos_ = 0;
        inLen_ = static_cast<size_t>(n);
        inArrivalNs_ = NowNs();
    } else if (n == 0) {
        failure_ = "the line was hung up";
        return false;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        failure_ = std::string("read failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void LinkEngine::Handle(const HostEvent& ev, int64_t nowNs) {
    switch (ev.kind) {
        case HostEventKind::None: break;
        case HostEventKind::GoodFrame: OnGoodFrame(ev, nowNs); break;
        case HostEventKind::DamagedFrame:
            // The host has moved on from the previous command; an ENQ now
            // must not fetch that command's reply.
            StopBabble();
            // This also makes an identical frame after the damaged one a new command: IsRepeat
            // needs haveCommand_, so the frame takes a new fault plan and is run again.
            haveCommand_ = false;
            taken_ = false;
            {
                const bool* secret = MarkCommand(ev.frame, ev.frameSize);
                observer_.Record(
                    LogKind::Damaged, ev.damage, ev.frame, ev.frameSize,
                    [](LinkStats& s) { ++s.damagedFrames; }, secret);
                observer_.TraceBytes("rx damaged", ev.frame, ev.frameSize, DamageName(ev.damage),
                                     secret);
            }
            break;
        case HostEventKind::Enq: OnEnq(nowNs); break;
        case HostEventKind::Noise:
            observer_.Record(LogKind::Noise, Damage::None, &ev.byte, 1,
                             [](LinkStats& s) { ++s.noiseBytes; });
            observer_.TraceBytes("rx noise", &ev.byte, 1);
            break;
    }
    PublishState();
}

int64_t LinkEngine::ReadyTime(int64_t nowNs) const {
    return nowNs + static_cast<int64_t>(plan_.effects.delayMs) * 1'000'000;
}

bool LinkEngine::IsRepeat(const HostEvent& ev) const {
    // The host sends a frame a second time only when no ACK reached it, and
    // never after it has asked for the reply, so an identical frame before
    // any ENQ is the same command again; a third sending is a new command.
    return haveCommand_ && !enqSinceFrame_ && sendings_ < 2 && ev.frameSize == frameLen_ &&
           std::memcmp(ev.frame, frame_.data(), frameLen_) == 0;
}

void LinkEngine::StartCommand(const HostEvent& ev) {
    ClearOutput();
    faults_.TakeForCommand(plan_);
    std::memcpy(frame_.data(), ev.frame, ev.frameSize);
    frameLen_ = ev.frameSize;
    haveCommand_ = true;
    sendings_ = 1;
    taken_ = false;
    enqSinceFrame_ = false;
    enqs_ = 0;
    replyLen_ = 0;
}

void LinkEngine::OnGoodFrame(const HostEvent& ev, int64_t nowNs) {
    StopBabble();
    const bool* secret = MarkCommand(ev.frame, ev.frameSize);
    if (IsRepeat(ev)) {
        ++sendings_;
        observer_.Record(
            LogKind::Repeat, Damage::None, ev.frame, ev.frameSize,
            [](LinkStats& s) {
                ++s.goodFrames;
                ++s.repeats;
            },
            secret);
    } else {
        StartCommand(ev);
        observer_.Record(
            LogKind::Command, Damage::None, ev.frame, ev.frameSize,
            [](LinkStats& s) {
                ++s.goodFrames;
                ++s.commands;
            },
            secret);
    }
    observer_.TraceBytes("rx", ev.frame, ev.frameSize, nullptr, secret);

    const FaultEffects& fx = plan_.effects;
    // With firstAnsweredSending at 2, the first sending gets no answer and is not run; the host's
    // repeat raises sendings_ to 2 and is answered.
    if (sendings_ < fx.firstAnsweredSending) return;
    // A repeat whose ACK was lost gets its ACK again, but the device does not run the command a
    // second time.
    if (!taken_) {
        TakeCommand();
        taken_ = true;
    }
    const int64_t ready = ReadyTime(nowNs);
    // The babble takes the place of the ACK. Nothing is queued here; KeepBabbling does that from
    // the next pass on.
    if (fx.babbleMs) {
        babbling_ = true;
        babbleReadyNs_ = ready;
        babbleEndNs_ = ready + static_cast<int64_t>(*fx.babbleMs) * 1'000'000;
        observer_.Trace("tx babble");
        return;
    }
    if (fx.beforeAck != nullptr)
        Send(fx.beforeAck->data(), fx.beforeAck->size(), ready, Sent::Reply);
    const uint8_t ack = fx.ack.value_or(kAck);
    Send(&ack, 1, ready, Sent::Ack);
    if (!fx.ack) observer_.Count([](LinkStats& s) { ++s.acks; });
}

// A raw reply goes out exactly as given, with no frame built round it and without running the
// device. It has to fit in replyFrame_.
void LinkEngine::TakeCommand() {
    const FaultEffects& fx = plan_.effects;
    if (fx.rawReply != nullptr) {
        std::copy(fx.rawReply->begin(), fx.rawReply->end(), replyFrame_.begin());
        replyLen_ = fx.rawReply->size();
        return;
    }
    MakeReply();
    replyLen_ = EncodeReply();
}

// A negative reply wins over fixed reply data, and both keep the device from executing the
// command, so its state stays as it was. A replaced status applies to positive replies only.
void LinkEngine::MakeReply() {
    const FaultEffects& fx = plan_.effects;
    reply_.Reset();
    if (fx.negative) {
        reply_.SetNegative(fx.negative->first, fx.negative->second);
    } else if (fx.replyData != nullptr) {
        reply_.Append(fx.replyData->data(), std::min(fx.replyData->size(), Reply::kMaxData));
        reply_.SetStatus(device_.CurrentStatus());
    } else {
        Command command;
        command.addr = frame_[kAddrAt];
        command.cm = frame_[kCmAt];
        command.pm = frame_[kPmAt];
        command.data = frame_.data() + kDataAt;
        command.size = frameLen_ - kDataAt - kTrailerSize;
        device_.Execute(command, reply_);
    }
    if (fx.replyStatus && reply_.positive()) reply_.SetStatus(*fx.replyStatus);
}

// The order matters. The type and the cut are applied before EncodeFrame, so LEN and BCC agree
// with them. An announced length is patched in afterwards (0x0105 as 0x01 then 0x05) and BCC
// computed again, which leaves LEN as the only wrong field. The inversion of BCC comes last, or
// that computation would undo it.
size_t LinkEngine::EncodeReply() {
    const FaultEffects& fx = plan_.effects;
    size_t bodyLen = reply_.EncodeBody(frame_[kCmAt], frame_[kPmAt], body_.data());
    if (fx.replyType) body_[0] = *fx.replyType;
    if (fx.cutLen) bodyLen = std::min<size_t>(*fx.cutLen, bodyLen);
    uint8_t* f = replyFrame_.data();
    const size_t total = EncodeFrame(frame_[kAddrAt], body_.data(), bodyLen, f);
    if (fx.announcedLen && !fx.cutLen) {
        f[kLenHighAt] = static_cast<uint8_t>(*fx.announcedLen >> 8);
        f[kLenLowAt] = static_cast<uint8_t>(*fx.announcedLen & 0xFF);
        f[total - 1] = Bcc(f, total - 1);
    }
    if (fx.bccInverted) f[total - 1] ^= 0xFF;
    return total;
}

void LinkEngine::OnEnq(int64_t nowNs) {
    const bool pending = haveCommand_ && taken_;
    observer_.Record(LogKind::Enq, Damage::None, &kEnq, 1, [pending](LinkStats& s) {
        ++s.enqs;
        if (!pending) ++s.idleEnqs;
    });
    observer_.Trace(pending ? "rx ENQ" : "rx ENQ (no reply pending)");
    if (!pending) return;
    // Set even when the plan withholds the reply: once the host has asked, an identical frame
    // counts as a new command.
    enqSinceFrame_ = true;
    ++enqs_;
    const FaultEffects& fx = plan_.effects;
    if (fx.noReply) return;

    const int64_t ready = ReadyTime(nowNs);
    if (fx.beforeStx != nullptr)
        Send(fx.beforeStx->data(), fx.beforeStx->size(), ready, Sent::Reply);
    size_t n = replyLen_;
    // A reply of 11 bytes is cut to 5 on the first ENQ; the second ENQ gets all 11. A reply of one
    // byte is never cut.
    if (fx.tornFirstEnq && enqs_ == 1 && n > 1) n /= 2;
    Send(replyFrame_.data(), n, ready, Sent::Reply);
    observer_.Count([](LinkStats& s) { ++s.replies; });
}

void LinkEngine::StopBabble() {
    // Outside a babble the queue may hold an ACK or a reply, which must stay; only a babble's
    // queue is thrown away.
    if (!babbling_) return;
    babbling_ = false;
    ClearOutput();
}

// The pointer returned is to secret_, which the next MarkCommand or MarkReply fills again, so it
// must be used before either is called.
const bool* LinkEngine::MarkCommand(const uint8_t* frame, size_t n) {
    return secrets_.MarkCommand(frame, n, secret_.data()) ? secret_.data() : nullptr;
}

const bool* LinkEngine::MarkReply(const uint8_t* bytes, size_t n) {
    return secrets_.MarkReply(bytes, n, secret_.data()) ? secret_.data() : nullptr;
}

// Queues the bytes whole or not at all. If the free end of out_ is too short, the unsent bytes are
// first moved to the front: with outFront_ 10000 and outEnd_ 16000 there is room for 384 bytes,
// after the move for 10384. Chunks hold lengths and no offsets, so they need no change.
void LinkEngine::Send(const uint8_t* p, size_t n, int64_t readyNs, Sent what) {
    if (n == 0) return;
    if (what != Sent::Quiet) {
        const bool* secret = what == Sent::Reply ? MarkReply(p, n) : nullptr;
        observer_.Record(LogKind::Sent, Damage::None, p, n, nullptr, secret);
        observer_.TraceBytes("tx", p, n, nullptr, secret);
    }
    if (chunkCount_ == chunks_.size()) return;
    if (out_.size() - outEnd_ < n) {
        std::memmove(out_.data(), out_.data() + outFront_, outEnd_ - outFront_);
        outEnd_ -= outFront_;
        outFront_ = 0;
        if (out_.size() - outEnd_ < n) return;
    }
    std::memcpy(out_.data() + outEnd_, p, n);
    outEnd_ += n;
    chunks_[chunkCount_++] = Chunk{n, 0, readyNs};
}

void LinkEngine::ClearOutput() {
    outFront_ = outEnd_ = 0;
    chunkCount_ = 0;
}

// Chunks go out strictly in the order queued: one that is not ready holds back those behind it.
// When the line is full, wantWrite_ ends the loop and next stays kNever, because POLLOUT will wake
// the thread.
int64_t LinkEngine::Flush(int fd, int64_t nowNs) {
    uint64_t written = 0;
    int64_t next = kNever;
    while (chunkCount_ != 0 && !wantWrite_) {
        Chunk& c = chunks_[0];
        if (nowNs < c.readyNs) {
            next = c.readyNs;
            break;
        }
        size_t want = c.length - c.sent;
        int64_t due = 0;
        if (byteNs_ != 0) {
            // One byte at a time, each when its last bit would arrive.
            due = std::max(c.readyNs, txLineFreeNs_) + byteNs_;
            if (nowNs < due) {
                next = due;
                break;
            }
            want = 1;
        }
        const ssize_t r = write(fd, out_.data() + outFront_, want);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wantWrite_ = true;
                break;
            }
            failure_ = std::string("write failed: ") + std::strerror(errno);
            break;
        }
        const size_t m = static_cast<size_t>(r);
        // The next byte is timed from when this one was due, not from when it was written, so late
        // wake-ups do not add up; after one, several overdue bytes may go out in the same pass.
        if (byteNs_ != 0 && m != 0) txLineFreeNs_ = due;
        written += m;
        outFront_ += m;
        c.sent += m;
        if (c.sent == c.length) {
            std::move(chunks_.begin() + 1,
                      chunks_.begin() + static_cast<std::ptrdiff_t>(chunkCount_), chunks_.begin());
            --chunkCount_;
            if (chunkCount_ == 0) outFront_ = outEnd_ = 0;
        }
    }
    if (written != 0) observer_.Count([written](LinkStats& s) { s.bytesSent += written; });
    return next;
}

void LinkEngine::PublishState() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    snapshot_.haveCommand = haveCommand_;
    snapshot_.cm = haveCommand_ ? frame_[kCmAt] : 0;
    snapshot_.pm = haveCommand_ ? frame_[kPmAt] : 0;
    snapshot_.sendings = sendings_;
    snapshot_.taken = taken_;
    snapshot_.enqs = enqs_;
    snapshot_.replyLen = replyLen_;
    snapshot_.babbling = babbling_;
}

// Copies the snapshot under the lock and builds the text after releasing it, so the link thread is
// held up only for the copy. Such a text may end "sent 2 times, reply of 12 bytes ready, 1 ENQ so
// far".
std::string LinkEngine::StateText() const {
    Snapshot s;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        s = snapshot_;
    }
    if (!s.haveCommand) return "command: none yet";
    std::string text = "command: CM " + PrintableByte(s.cm) + " PM " + PrintableByte(s.pm) +
                       ", sent " + std::to_string(s.sendings) +
                       (s.sendings == 1 ? " time" : " times") + ", " +
                       (s.taken ? "reply of " + std::to_string(s.replyLen) + " bytes ready, " +
                                      std::to_string(s.enqs) + " ENQ so far"
                                : std::string("not taken"));
    if (s.babbling) text += "\nbabbling";
    return text;
}

}  // namespace q8emu
