// What the port map costs a connect: Q8_Connect and Q8_Disconnect to one
// emulator by its own number with no ports file, against port 7 through a
// ports file of 100 lines whose last names a link to the emulator's
// pseudo-terminal.  Their runs alternate; each counts the allocations the
// connects make on the calling thread, which the map must not add to.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "benches.h"

namespace q8bench {

namespace {

constexpr int kRepetitions = 5;
constexpr int kMappedPort = 7;

// A private directory with the ports file and the link; gone with the object.
class MapFiles {
public:
    explicit MapFiles(const std::string& device) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/q8bench_ports_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir_ = pattern;
        link_ = dir_ + "/reader";
        file_ = dir_ + "/ports";
        if (symlink(device.c_str(), link_.c_str()) != 0) return;
        FILE* f = std::fopen(file_.c_str(), "w");
        if (f == nullptr) return;
        std::fprintf(f, "# a site's readers, one a line\n");
        for (int n = 0; n < 99; ++n)
            std::fprintf(f, "%d /dev/serial/by-id/usb-site-%d\n", 100 + n, n);
        std::fprintf(f, "%d %s\n", kMappedPort, link_.c_str());
        ok_ = std::fclose(f) == 0;
    }
    ~MapFiles() {
        std::remove(file_.c_str());
        std::remove(link_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    bool ok() const { return ok_; }
    const std::string& file() const { return file_; }

private:
    std::string dir_, link_, file_;
    bool ok_ = false;
};

// Q8_PORTS_FILE and Q8_PORT_7 as a run needs them, restored after it.
class Variable {
public:
    Variable(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    }
    ~Variable() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

void Connects(benchmark::State& state, bool mapped) {
    Rig rig(0);  // only for its emulator: each iteration connects anew
    if (!rig.ok()) {
        state.SkipWithError(rig.error().c_str());
        return;
    }
    rig.Disconnect();
    MapFiles files(rig.emu().DevicePath());
    if (!files.ok()) {
        state.SkipWithError("cannot write the ports file or the link");
        return;
    }
    Variable file("Q8_PORTS_FILE", mapped ? files.file().c_str() : "");
    Variable port("Q8_PORT_7", nullptr);
    ConnectsCounted(state, mapped ? kMappedPort : rig.emu().PortNumber());
}

}  // namespace

std::string PortMapName(bool mapped) {
    return std::string("PortMap/connect/") + (mapped ? "mapped" : "default");
}

void RegisterPortMap() {
    for (int rep = 0; rep < kRepetitions; ++rep) {
        for (bool mapped : {false, true}) {
            benchmark::RegisterBenchmark(PortMapName(mapped).c_str(), Connects, mapped)
                ->MinTime(0.3)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

}  // namespace q8bench
