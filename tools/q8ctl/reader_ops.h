// The reader operations as q8ctl shows them: each makes one library call,
// prints it with its result, the raw bytes it gave and, under --virtual,
// what the emulator means by them.  The subcommands and the demo share them.
#pragma once

#include <cstdint>

#include "call_report.h"
#include "cli.h"

namespace q8ctl {

// Q8_Connect with the port, baud rate and address of the options; the
// handle goes to ctx.reader.  Q8_Disconnect of ctx.reader, which it clears.
Q8_RESULT ConnectReader(Context& ctx, CallReport::Shown shown);
int DisconnectReader(Context& ctx, CallReport::Shown shown);

int ShowStatus(Context& ctx);
// The three status bytes as ShowStatus prints them, and as the outputs of
// the call that read them.
void PrintStatus(Context& ctx, CallReport& call, const ReaderStatus& st);
// everySensor: under --virtual a line per sensor, else the names of those on.
int ShowSensors(Context& ctx, bool everySensor);
int DoInitialize(Context& ctx, uint8_t mode, bool plusFour);
int DoMove(Context& ctx, uint8_t position);
int DoInsertion(Context& ctx, bool permit);
// outType, when given, receives the type code on success.
int ShowCardType(Context& ctx, bool contactless, uint8_t* outType = nullptr);
// Q8_GetCRAddress; outAddress, when given, receives the byte on success.
int ShowAddress(Context& ctx, uint8_t* outAddress = nullptr);

// A mode or position word: one character, 0xNN, or a name from the
// emulator's table ("eject", "contact").
uint8_t ParseInitMode(const std::string& word);
uint8_t ParseMovePosition(const std::string& word);

}  // namespace q8ctl
