// The trace's platform side on Windows: the process environment through
// GetEnvironmentVariableA (not the C runtime's copy, which a DLL linking its
// own runtime does not share with the program), QueryPerformanceCounter for
// the clock, and a file opened for appending whose access list, when the
// file is created, names its owner alone.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "link/trace_sink.h"

namespace q8 {

namespace {

void Explain(char* why, size_t size, const char* text, DWORD error) {
    if (why == nullptr || size == 0) return;
    if (error != 0)
        std::snprintf(why, size, "%s (error %lu)", text, static_cast<unsigned long>(error));
    else
        std::snprintf(why, size, "%s", text);
}

// A security descriptor that lets the process's user alone at the file: its
// access list is protected, so nothing is inherited from the directory.
class OwnerOnly {
public:
    bool Build() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        DWORD size = 0;
        const BOOL got = GetTokenInformation(token, TokenUser, user_, sizeof user_, &size);
        CloseHandle(token);
        if (!got) return false;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_)->User.Sid;
        return InitializeAcl(reinterpret_cast<PACL>(acl_), sizeof acl_, ACL_REVISION) &&
               AddAccessAllowedAce(reinterpret_cast<PACL>(acl_), ACL_REVISION, FILE_ALL_ACCESS,
                                   sid) &&
               InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<PACL>(acl_), FALSE) &&
               SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
    SECURITY_ATTRIBUTES* Attributes() {
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
        return &attributes_;
    }

private:
    alignas(8) unsigned char user_[256];
    alignas(8) unsigned char acl_[256];
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

bool ReadEnvironment(const char* name, char* value, size_t size) {
    const DWORD n = GetEnvironmentVariableA(name, value, static_cast<DWORD>(size));
    return n > 0 && n < size;
}

uint64_t MonotonicMicroseconds() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const uint64_t f = static_cast<uint64_t>(frequency.QuadPart);
    const uint64_t c = static_cast<uint64_t>(counter.QuadPart);
    // In two steps, so that the product cannot overflow.
    return c / f * 1000000u + c % f * 1000000u / f;
}

uint64_t ThreadNumber() { return GetCurrentThreadId(); }

bool OpenTraceSink(const char* target, TraceSink& sink, char* why, size_t whySize) {
    if (std::strcmp(target, "stderr") == 0) {
        sink.handle = reinterpret_cast<intptr_t>(GetStdHandle(STD_ERROR_HANDLE));
        sink.owned = false;
        return true;
    }
    OwnerOnly security;
    if (!security.Build()) {
        Explain(why, whySize, "cannot describe an owner-only file", GetLastError());
        return false;
    }
    // Appending only: every write lands at the end, also with other writers.
    // A link is opened as itself, not followed (a dangling one would create
    // its target), and a pipe's server may not act as the caller.
    const HANDLE file = CreateFileA(target, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    security.Attributes(), OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                                        SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Explain(why, whySize, "cannot open the file", GetLastError());
        return false;
    }
    // Judged once open: a file on a disk, or the console.  A pipe, a device
    // or a link is refused.
    const DWORD type = GetFileType(file);
    BY_HANDLE_FILE_INFORMATION info{};
    const char* refusal = nullptr;
    if (type == FILE_TYPE_PIPE) {
        refusal = "it is a pipe, not a regular file";
    } else if (type == FILE_TYPE_CHAR) {
        if (_stricmp(target, "CON") != 0 && _stricmp(target, "CONOUT$") != 0)
            refusal = "it is a device, not a regular file";
    } else if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)) {
        refusal = "it is not a regular file";
    } else if ((info.dwFileAttributes &
                (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        refusal = "it is a link or a directory, not a regular file";
    }
    if (refusal != nullptr) {
        Explain(why, whySize, refusal, 0);
        CloseHandle(file);
        return false;
    }
    sink.handle = reinterpret_cast<intptr_t>(file);
    sink.owned = true;
    return true;
}

void WriteTraceSink(const TraceSink& sink, const char* text, size_t size) {
    const HANDLE h = reinterpret_cast<HANDLE>(sink.handle);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, text, static_cast<DWORD>(size), &written, nullptr);
}

void CloseTraceSink(TraceSink& sink) {
    const HANDLE h = reinterpret_cast<HANDLE>(sink.handle);
    if (sink.owned && h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    sink.handle = -1;
    sink.owned = false;
}

}  // namespace q8
