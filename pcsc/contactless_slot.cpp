// The contactless slot: an activation gives the card's own answer, from
// which the slot builds the ATR that PC/SC applications expect; ISO/IEC
// 14443-4 cards then take APDUs as they are, and class FF is the PC/SC
// pseudo-APDUs (pseudo_apdu.cpp).
#include <cstring>

#include "log.h"
#include "q8_pcsc.h"
#include "slots.h"

namespace q8pcsc {

RESPONSECODE PowerContactless(Line& line, DWORD action) {
    if (action != IFD_POWER_UP && action != IFD_POWER_DOWN && action != IFD_RESET)
        return IFD_NOT_SUPPORTED;
    SlotState& s = line.Slot(Q8_PCSC_SLOT_CONTACTLESS);
    RESPONSECODE why;
    const Q8_HANDLE h = line.Handle(why);
    if (h == nullptr) return why;
    s.powered = false;
    s.atrLen = 0;
    s.rf = RfCard();
    if (action == IFD_POWER_DOWN) {
        const Q8_RESULT r = Q8_RfcDeactivate(h);
        return r == Q8_OK ? IFD_SUCCESS : line.Failure(r, IFD_ERROR_POWER_ACTION);
    }
    // Activation resets the field first, so it serves a warm reset as well.
    uint8_t answer[256];
    uint32_t n = sizeof answer;
    const Q8_RESULT r = Q8_RfcActivate(h, answer, &n, 0, 0);
    if (r != Q8_OK) return line.Failure(r, IFD_ERROR_POWER_ACTION);
    if (!DescribeRfCard(line.RfType(), answer, n, s.rf)) {
        Log(LogLevel::Error, "the activation answer (%u bytes) is not of a card of type 0x%02X",
            static_cast<unsigned>(n), line.RfType());
        Q8_RfcDeactivate(h);
        return IFD_ERROR_POWER_ACTION;
    }
    s.powered = true;
    std::memcpy(s.atr, s.rf.atr, s.rf.atrLen);
    s.atrLen = s.rf.atrLen;
    return IFD_SUCCESS;
}

RESPONSECODE TransmitContactless(Line& line, const uint8_t* apdu, size_t n, uint8_t* out,
                                 size_t& outLen) {
    SlotState& s = line.Slot(Q8_PCSC_SLOT_CONTACTLESS);
    if (!s.powered) return IFD_ICC_NOT_PRESENT;
    RESPONSECODE why;
    const Q8_HANDLE h = line.Handle(why);
    if (h == nullptr) return why;
    if (n >= 1 && apdu[0] == 0xFF) return PseudoApdu(line, h, apdu, n, out, outLen);
    if (IsMifare(s.rf.kind)) {
        // A storage card takes no APDUs of its own: only the pseudo-APDUs.
        static const uint8_t kClassNotSupported[2] = {0x6E, 0x00};
        return CopyOut(kClassNotSupported, 2, out, outLen);
    }
    uint8_t response[kMaxResponse];
    uint32_t got = sizeof response;
    const uint32_t len = static_cast<uint32_t>(n);
    const Q8_RESULT r = s.rf.kind == RfKind::TypeB
                            ? Q8_TypeBCpuTransmit(h, apdu, len, response, &got)
                            : Q8_TypeACpuTransmit(h, apdu, len, response, &got);
    if (RfCardLost(r)) {
        DropCard(s);
        return IFD_ICC_NOT_PRESENT;
    }
    if (r != Q8_OK) return line.Failure(r, IFD_COMMUNICATION_ERROR);
    return CopyOut(response, got, out, outLen);
}

}  // namespace q8pcsc
