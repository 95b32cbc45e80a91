// q8api.dll loaded at run time, as most applications use it: the names it
// exports, the calling convention of each function, and what unloading it
// does to connections still open.
#include <windows.h>
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "emulator_client.h"
#include "q8api.h"

namespace q8win {
namespace {

struct Export {
    const char* name;
    uint32_t argumentBytes;  // from the stdcall decoration on 32-bit, else 0
};

// The export list, generated from include/q8api.def at configure time.
constexpr Export kExports[] = {
#include "q8_exports.inc"
};

class Library {
public:
    Library() : module_(LoadLibraryA("q8api.dll")) {}
    ~Library() { Free(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    HMODULE get() const { return module_; }
    bool Free() {
        if (module_ == nullptr) return true;
        const bool freed = FreeLibrary(module_) != FALSE;
        module_ = nullptr;
        return freed;
    }
    template <typename Fn>
    Fn Get(const char* name) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

private:
    HMODULE module_;
};

// The names in the loaded image's export directory.
std::set<std::string> ExportedNames(HMODULE module) {
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::set<std::string> result;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        result.insert(reinterpret_cast<const char*>(base + names[i]));
    return result;
}

TEST(DllExports, ExactlyTheListedNamesUndecorated) {
    Library library;
    ASSERT_NE(library.get(), nullptr) << "LoadLibrary(q8api.dll) failed: " << GetLastError();
    std::set<std::string> listed;
    for (const Export& e : kExports) listed.insert(e.name);
    ASSERT_EQ(listed.size(), 63u);
    EXPECT_EQ(ExportedNames(library.get()), listed);
    for (const Export& e : kExports) {
        EXPECT_NE(library.Get<FARPROC>(e.name), nullptr) << e.name;
        const std::string decorated = std::string(e.name) + "@" + std::to_string(e.argumentBytes);
        EXPECT_EQ(library.Get<FARPROC>(decorated.c_str()), nullptr) << decorated;
        EXPECT_EQ(library.Get<FARPROC>(("_" + decorated).c_str()), nullptr) << decorated;
        EXPECT_EQ(library.Get<FARPROC>((std::string("_") + e.name).c_str()), nullptr) << e.name;
    }
}

// Every function, called with every argument zero (null handle, null
// pointers), fails at its argument check or its handle look-up: at once,
// with nothing sent.
bool FastFailure(Q8_RESULT r) { return r == Q8_E_INVALID_PARAMETER || r == Q8_E_INVALID_HANDLE; }

#if defined(_WIN32) && !defined(_WIN64)

// Calls fn with `count` zero arguments pushed as a caller of a __stdcall
// function does, and gives how far the stack pointer moved: 0 when the
// callee removed its arguments, -4 * count when it left them (cdecl), and
// another value when it removed a different number.
int32_t CallAndMeasure(FARPROC fn, uint32_t count, Q8_RESULT& result) {
    int32_t moved = 0;
    uint32_t pushes = count;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n"
        "1:\n\t"
        "pushl $0\n\t"
        "decl %%ecx\n\t"
        "jnz 1b\n"
        "2:\n\t"
        "call *%%edi\n\t"
        "movl %%esp, %%edx\n\t"
        "subl %%esi, %%edx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=d"(moved), "+c"(pushes)
        : "D"(fn)
        : "esi", "memory", "cc");
    return moved;
}

TEST(DllCallingConvention, CalleeRemovesItsArguments) {
    Library library;
    ASSERT_NE(library.get(), nullptr);
    for (const Export& e : kExports) {
        const FARPROC fn = library.Get<FARPROC>(e.name);
        ASSERT_NE(fn, nullptr) << e.name;
        ASSERT_GT(e.argumentBytes, 0u) << e.name;
        Q8_RESULT result = 0;
        EXPECT_EQ(CallAndMeasure(fn, e.argumentBytes / 4, result), 0)
            << e.name << " did not remove its " << e.argumentBytes << " bytes of arguments";
        EXPECT_TRUE(FastFailure(result)) << e.name << " returned 0x" << std::hex << result;
    }
}

#else

TEST(DllCallingConvention, EveryFunctionRefusesNullArguments) {
    Library library;
    ASSERT_NE(library.get(), nullptr);
    using Six = Q8_RESULT (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    for (const Export& e : kExports) {
        const Six fn = library.Get<Six>(e.name);
        ASSERT_NE(fn, nullptr) << e.name;
        const Q8_RESULT result = fn(0, 0, 0, 0, 0, 0);
        EXPECT_TRUE(FastFailure(result)) << e.name << " returned 0x" << std::hex << result;
    }
}

#endif

// The blocks of the C runtime's heap in use that hold at least `minSize`
// bytes.  A reader object holds its 1024-byte frame buffer.
std::set<const void*> UsedBlocks(size_t minSize) {
    std::set<const void*> used;
    _HEAPINFO info;
    info._pentry = nullptr;
    while (_heapwalk(&info) == _HEAPOK) {
        if (info._useflag == _USEDENTRY && info._size >= minSize) used.insert(info._pentry);
    }
    return used;
}

// Unloading the DLL with a connection still open releases the reader object
// and sends nothing; the port stays open (the process owns it until it
// ends).
TEST(DllUnload, ReleasesOpenReadersWithoutAWordToThem) {
    std::string problem;
    const std::vector<Line> lines = RunnerLines(problem);
    ASSERT_FALSE(lines.empty()) << problem;
    EmulatorClient emu;
    ASSERT_TRUE(emu.Open(lines[0].controlPort, lines[0].secretFile)) << emu.Problem();
    ASSERT_TRUE(emu.Reset()) << emu.Problem();

    using ConnectFn = Q8_RESULT(Q8_CALL*)(int32_t, uint32_t, uint32_t, Q8_HANDLE*);
    // A handle is a number, not the reader's address: the reader object is
    // found as the large block the connect put on the heap.
    constexpr size_t kReaderAtLeast = 1024;
    std::set<const void*> made;
    {
        Library library;
        ASSERT_NE(library.get(), nullptr);
        const auto connect = library.Get<ConnectFn>("Q8_Connect");
        ASSERT_NE(connect, nullptr);
        const std::set<const void*> before = UsedBlocks(kReaderAtLeast);
        Q8_HANDLE handle = nullptr;
        ASSERT_EQ(connect(lines[0].com, 9600, 0, &handle), Q8_OK);
        for (const void* block : UsedBlocks(kReaderAtLeast))
            if (before.count(block) == 0) made.insert(block);
        ASSERT_TRUE(emu.Control("stats reset"));
        ASSERT_FALSE(made.empty()) << "the reader object is not on the C runtime's heap";
        ASSERT_TRUE(library.Free());
    }
    EXPECT_EQ(GetModuleHandleA("q8api.dll"), nullptr) << "the DLL stayed loaded";
    const std::set<const void*> left = UsedBlocks(kReaderAtLeast);
    for (const void* block : made)
        EXPECT_EQ(left.count(block), 0u) << "the reader object outlived the unload";

    // Anything sent at unload would reach the emulator before the next
    // connect's frame.  Windows refuses that connect: the port is still held
    // by the connection the unload left open.  Wine does not make ports
    // exclusive, so there it goes through and shows what the line carried.
    Library again;
    ASSERT_NE(again.get(), nullptr);
    const auto connect = again.Get<ConnectFn>("Q8_Connect");
    Q8_HANDLE second = nullptr;
    const Q8_RESULT result = connect(lines[0].com, 9600, 0, &second);
    const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    if (!wine) {
        EXPECT_EQ(result, Q8_E_PORT_UNAVAILABLE);
        return;
    }
    ASSERT_EQ(result, Q8_OK);
    const std::vector<LogLine> log = emu.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].kind, "command");
    const Bytes connectFrame = {0xF2, 0x00, 0x00, 0x03, 0x43, 0x30, 0x33, 0x03, 0xB2};
    EXPECT_EQ(log[0].bytes, connectFrame);
    using DisconnectFn = Q8_RESULT(Q8_CALL*)(Q8_HANDLE);
    EXPECT_EQ(again.Get<DisconnectFn>("Q8_Disconnect")(second), Q8_OK);
}

}  // namespace
}  // namespace q8win
