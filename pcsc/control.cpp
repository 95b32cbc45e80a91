// SCardControl: the mechanism's status, sensors, moves and insertion
// setting (q8_pcsc.h).  The reader's own refusals come back in the answer;
// only a reader that cannot be reached fails the call.
#include <reader.h>

#include "q8_pcsc.h"
#include "slots.h"

namespace q8pcsc {

namespace {

enum class Action { Status, Sensors, Move, Permit, Deny };

struct ControlCode {
    DWORD code;
    Action action;
    uint32_t position;  // for moves: the reader's position byte
};

const ControlCode kCodes[] = {
    {Q8_PCSC_GET_STATUS, Action::Status, 0},
    {Q8_PCSC_GET_SENSORS, Action::Sensors, 0},
    {Q8_PCSC_EJECT, Action::Move, Q8_POSITION_GATE},
    {Q8_PCSC_CAPTURE, Action::Move, Q8_POSITION_CAPTURE},
    {Q8_PCSC_TO_CONTACT, Action::Move, Q8_POSITION_CONTACT},
    {Q8_PCSC_TO_CONTACTLESS, Action::Move, Q8_POSITION_CONTACTLESS},
    {Q8_PCSC_PERMIT, Action::Permit, 0},
    {Q8_PCSC_DENY, Action::Deny, 0},
};

Q8_RESULT Run(Line& line, Q8_HANDLE h, const ControlCode& c, uint8_t* data, size_t& n) {
    ReaderStatus status;
    Q8_RESULT r = Q8_OK;
    switch (c.action) {
        case Action::Status:
            if ((r = Q8_GetCRStatus(h, &status)) != Q8_OK) return r;
            data[0] = status.st0, data[1] = status.st1, data[2] = status.st2 ? '1' : '0';
            n = 3;
            return Q8_OK;
        case Action::Sensors:
            if ((r = Q8_GetSenserDetail(h, data)) == Q8_OK) n = Q8_SENSOR_BLOCK_LEN;
            return r;
        case Action::Move:
            r = Q8_MoveCard(h, c.position);
            line.Positioned();
            break;
        case Action::Permit: r = Q8_PermitInsertion(h); break;
        case Action::Deny: r = Q8_DenieInsertion(h); break;
    }
    line.Invalidate();
    return r;
}

}  // namespace

RESPONSECODE ControlReader(Line& line, DWORD code, size_t inLen, uint8_t* out, size_t capacity,
                           size_t& outLen) {
    outLen = 0;
    // PC/SC Part 10: this reader has none of its features (PIN pad, display).
    if (code == CM_IOCTL_GET_FEATURE_REQUEST) return IFD_SUCCESS;
    const ControlCode* c = nullptr;
    for (const ControlCode& k : kCodes)
        if (k.code == code) c = &k;
    if (c == nullptr || inLen != 0) return IFD_ERROR_NOT_SUPPORTED;
    RESPONSECODE why;
    const Q8_HANDLE h = line.Handle(why);
    if (h == nullptr) return why;
    uint8_t data[Q8_SENSOR_BLOCK_LEN + 2];  // the largest answer and the result
    size_t n = 0;
    const Q8_RESULT r = Run(line, h, *c, data, n);
    if (r != Q8_OK && IsTransport(r)) {
        const RESPONSECODE rc = line.Failure(r, IFD_SUCCESS);
        if (rc != IFD_SUCCESS) return rc;
    }
    if (r != Q8_OK) n = 0;
    data[n] = static_cast<uint8_t>(r >> 8);
    data[n + 1] = static_cast<uint8_t>(r);
    size_t len = capacity;
    const RESPONSECODE rc = CopyOut(data, n + 2, out, len);
    if (rc == IFD_SUCCESS) outLen = len;
    return rc;
}

}  // namespace q8pcsc
