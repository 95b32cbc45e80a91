// pcsc-lite's IFD handler interface, version 3: the entry points pcscd calls.
//
// pcscd numbers a reader's slots in the low 16 bits of the Lun and opens a
// channel for each of them with the same DEVICENAME; the reader (the high 16
// bits) is one serial line and one library connection, shared by its slots.
// The slots are reported as not thread-safe towards each other, so pcscd
// runs one call at a time on a reader; each line still has a mutex of its
// own, and the table of lines one more.
#include <climits>
#include <cstring>
#include <map>
#include <memory>

#include "log.h"
#include "q8_pcsc.h"
#include "slots.h"

extern "C" {
#include <reader.h>
}

using namespace q8pcsc;

// The library is built with hidden symbols; these are the driver's only
// exports.
#define IFD_EXPORT __attribute__((visibility("default")))

namespace {

constexpr int kMaxReaders = 16;  // pcscd's own limit of reader contexts

std::mutex gTableMutex;
std::map<DWORD, std::shared_ptr<Line>> gLines;  // by reader: Lun >> 16

struct Target {
    std::shared_ptr<Line> line;
    int slot = 0;
};

bool Find(DWORD lun, Target& t) {
    std::lock_guard<std::mutex> lock(gTableMutex);
    const auto it = gLines.find(lun >> 16);
    if (it == gLines.end()) return false;
    t.line = it->second;
    t.slot = static_cast<int>(lun & 0xFFFF);
    return t.slot < t.line->SlotCount() && t.line->Slot(t.slot).open;
}

RESPONSECODE OpenOn(Line& line, int slot, bool fresh) {
    std::lock_guard<std::mutex> lock(line.Mutex());
    if (slot >= line.SlotCount()) {
        Log(LogLevel::Error, "%s has %d slots: no slot %d", line.Options().path.c_str(),
            line.SlotCount(), slot);
        return IFD_COMMUNICATION_ERROR;
    }
    // A device that does not exist is refused; a reader that does not answer
    // yet is kept, and tried again on later polls.
    RESPONSECODE why = IFD_SUCCESS;
    if (fresh && line.Handle(why) == nullptr && why == IFD_NO_SUCH_DEVICE) return why;
    line.Slot(slot).open = true;
    return IFD_SUCCESS;
}

template <typename MakeLine>
RESPONSECODE OpenSlot(DWORD lun, MakeLine make) {
    std::lock_guard<std::mutex> lock(gTableMutex);
    const auto it = gLines.find(lun >> 16);
    const bool fresh = it == gLines.end();
    const std::shared_ptr<Line> line = fresh ? make() : it->second;
    const RESPONSECODE rc = OpenOn(*line, static_cast<int>(lun & 0xFFFF), fresh);
    if (rc == IFD_SUCCESS && fresh) gLines[lun >> 16] = line;
    return rc;
}

RESPONSECODE CardPresence(Line& line, int slot) {
    Place place = Place::Empty;
    // While the reader cannot be reached pcscd is to go on asking: the line
    // comes back on a later poll.
    if (line.Sense(place) != IFD_SUCCESS) return IFD_COMMUNICATION_ERROR;
    SlotState& s = line.Slot(slot);
    if (s.dropOnce) {
        s.dropOnce = false;
        return IFD_ICC_NOT_PRESENT;
    }
    const bool present = slot == Q8_PCSC_SLOT_CONTACT
                             ? place == Place::Contact
                             : place == Place::Contactless && line.RfType() != 0xFF;
    return present ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
}

// Copies a capability's value, when pcscd's buffer holds it.
RESPONSECODE Give(const void* value, DWORD n, PDWORD length, PUCHAR out) {
    if (length == nullptr || out == nullptr || *length < n) return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, value, n);
    *length = n;
    return IFD_SUCCESS;
}

RESPONSECODE GiveByte(uint8_t v, PDWORD length, PUCHAR out) { return Give(&v, 1, length, out); }

// Attribute values of 32 bits go least significant byte first.
RESPONSECODE GiveWord(uint32_t v, PDWORD length, PUCHAR out) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return Give(b, 4, length, out);
}

}  // namespace

extern "C" {

IFD_EXPORT RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    LineOptions options;
    std::string error;
    if (DeviceName == nullptr || !ParseDeviceName(DeviceName, options, error)) {
        Log(LogLevel::Critical, "DEVICENAME %s: %s", DeviceName ? DeviceName : "(none)",
            error.c_str());
        return IFD_COMMUNICATION_ERROR;
    }
    return OpenSlot(Lun, [&] { return std::make_shared<Line>(options); });
}

IFD_EXPORT RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    // CHANNELID is the library's port number: 1 for /dev/ttyS0, 1000 for
    // /dev/ttyUSB0, ...
    if (Channel == 0 || Channel > INT32_MAX) return IFD_NO_SUCH_DEVICE;
    return OpenSlot(Lun, [&] { return std::make_shared<Line>(static_cast<int32_t>(Channel)); });
}

IFD_EXPORT RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    Target t;
    if (!Find(Lun, t)) return IFD_SUCCESS;
    bool anyOpen = false;
    {
        std::lock_guard<std::mutex> lock(t.line->Mutex());
        if (t.line->Slot(t.slot).powered) {
            if (t.slot == Q8_PCSC_SLOT_CONTACTLESS)
                PowerContactless(*t.line, IFD_POWER_DOWN);
            else
                PowerContact(*t.line, t.slot, IFD_POWER_DOWN);
        }
        t.line->Slot(t.slot).open = false;
        for (int i = 0; i < t.line->SlotCount(); ++i) anyOpen = anyOpen || t.line->Slot(i).open;
    }
    if (!anyOpen) {
        std::lock_guard<std::mutex> lock(gTableMutex);
        const auto it = gLines.find(Lun >> 16);
        if (it != gLines.end() && it->second == t.line) gLines.erase(it);
    }
    return IFD_SUCCESS;
}

IFD_EXPORT RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    Target t;
    if (!Find(Lun, t)) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> lock(t.line->Mutex());
    const SlotState& s = t.line->Slot(t.slot);
    switch (Tag) {
        case TAG_IFD_ATR:
        case SCARD_ATTR_ATR_STRING: return Give(s.atr, static_cast<DWORD>(s.atrLen), Length, Value);
        case TAG_IFD_SLOTS_NUMBER:
            return GiveByte(static_cast<uint8_t>(t.line->SlotCount()), Length, Value);
        case TAG_IFD_SLOT_THREAD_SAFE: return GiveByte(0, Length, Value);  // one line for all
        case TAG_IFD_THREAD_SAFE: return GiveByte(1, Length, Value);       // readers apart
        case TAG_IFD_SIMULTANEOUS_ACCESS: return GiveByte(kMaxReaders, Length, Value);
        case SCARD_ATTR_VENDOR_NAME: return Give("q8api", 5, Length, Value);
        case SCARD_ATTR_VENDOR_IFD_VERSION:
            return GiveWord(
                Q8API_VERSION_MAJOR << 24 | Q8API_VERSION_MINOR << 16 | Q8API_VERSION_PATCH, Length,
                Value);
        case SCARD_ATTR_ICC_INTERFACE_STATUS: return GiveByte(s.powered, Length, Value);
        // Mechanical characteristics: the reader swallows, ejects and captures.
        case SCARD_ATTR_CHARACTERISTICS: return GiveWord(0x7, Length, Value);
        case SCARD_ATTR_MAXINPUT: return GiveWord(Q8_MAX_APDU_LEN, Length, Value);
        default: return IFD_ERROR_TAG;
    }
}

IFD_EXPORT RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD Tag, DWORD Length, PUCHAR Value) {
    (void)Lun, (void)Tag, (void)Length, (void)Value;
    return IFD_ERROR_TAG;
}

IFD_EXPORT RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR Flags,
                                                  UCHAR PTS1, UCHAR PTS2, UCHAR PTS3) {
    // The reader settles the line's parameters with the card itself: PTS
    // values are not the driver's to choose, only the protocol is checked.
    (void)Flags, (void)PTS1, (void)PTS2, (void)PTS3;
    Target t;
    if (!Find(Lun, t)) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> lock(t.line->Mutex());
    const SlotState& s = t.line->Slot(t.slot);
    if (!s.powered) return IFD_COMMUNICATION_ERROR;
    DWORD offered = SCARD_PROTOCOL_T1;  // a contactless card, as its ATR says
    if (t.slot != Q8_PCSC_SLOT_CONTACTLESS)
        offered = s.transmitCode == Q8_PROTOCOL_T1 ? SCARD_PROTOCOL_T1 : SCARD_PROTOCOL_T0;
    return Protocol == offered ? IFD_SUCCESS : IFD_PROTOCOL_NOT_SUPPORTED;
}

IFD_EXPORT RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    Target t;
    if (!Find(Lun, t)) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> lock(t.line->Mutex());
    const RESPONSECODE rc = t.slot == Q8_PCSC_SLOT_CONTACTLESS
                                ? PowerContactless(*t.line, Action)
                                : PowerContact(*t.line, t.slot, Action);
    const SlotState& s = t.line->Slot(t.slot);
    if (AtrLength != nullptr) {
        const DWORD n = rc == IFD_SUCCESS && Atr != nullptr ? static_cast<DWORD>(s.atrLen) : 0;
        if (n != 0) std::memcpy(Atr, s.atr, n);
        *AtrLength = n;
    }
    return rc;
}

IFD_EXPORT RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer,
                                          DWORD TxLength, PUCHAR RxBuffer, PDWORD RxLength,
                                          PSCARD_IO_HEADER RecvPci) {
    if (RxLength == nullptr) return IFD_COMMUNICATION_ERROR;
    size_t n = *RxLength;
    *RxLength = 0;
    Target t;
    if (TxBuffer == nullptr || RxBuffer == nullptr || !Find(Lun, t)) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> lock(t.line->Mutex());
    const RESPONSECODE rc = t.slot == Q8_PCSC_SLOT_CONTACTLESS
                                ? TransmitContactless(*t.line, TxBuffer, TxLength, RxBuffer, n)
                                : TransmitContact(*t.line, t.slot, TxBuffer, TxLength, RxBuffer, n);
    if (rc != IFD_SUCCESS) return rc;
    *RxLength = static_cast<DWORD>(n);
    if (RecvPci != nullptr) RecvPci->Protocol = SendPci.Protocol, RecvPci->Length = 0;
    return IFD_SUCCESS;
}

IFD_EXPORT RESPONSECODE IFDHICCPresence(DWORD Lun) {
    Target t;
    if (!Find(Lun, t)) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> lock(t.line->Mutex());
    if (t.slot >= Q8_PCSC_SLOT_FIRST_SAM) {
        const RESPONSECODE rc = SamPresence(*t.line, t.slot);
        return rc == IFD_ICC_PRESENT || rc == IFD_ICC_NOT_PRESENT ? rc : IFD_COMMUNICATION_ERROR;
    }
    return CardPresence(*t.line, t.slot);
}

IFD_EXPORT RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer, DWORD TxLength,
                                    PUCHAR RxBuffer, DWORD RxLength, LPDWORD pdwBytesReturned) {
    (void)TxBuffer;
    if (pdwBytesReturned != nullptr) *pdwBytesReturned = 0;
    Target t;
    if (pdwBytesReturned == nullptr || !Find(Lun, t)) return IFD_COMMUNICATION_ERROR;
    if (RxBuffer == nullptr) RxLength = 0;
    std::lock_guard<std::mutex> lock(t.line->Mutex());
    size_t n = 0;
    const RESPONSECODE rc = ControlReader(*t.line, dwControlCode, TxLength, RxBuffer, RxLength, n);
    *pdwBytesReturned = static_cast<DWORD>(n);
    return rc;
}

}  // extern "C"
