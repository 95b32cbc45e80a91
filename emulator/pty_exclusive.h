// A client sets the pseudo-terminal's exclusive flag (TIOCEXCL) when it
// opens the line and clears it when it closes it.  A client that dies
// leaves it set, and since the emulator keeps a slave descriptor of its own
// open the terminal never resets: every later open by a user other than
// root would fail with EBUSY.  This watch wakes when a descriptor of the
// slave's device node is closed (inotify) and clears a flag that is set
// while no process holds the line's lock: the library takes a flock on the
// line for as long as it is connected, and the lock goes with its process.
#pragma once

#include <sys/types.h>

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

    // Takes the closes as they come, until `stopFd` turns readable.
    void Run(int stopFd);

private:
    void AfterClose();

    int inotifyFd_ = -1;
    int slaveFd_ = -1;
    dev_t device_ = 0;  // the node, as /proc/locks names it
    ino_t inode_ = 0;
};

// Whether some process holds a flock on the file (device, inode), as
// /proc/locks lists them; false when that cannot be read.
bool FlockHeld(dev_t device, ino_t inode);

}  // namespace q8emu
