// The reader as the link sees it: a table of command handlers by command
// code, the source of the status bytes of positive replies, and the control
// commands and state reports that model code adds.  One lock guards all of
// it; the link thread holds it while a handler runs, and control commands run
// under it too, so model code never locks for itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "control.h"
#include "reply.h"

namespace q8emu {

using Handler = std::function<void(const Command&, Reply&)>;
using StatusHook = std::function<StatusBytes()>;
using StateReport = std::function<std::string()>;

class Device {
public:
    // Built in: the connect command (CM '0' PM '3') answers positively with
    // no data; other PM values of CM '0' and every code without a handler get
    // the negative reply kUnsupportedE1 kUnsupportedE0.
    Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The device lock, for code that reaches device state from outside a
    // handler or control command (tests).  Recursive, so a holder may call
    // anything here.
    std::unique_lock<std::recursive_mutex> Lock() const {
        return std::unique_lock<std::recursive_mutex>(mutex_);
    }

    // Installs the handler for a command code, replacing the one there
    // (true when one was replaced, the built-in connect handler included).
    bool Register(uint8_t cm, Handler handler);
    void Unregister(uint8_t cm);
    bool HasHandler(uint8_t cm) const;

    // Supplies St0 St1 St2 of every positive reply whose handler did not set
    // them; an empty hook restores '0' '0' '0'.
    void SetStatusHook(StatusHook hook);
    StatusBytes CurrentStatus() const;

    // Runs the command through its handler under the lock and completes the
    // reply: status bytes from the hook, and a negative reply for a missing
    // handler, a handler that threw, or data that overflowed.
    void Execute(const Command& command, Reply& reply);

    // Control commands, run under the lock; see ControlTable.  The files
    // of a command that loads or saves one are read and written outside it,
    // so that a slow file never stops the line.
    bool RegisterControl(const std::string& name, const std::string& help, ControlFn fn);
    bool RegisterControl(const std::string& name, const std::string& help, std::size_t verbAt,
                         FileControlFn fn);
    std::string RunControl(const std::string& line);

    // Lines that the "state" command shows, under a heading each.
    void AddStateReport(const std::string& name, StateReport report);
    std::string StateText() const;

private:
    mutable std::recursive_mutex mutex_;
    std::array<Handler, 256> handlers_;
    StatusHook statusHook_;
    ControlTable controls_;
    std::vector<std::pair<std::string, StateReport>> reports_;
};

}  // namespace q8emu
