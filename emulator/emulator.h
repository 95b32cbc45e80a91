// The reader emulator for in-process use: a pseudo-terminal (or a real serial
// device), the link engine on its own thread, the device with its handlers,
// the faults, the observation API and the control language.
//
//   q8emu::Emulator emu;
//   emu.OpenPty();                       // emu.DevicePath(), emu.PortNumber()
//   emu.device().Register('1', handler); // model code adds its commands
//   emu.Start();
//   emu.Execute("fault silent once");
//   ... Q8_Connect(emu.PortNumber(), 9600, 0, &h) ...
//   emu.WaitForFrames(2, std::chrono::seconds(5));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "faults.h"
#include "link_engine.h"
#include "observer.h"
#include "pty_exclusive.h"
#include "replay.h"

namespace q8emu {

class Emulator {
public:
    Emulator();
    ~Emulator();  // stops the thread and closes the line; a client sees the device gone
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Creates a pseudo-terminal, raw, no echo.  The emulator keeps a slave
    // descriptor of its own open, so the line never hangs up while no client
    // has it open and a client's close resets nothing; while it runs, it
    // clears the exclusive flag a client left set once no client has the
    // line open (pty_exclusive.h).  Throws std::system_error.
    void OpenPty();
    // A real serial device at this speed, raw 8N1: any speed the library sets
    // on Linux, a standard one or another the driver takes.  Throws
    // std::system_error, also for a speed the device refuses.
    void OpenDevice(const std::string& path, uint32_t baud);
    void Close();  // stops and closes the line

    const std::string& DevicePath() const { return path_; }
    // 3000 + N for /dev/pts/N, the number the library maps to that device;
    // -1 for any other device.
    int PortNumber() const { return port_; }

    // Runs the link on a thread of its own.  Stop is prompt: it returns once
    // the thread has ended.  Start after Stop serves the same line afresh.
    void Start();
    void Stop();
    bool Running() const { return thread_.joinable(); }
    // Why the link thread ended by itself (the line failed), or "".
    std::string Failure() const;

    // One control command; see docs/emulator/link.md.  The answer's last
    // line is "ok" or "error: ...".
    std::string Execute(const std::string& line);
    bool QuitRequested() const;
    // Called (on the thread that ran "quit") when quit is requested.
    void OnQuit(std::function<void()> fn);

    Device& device() { return device_; }
    FaultTable& faults() { return faults_; }
    Observer& observer() { return observer_; }

    void SetPace(uint32_t baud) { engine_.SetPace(baud); }
    // Plays `recording` (replay.h) in front of the models from the next
    // Start (call it while stopped); `onParted` is told, once, where the
    // host parted from it.
    void SetReplay(Recording recording, ReplayOptions options,
                   std::function<void(const std::string&)> onParted);
    // Trace lines for every frame both ways; an empty sink turns it off.
    void SetTrace(TraceSink sink) { observer_.SetTrace(std::move(sink)); }

    // Observation.
    LinkStats Stats() const { return observer_.Stats(); }
    std::vector<LogEntry> Log() const { return observer_.Log(); }
    void ClearLog() { observer_.Clear(); }
    // Bounded waits: true as soon as the condition holds, false after timeout.
    bool WaitFor(const std::function<bool(const LinkStats&)>& pred,
                 std::chrono::milliseconds timeout) const {
        return observer_.WaitFor(pred, timeout);
    }
    bool WaitForFrames(uint64_t goodFrames,
                       std::chrono::milliseconds timeout) const;  // every sending
    bool WaitForCommands(uint64_t commands, std::chrono::milliseconds timeout) const;
    bool WaitForEnqs(uint64_t enqs, std::chrono::milliseconds timeout) const;

private:
    void RegisterBuiltins();
    void RegisterLineCommands();      // state, pace, quit
    void RegisterFaultCommands();     // fault, faults, clear
    void RegisterObserverCommands();  // trace, stats, log
    std::string StateText() const;
    void CloseFds();

    Device device_;
    FaultTable faults_;
    Observer observer_;
    LinkEngine engine_;
    std::unique_ptr<ReplayEngine> replay_;

    int fd_ = -1;
    int slaveFd_ = -1;  // held open: no hang-up while no client is connected
    int stopFd_ = -1;
    std::string path_;
    int port_ = -1;
    std::thread thread_;
    ExclusiveReset exclusive_;
    std::thread exclusiveThread_;

    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace q8emu
