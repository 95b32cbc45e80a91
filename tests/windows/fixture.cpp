/*
 * Hands a test one of the emulators the runner started. StartEmulator builds a RemoteEmulator,
 * whose constructor opens and resets the first unclaimed line and whose destructor resets it again
 * and gives it back. The claims live in one list for the whole process, indexed like the result of
 * RunnerLines, so that order must not change between calls.
 */
#include "fixture.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace q8e2e {

namespace {

// Which runner lines are claimed; tests run on one thread.
std::vector<bool>& Claimed() {
    static std::vector<bool> claimed;
    return claimed;
}

q8emu::LogKind KindOf(const std::string& name) {
    if (name == "command") return q8emu::LogKind::Command;
    if (name == "repeat") return q8emu::LogKind::Repeat;
    if (name == "damaged") return q8emu::LogKind::Damaged;
    if (name == "enq") return q8emu::LogKind::Enq;
    if (name == "noise") return q8emu::LogKind::Noise;
    if (name == "sent") return q8emu::LogKind::Sent;
    return q8emu::LogKind::Other;
}

}  // namespace

RemoteEmulator::RemoteEmulator() {
    const std::vector<q8win::Line> lines = q8win::RunnerLines(problem_);
    if (lines.empty()) return;
    std::vector<bool>& claimed = Claimed();
    // Sizes the list on first use; later calls keep the claims already set.
    claimed.resize(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (claimed[i]) continue;
        // The claim follows both steps, so a failure leaves the line free and slot_ at -1.
        if (!client_.Open(lines[i].controlPort, lines[i].secretFile) || !client_.Reset()) {
            problem_ = client_.Problem();
            return;
        }
        claimed[i] = true;
        slot_ = static_cast<int>(i);
        com_ = lines[i].com;
        ready_ = true;
        return;
    }
    problem_ = "every line the runner prepared is in use";
}

RemoteEmulator::~RemoteEmulator() {
    if (slot_ < 0) return;
    client_.Reset();  // the next test finds no fault armed
    Claimed()[static_cast<size_t>(slot_)] = false;
}

std::vector<q8emu::LogEntry> RemoteEmulator::Log() {
    std::vector<q8emu::LogEntry> log;
    for (const q8win::LogLine& line : client_.Log()) log.push_back({KindOf(line.kind), line.bytes});
    return log;
}

std::unique_ptr<RemoteEmulator> StartEmulator() {
    auto emu = std::make_unique<RemoteEmulator>();
    // EXPECT_TRUE records the failure but does not return, hence the second test.
    EXPECT_TRUE(emu->Ready()) << emu->Problem();
    if (!emu->Ready()) return nullptr;
    return emu;
}

bool RunningUnderWine() {
    // Wine's ntdll exports wine_get_version; the one in Windows does not.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace q8e2e
