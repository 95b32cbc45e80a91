// The reader itself: status record, sensor block, initialise, move the card,
// insertion control.  Each is one plain command without data.
#include "by_handle.h"
#include "link/command_codes.h"
#include "link/trace.h"

using namespace q8;

namespace {

// Used twice by the sensor call: as the capacity offered for the reply and as the exact length the
// reply must have.
constexpr uint32_t kSensorBlockSize = 12;

}  // namespace

extern "C" {

Q8_EXPORT Q8_RESULT Q8_CALL Q8_GetCRStatus(Q8_HANDLE hReader, ReaderStatus* outStatus) {
    const TraceCall trace(__func__, hReader,
                          [&] { return TraceArgs(TraceOutput("outStatus", outStatus)); });
    // The other calls here pass null in this place when they want no status record. In this call
    // the record is the whole result, so null is refused before anything is sent.
    if (outStatus == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    return trace.Return(SendCommandByHandle(hReader, cm::kStatus, pm::kReaderStatus, nullptr, 0,
                                            nullptr, nullptr, outStatus));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_GetSenserDetail(Q8_HANDLE hReader, uint8_t* outSensors) {
    const TraceCall trace(__func__, hReader,
                          [&] { return TraceArgs(TraceOutput("outSensors", outSensors)); });
    // A short block is copied as far as it goes before it is refused, so the
    // caller's buffer is the reply buffer itself.
    uint32_t count = kSensorBlockSize;
    // Going in, the count is the room in the caller's buffer; coming back, it is the length of the
    // reply data. It must therefore be set before each use and means nothing as a result until the
    // call has succeeded.
    const Q8_RESULT r = SendCommandByHandle(hReader, cm::kStatus, pm::kSensors, nullptr, 0,
                                            outSensors, &count, nullptr);
    if (r != Q8_OK) return trace.Return(r);
    return trace.Return(count == kSensorBlockSize ? Q8_OK : Q8_E_BAD_REPLY);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_Initialize(Q8_HANDLE hReader, uint32_t mode, uint32_t modeFlag,
                                          uint8_t* outBuf, uint32_t* outLen) {
    const TraceCall trace(__func__, hReader, [&] {
        return TraceArgs(TraceUnsigned("mode", mode), TraceUnsigned("modeFlag", modeFlag),
                         TraceOutput("outBuf", outBuf),
                         TraceCount("outLen", outLen, outBuf != nullptr));
    });
    // A null buffer is allowed and means the reply data is not wanted. A buffer without a length
    // is refused, because its capacity would be unknown.
    if (outBuf != nullptr && outLen == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    // The flag moves the mode four characters on: mode '2' (0x32) with any nonzero flag is sent as
    // '6' (0x36). Only the low byte of the sum is kept.
    const uint8_t pm = static_cast<uint8_t>(mode + (modeFlag != 0 ? 4 : 0));
    return trace.Return(
        SendCommandByHandle(hReader, cm::kInitialize, pm, nullptr, 0, outBuf, outLen, nullptr));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_MoveCard(Q8_HANDLE hReader, uint32_t position) {
    const TraceCall trace(__func__, hReader,
                          [&] { return TraceArgs(TraceUnsigned("position", position)); });
    // The position is passed on as a character with no range check here, and the cast keeps its
    // low byte only: '1' is sent as 0x31.
    return trace.Return(SendPlainByHandle(hReader, cm::kMove, static_cast<uint8_t>(position)));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_PermitInsertion(Q8_HANDLE hReader) {
    const TraceCall trace(__func__, hReader);
    return trace.Return(SendPlainByHandle(hReader, cm::kInsertion, pm::kPermit));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_DenieInsertion(Q8_HANDLE hReader) {
    const TraceCall trace(__func__, hReader);
    return trace.Return(SendPlainByHandle(hReader, cm::kInsertion, pm::kDeny));
}

}  // extern "C"
