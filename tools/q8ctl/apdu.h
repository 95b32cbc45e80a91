// What the APDU commands (cpu apdu, sam apdu, typea, typeb) share: the APDUs
// from the command line or from files as scriptor users write them, the
// response shown as data and status word apart, and --expect-sw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "call_report.h"
#include "cli.h"

namespace q8ctl {

using Bytes = std::vector<uint8_t>;

// The APDUs of the words, in order: each word is one APDU in hex, or @FILE
// (@- standard input) for a file of them, one a line, in hex with or without
// blanks; '#' starts a comment, blank lines are left out.  Everything is
// read and checked here, before anything is sent: the first bad line is a
// UsageError that names it.
std::vector<Bytes> ReadApdus(const Args& words);

// The status words --expect-sw accepts: "9000", "90 00", lists with commas
// ("9000,6283"), X for any hex digit ("61XX").  Throws UsageError.
std::vector<StatusWordPattern> ParseStatusWords(const std::string& text);

// For a plan of an APDU command: it takes --expect-sw (which main refuses
// for any other command).
void TakesExpectSw(const Invocation& in);

// The response of an exchange (status word included), as text and as the
// outputs of its call.  With --expect-sw, a status word that is none of
// those expected, or a response too short to hold one, fails the command:
// kExitFailed, said on standard error.
int ShowResponse(Context& ctx, CallReport& call, const uint8_t* response, uint32_t n);

}  // namespace q8ctl
