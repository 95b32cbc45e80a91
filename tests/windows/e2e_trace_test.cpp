// The trace of q8api.dll itself: a program started with Q8_TRACE in its
// environment (q8_status_time.exe, built beside this suite) connects to an
// emulator's COM port; the DLL reads the variable from the process
// environment and appends its lines to the file, which must show the
// frames the emulator received.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/fixture.h"
#include "support/trace_lines.h"

using namespace q8e2e;
using q8trace::Line;

namespace {

// The directory of this program, with its trailing backslash.
std::string OwnDirectory() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    return dir.substr(0, dir.find_last_of("\\/") + 1);
}

// This process's environment without any Q8_TRACE, with `extra` added, as
// CreateProcessA takes it.
std::string EnvironmentWith(const std::string& extra) {
    std::string block;
    char* all = GetEnvironmentStringsA();
    for (const char* p = all; *p != '\0'; p += std::strlen(p) + 1) {
        const std::string entry(p);
        if (entry.compare(0, 8, "Q8_TRACE") == 0) continue;
        block += entry;
        block += '\0';
    }
    FreeEnvironmentStringsA(all);
    block += extra;
    block += '\0';
    block += '\0';
    return block;
}

// Runs the program with the arguments and environment; its exit code, or -1.
int Launch(const std::string& program, const std::string& arguments, std::string environment) {
    std::string commandLine = "\"" + program + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                        &environment[0], nullptr, &startup, &process))
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

TEST_F(EmulatorTest, TheDllTracesToTheFileItsEnvironmentNames) {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string path = std::string(temp) + "q8trace-" +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount()) + ".log";
    const int status =
        Launch(OwnDirectory() + "q8_status_time.exe", std::to_string(emu->PortNumber()) + " 3",
               EnvironmentWith("Q8_TRACE=" + path));
    const std::vector<Line> lines = q8trace::ReadLines(path);
    DeleteFileA(path.c_str());
    ASSERT_EQ(status, 0);

    ASSERT_GE(lines.size(), 8u);
    for (const Line& l : lines) EXPECT_TRUE(l.wellFormed) << l.text;
    EXPECT_EQ(lines[0].event, "trace");
    EXPECT_EQ(lines[0].Value("secrets"), "masked");
    EXPECT_EQ(lines[1].Rest(0), "Q8_Connect port=" + std::to_string(emu->PortNumber()) +
                                    " baudRate=115200 address=0 outHandle=out");
    std::vector<std::string> sent, received;
    for (const Line& l : lines)
        if (l.event == "tx" && l.Field(0) == "frame") sent.push_back(l.Rest(2));
    for (const Bytes& frame : Commands()) received.push_back(q8trace::Spaced(frame));
    EXPECT_EQ(sent, received);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], "F2 00 00 03 43 30 33 03 B2");
    EXPECT_EQ(q8trace::Events(lines, "result").back().Rest(0), "Q8_Disconnect Q8_OK 0x0000");
}

}  // namespace
