// One library call as q8ctl reports it.
//
// For people (ctx.out): the call line "  Q8_Xxx(reader, args) -> NAME
// (0xNNNN)" and, when it failed, what the code means and what to do next on
// standard error (ReportResult); each operation prints its outputs below in
// its own words.  Under --json (ctx.json): one JSON object a call, written
// when the report ends:
//
//   {"function":"Q8_MoveCard","arguments":{"position":"32"},
//    "result":"Q8_OK","code":"0x0000","outputs":{}}
//
// Arguments are numbers, or hex strings for bytes; secrets are masked as the
// text shows them.  Each output is {"hex":"..."}, with "value" for a number
// and, under --virtual, "meaning": what the emulator means by it.
//
//   CallReport call(ctx, "Q8_MoveCard");
//   call.Byte("position", position);
//   if (int s = call.Result(Q8_MoveCard(ctx.reader, position))) return s;
//
// Arguments are given before Result, outputs after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli.h"
#include "json.h"

namespace q8ctl {

class CallReport {
public:
    // How the text for people shows the call.
    enum class Shown {
        Always,     // the call line, and what a failure means
        OnFailure,  // only a failed call: a run of hundreds (mf dump)
        Never,      // the caller says it in its own words (Q8_Connect)
    };

    // onReader: the handle is the first argument ("reader" in the text).
    CallReport(Context& ctx, const char* function, bool onReader = true);
    ~CallReport();
    CallReport(const CallReport&) = delete;
    CallReport& operator=(const CallReport&) = delete;

    CallReport& Show(Shown shown);

    // ---- Arguments, in the order of the call ----
    CallReport& Number(const char* name, long long value);    // 5
    CallReport& HexNumber(const char* name, uint32_t value);  // 0x5 in the text
    CallReport& Byte(const char* name, uint8_t value);        // 0x31 '1'; JSON "31"
    // Bytes as hex, masked already where they are secret: "[00 A4 04]".
    CallReport& Bytes(const char* name, const std::string& hex);
    // No bytes at all: NULL in the text, null in JSON.
    CallReport& NoBytes(const char* name);
    // A word of the call line that the caller gives no value for: an output
    // pointer ("&status"), a buffer and its length ("buffer, &length").
    CallReport& Out(const char* shown);

    // ---- The result ----
    // Records it and, for people, prints the call line and on failure the
    // explanation (with `explanation` before the next step).  kExitOk or
    // kExitFailed.
    int Result(Q8_RESULT result, const std::string& explanation = "");

    // ---- Outputs, once the call succeeded ----
    CallReport& Output(const char* name, const std::string& hex, const std::string& meaning = "");
    CallReport& Output(const char* name, const uint8_t* p, size_t n,
                       const std::string& meaning = "");
    // A number: its value, and its 32 bits as hex.
    CallReport& Value(const char* name, long long value, const std::string& meaning = "");
    // A member of the object beside the outputs ("expected": false).
    JsonObject& Extra() { return extra_; }

    // Writes the JSON object now, before a later call's (the destructor
    // does it otherwise).  Nothing is added after it.
    void End();

    // The call as the text shows it: "Q8_MoveCard(reader, 0x31 '1')".
    std::string CallText() const;

private:
    CallReport& Argument(const std::string& shown);

    Context& ctx_;
    std::string function_;
    Shown shown_ = Shown::Always;
    std::string words_;  // the call line's arguments
    JsonObject arguments_;
    JsonObject outputs_;
    JsonObject extra_;
    bool done_ = false;   // Result was given
    bool ended_ = false;  // the JSON object was written
    Q8_RESULT result_ = Q8_OK;
};

// Under --json, an object that stands for no call (an entry of a list that
// a command prints: the result codes, the emulator's codes) on a line of its
// own; false without --json, when the caller prints its text.
bool JsonLine(Context& ctx, const JsonObject& object);

}  // namespace q8ctl
