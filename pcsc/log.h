// The driver's messages go to pcscd's own log (its log_msg, found at run
// time, so that the driver also loads outside pcscd).  What the driver logs:
// lines coming and going, cards arriving and leaving, refusals.  Never an
// APDU and never a key: pcscd's --apdu option logs the exchanges itself for
// whoever asks for them.
#pragma once

#include <functional>
#include <string>

#include "q8api.h"

namespace q8pcsc {

// pcscd's priorities (PCSC_LOG_DEBUG ... PCSC_LOG_CRITICAL).
enum class LogLevel { Debug = 0, Info = 1, Error = 2, Critical = 3 };

void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A library result for a message: its name and meaning, or its number.
std::string Describe(Q8_RESULT r);

// Where messages go instead of pcscd's log (tests); an empty sink restores it.
void SetLogSink(std::function<void(LogLevel, const std::string&)> sink);

}  // namespace q8pcsc
