// q8ctl replay: a trace the library wrote (Q8_TRACE), read as the calls it
// holds, each with its frames, time-outs and result, without running it.

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "json.h"
#include "trace_reader.h"
#include "user_files.h"

namespace q8ctl {

namespace {

// A trace comes from a site: what it holds is shown (Shown: control
// characters escaped), never obeyed.
std::string Joined(const std::vector<std::string>& words, size_t from) {
    std::string s;
    for (size_t i = from; i < words.size(); ++i) s += (s.empty() ? "" : " ") + Shown(words[i]);
    return s;
}

// One exported call: its call line, what happened on the line during it,
// its result.  Lines outside any call (the trace's own, notes) stand alone.
struct TracedCall {
    const q8emu::TraceRecord* call = nullptr;  // null for a line outside any call
    std::vector<const q8emu::TraceRecord*> events;
    const q8emu::TraceRecord* result = nullptr;
};

std::vector<TracedCall> GroupByCall(const std::vector<q8emu::TraceRecord>& records) {
    std::vector<TracedCall> calls;
    std::map<uint64_t, size_t> open;  // thread -> its call in progress
    for (const q8emu::TraceRecord& r : records) {
        const auto it = open.find(r.thread);
        if (r.event == "call") {
            open[r.thread] = calls.size();
            calls.push_back({&r, {}, nullptr});
        } else if (it == open.end()) {
            calls.push_back({nullptr, {&r}, nullptr});
        } else if (r.event == "result") {
            calls[it->second].result = &r;
            open.erase(it);
        } else {
            calls[it->second].events.push_back(&r);
        }
    }
    return calls;
}

std::string Elapsed(int64_t us) {
    char text[32];
    if (us < 10000) {
        std::snprintf(text, sizeof text, "%lld us", static_cast<long long>(us));
    } else {
        std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us) / 1000.0);
    }
    return text;
}

// "-> frame 1 F2 ...", "<- ack 06", "   timeout ack 1": who sent it first.
// The arrival times (first=, last=) stay out of the view: the time beside
// each line says the same; --json keeps them.
std::string EventText(const q8emu::TraceRecord& e) {
    const char* arrow = e.event == "tx" ? "->" : e.event == "rx" ? "<-" : "  ";
    const std::string what = e.event == "tx" || e.event == "rx" ? "" : Shown(e.event) + " ";
    std::vector<std::string> shown;
    for (const std::string& f : e.fields)
        if (f.rfind("first=", 0) != 0 && f.rfind("last=", 0) != 0) shown.push_back(f);
    return std::string(arrow) + " " + what + Joined(shown, 0);
}

void PrintText(FILE* out, const std::vector<TracedCall>& calls) {
    for (const TracedCall& c : calls) {
        if (c.call == nullptr) {
            for (const q8emu::TraceRecord* e : c.events)
                std::fprintf(out, "%s %s  (line %zu)\n", Shown(e->event).c_str(),
                             Joined(e->fields, 0).c_str(), e->line);
            continue;
        }
        std::fprintf(out, "%s  (line %zu, handle %s)\n", Joined(c.call->fields, 0).c_str(),
                     c.call->line, Shown(c.call->handle).c_str());
        int64_t last = c.call->us;
        for (const q8emu::TraceRecord* e : c.events) {
            std::fprintf(out, "  %-60s +%s\n", EventText(*e).c_str(),
                         Elapsed(e->us - last).c_str());
            last = e->us;
        }
        if (c.result == nullptr) {
            std::fprintf(out, "  = no result: the trace ends inside the call\n");
        } else {
            std::fprintf(out, "  = %s  in %s\n", Joined(c.result->fields, 1).c_str(),
                         Elapsed(c.result->us - c.call->us).c_str());
        }
    }
}

void PrintJson(FILE* out, const std::vector<TracedCall>& calls) {
    for (const TracedCall& c : calls) {
        JsonObject o;
        const q8emu::TraceRecord& first = c.call ? *c.call : *c.events.front();
        o.Number("line", static_cast<long long>(first.line))
            .Number("time_us", first.us)
            .Number("thread", static_cast<long long>(first.thread))
            .Text("handle", first.handle);
        if (c.call == nullptr) {
            o.Text("event", first.event).Texts("fields", first.fields);
            std::fprintf(out, "%s\n", o.Str().c_str());
            continue;
        }
        o.Text("call", c.call->fields.empty() ? "" : c.call->fields[0]);
        o.Texts("args",
                std::vector<std::string>(c.call->fields.begin() + (c.call->fields.empty() ? 0 : 1),
                                         c.call->fields.end()));
        std::vector<JsonObject> events;
        for (const q8emu::TraceRecord* e : c.events) {
            JsonObject ev;
            ev.Number("line", static_cast<long long>(e->line))
                .Number("after_us", e->us - c.call->us)
                .Text("event", e->event)
                .Texts("fields", e->fields);
            events.push_back(ev);
        }
        o.Objects("line_events", events);
        if (c.result != nullptr && c.result->fields.size() >= 3) {
            o.Text("result", c.result->fields[1])
                .Text("code", c.result->fields[2])
                .Texts("outputs", std::vector<std::string>(c.result->fields.begin() + 3,
                                                           c.result->fields.end()))
                .Number("elapsed_us", c.result->us - c.call->us);
        } else {
            o.Null("result");
        }
        std::fprintf(out, "%s\n", o.Str().c_str());
    }
}

Plan PlanReplay(const Invocation& in) {
    ExpectNoOptions(in);
    ExpectArgs(in, 1, 1);
    const std::string path = in.operands[0];
    return [path](Context& ctx) {
        std::vector<uint8_t> bytes;
        std::string error;
        std::vector<q8emu::TraceRecord> records;
        if (q8emu::ReadUserFile(path, bytes, error, q8emu::kMaxTraceFile)) {
            std::istringstream text(std::string(bytes.begin(), bytes.end()));
            q8emu::ReadTraceRecords(text, records, error);
        }
        if (!error.empty()) {
            std::fprintf(stderr, "q8ctl: cannot read the trace %s: %s\n", Shown(path).c_str(),
                         Shown(error).c_str());
            std::fprintf(stderr,
                         "q8ctl: next: give a file that Q8_TRACE=PATH wrote (docs/trace.md)\n");
            return kExitFailed;
        }
        const std::vector<TracedCall> calls = GroupByCall(records);
        if (ctx.json != nullptr) {
            PrintJson(ctx.json, calls);
        } else {
            PrintText(ctx.out, calls);
        }
        return kExitOk;
    };
}

const CommandSpec kReplayCommands[] = {
    {"replay", "information", "replay TRACE",
     "a trace's calls, each with its frames and result, without running it",
     "Reads a file the library's trace wrote (Q8_TRACE=PATH) and shows each call with\n"
     "what went over the line during it (-> sent, <- received, time-outs) and its\n"
     "result, with the time between them.  With --json: one object a call.  To play\n"
     "the reader of the trace back, run q8emu --replay TRACE.",
     nullptr, PlanReplay, false},
};

}  // namespace

CommandTable ReplayCommands() { return TableOf(kReplayCommands); }

}  // namespace q8ctl
