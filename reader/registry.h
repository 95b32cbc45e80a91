// The open-reader registry.  It has a lock of its own, so connects,
// disconnects and look-ups on different threads never race.
#pragma once

#include "card_reader.h"
#include "q8api.h"

namespace q8 {

CCardReader* FindReader(Q8_HANDLE handle);  // null: not registered
bool RegisterReader(CCardReader* reader);   // false: node allocation failed
// Finds and unregisters in one step, so that of two threads disconnecting the
// same handle only one gets the reader object.
CCardReader* TakeReader(Q8_HANDLE handle);
Q8_RESULT CloseReader(CCardReader& reader);  // closes the port, unregisters
void ClearRegistry();                        // at unload: frees, closes nothing

}  // namespace q8
