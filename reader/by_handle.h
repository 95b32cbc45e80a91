// The transactions the exported functions run by handle: look the handle up,
// hold the reader for the whole call, run one locked transaction on it.
#pragma once

#include <cstdint>

#include "q8api.h"

namespace q8 {

// Q8_E_INVALID_HANDLE, with nothing sent, for a null or unregistered handle
// and for a reader disconnected while the call waited for its lock.
Q8_RESULT SendCommandByHandle(Q8_HANDLE handle, uint8_t cm, uint8_t pm, const uint8_t* data,
                              uint32_t dataLen, uint8_t* out, uint32_t* outLen,
                              ReaderStatus* status);
Q8_RESULT SendCardCommandByHandle(Q8_HANDLE handle, uint8_t cm, uint8_t pm, uint8_t ins, uint8_t p1,
                                  uint8_t p2, uint8_t n, const uint8_t* data, uint8_t* out,
                                  uint32_t* outLen);

// A plain command without data whose reply carries nothing for the caller
// (deactivations, moving the card, insertion control).
Q8_RESULT SendPlainByHandle(Q8_HANDLE handle, uint8_t cm, uint8_t pm);

// An APDU exchange (contact CPU card, SAM, contactless Type A and B): the
// APDU, the response buffer and its count are all required.  apduLen goes
// on whole: the frame builder refuses what one frame cannot hold, where a
// narrower count would have sent a shortened APDU as a good one.
Q8_RESULT SendApduByHandle(Q8_HANDLE handle, uint8_t cm, uint8_t pm, const uint8_t* apdu,
                           uint32_t apduLen, uint8_t* response, uint32_t* responseLen);

// A query that expects exactly `expected` reply data bytes: SendCommand with
// a private buffer of that capacity, then fewer bytes give Q8_E_BAD_REPLY.
Q8_RESULT QueryExact(Q8_HANDLE handle, uint8_t cm, uint8_t pm, uint8_t* out, uint32_t expected);

}  // namespace q8
