/*
 * Gathers one library call as it is made and reports it twice: as readable text and, when
 * ctx_.json is set, as a JSON line. The argument methods fill words_ for the text and, except for
 * Out, arguments_ for the JSON. Result stores the outcome and returns the exit code; outputs can
 * be added after it, until End or the destructor writes the line.
 */
#include "call_report.h"

#include <cstdio>

namespace q8ctl {

// The handle appears in the text as "reader" but not among the JSON arguments.
CallReport::CallReport(Context& ctx, const char* function, bool onReader)
    : ctx_(ctx), function_(function), words_(onReader ? "reader" : "") {}

CallReport::~CallReport() { End(); }

void CallReport::End() {
    // Nothing is written for a call that never reached Result, and ended_ keeps the destructor
    // from repeating a line after an explicit End.
    if (ctx_.json == nullptr || !done_ || ended_) return;
    ended_ = true;
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(result_));
    JsonObject o;
    o.Text("function", function_)
        .Object("arguments", arguments_)
        .Text("result", DescribeResult(result_).name)
        .Text("code", code)
        .Object("outputs", outputs_);
    o.Append(extra_);
    std::fprintf(ctx_.json, "%s\n", o.Str().c_str());
    // A script reading the pipe hears of each call as it ends.
    std::fflush(ctx_.json);
}

CallReport& CallReport::Show(Shown shown) {
    // Takes effect in Result, so it must be set before that.
    shown_ = shown;
    return *this;
}

CallReport& CallReport::Argument(const std::string& shown) {
    if (!words_.empty()) words_ += ", ";
    words_ += shown;
    return *this;
}

CallReport& CallReport::Number(const char* name, long long value) {
    arguments_.Number(name, value);
    return Argument(std::to_string(value));
}

// The text shows hex while the JSON keeps the number: 255 gives 0xFF in one and 255 in the other.
CallReport& CallReport::HexNumber(const char* name, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    arguments_.Number(name, value);
    return Argument(text);
}

CallReport& CallReport::Byte(const char* name, uint8_t value) {
    arguments_.Text(name, Hex(&value, 1));
    return Argument(ByteText(value));
}

CallReport& CallReport::Bytes(const char* name, const std::string& hex) {
    arguments_.Text(name, hex);
    return Argument("[" + hex + "]");
}

CallReport& CallReport::NoBytes(const char* name) {
    arguments_.Null(name);
    return Argument("NULL");
}

CallReport& CallReport::Out(const char* shown) { return Argument(shown); }

std::string CallReport::CallText() const { return function_ + "(" + words_ + ")"; }

int CallReport::Result(Q8_RESULT result, const std::string& explanation) {
    result_ = result;
    done_ = true;
    // Governs the text alone; End writes the JSON line whichever choice was made.
    const bool shown = shown_ == Shown::Always || (shown_ == Shown::OnFailure && result != Q8_OK);
    if (shown) return ReportResult(ctx_, CallText(), result, explanation);
    return result == Q8_OK ? kExitOk : kExitFailed;
}

CallReport& CallReport::Output(const char* name, const std::string& hex,
                               const std::string& meaning) {
    JsonObject o;
    o.Text("hex", hex);
    if (!meaning.empty()) o.Text("meaning", meaning);
    outputs_.Object(name, o);
    return *this;
}

CallReport& CallReport::Output(const char* name, const uint8_t* p, size_t n,
                               const std::string& meaning) {
    return Output(name, Hex(p, n), meaning);
}

CallReport& CallReport::Value(const char* name, long long value, const std::string& meaning) {
    char hex[16];
    // Keeps the low 32 bits: 31 gives 0000001F and -1 gives FFFFFFFF, while "value" below holds
    // the number unchanged.
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(value & 0xFFFFFFFF));
    JsonObject o;
    o.Text("hex", hex).Number("value", value);
    if (!meaning.empty()) o.Text("meaning", meaning);
    outputs_.Object(name, o);
    return *this;
}

bool JsonLine(Context& ctx, const JsonObject& object) {
    // False tells the caller that nothing was written.
    if (ctx.json == nullptr) return false;
    std::fprintf(ctx.json, "%s\n", object.Str().c_str());
    return true;
}

}  // namespace q8ctl
