/*
 * Formats a driver message into one bounded line and hands it to the installed sink, or, when
 * there is none, to the log_msg found in the running process; without either, the message is
 * dropped.
 */
#include "log.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "q8api_results.h"

namespace q8pcsc {

namespace {

using LogMsg = void (*)(int, const char*, ...);

std::mutex gSinkMutex;
std::function<void(LogLevel, const std::string&)> gSink;

LogMsg PcscdLog() {
    static const LogMsg fn = reinterpret_cast<LogMsg>(dlsym(RTLD_DEFAULT, "log_msg"));
    return fn;
}

}  // namespace

std::string Describe(Q8_RESULT r) {
    const char* name = q8_result_name(r);
    const char* meaning = q8_result_meaning(r);
    if (name == nullptr || meaning == nullptr) {
        char number[16];
        std::snprintf(number, sizeof number, "0x%04X", static_cast<unsigned>(r));
        return number;
    }
    return std::string(name) + " (" + meaning + ")";
}

void SetLogSink(std::function<void(LogLevel, const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    gSink = std::move(sink);
}

// Text beyond 511 characters is cut off. The sink runs with gSinkMutex held, so it must not call
// Log or SetLogSink, which lock the same non-recursive mutex.
void Log(LogLevel level, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    {
        std::lock_guard<std::mutex> lock(gSinkMutex);
        if (gSink) return gSink(level, text);
    }
    if (LogMsg fn = PcscdLog()) fn(static_cast<int>(level), "libifd_q8: %s", text);
}

}  // namespace q8pcsc
