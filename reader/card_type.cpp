// Card type detection: two reply digits mapped to a type code, one table for
// the contact side and one for the contactless side (they differ).
#include "by_handle.h"
#include "link/command_codes.h"
#include "link/trace.h"

using namespace q8;

namespace {

// Stands outside every code the two tables below produce (0x10 to 0x12, 0x20, 0x21 and 0x30 to
// 0x38), so a caller can tell it from a real type. It is a value, not an error: a digit pair
// without an entry still ends in Q8_OK.
constexpr uint8_t kUnknownType = 0xFF;

uint8_t ContactType(uint8_t d0, uint8_t d1) {
    switch (d0) {
        case '1':
            // The first digit becomes the high half and the second the low half: '1','1' gives
            // 0x10 | 1 = 0x11.
            return (d1 == '0' || d1 == '1') ? static_cast<uint8_t>(0x10 | (d1 - '0'))
                                            : kUnknownType;
        case '2': return d1 == '0' ? 0x20 : 0x21;
        // The digit's own character code is the type code, since '0' to '8' are 0x30 to 0x38:
        // '3','5' gives 0x35.
        case '3': return (d1 >= '0' && d1 <= '8') ? d1 : kUnknownType;
        default: return kUnknownType;
    }
}

uint8_t ContactlessType(uint8_t d0, uint8_t d1) {
    switch (d0) {
        case '1':
            return (d1 >= '0' && d1 <= '2') ? static_cast<uint8_t>(0x10 | (d1 - '0'))
                                            : kUnknownType;
        case '2': return d1 == '0' ? 0x20 : kUnknownType;
        case '3': return d1 == '0' ? 0x30 : kUnknownType;
        default: return kUnknownType;
    }
}

Q8_RESULT DetectType(Q8_HANDLE hReader, uint8_t pm, uint8_t (*map)(uint8_t, uint8_t),
                     uint8_t* outType) {
    if (outType == nullptr) return Q8_E_INVALID_PARAMETER;
    uint8_t digits[2];
    const Q8_RESULT r = QueryExact(hReader, cm::kCardType, pm, digits, 2);
    // The digits are set only by a successful query, so a failure must leave before the table
    // reads them; the caller's byte then keeps its value.
    if (r != Q8_OK) return r;
    *outType = map(digits[0], digits[1]);
    return Q8_OK;
}

}  // namespace

extern "C" {

Q8_EXPORT Q8_RESULT Q8_CALL Q8_DetectIccType(Q8_HANDLE hReader, uint8_t* outType) {
    const TraceCall trace(__func__, hReader,
                          [&] { return TraceArgs(TraceOutput("outType", outType)); });
    return trace.Return(DetectType(hReader, pm::kContact, ContactType, outType));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_DetectRfcType(Q8_HANDLE hReader, uint8_t* outType) {
    const TraceCall trace(__func__, hReader,
                          [&] { return TraceArgs(TraceOutput("outType", outType)); });
    return trace.Return(DetectType(hReader, pm::kContactless, ContactlessType, outType));
}

}  // extern "C"
