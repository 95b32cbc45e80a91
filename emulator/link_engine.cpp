#include "link_engine.h"

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "hex.h"

namespace q8emu {

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

LinkEngine::LinkEngine(Device& device, FaultTable& faults, Observer& observer)
    : device_(device), faults_(faults), observer_(observer) {}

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

std::string LinkEngine::Run(int fd, int stopFd) {
    // A paced line is timed by this thread's sleeps; the default timer slack
    // would let each wake-up come some 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL);
    ResetSession();
    for (;;) {
        const uint32_t baud = paceBaud_.load(std::memory_order_relaxed);
        byteNs_ = baud == 0 ? 0 : static_cast<int64_t>(10'000'000'000LL / baud);
        int64_t now = NowNs();
        int64_t wake = kNever;

        if (deferred_) {
            if (now >= deferredDueNs_) {
                deferred_ = false;
                // At the instant its last byte arrived on the modelled line,
                // not when this thread woke: answers are paced from there.
                Handle(deferredEvent_, deferredDueNs_);
            } else {
                wake = deferredDueNs_;
            }
        }
        if (!deferred_ && parser_.InFrame() && inPos_ == inLen_) {
            const HostEvent ev = parser_.Expire(now / 1000);
            if (ev.kind != HostEventKind::None) Handle(ev, now);
        }
        while (!deferred_ && inPos_ < inLen_) {
            const uint8_t byte = in_[inPos_++];
            int64_t t = inArrivalNs_;
            if (byteNs_ != 0) {
                rxLineFreeNs_ = std::max(rxLineFreeNs_, inArrivalNs_) + byteNs_;
                t = rxLineFreeNs_;
            }
            const HostEvent expired = parser_.Expire(t / 1000);
            if (expired.kind != HostEventKind::None) Handle(expired, now);
            const HostEvent ev = parser_.Feed(byte, t / 1000);
            if (ev.kind == HostEventKind::None) continue;
            if (t > now) {
                deferred_ = true;
                deferredEvent_ = ev;
                deferredDueNs_ = t;
                wake = std::min(wake, t);
                break;
            }
            Handle(ev, now);
        }

        if (babbling_) {
            if (now >= babbleEndNs_) {
                StopBabble();
            } else {
                if (chunkCount_ == 0) {
                    uint8_t noise[256];
                    std::memset(noise, kBabbleByte, sizeof noise);
                    Send(noise, sizeof noise, std::max(now, babbleReadyNs_), false);
                }
                wake = std::min(wake, babbleEndNs_);
            }
        }

        wake = std::min(wake, Flush(fd, now));
        if (!failure_.empty()) return failure_;
        // Babble keeps the line busy: refill as soon as the queue has gone
        // out, unless the line itself is full.
        if (babbling_ && chunkCount_ == 0 && !wantWrite_) wake = now;
        if (parser_.InFrame() && !deferred_) {
            wake = std::min(wake, (parser_.Deadline() + 1) * 1000);
        }

        pollfd fds[2] = {{fd, 0, 0}, {stopFd, POLLIN, 0}};
        if (inPos_ == inLen_) fds[0].events |= POLLIN;
        if (wantWrite_) fds[0].events |= POLLOUT;
        timespec ts{};
        timespec* timeout = nullptr;
        if (wake != kNever) {
            const int64_t left = std::max<int64_t>(0, wake - NowNs());
            ts.tv_sec = static_cast<time_t>(left / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(left % 1'000'000'000);
            timeout = &ts;
        }
        const int r = ppoll(fds, 2, timeout, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::string("poll failed: ") + std::strerror(errno);
        }
        if (fds[1].revents != 0) return "";
        if (fds[0].revents & POLLNVAL) return "the line was closed";
        if (fds[0].revents & POLLOUT) wantWrite_ = false;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(fd, in_.data(), in_.size());
            if (n > 0) {
                inPos_ = 0;
                inLen_ = static_cast<size_t>(n);
                inArrivalNs_ = NowNs();
            } else if (n == 0) {
                return "the line was hung up";
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return std::string("read failed: ") + std::strerror(errno);
            }
        }
    }
}

void LinkEngine::Handle(const HostEvent& ev, int64_t nowNs) {
    switch (ev.kind) {
        case HostEventKind::None: break;
        case HostEventKind::GoodFrame: OnGoodFrame(ev, nowNs); break;
        case HostEventKind::DamagedFrame:
            // The host has moved on from the previous command; an ENQ now
            // must not fetch that command's reply.
            StopBabble();
            haveCommand_ = false;
            taken_ = false;
            observer_.Record(LogKind::Damaged, ev.damage, ev.frame, ev.frameSize,
                             [](LinkStats& s) { ++s.damagedFrames; });
            if (observer_.Tracing()) {
                observer_.Trace(std::string("rx damaged (") + DamageName(ev.damage) + ") " +
                                ToHex(ev.frame, ev.frameSize));
            }
            break;
        case HostEventKind::Enq: OnEnq(nowNs); break;
        case HostEventKind::Noise:
            observer_.Record(LogKind::Noise, Damage::None, &ev.byte, 1,
                             [](LinkStats& s) { ++s.noiseBytes; });
            if (observer_.Tracing()) observer_.Trace("rx noise " + ToHex(&ev.byte, 1));
            break;
    }
    PublishState();
}

int64_t LinkEngine::ReadyTime(int64_t nowNs) const {
    if (!plan_.Has(FaultKind::Delay)) return nowNs;
    return nowNs + static_cast<int64_t>(plan_.Args(FaultKind::Delay).ms) * 1'000'000;
}

void LinkEngine::OnGoodFrame(const HostEvent& ev, int64_t nowNs) {
    StopBabble();
    // The host sends a frame a second time only when no ACK reached it, and
    // never after it has asked for the reply, so an identical frame before
    // any ENQ is the same command again; a third sending is a new command.
    const bool repeat = haveCommand_ && !enqSinceFrame_ && sendings_ < 2 &&
                        ev.frameSize == frameLen_ &&
                        std::memcmp(ev.frame, frame_.data(), frameLen_) == 0;
    if (repeat) {
        ++sendings_;
        observer_.Record(LogKind::Repeat, Damage::None, ev.frame, ev.frameSize, [](LinkStats& s) {
            ++s.goodFrames;
            ++s.repeats;
        });
    } else {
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
        observer_.Record(LogKind::Command, Damage::None, ev.frame, ev.frameSize, [](LinkStats& s) {
            ++s.goodFrames;
            ++s.commands;
        });
    }
    if (observer_.Tracing()) observer_.Trace("rx " + ToHex(ev.frame, ev.frameSize));

    if (plan_.Has(FaultKind::Silent)) return;
    if (plan_.Has(FaultKind::AckSecond) && sendings_ == 1) return;
    if (!taken_) {
        TakeCommand();
        taken_ = true;
    }
    const int64_t ready = ReadyTime(nowNs);
    if (plan_.Has(FaultKind::Babble)) {
        babbling_ = true;
        babbleReadyNs_ = ready;
        babbleEndNs_ = ready + static_cast<int64_t>(plan_.Args(FaultKind::Babble).ms) * 1'000'000;
        if (observer_.Tracing()) observer_.Trace("tx babble");
        return;
    }
    if (plan_.Has(FaultKind::NoiseAck)) {
        const std::vector<uint8_t>& noise = plan_.Args(FaultKind::NoiseAck).bytes;
        Send(noise.data(), noise.size(), ready, true);
    }
    const bool wrong = plan_.Has(FaultKind::WrongAck);
    const uint8_t ack = wrong ? plan_.Args(FaultKind::WrongAck).byte : kAck;
    Send(&ack, 1, ready, true);
    if (!wrong) observer_.Count([](LinkStats& s) { ++s.acks; });
}

void LinkEngine::TakeCommand() {
    const uint8_t addr = frame_[1];
    const uint8_t cm = frame_[5];
    const uint8_t pm = frame_[6];
    if (plan_.Has(FaultKind::ReplyRaw)) {
        const std::vector<uint8_t>& raw = plan_.Args(FaultKind::ReplyRaw).bytes;
        std::copy(raw.begin(), raw.end(), replyFrame_.begin());
        replyLen_ = raw.size();
        return;
    }

    reply_.Reset();
    if (plan_.Has(FaultKind::Negative)) {
        reply_.SetNegative(plan_.Args(FaultKind::Negative).e1, plan_.Args(FaultKind::Negative).e0);
    } else if (plan_.Has(FaultKind::ReplyData)) {
        const std::vector<uint8_t>& data = plan_.Args(FaultKind::ReplyData).bytes;
        reply_.Append(data.data(), std::min(data.size(), Reply::kMaxData));
        reply_.SetStatus(device_.CurrentStatus());
    } else {
        Command command;
        command.addr = addr;
        command.cm = cm;
        command.pm = pm;
        command.data = frame_.data() + 7;
        command.size = frameLen_ - 9;
        device_.Execute(command, reply_);
    }
    if (plan_.Has(FaultKind::ReplyStatus) && reply_.positive()) {
        reply_.SetStatus(plan_.Args(FaultKind::ReplyStatus).status);
    }

    const size_t bodyLen = reply_.EncodeBody(cm, pm, body_.data());
    uint8_t* f = replyFrame_.data();
    size_t total = EncodeFrame(addr, body_.data(), bodyLen, f);
    if (plan_.Has(FaultKind::BadType)) {
        f[4] = plan_.Args(FaultKind::BadType).byte;
        f[total - 1] = Bcc(f, total - 1);
    }
    if (plan_.Has(FaultKind::ShortLen)) {
        body_[0] = f[4];  // keep a bad type byte, if any
        total = EncodeFrame(addr, body_.data(),
                            std::min<size_t>(plan_.Args(FaultKind::ShortLen).byte, bodyLen), f);
    } else if (plan_.Has(FaultKind::Len1019)) {
        f[2] = 0x03;
        f[3] = 0xFB;
        f[total - 1] = Bcc(f, total - 1);
    }
    if (plan_.Has(FaultKind::BadBcc)) f[total - 1] ^= 0xFF;
    replyLen_ = total;
}

void LinkEngine::OnEnq(int64_t nowNs) {
    const bool pending = haveCommand_ && taken_;
    observer_.Record(LogKind::Enq, Damage::None, &kEnq, 1, [pending](LinkStats& s) {
        ++s.enqs;
        if (!pending) ++s.idleEnqs;
    });
    if (observer_.Tracing()) observer_.Trace(pending ? "rx ENQ" : "rx ENQ (no reply pending)");
    if (!pending) return;
    enqSinceFrame_ = true;
    ++enqs_;
    if (plan_.Has(FaultKind::NoReply)) return;

    const int64_t ready = ReadyTime(nowNs);
    if (plan_.Has(FaultKind::NoiseStx)) {
        const std::vector<uint8_t>& noise = plan_.Args(FaultKind::NoiseStx).bytes;
        Send(noise.data(), noise.size(), ready, true);
    }
    size_t n = replyLen_;
    if (plan_.Has(FaultKind::Torn) && enqs_ == 1 && n > 1) n /= 2;
    Send(replyFrame_.data(), n, ready, true);
    observer_.Count([](LinkStats& s) { ++s.replies; });
}

void LinkEngine::StopBabble() {
    if (!babbling_) return;
    babbling_ = false;
    ClearOutput();
}

void LinkEngine::Send(const uint8_t* p, size_t n, int64_t readyNs, bool log) {
    if (n == 0) return;
    if (log) {
        observer_.Record(LogKind::Sent, Damage::None, p, n, nullptr);
        if (observer_.Tracing()) observer_.Trace("tx " + ToHex(p, n));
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
    snapshot_.cm = haveCommand_ ? frame_[5] : 0;
    snapshot_.pm = haveCommand_ ? frame_[6] : 0;
    snapshot_.sendings = sendings_;
    snapshot_.taken = taken_;
    snapshot_.enqs = enqs_;
    snapshot_.replyLen = replyLen_;
    snapshot_.babbling = babbling_;
}

std::string LinkEngine::StateText() const {
    Snapshot s;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        s = snapshot_;
    }
    if (!s.haveCommand) return "command: none yet";
    auto ch = [](uint8_t c) {
        return c >= 0x21 && c <= 0x7E ? std::string(1, static_cast<char>(c)) : "\\x" + ToHex(&c, 1);
    };
    std::string text = "command: CM " + ch(s.cm) + " PM " + ch(s.pm) + ", sent " +
                       std::to_string(s.sendings) + (s.sendings == 1 ? " time" : " times") + ", " +
                       (s.taken ? "reply of " + std::to_string(s.replyLen) + " bytes ready, " +
                                      std::to_string(s.enqs) + " ENQ so far"
                                : std::string("not taken"));
    if (s.babbling) text += "\nbabbling";
    return text;
}

}  // namespace q8emu
