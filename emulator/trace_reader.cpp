#include "trace_reader.h"

#include <cstdlib>
#include <set>
#include <sstream>

#include "hex.h"
#include "user_files.h"

namespace q8emu {

namespace {

bool ParseDecimal(const std::string& s, uint64_t& out) {
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
}

std::string At(size_t line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

// "name=value" among a record's fields.
std::string FieldValue(const TraceRecord& r, const std::string& name) {
    for (const std::string& f : r.fields) {
        if (f.size() > name.size() && f.compare(0, name.size(), name) == 0 && f[name.size()] == '=')
            return f.substr(name.size() + 1);
    }
    return "";
}

// The fields that are no "name=value": the bytes of an rx line without its
// arrival times.
std::vector<std::string> Unnamed(const std::vector<std::string>& fields) {
    std::vector<std::string> out;
    for (const std::string& f : fields)
        if (f.find('=') == std::string::npos) out.push_back(f);
    return out;
}

// Puts the records of one line of the trace into steps.
class RecordingBuilder {
public:
    explicit RecordingBuilder(Recording& out) : out_(out) {}

    bool Take(const TraceRecord& r, std::string& error) {
        const std::vector<std::string>& f = r.fields;
        if (r.event == "tx") {
            if (f.size() < 3 || (f[0] != "frame" && f[0] != "enq"))
                return Bad(r, "a tx line is 'tx frame N BYTES' or 'tx enq N 05'", error);
            ReplayStep step;
            step.enq = f[0] == "enq";
            step.line = r.line;
            if (!ParseTracedBytes(f, 2, step.host) || step.host.empty())
                return Bad(r, "the bytes sent do not read as hex", error);
            stepUs_ = r.us;
            out_.steps.push_back(std::move(step));
            return true;
        }
        if (r.event == "reject") {
            if (!out_.steps.empty() && !f.empty() && f[0] == "bcc") out_.steps.back().badBcc = true;
            return true;
        }
        if (r.event != "rx") return true;  // calls, results, purges, time-outs: no bytes
        if (out_.steps.empty()) return Bad(r, "bytes received before anything was sent", error);
        if (f.empty()) return Bad(r, "an rx line without its kind", error);
        ReplayAnswer a;
        a.line = r.line;
        // The answer's time is when its first byte came (first=); the line
        // itself is written when the library has done with it, which for a
        // torn reply is when it gave up waiting for the rest.
        uint64_t first = 0;
        const int64_t came =
            ParseDecimal(FieldValue(r, "first"), first) ? static_cast<int64_t>(first) : r.us;
        a.delayUs = came > stepUs_ ? came - stepUs_ : 0;
        size_t from = 1;
        if (f[0] == "ack") {
            a.kind = ReplayAnswer::Kind::Ack;
        } else if (f[0] == "reply") {
            a.kind = ReplayAnswer::Kind::Reply;
        } else if (f[0] == "torn") {
            a.kind = ReplayAnswer::Kind::Torn;
        } else if (f[0] == "head") {
            a.kind = ReplayAnswer::Kind::Head;
        } else if (f[0] == "skip") {
            a.kind = ReplayAnswer::Kind::Skip;
            from = 2;
        } else {
            return Bad(r, "unknown rx kind '" + f[0] + "'", error);
        }
        bool cut = false;
        if (!ParseTracedBytes(Unnamed(f), from, a.bytes, &cut))
            return Bad(r, "the bytes received do not read as hex", error);
        if (a.kind == ReplayAnswer::Kind::Skip) {
            // The count says how many there were; a cut list is played by
            // repeating what it shows, which the host discarded just the same.
            uint64_t count = 0;
            if (f.size() < 2 || !ParseDecimal(f[1], count) || count > 1u << 20 ||
                (a.bytes.empty() && count != 0))
                return Bad(r, "a skip line is 'rx skip COUNT BYTES'", error);
            const size_t shown = a.bytes.size();
            for (size_t i = shown; i < count; ++i) a.bytes.push_back(a.bytes[i % shown]);
            a.bytes.resize(static_cast<size_t>(count));
        } else if (cut) {
            return Bad(r, "the bytes received were cut short", error);
        }
        for (const TracedByte& b : a.bytes) out_.maskedBytes += b.masked ? 1 : 0;
        out_.steps.back().answers.push_back(std::move(a));
        return true;
    }

private:
    static bool Bad(const TraceRecord& r, const std::string& what, std::string& error) {
        error = At(r.line, what);
        return false;
    }

    Recording& out_;
    int64_t stepUs_ = 0;
};

}  // namespace

bool ParseTracedBytes(const std::vector<std::string>& fields, size_t from,
                      std::vector<TracedByte>& out, bool* cut) {
    out.clear();
    if (cut) *cut = false;
    for (size_t i = from; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (f == "...") {
            if (cut) *cut = true;
            return i + 1 == fields.size();
        }
        if (f == "**") {
            out.push_back({0, true});
            continue;
        }
        uint8_t value = 0;
        if (f.size() != 2 || !ParseHexByte(f, value)) return false;
        out.push_back({value, false});
    }
    return true;
}

bool ReadTraceRecords(std::istream& in, std::vector<TraceRecord>& out, std::string& error) {
    out.clear();
    std::string text;
    for (size_t line = 1; std::getline(in, text); ++line) {
        if (text.empty()) continue;
        std::istringstream words(text);
        TraceRecord r;
        r.line = line;
        std::string time, thread;
        uint64_t us = 0;
        if (!(words >> time >> thread >> r.handle >> r.event) || !ParseDecimal(time, us) ||
            !ParseDecimal(thread, r.thread)) {
            error = At(line, "not a trace line (TIME THREAD HANDLE EVENT ...)");
            return false;
        }
        r.us = static_cast<int64_t>(us);
        for (std::string w; words >> w;) r.fields.push_back(w);
        out.push_back(std::move(r));
    }
    if (in.bad()) {
        error = "the trace could not be read";
        return false;
    }
    return true;
}

bool ReadRecording(const std::string& path, Recording& out, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadUserFile(path, bytes, error, kMaxTraceFile)) return false;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<TraceRecord> records;
    return ReadTraceRecords(in, records, error) && BuildRecording(records, 0, out, error);
}

bool BuildRecording(const std::vector<TraceRecord>& records, int32_t port, Recording& out,
                    std::string& error) {
    out = Recording{};
    bool sawHeader = false;
    for (const TraceRecord& r : records) {
        if (r.event != "trace") continue;
        sawHeader = true;
        const std::string format = FieldValue(r, "format");
        if (std::atoi(format.c_str()) < kReplayTraceFormat) {
            error =
                At(r.line, "this trace was written by an older release of the library (q8api " +
                               (r.fields.size() > 1 ? r.fields[1] : std::string("?")) +
                               "), which does not record every byte the reader sent; take a new "
                               "trace with this release");
            return false;
        }
        if (out.version.empty() && r.fields.size() > 1) out.version = r.fields[1];
        out.secretsShown = FieldValue(r, "secrets") == "shown";
    }
    if (!sawHeader) {
        error = "no 'trace' line: this is not a trace the library wrote";
        return false;
    }

    // Which handles belong to the line played: those Q8_Connect gave for its
    // port.  A connect's call line has no handle yet; its result names it.
    std::set<std::string> handles;
    std::set<uint64_t> connecting;  // threads inside a Q8_Connect of the port
    RecordingBuilder builder(out);
    for (const TraceRecord& r : records) {
        if (r.event == "call" && !r.fields.empty() && r.fields[0] == "Q8_Connect") {
            const int32_t p = std::atoi(FieldValue(r, "port").c_str());
            if (out.port == 0 && (port == 0 || p == port)) out.port = p;
            if (p == out.port && out.port != 0) connecting.insert(r.thread);
            continue;
        }
        // The connect's own frames already carry the handle it is making.
        if (connecting.count(r.thread) && r.handle != "-") {
            handles.insert(r.handle);
            if (r.event == "result") connecting.erase(r.thread);
        }
        if (!handles.count(r.handle)) continue;
        if (!builder.Take(r, error)) return false;
    }
    if (out.port == 0) {
        error = port == 0 ? "the trace holds no Q8_Connect: there is no line to replay"
                          : "the trace holds no Q8_Connect to port " + std::to_string(port);
        return false;
    }
    return true;
}

}  // namespace q8emu
