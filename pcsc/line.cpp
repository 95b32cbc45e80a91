#include "line.h"

#include <string.h>

#include "log.h"
#include "q8_pcsc.h"

namespace q8pcsc {

namespace {

using std::chrono::milliseconds;

// pcscd polls every 400 ms: an empty path is read on every poll (the two
// card slots share the read), a path holding a card seldom.
constexpr milliseconds kPollEmpty{300};
constexpr milliseconds kPollInside{2000};
// A reader that is gone or silent is tried again after this pause: a try
// costs a second or more of time-outs.
constexpr milliseconds kRetry{2000};

// The reader's sensor block: '1' at index 3 while a card is over the antenna,
// at index 4 while a card is at the contact head.
constexpr int kSensorContactless = 3;
constexpr int kSensorContact = 4;
// Move positions and the contact side's "no contact card" detection code.
constexpr uint32_t kMoveContact = '1', kMoveContactless = '2';
constexpr uint8_t kNoCard = 0xFF;

const char* PlaceName(Place p) {
    switch (p) {
        case Place::Contact: return "the contact position";
        case Place::Contactless: return "the antenna";
        default: return "no card inside";
    }
}

}  // namespace

Line::Line(const LineOptions& options) : options_(options) {}

Line::Line(int32_t port) : fixedPort_(port) { options_.path = "port " + std::to_string(port); }

Line::~Line() {
    Disconnect();
    explicit_bzero(keys_, sizeof keys_);
}

bool Line::Connect(RESPONSECODE& why) {
    int32_t port = fixedPort_;
    std::string error;
    why = IFD_NO_SUCH_DEVICE;
    if (port == 0 && !PortOfDevice(options_.path, port, error)) {
        if (!offlineLogged_) Log(LogLevel::Error, "%s", error.c_str());
        offlineLogged_ = true;
        return false;
    }
    Q8_HANDLE h = nullptr;
    const Q8_RESULT r = Q8_Connect(port, options_.baud, options_.address, &h);
    if (r != Q8_OK) {
        // A port that exists but cannot be had (busy, no permission) or a
        // reader that does not answer may come right later.
        if (r != Q8_E_PORT_UNAVAILABLE || fixedPort_ == 0) why = IFD_COMMUNICATION_ERROR;
        if (!offlineLogged_)
            Log(LogLevel::Error, "%s at %u baud: %s", options_.path.c_str(),
                static_cast<unsigned>(options_.baud), Describe(r).c_str());
        offlineLogged_ = true;
        return false;
    }
    handle_ = h;
    offlineLogged_ = false;
    if (options_.permitAtOpen && Q8_PermitInsertion(h) != Q8_OK)
        Log(LogLevel::Error, "%s: the reader did not permit insertion", options_.path.c_str());
    if (everConnected_) {
        Log(LogLevel::Info, "%s: the reader answers again", options_.path.c_str());
        for (SlotState& s : slots_) {
            s.powered = false;
            s.atrLen = 0;
            s.dropOnce = true;
            s.samPresent = -1;
        }
    } else {
        Log(LogLevel::Info, "%s: connected at %u baud", options_.path.c_str(),
            static_cast<unsigned>(options_.baud));
    }
    everConnected_ = true;
    place_ = Place::Empty;  // identify the card in the path afresh
    positioned_ = false;
    Invalidate();
    return true;
}

void Line::Disconnect() {
    if (handle_ == nullptr) return;
    Q8_Disconnect(handle_);
    handle_ = nullptr;
    nextTry_ = Clock::now() + kRetry;
}

Q8_HANDLE Line::Handle(RESPONSECODE& why) {
    why = IFD_COMMUNICATION_ERROR;
    if (handle_ != nullptr) return handle_;
    const Clock::time_point now = Clock::now();
    if (now < nextTry_) return nullptr;
    nextTry_ = now + kRetry;
    return Connect(why) ? handle_ : nullptr;
}

RESPONSECODE Line::Failure(Q8_RESULT r, RESPONSECODE deviceError) {
    ReaderStatus status;
    switch (r) {
        case Q8_E_TIMEOUT:
            Log(LogLevel::Error, "%s: the reader does not answer", options_.path.c_str());
            Disconnect();
            return IFD_RESPONSE_TIMEOUT;
        case Q8_E_COMM_FAILURE:
            // The line failed, or the reader answered with error digits the
            // library does not know: one status read tells which.
            if (handle_ != nullptr && Q8_GetCRStatus(handle_, &status) == Q8_OK) return deviceError;
            Log(LogLevel::Error, "%s: the line failed", options_.path.c_str());
            Disconnect();
            return IFD_COMMUNICATION_ERROR;
        case Q8_E_INVALID_HANDLE:
        case Q8_E_PORT_UNAVAILABLE:
        case Q8_E_CONNECT_FAILED: Disconnect(); return IFD_COMMUNICATION_ERROR;
        case Q8_E_BAD_REPLY:
        case Q8_E_BUFFER_TOO_SMALL:
        case Q8_E_DATA_TOO_LONG:
        case Q8_E_OUT_OF_MEMORY: return IFD_COMMUNICATION_ERROR;
        default: return deviceError;
    }
}

Q8_RESULT Line::ReadPlace(Q8_HANDLE h, Place& place) {
    uint8_t sensors[Q8_SENSOR_BLOCK_LEN];
    const Q8_RESULT r = Q8_GetSenserDetail(h, sensors);
    if (r != Q8_OK) return r;
    place = sensors[kSensorContact] == '1'       ? Place::Contact
            : sensors[kSensorContactless] == '1' ? Place::Contactless
                                                 : Place::Empty;
    return Q8_OK;
}

RESPONSECODE Line::Sense(Place& place) {
    const Clock::time_point now = Clock::now();
    const milliseconds interval = place_ == Place::Empty ? kPollEmpty : kPollInside;
    if (handle_ != nullptr && sensedAt_ != Clock::time_point() && now - sensedAt_ < interval) {
        place = place_;
        return IFD_SUCCESS;
    }
    RESPONSECODE why;
    const Q8_HANDLE h = Handle(why);
    if (h == nullptr) return why;
    Place p = Place::Empty;
    Q8_RESULT r = ReadPlace(h, p);
    if (r == Q8_OK && p != place_) r = Arrived(h, p);
    if (r != Q8_OK) return Failure(r, IFD_COMMUNICATION_ERROR);
    sensedAt_ = now;
    place = place_;
    return IFD_SUCCESS;
}

void Line::Left(Place from) {
    // The reader powers a card off as it leaves its position.
    if (from == Place::Empty) return;
    SlotState& s = slots_[from == Place::Contact ? Q8_PCSC_SLOT_CONTACT : Q8_PCSC_SLOT_CONTACTLESS];
    const bool open = s.open;
    s = SlotState();
    s.open = open;
}

Q8_RESULT Line::Arrived(Q8_HANDLE h, Place place) {
    Left(place_);
    place_ = place;
    rfType_ = kNoCard;
    if (place == Place::Empty) {
        positioned_ = false;
        return Q8_OK;
    }
    Q8_RESULT r = Q8_OK;
    bool moved = false;
    if (place == Place::Contact) {
        uint8_t type = kNoCard;
        if ((r = Q8_DetectIccType(h, &type)) != Q8_OK && IsTransport(r)) return r;
        if (type != kNoCard || !options_.autoPosition || positioned_) {
            Log(LogLevel::Info, "a card at %s (type 0x%02X)", PlaceName(place), type);
            return Q8_OK;
        }
        // Every card stops first at the contact head; one that is not a
        // contact card goes on to the antenna.
        positioned_ = true;
        if ((r = Q8_MoveCard(h, kMoveContactless)) != Q8_OK) {
            Log(LogLevel::Error, "the reader did not move the card to the antenna: %s",
                Describe(r).c_str());
            return IsTransport(r) ? r : Q8_OK;
        }
        if ((r = ReadPlace(h, place_)) != Q8_OK) return r;
        if (place_ != Place::Contactless) return Q8_OK;
        moved = true;
    }
    if ((r = Q8_DetectRfcType(h, &rfType_)) != Q8_OK) {
        rfType_ = kNoCard;
        if (IsTransport(r)) return r;
    }
    if (rfType_ == kNoCard && moved) {
        // Neither side knows it: back at the contacts it shows as a card that
        // does not answer, rather than as nothing.
        if ((r = Q8_MoveCard(h, kMoveContact)) != Q8_OK && IsTransport(r)) return r;
        if ((r = ReadPlace(h, place_)) != Q8_OK) return r;
    }
    Log(LogLevel::Info, "a card at %s (contactless type 0x%02X)", PlaceName(place_), rfType_);
    return Q8_OK;
}

}  // namespace q8pcsc
