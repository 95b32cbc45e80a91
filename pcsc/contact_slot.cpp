// The contact slot and the SAM slots: power, warm reset and APDUs through the
// library's CPU card and SAM functions.  The reader keeps one SAM selection
// for all of its SAMs, so each use of a SAM slot selects its SAM first.
#include <cstring>

#include "q8_pcsc.h"
#include "slots.h"

namespace q8pcsc {

namespace {

// One signature set for both families, so the power and transmit code below is written once and
// picks its table by slot.
struct ContactFunctions {
    Q8_RESULT (*activate)(Q8_HANDLE, uint8_t*, uint8_t*, uint32_t*, uint32_t);
    Q8_RESULT (*warmReset)(Q8_HANDLE, uint8_t*, uint8_t*, uint32_t*);
    Q8_RESULT (*deactivate)(Q8_HANDLE);
    Q8_RESULT (*transmit)(Q8_HANDLE, uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t*);
};

const ContactFunctions kCpu = {Q8_CpuActivate, Q8_CpuWarmReset, Q8_CpuDeactivate, Q8_CpuTransmit};
const ContactFunctions kSam = {Q8_SamActivate, Q8_SamWarmReset, Q8_SamDeactivate, Q8_SamTransmit};

bool IsSam(int slot) { return slot >= Q8_PCSC_SLOT_FIRST_SAM; }
const ContactFunctions& FunctionsOf(int slot) { return IsSam(slot) ? kSam : kCpu; }

// The library counts SAMs from 1: slot Q8_PCSC_SLOT_FIRST_SAM selects SAM 1, the next slot SAM 2.
// The contact slot needs no selection and gets Q8_OK, so callers need not tell the two apart.
Q8_RESULT Select(Q8_HANDLE h, int slot) {
    if (!IsSam(slot)) return Q8_OK;
    return Q8_SamSelect(h, static_cast<uint32_t>(slot - Q8_PCSC_SLOT_FIRST_SAM + 1));
}

// The reader's answer when the card (or the SAM) is not there.
bool NoCard(Q8_RESULT r) { return r == Q8_E_DEVICE_60 || r == Q8_E_DEVICE_50; }

// Writes the slot only on success; after a failure it stays unpowered with no ATR, as PowerContact
// left it. The code stored here goes back to the reader with every APDU.
Q8_RESULT Activate(const ContactFunctions& f, Q8_HANDLE h, bool warm, SlotState& s) {
    uint8_t code = 0;
    uint8_t atr[Q8_MAX_ATR_LEN];
    uint32_t n = sizeof atr;  // 0 after a reply of the protocol digit alone
    const Q8_RESULT r = warm ? f.warmReset(h, &code, atr, &n) : f.activate(h, &code, atr, &n, 0);
    if (r != Q8_OK) return r;
    s.powered = true;
    s.transmitCode = code;
    std::memcpy(s.atr, atr, n);
    s.atrLen = n;
    return Q8_OK;
}

}  // namespace

RESPONSECODE PowerContact(Line& line, int slot, DWORD action) {
    if (action != IFD_POWER_UP && action != IFD_POWER_DOWN && action != IFD_RESET)
        return IFD_NOT_SUPPORTED;
    SlotState& s = line.Slot(slot);
    RESPONSECODE why;
    const Q8_HANDLE h = line.Handle(why);
    if (h == nullptr) return why;
    const ContactFunctions& f = FunctionsOf(slot);
    // Read after line.Handle, which clears powered when it reconnects, and before the next line
    // does: a reset is warm only for a card still powered on this connection, and a cold
    // activation otherwise.
    const bool wasPowered = s.powered;
    s.powered = false;
    s.atrLen = 0;
    Q8_RESULT r = Select(h, slot);
    if (r == Q8_OK && action == IFD_POWER_DOWN)
        r = f.deactivate(h);
    else if (r == Q8_OK)
        r = Activate(f, h, action == IFD_RESET && wasPowered, s);
    if (r == Q8_OK) return IFD_SUCCESS;
    // Remembered, so that SamPresence answers "absent" without asking the reader again.
    if (IsSam(slot) && r == Q8_E_DEVICE_50) s.samPresent = 0;
    return line.Failure(r, IFD_ERROR_POWER_ACTION);
}

RESPONSECODE TransmitContact(Line& line, int slot, const uint8_t* apdu, size_t n, uint8_t* out,
                             size_t& outLen) {
    SlotState& s = line.Slot(slot);
    if (!s.powered) return IFD_ICC_NOT_PRESENT;
    RESPONSECODE why;
    const Q8_HANDLE h = line.Handle(why);
    if (h == nullptr) return why;
    uint8_t response[kMaxResponse];
    uint32_t got = sizeof response;
    // Another slot may have moved the shared selection since the last APDU.
    Q8_RESULT r = Select(h, slot);
    if (r == Q8_OK)
        r = FunctionsOf(slot).transmit(h, s.transmitCode, apdu, static_cast<uint32_t>(n), response,
                                       &got);
    if (r != Q8_OK) {
        if (NoCard(r) || r == Q8_E_DEVICE_68) {
            // Gone, or no longer powered (the reader was reset).
            DropCard(s);
            if (r == Q8_E_DEVICE_50) s.samPresent = 0;
            return NoCard(r) ? IFD_ICC_NOT_PRESENT : IFD_COMMUNICATION_ERROR;
        }
        return line.Failure(r, IFD_COMMUNICATION_ERROR);
    }
    return CopyOut(response, got, out, outLen);
}

// samPresent is negative while unknown, 0 for absent and 1 for present. The reader is asked only
// while it is unknown, which a reconnection makes it again.
RESPONSECODE SamPresence(Line& line, int slot) {
    SlotState& s = line.Slot(slot);
    if (s.samPresent < 0) {
        RESPONSECODE why;
        const Q8_HANDLE h = line.Handle(why);
        if (h == nullptr) return why;
        uint8_t status = 0, selected = 0;
        Q8_RESULT r = Select(h, slot);
        if (r == Q8_OK) r = Q8_SamGetStatus(h, &status, &selected);
        if (r != Q8_OK) return line.Failure(r, IFD_COMMUNICATION_ERROR);
        s.samPresent = status != '0';
    }
    // Tested after line.Handle, since a reconnection there sets dropOnce: a SAM still in place
    // then reads as absent once and present on the next call, so the lost power shows as a
    // removal.
    if (s.dropOnce) {
        s.dropOnce = false;
        return IFD_ICC_NOT_PRESENT;
    }
    return s.samPresent ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
}

}  // namespace q8pcsc
