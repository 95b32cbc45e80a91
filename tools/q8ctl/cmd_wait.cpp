// q8ctl wait: polls the reader's status until the card is where the user
// waits for it (inside the reader, at the gate, gone), as an application of
// a kiosk does while a customer brings or takes a card.
//
// The status byte St0 says where the card is: '0' no card in the card path,
// '1' a card at the entry gate, '2' a card inside (the emulator's table,
// `q8ctl codes`).  A poll is one status transaction, 23 bytes on the line; a new line of output
// comes only when the status changed, so a long wait prints a few lines, not one per poll.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "call_report.h"
#include "cli.h"
#include "reader_ops.h"

namespace q8ctl {

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

struct WaitState {
    const char* name;     // the word of the command line
    uint8_t st0;          // the status byte that means it
    const char* reached;  // what it is, for people
};

const WaitState kStates[] = {
    {"inserted", '2', "a card inside the reader"},
    {"removed", '0', "no card in the card path"},
    {"at-gate", '1', "a card at the gate"},
};

constexpr uint32_t kDefaultInterval = 200;  // ms: at 9600 baud a poll takes the line 24 ms
constexpr uint32_t kMaxInterval = 60000;
constexpr uint32_t kMaxTimeout = 1000000;  // s, over eleven days

struct WaitPlan {
    const WaitState* state = nullptr;
    Millis interval{kDefaultInterval};
    bool limited = false;  // --timeout given
    Millis timeout{0};
};

// Seconds as a decimal number with at most three places ("30", "0.5") in
// milliseconds.
Millis ParseSeconds(const std::string& word) {
    const size_t dot = word.find('.');
    const std::string whole = word.substr(0, dot);
    const std::string part = dot == std::string::npos ? "" : word.substr(dot + 1);
    bool ok = !whole.empty() && part.size() <= 3 && (dot == std::string::npos || !part.empty());
    for (char c : whole + part) ok = ok && c >= '0' && c <= '9';
    if (!ok || whole.size() > 7 || std::stoul(whole) > kMaxTimeout)
        throw UsageError{"bad time-out '" + word + "': give seconds 0.." +
                         std::to_string(kMaxTimeout) + ", with at most three decimals (2.5)"};
    const std::string millis = (part + "000").substr(0, 3);
    return Millis(std::stoull(whole) * 1000 + std::stoull(millis));
}

std::string SecondsText(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s",
                  std::chrono::duration_cast<Millis>(d).count() / 1000.0);
    return text;
}

bool SameStatus(const ReaderStatus& a, const ReaderStatus& b) {
    return a.st0 == b.st0 && a.st1 == b.st1 && a.st2 == b.st2;
}

int Reached(Context& ctx, const WaitPlan& w, unsigned polls, Clock::duration took) {
    std::fprintf(ctx.out, "  reached: %s (St0 %s) after %u poll%s, %s\n", w.state->reached,
                 ByteText(w.state->st0).c_str(), polls, polls == 1 ? "" : "s",
                 SecondsText(took).c_str());
    // St0 says a card is inside; the sensors say where.
    if (w.state->st0 == '2') return ShowSensors(ctx, false);
    return kExitOk;
}

int TimedOut(Context& ctx, const WaitPlan& w, unsigned polls, const ReaderStatus& last) {
    std::fflush(ctx.out);
    std::fprintf(stderr,
                 "q8ctl: wait %s: not reached within %s (%u poll%s): St0 is still %s, not %s\n"
                 "q8ctl: next: wait longer (--timeout SECONDS), or see where the card is with "
                 "q8ctl status\n",
                 w.state->name, SecondsText(w.timeout).c_str(), polls, polls == 1 ? "" : "s",
                 ByteText(last.st0).c_str(), ByteText(w.state->st0).c_str());
    return kExitTimeout;
}

int Wait(Context& ctx, const WaitPlan& w) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + w.timeout;
    std::fprintf(ctx.out, "  waiting for %s (St0 %s): status every %lld ms, %s\n", w.state->reached,
                 ByteText(w.state->st0).c_str(), static_cast<long long>(w.interval.count()),
                 w.limited ? ("for up to " + SecondsText(w.timeout)).c_str() : "no time limit");
    ReaderStatus last{};
    Clock::time_point next = start;
    for (unsigned polls = 1;; ++polls) {
        ReaderStatus st{};
        CallReport call(ctx, "Q8_GetCRStatus");
        call.Out("&status");
        const Q8_RESULT r = Q8_GetCRStatus(ctx.reader, &st);
        if (r != Q8_OK || polls == 1 || !SameStatus(st, last)) {
            call.Extra().Number("poll", polls);
            if (int s = call.Result(r)) return s;
            PrintStatus(ctx, call, st);
            call.End();
            std::fflush(ctx.out);  // a script reading the pipe sees each change as it comes
        }
        last = st;
        const Clock::time_point now = Clock::now();
        if (st.st0 == w.state->st0) return Reached(ctx, w, polls, now - start);
        if (w.limited && now >= deadline) return TimedOut(ctx, w, polls, last);
        // Polls keep their rhythm whatever a transaction takes; the last
        // one falls on the deadline.
        next = std::max(next + w.interval, now);
        if (w.limited) next = std::min(next, deadline);
        std::this_thread::sleep_until(next);
    }
}

const OptionSpec kWaitOptions[] = {
    {"timeout", 't', "SECONDS"},
    {"interval", 'i', "MS"},
    {nullptr, 0, nullptr},
};

Plan PlanWait(const Invocation& in) {
    ExpectArgs(in, 1, 1);
    WaitPlan w;
    for (const WaitState& s : kStates)
        if (in.operands[0] == s.name) w.state = &s;
    if (w.state == nullptr)
        throw UsageError{"wait for what, '" + in.operands[0] +
                         "'? give inserted, removed or at-gate"};
    for (const OptionUse& use : in.own) {
        if (use.Is("timeout")) {
            w.limited = true;
            w.timeout = ParseSeconds(use.value);
        } else {
            const uint32_t ms = ParseNumber(use.value, kMaxInterval, "interval");
            if (ms == 0)
                throw UsageError{"bad interval '0': give 1.." + std::to_string(kMaxInterval) +
                                 " milliseconds"};
            w.interval = Millis(ms);
        }
    }
    return [w](Context& ctx) { return Wait(ctx, w); };
}

const char kWaitHelp[] =
    "Polls Q8_GetCRStatus every MS milliseconds (default 200) until the status\n"
    "byte St0 says the card is where asked, then exits 0:\n"
    "  inserted   St0 '2': a card inside the reader (drawn in through the gate, or\n"
    "             moved in); then reads the sensor block once, which says where\n"
    "  removed    St0 '0': no card in the card path (taken at the gate, or captured)\n"
    "  at-gate    St0 '1': a card at the entry gate, offered while insertion is\n"
    "             refused or ejected and held there for the person to take\n"
    "A state that holds already ends the wait at the first poll.  The status is\n"
    "printed at the first poll and whenever it changes.  These are the values of the\n"
    "emulator's table (q8ctl codes); a reader's own manual says what its St0 means.\n"
    "Options:\n"
    "  -t, --timeout SECONDS  give up after SECONDS (decimals allowed: 0.5) with exit\n"
    "                         status 4; without it, wait as long as it takes\n"
    "  -i, --interval MS      the time from one poll to the next, 1..60000\n"
    "A poll that fails (the reader stopped answering) ends the wait with its result\n"
    "code and exit status 1.  Example: q8ctl --port 3005 wait inserted --timeout 30";

const CommandSpec kWaitCommands[] = {
    {"wait", "reader", "wait inserted|removed|at-gate [--timeout SECONDS] [--interval MS]",
     "poll the status until a card is inside, gone, or at the gate", kWaitHelp, kWaitOptions,
     PlanWait, true},
};

}  // namespace

CommandTable WaitCommands() { return TableOf(kWaitCommands); }

}  // namespace q8ctl
