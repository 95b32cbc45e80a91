/*
 * Keeps the link's counters and log under one mutex and turns bytes into trace text. Record and
 * Count change the counters, then wake WaitFor, which tests its condition again. Stats and Log
 * return copies, so callers read them without holding the lock. Tracing is separate: TraceBytes
 * formats a line and Trace hands it to the sink, leaving log and counters alone.
 */
#include "observer.h"

#include "hex.h"

namespace q8emu {

const char* LogKindName(LogKind kind) {
    switch (kind) {
        case LogKind::Command: return "command";
        case LogKind::Repeat: return "repeat";
        case LogKind::Damaged: return "damaged";
        case LogKind::Enq: return "enq";
        case LogKind::Noise: return "noise";
        case LogKind::Sent: return "sent";
    }
    return "?";
}

LinkStats Observer::Stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

std::vector<LogEntry> Observer::Log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<LogEntry>(log_.begin(), log_.end());
}

void Observer::Clear() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stats_ = LinkStats{};
        log_.clear();
    }
    changed_.notify_all();
}

// pred runs with the mutex held, so it must not call Stats() or Log(), which would lock the same
// non-recursive mutex again.
bool Observer::WaitFor(const std::function<bool(const LinkStats&)>& pred,
                       std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(stats_); });
}

void Observer::SetTrace(TraceSink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    trace_ = std::move(sink);
}

bool Observer::Tracing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(trace_);
}

// The sink is copied and called after the lock is released, so a slow sink does not hold up Record
// and may itself call the observer.
void Observer::Trace(const std::string& line) const {
    TraceSink sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sink = trace_;
    }
    if (sink) sink(line);
}

void Observer::TraceBytes(const char* what, const uint8_t* bytes, size_t n, const char* note,
                          const bool* secret) const {
    if (!Tracing()) return;
    std::string line = what;
    if (note != nullptr) line += std::string(" (") + note + ")";
    Trace(line + " " + ToHex(bytes, n, SecretsShown() ? nullptr : secret));
}

std::string Observer::EntryHex(const LogEntry& e) const {
    if (e.secret.empty() || SecretsShown()) return ToHex(e.bytes.data(), e.bytes.size());
    std::string text;
    for (size_t i = 0; i < e.bytes.size(); ++i) {
        const bool masked = e.secret[i];
        text += (i != 0 ? " " : "") + (masked ? std::string("**") : ToHex(&e.bytes[i], 1));
    }
    return text;
}

void Observer::Record(LogKind kind, Damage damage, const uint8_t* bytes, size_t n,
                      const std::function<void(LinkStats&)>& update, const bool* secret) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The size is tested before the append: an entry of 255 bytes given 10 more ends at 265,
        // and the next noise starts a new entry. A joined run keeps its first time.
        if (kind == LogKind::Noise && !log_.empty() && log_.back().kind == LogKind::Noise &&
            log_.back().bytes.size() < 256) {
            log_.back().bytes.insert(log_.back().bytes.end(), bytes, bytes + n);
        } else {
            if (log_.size() == kMaxEntries) log_.pop_front();
            LogEntry e;
            e.kind = kind;
            e.damage = damage;
            e.time = std::chrono::steady_clock::now();
            e.bytes.assign(bytes, bytes + n);
            if (secret != nullptr) e.secret.assign(secret, secret + n);
            log_.push_back(std::move(e));
        }
        // Done under the same lock as the log change, so no reader sees the entry and its count
        // out of step.
        if (update) update(stats_);
    }
    changed_.notify_all();
}

void Observer::Count(const std::function<void(LinkStats&)>& update) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Unlike in Record, update must not be empty here: calling an empty std::function throws.
        update(stats_);
    }
    changed_.notify_all();
}

}  // namespace q8emu
