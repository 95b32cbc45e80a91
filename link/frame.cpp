#include "frame.h"

#include <cstring>

namespace q8 {

uint8_t ComputeBcc(const uint8_t* frame, uint32_t total) {
    uint8_t bcc = 0;
    for (uint32_t i = 0; i + 1 < total; ++i) bcc ^= frame[i];
    return bcc;
}

// Everything from the type byte up to ETX is laid by the caller; this writes
// the header, ETX and BCC around it.
static void SealFrame(FrameBuffer frame, uint32_t len) {
    uint8_t* f = frame.bytes;
    f[0] = STX;
    f[kAddrAt] = frame.address;
    f[kLenHighAt] = static_cast<uint8_t>(len >> 8);
    f[kLenLowAt] = static_cast<uint8_t>(len);
    f[kHeaderSize + len] = ETX;
    frame.length = kHeaderSize + len + kTrailerSize;
    f[frame.length - 1] = ComputeBcc(f, frame.length);
}

Q8_RESULT BuildCommandFrame(FrameBuffer frame, uint8_t cm, uint8_t pm, const uint8_t* data,
                            uint32_t dataLen) {
    const uint32_t n = (data != nullptr) ? dataLen : 0;
    if (n > kMaxLen - 3) return Q8_E_DATA_TOO_LONG;  // compared before 3 + n could wrap
    const uint32_t len = 3u + n;
    uint8_t* f = frame.bytes;
    f[kTypeAt] = kTypeCommand;
    f[kCmAt] = cm;
    f[kPmAt] = pm;
    if (n != 0) std::memcpy(f + kCommandDataAt, data, n);
    SealFrame(frame, len);
    return Q8_OK;
}

Q8_RESULT BuildCardCommandFrame(FrameBuffer frame, uint8_t cm, uint8_t pm, uint8_t ins, uint8_t p1,
                                uint8_t p2, uint8_t n, const uint8_t* data) {
    uint8_t* f = frame.bytes;
    f[kTypeAt] = kTypeCommand;
    f[kCmAt] = cm;
    f[kPmAt] = pm;
    f[kClassAt] = 0x00;
    f[kInsAt] = ins;
    f[kP1At] = p1;
    f[kP2At] = p2;
    uint32_t len = kP2At + 1 - kTypeAt;  // 7: 'C' CM PM 00 INS P1 P2
    if (n != 0) {
        f[kCardCountAt] = n;
        ++len;
        if (data != nullptr) {
            std::memcpy(f + kCardDataAt, data, n);
            len += n;
        }
    }
    SealFrame(frame, len);
    return Q8_OK;
}

Q8_RESULT ParseReply(FrameBuffer frame, ReaderStatus* status, bool cardMode, uint8_t* out,
                     uint32_t* outLen) {
    const uint8_t* f = frame.bytes;
    const uint32_t total = frame.length;
    if (f[kTypeAt] == kTypeNegative) return MapDeviceError(f[kE1At], f[kE0At]);
    if (f[kTypeAt] != kTypePositive) return Q8_E_BAD_REPLY;

    if (status != nullptr) {
        const uint8_t st0 = f[kSt0At], st1 = f[kSt1At], st2 = f[kSt2At];
        if (st0 < '0' || st0 > '2' || (st1 != '0' && st1 != '1') || (st2 != '0' && st2 != '1'))
            return Q8_E_BAD_REPLY;
        status->st0 = st0;
        status->st1 = st1;
        status->st2 = (st2 == '1') ? 1 : 0;
    }

    // The data run from kReplyDataAt to the trailer, or to the status word
    // before it.  A reply too short for its status bytes (or status word) has
    // a negative count, larger than any capacity.
    const uint32_t dataEnd = total - kTrailerSize;
    int64_t count = static_cast<int64_t>(dataEnd) - kReplyDataAt;
    if (cardMode) {
        // An accepted reply has a total of at least 11, so both bytes exist
        // even when the reply is too short to really carry a status word.
        const uint32_t sw1At = dataEnd - kStatusWordSize;
        const Q8_RESULT r = MapCardStatus(f[sw1At], f[sw1At + 1]);
        if (r != Q8_OK) return r;
        count -= kStatusWordSize;
    }

    if (out != nullptr && outLen != nullptr) {
        if (count < 0 || count > static_cast<int64_t>(*outLen)) return Q8_E_BUFFER_TOO_SMALL;
        std::memcpy(out, f + kReplyDataAt, static_cast<size_t>(count));
        *outLen = static_cast<uint32_t>(count);
    }
    return Q8_OK;
}

Q8_RESULT MapDeviceError(uint8_t e1, uint8_t e0) {
    struct Row {
        uint8_t e1, e0;
        Q8_RESULT code;
    };
    static constexpr Row kTable[] = {
        {'0', '0', 0x4E00}, {'0', '1', 0x4E01}, {'0', '2', 0x4E02}, {'0', '3', 0x4E03},
        {'0', '4', 0x4E01}, {'0', '5', 0x4E05}, {'1', '0', 0x4E10}, {'1', '2', 0x4E12},
        {'1', '3', 0x4E13}, {'1', '4', 0x4E14}, {'4', '0', 0x4E40}, {'4', '1', 0x4E41},
        {'4', '3', 0x4E43}, {'4', '5', 0x4E45}, {'5', '0', 0x4E50}, {'5', '1', 0x4E51},
        {'6', '0', 0x4E60}, {'6', '1', 0x4E61}, {'6', '2', 0x4E03}, {'6', '5', 0x4E65},
        {'6', '6', 0x4E66}, {'6', '7', 0x4E67}, {'6', '8', 0x4E68}, {'6', '9', 0x4E69},
        {'A', '0', 0x4EA1}, {'A', '1', 0x4EA2}, {'B', '0', 0x4EB0},
    };
    for (const Row& row : kTable)
        if (row.e1 == e1 && row.e0 == e0) return row.code;
    return Q8_E_COMM_FAILURE;
}

Q8_RESULT MapCardStatus(uint8_t sw1, uint8_t sw2) {
    if (sw1 == 0x90 && sw2 == 0x00) return Q8_OK;
    if (sw1 == 0x6F && sw2 == 0x01) return 0x6F01;
    if (sw1 == 0x6F && sw2 == 0x02) return 0x6F02;
    if (sw1 == 0x6B && sw2 == 0x00) return 0x6B00;
    if (sw1 == 0x67 && sw2 == 0x00) return 0x6700;
    return 0x6F00;
}

}  // namespace q8
