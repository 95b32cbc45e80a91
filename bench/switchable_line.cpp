/*
 * Moves one pseudo-terminal between three set-ups: library with emulator, library with a bare
 * Responder, and a Floor without the library. The emulator and a Responder read the same master
 * descriptor, so one has to be gone before the other starts, or they would take bytes from each
 * other.
 */
#include "switchable_line.h"

#include <exception>

namespace q8bench {

bool SwitchableLine::ToEmulator(std::string& why) {
    if (!rig_.ok()) {
        why = rig_.error();
        return false;
    }
    // Their threads must have ended before the emulator reads the line again.
    floor_.reset();
    responder_.reset();
    try {
        rig_.emu().Start();
    } catch (const std::exception& e) {
        why = std::string("emulator: ") + e.what();
        return false;
    }
    if (!rig_.Connect()) {
        why = rig_.error();
        return false;
    }
    return true;
}

bool SwitchableLine::ToBare(const Exchange& exchange, std::string& why) {
    if (!ToEmulator(why)) return false;  // connects the library
    // The connect needed the emulator's real answers; a Responder can only repeat the one
    // exchange, so from here the handle serves just that operation.
    rig_.emu().Stop();
    responder_ = std::make_unique<Responder>(rig_.MasterFd(), exchange);
    if (!responder_->ok()) {
        why = responder_->error();
        return false;
    }
    return true;
}

Floor* SwitchableLine::ToFloor(const Exchange& exchange, std::string& why) {
    if (!rig_.ok()) {
        why = rig_.error();
        return nullptr;
    }
    responder_.reset();
    // The Floor opens the same device itself and would compete with the library for the answers.
    rig_.Disconnect();
    rig_.emu().Stop();
    floor_ = std::make_unique<Floor>(rig_.MasterFd(), rig_.emu().DevicePath(), exchange);
    if (!floor_->ok()) {
        why = floor_->error();
        return nullptr;
    }
    // The Floor stays owned here; ToEmulator and ToBare destroy it, so the pointer must not be
    // used after them.
    return floor_.get();
}

bool SwitchableLine::Exchanged(const Operation& op, Exchange& exchange, std::string& why) {
    Exchange& known = exchanges_[static_cast<int>(op.id)];
    if (known.frame.empty()) {
        if (!ToEmulator(why)) return false;
        why = op.prepare(rig_);
        if (!why.empty()) return false;
        // Drops what connecting and prepare put in the log, since CaptureExchange accepts a single
        // transaction only.
        rig_.emu().ClearLog();
        const Q8_RESULT r = op.run(rig_.handle());
        if (r != Q8_OK) {
            why = std::string(op.what) + " gave " + ResultName(r);
            return false;
        }
        if (!CaptureExchange(rig_.emu(), known, why)) return false;
    }
    exchange = known;
    return true;
}

}  // namespace q8bench
