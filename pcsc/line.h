// One reader on one serial line, shared by all of its pcscd slots: the
// library connection, what the card path holds, each slot's card and the
// volatile key store of the contactless slot.
//
// Presence costs a transaction, and pcscd asks every slot every 400 ms, so
// the line answers every slot from one sensor read: read again at once while
// the path is empty (a card may be offered at any moment), but only every few
// seconds while a card is inside, where nothing but this driver's own
// commands can move it.
//
// The line goes down when the library reports the reader gone or silent; the
// next call after a pause connects again.  A reader that came back may have
// been restarted, so every slot then reports its card absent once: pcscd
// ends the sessions it had and powers the card up anew.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "device_name.h"
#include "q8api.h"
#include "rf_card.h"

extern "C" {
#include <ifdhandler.h>
}

namespace q8pcsc {

using Clock = std::chrono::steady_clock;

constexpr int kMaxSlots = 2 + 4;
constexpr int kKeySlots = 32;

enum class Place { Empty, Contact, Contactless };

// A result of the line rather than of the reader or the card: the reader's
// errors are 0x4Exx, the card's status words 0x6xxx.
inline bool IsTransport(Q8_RESULT r) {
    return (r & 0xFF00u) != 0x4E00u && (r & 0xF000u) != 0x6000u;
}

struct SlotState {
    bool open = false;
    bool powered = false;
    bool dropOnce = false;  // report no card once: the session it had is gone
    uint8_t atr[33] = {};
    size_t atrLen = 0;
    uint8_t transmitCode = 0;  // contact and SAM slots: Q8_PROTOCOL_T0 or _T1
    RfCard rf;                 // contactless slot
    int samPresent = -1;       // SAM slots: -1 not known yet, 0 empty, 1 holds a SAM
};

struct Key {
    bool loaded = false;
    uint8_t bytes[6] = {};
};

class Line {
public:
    // From the configuration's DEVICENAME, or a bare port number (CHANNELID).
    explicit Line(const LineOptions& options);
    Line(int32_t port);
    ~Line();  // powers nothing down (the slots did), disconnects, forgets the keys
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    std::mutex& Mutex() { return mutex_; }
    const LineOptions& Options() const { return options_; }
    int SlotCount() const { return 2 + options_.sams; }
    SlotState& Slot(int n) { return slots_[n]; }
    Key& KeySlot(int n) { return keys_[n]; }

    // The library handle: connects when the line is down and the last try is
    // far enough back.  Null when the reader cannot be reached, with the IFD
    // result to give in `why` (IFD_NO_SUCH_DEVICE while the device itself is
    // missing, IFD_COMMUNICATION_ERROR otherwise).
    Q8_HANDLE Handle(RESPONSECODE& why);
    // The IFD result of a failed library call, `deviceError` for an error of
    // the reader or the card; a lost or silent reader takes the line down.
    RESPONSECODE Failure(Q8_RESULT r, RESPONSECODE deviceError);

    // Where the card of the card path is, from the last sensor read, read
    // again when it is older than the polling interval.  On arrival the card
    // is identified and, with position=auto, a contactless card taken on to
    // the antenna.
    RESPONSECODE Sense(Place& place);
    // The next Sense reads the sensors (after this driver moved the card).
    void Invalidate() { sensedAt_ = Clock::time_point(); }
    // The contactless side's detection code of the card at the antenna
    // (0xFF: none that answers the field).
    uint8_t RfType() const { return rfType_; }
    // Records that this driver moved the card: no automatic move follows.
    void Positioned() { positioned_ = true; }

private:
    bool Connect(RESPONSECODE& why);
    void Disconnect();
    Q8_RESULT ReadPlace(Q8_HANDLE h, Place& place);
    Q8_RESULT Arrived(Q8_HANDLE h, Place place);
    void Left(Place from);

    std::mutex mutex_;
    LineOptions options_;
    int32_t fixedPort_ = 0;  // CHANNELID: the port itself, no path to resolve
    Q8_HANDLE handle_ = nullptr;
    bool everConnected_ = false;
    Clock::time_point nextTry_;
    bool offlineLogged_ = false;

    Clock::time_point sensedAt_;
    Place place_ = Place::Empty;
    uint8_t rfType_ = 0xFF;
    bool positioned_ = false;  // the card in the path was moved by this driver

    SlotState slots_[kMaxSlots];
    Key keys_[kKeySlots];
};

}  // namespace q8pcsc
