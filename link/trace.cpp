#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lock.h"
#include "q8api.h"
#include "trace_sink.h"

namespace q8 {

namespace trace_detail {
std::atomic<int> state{kUnread};
}  // namespace trace_detail

using namespace trace_detail;

namespace {

// Where the lines go and whether secrets show, under the lock that keeps
// lines whole.  One object, so that the lock outlives the open target: at
// unload it closes the target and turns the trace off under that lock.
struct Target {
    Lock lock;
    TraceSink sink;
    bool secrets = false;
    ~Target() {
        LockGuard guard(lock);
        state.store(kOff, std::memory_order_release);
        CloseTraceSink(sink);
    }
};

Target& TheTarget() {
    static Target target;
    return target;
}

// The trace's first line says what wrote it and how secrets are shown, so
// that a file appended to by several runs shows where each begins.
void WriteStartLine() {
    TraceLine line("trace");
    line.Word("q8api").Word(Q8API_VERSION_STRING).Field("secrets");
    line.Text(TheTarget().secrets ? "shown" : "masked");
    line.Write();
}

// Opens `target` in place of what was open; the caller holds the lock.
bool Open(Target& t, const char* target, bool showSecrets) {
    CloseTraceSink(t.sink);
    state.store(kOff, std::memory_order_release);
    char why[256] = "";
    if (!OpenTraceSink(target, t.sink, why, sizeof why)) {
        // The user asked for a trace: say once why there is none, on the
        // one channel left.
        TraceSink err;
        if (OpenTraceSink("stderr", err, nullptr, 0)) {
            char text[4096 + 320];
            const int n = std::snprintf(
                text, sizeof text, "q8api: no trace: cannot open Q8_TRACE=%s: %s\n", target, why);
            if (n > 0)
                WriteTraceSink(err, text,
                               static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n)
                                                                    : sizeof text - 1);
        }
        return false;
    }
    t.secrets = showSecrets;
    state.store(kOn, std::memory_order_release);
    return true;
}

void ReadConfiguration() {
    if (state.load(std::memory_order_acquire) != kUnread) return;  // a test chose already
    char target[4096];
    if (!ReadEnvironment("Q8_TRACE", target, sizeof target) || target[0] == '\0') {
        state.store(kOff, std::memory_order_release);
        return;
    }
    char secrets[8];
    const bool show = ReadEnvironment("Q8_TRACE_SECRETS", secrets, sizeof secrets) &&
                      std::strcmp(secrets, "1") == 0;
    Target& t = TheTarget();
    bool opened;
    {
        LockGuard guard(t.lock);
        opened = Open(t, target, show);
    }
    if (opened) WriteStartLine();
}

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kEllipsis[] = "...";

}  // namespace

namespace trace_detail {

bool Start() {
    // Once per process, whichever thread comes first; the others wait here.
    static const bool read = (ReadConfiguration(), true);
    (void)read;
    return state.load(std::memory_order_acquire) == kOn;
}

}  // namespace trace_detail

bool TraceSecretsShown() { return TheTarget().secrets; }

bool TraceRestart(const char* target, bool showSecrets) {
    Start();  // the environment's choice, made first so it cannot come after this one
    Target& t = TheTarget();
    bool opened = false;
    {
        LockGuard guard(t.lock);
        if (target == nullptr) {
            CloseTraceSink(t.sink);
            state.store(kOff, std::memory_order_release);
        } else {
            opened = Open(t, target, showSecrets);
        }
    }
    if (opened) WriteStartLine();
    return opened;
}

// ---- TraceLine ------------------------------------------------------------------

TraceLine::TraceLine(const char* event) { Begin(nullptr, false, event); }

TraceLine::TraceLine(const void* handle, const char* event) { Begin(handle, true, event); }

void TraceLine::Begin(const void* handle, bool hasHandle, const char* event) {
    PutDecimal(MonotonicMicroseconds());
    Number(ThreadNumber());
    if (hasHandle) {
        Pointer(handle);
    } else {
        Word("-");
    }
    Word(event);
}

void TraceLine::Put(char c) {
    // Room is kept for the ellipsis and the newline.
    if (used_ + sizeof kEllipsis + 1 > kCapacity) {
        truncated_ = true;
        return;
    }
    text_[used_++] = c;
}

void TraceLine::PutDecimal(uint64_t value) {
    char digits[24];
    size_t n = 0;
    do digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    while (n > 0) Put(digits[--n]);
}

void TraceLine::PutByte(uint8_t byte, bool secret) {
    Put(secret ? '*' : kHexDigits[byte >> 4]);
    Put(secret ? '*' : kHexDigits[byte & 0xF]);
}

TraceLine& TraceLine::Text(const char* text) {
    // Control characters would break the line in two.
    for (; *text != '\0'; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        Put(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
    }
    return *this;
}

TraceLine& TraceLine::Word(const char* word) {
    Put(' ');
    return Text(word);
}

TraceLine& TraceLine::Number(uint64_t value) {
    Put(' ');
    PutDecimal(value);
    return *this;
}

TraceLine& TraceLine::Signed(int64_t value) {
    Put(' ');
    if (value < 0) Put('-');
    // The magnitude of the most negative value does not fit an int64_t.
    PutDecimal(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
    return *this;
}

TraceLine& TraceLine::Code(uint32_t value) {
    Put(' ');
    Put('0');
    Put('x');
    // Result codes are 16-bit; anything wider shows whole.
    for (int shift = (value >> 16) != 0 ? 28 : 12; shift >= 0; shift -= 4)
        Put(kHexDigits[(value >> shift) & 0xF]);
    return *this;
}

TraceLine& TraceLine::Pointer(const void* value) {
    uintptr_t v = reinterpret_cast<uintptr_t>(value);
    char digits[2 * sizeof v];
    size_t n = 0;
    do digits[n++] = kLowerHex[v & 0xF];
    while ((v >>= 4) != 0);
    Put(' ');
    Put('0');
    Put('x');
    while (n > 0) Put(digits[--n]);
    return *this;
}

TraceLine& TraceLine::Field(const char* name) {
    Word(name);
    Put('=');
    return *this;
}

TraceLine& TraceLine::Bytes(const uint8_t* bytes, size_t count, const bool* secret) {
    for (size_t i = 0; i < count; ++i) {
        Put(' ');
        PutByte(bytes[i], secret != nullptr && secret[i]);
    }
    return *this;
}

TraceLine& TraceLine::Packed(const uint8_t* bytes, size_t count, const bool* secret) {
    for (size_t i = 0; i < count; ++i) PutByte(bytes[i], secret != nullptr && secret[i]);
    return *this;
}

void TraceLine::Write() {
    if (truncated_) {
        for (const char* e = kEllipsis; *e != '\0'; ++e) text_[used_++] = *e;
    }
    text_[used_++] = '\n';
    Target& t = TheTarget();
    LockGuard guard(t.lock);
    if (state.load(std::memory_order_acquire) != kOn) return;
    WriteTraceSink(t.sink, text_, used_);
}

void TraceNote(const char* format, ...) {
    if (!TraceOn()) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    TraceLine line("note");
    line.Word(text);
    line.Write();
}

}  // namespace q8
