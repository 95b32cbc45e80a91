// What each kind of slot does for pcscd's calls.  Every function runs with
// the line's mutex held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line.h"

namespace q8pcsc {

// The largest response the library can bring back.
constexpr size_t kMaxResponse = Q8_MAX_REPLY_DATA_LEN;

// Copies a response to pcscd's buffer of `outLen` bytes.
inline RESPONSECODE CopyOut(const uint8_t* response, size_t n, uint8_t* out, size_t& outLen) {
    if (n > outLen) return IFD_ERROR_INSUFFICIENT_BUFFER;
    for (size_t i = 0; i < n; ++i) out[i] = response[i];
    outLen = n;
    return IFD_SUCCESS;
}

// The reader's answers when the contactless card left the field or lost its
// activation.
inline bool RfCardLost(Q8_RESULT r) { return r == Q8_E_DEVICE_61 || r == Q8_E_DEVICE_65; }

// The slot's card is gone, or no longer powered: pcscd is to see it leave
// once, end the session it had and power the card up again.
inline void DropCard(SlotState& s) {
    s.powered = false;
    s.dropOnce = true;
}

// Contact slot (the CPU card) and SAM slots.
RESPONSECODE PowerContact(Line& line, int slot, DWORD action);
RESPONSECODE TransmitContact(Line& line, int slot, const uint8_t* apdu, size_t n, uint8_t* out,
                             size_t& outLen);
RESPONSECODE SamPresence(Line& line, int slot);

// Contactless slot.
RESPONSECODE PowerContactless(Line& line, DWORD action);
RESPONSECODE TransmitContactless(Line& line, const uint8_t* apdu, size_t n, uint8_t* out,
                                 size_t& outLen);

// The PC/SC pseudo-APDUs (class FF) of the contactless slot.
RESPONSECODE PseudoApdu(Line& line, Q8_HANDLE h, const uint8_t* apdu, size_t n, uint8_t* out,
                        size_t& outLen);

// The mechanism's control codes; none takes input bytes.
RESPONSECODE ControlReader(Line& line, DWORD code, size_t inLen, uint8_t* out, size_t capacity,
                           size_t& outLen);

}  // namespace q8pcsc
