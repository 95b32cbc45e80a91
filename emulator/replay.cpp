#include "replay.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "clock.h"
#include "hex.h"
#include "wire.h"

namespace q8emu {

namespace {

constexpr int64_t kNever = INT64_MAX;

std::string TracedHex(const std::vector<TracedByte>& bytes) {
    std::string s;
    for (const TracedByte& b : bytes) {
        if (!s.empty()) s += ' ';
        s += b.masked ? std::string("**") : ToHex(&b.value, 1);
    }
    return s;
}

// A long frame is shown by its start: enough to tell which command it is.
std::string Shown(std::string hex) {
    constexpr size_t kShown = 3 * 24;
    if (hex.size() > kShown) hex = hex.substr(0, kShown) + "...";
    return hex;
}

}  // namespace

ReplayEngine::ReplayEngine(Recording recording, ReplayOptions options,
                           std::function<void(const std::string&)> onParted)
    : recording_(std::move(recording)), options_(options), onParted_(std::move(onParted)) {}

bool ReplayEngine::Parted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return parted_;
}

std::string ReplayEngine::StateText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parted_) return "replay: " + partedText_;
    return "replay: step " + std::to_string(next_) + " of " +
           std::to_string(recording_.steps.size()) + " played";
}

std::vector<uint8_t> ReplayEngine::Played(const ReplayAnswer& answer, bool badBcc) {
    std::vector<uint8_t> out;
    out.reserve(answer.bytes.size());
    bool masked = false;
    for (const TracedByte& b : answer.bytes) {
        out.push_back(b.masked ? kReplayFiller : b.value);
        masked = masked || b.masked;
    }
    if (masked && answer.kind == ReplayAnswer::Kind::Reply && out.size() >= kFrameOverhead) {
        out.back() = Bcc(out.data(), out.size() - 1);
        if (badBcc) out.back() ^= 0xFF;
    }
    return out;
}

bool ReplayEngine::Matches(const ReplayStep& step, const uint8_t* p, size_t n) const {
    if (step.host.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (!step.host[i].masked && step.host[i].value != p[i]) return false;
    }
    return true;
}

void ReplayEngine::Part(const uint8_t* p, size_t n) {
    pending_.assign(p, p + n);
    const std::string received = Shown(ToHex(p, n));
    std::string text;
    if (next_ >= recording_.steps.size()) {
        text = "parted after the end of the recording (" + std::to_string(recording_.steps.size()) +
               " steps): received " + received;
    } else {
        // Frames are counted as the host sent them; an ENQ belongs to the
        // frame before it.
        const ReplayStep& step = recording_.steps[next_];
        size_t frame = 0;
        for (size_t i = 0; i <= next_; ++i) frame += recording_.steps[i].enq ? 0 : 1;
        text = "parted at frame " + std::to_string(frame) + " (trace line " +
               std::to_string(step.line) + "): expected " + Shown(TracedHex(step.host)) +
               ", received " + received;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parted_ = true;
        partedText_ = text;
    }
    if (onParted_) onParted_("replay: " + text);
}

bool ReplayEngine::Take(const uint8_t* p, size_t n, int64_t nowNs) {
    // next_ changes on this thread alone: reading it needs no lock.
    if (next_ >= recording_.steps.size() || !Matches(recording_.steps[next_], p, n)) {
        Part(p, n);
        return false;
    }
    const ReplayStep& step = recording_.steps[next_];
    for (const ReplayAnswer& a : step.answers) {
        const int64_t delayUs = options_.asRecorded ? a.delayUs : 0;
        // Answers go out in their order, none before the one ahead of it.
        int64_t due = nowNs + delayUs * 1000;
        if (!out_.empty()) due = std::max(due, out_.back().dueNs);
        out_.push_back({due, Played(a, step.badBcc), 0});
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++next_;
    return true;
}

int64_t ReplayEngine::Flush(int fd, int64_t nowNs, std::string& failure) {
    while (!out_.empty()) {
        Out& o = out_.front();
        if (o.dueNs > nowNs) return o.dueNs;
        while (o.sent < o.bytes.size()) {
            const ssize_t w = ::write(fd, o.bytes.data() + o.sent, o.bytes.size() - o.sent);
            if (w > 0) {
                o.sent += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return nowNs + 1000000;
            failure = std::string("write failed: ") + std::strerror(errno);
            return kNever;
        }
        out_.erase(out_.begin());
    }
    return kNever;
}

std::string ReplayEngine::Run(int fd, int stopFd) {
    uint8_t in[4096];
    for (;;) {
        std::string failure;
        const int64_t now = NowNs();
        int64_t wake = Flush(fd, now, failure);
        if (!failure.empty()) return failure;
        if (parser_.InFrame()) wake = std::min(wake, (parser_.Deadline() + 1) * 1000);
        timespec left{};
        if (wake != kNever) {
            const int64_t ns = std::max<int64_t>(0, wake - now);
            left.tv_sec = static_cast<time_t>(ns / 1000000000);
            left.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int r = ppoll(p, 2, wake == kNever ? nullptr : &left, nullptr);
        if (r < 0 && errno != EINTR) return std::string("poll failed: ") + std::strerror(errno);
        if (p[1].revents & POLLIN) return "";
        if (r <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            // A frame the host left unfinished is compared as it stands.
            const HostEvent ev = parser_.Expire(NowNs() / 1000);
            if (ev.kind == HostEventKind::DamagedFrame && !Parted() &&
                !Take(ev.frame, ev.frameSize, NowNs()) && options_.thenModel)
                return "";
            continue;
        }
        const ssize_t n = ::read(fd, in, sizeof in);
        if (n == 0) return "the line was hung up";
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return std::string("read failed: ") + std::strerror(errno);
        }
        if (Parted()) continue;  // silent after parting: nothing more is answered
        const int64_t arrived = NowNs();
        for (ssize_t i = 0; i < n; ++i) {
            const HostEvent ev = parser_.Feed(in[i], arrived / 1000);
            const uint8_t* unit = nullptr;
            size_t size = 0;
            switch (ev.kind) {
                case HostEventKind::GoodFrame:
                case HostEventKind::DamagedFrame:
                    unit = ev.frame;
                    size = ev.frameSize;
                    break;
                case HostEventKind::Enq:
                    unit = &in[i];
                    size = 1;
                    break;
                case HostEventKind::None:
                case HostEventKind::Noise: break;
            }
            if (unit == nullptr || Take(unit, size, arrived)) continue;
            if (!options_.thenModel) break;
            // The rest of what came goes to the models with the unit that parted.
            pending_.insert(pending_.end(), in + i + 1, in + n);
            return "";
        }
    }
}

}  // namespace q8emu
