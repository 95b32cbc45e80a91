// A client sets the pseudo-terminal's exclusive flag (TIOCEXCL) when it
// opens the line and clears it when it closes it.  A client that dies
// leaves it set, and since the emulator keeps a slave descriptor of its own
// open the terminal never resets: every later open by a user other than
// root would fail with EBUSY.  This watch counts the opens and closes of the
// slave's device node (inotify) and clears the flag once no client has the
// line open.
#pragma once

#include <string>

namespace q8emu {

class ExclusiveReset {
public:
    ExclusiveReset() = default;
    ~ExclusiveReset() { Close(); }
    ExclusiveReset(const ExclusiveReset&) = delete;
    ExclusiveReset& operator=(const ExclusiveReset&) = delete;

    // Watches the device node `path` of the terminal that `slaveFd` (the
    // emulator's own descriptor, kept by the caller) is open on.  False when
    // the system cannot watch it; the flag then stays as clients leave it.
    bool Watch(const std::string& path, int slaveFd);
    void Close();
    bool Watching() const { return inotifyFd_ >= 0; }

    // Takes the events that have come, and clears the flag when the last
    // client has closed the line.  Runs until `stopFd` turns readable.
    void Run(int stopFd);

private:
    void TakeEvents();

    int inotifyFd_ = -1;
    int slaveFd_ = -1;
    long clients_ = 0;  // open descriptions of the node, the emulator's own left out
};

}  // namespace q8emu
