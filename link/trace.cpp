#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame.h"
#include "lock.h"
#include "q8api.h"
#include "q8api_results.h"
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
    std::atomic<bool> secrets{false};  // read by line builders without the lock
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
            // The path as given, but for control characters, which would
            // forge a line of their own.
            char shown[4096];
            size_t k = 0;
            for (; target[k] != '\0' && k + 1 < sizeof shown; ++k) {
                const unsigned char c = static_cast<unsigned char>(target[k]);
                shown[k] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
            }
            shown[k] = '\0';
            char text[4096 + 320];
            const int n = std::snprintf(
                text, sizeof text, "q8api: no trace: cannot open Q8_TRACE=%s: %s\n", shown, why);
            if (n > 0)
                WriteTraceSink(err, text,
                               static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n)
                                                                    : sizeof text - 1);
        }
        return false;
    }
    t.secrets.store(showSecrets, std::memory_order_relaxed);
    // The first line says what wrote it, how secrets are shown and the
    // format of the lines (q8emu --replay takes format 2 and later), so that
    // a file appended to by several runs shows where each begins.  It goes
    // out before any other thread sees the trace on.
    TraceLine line("trace");
    line.Word("q8api").Word(Q8API_VERSION_STRING).Field("secrets");
    line.Text(showSecrets ? "shown" : "masked");
    line.Field("format").Decimal(kTraceFormat);
    size_t size = 0;
    const char* text = line.Sealed(size);
    WriteTraceSink(t.sink, text, size);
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
    LockGuard guard(t.lock);
    Open(t, target, show);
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

bool TraceSecretsShown() { return TheTarget().secrets.load(std::memory_order_relaxed); }

bool TraceRestart(const char* target, bool showSecrets) {
    Start();  // the environment's choice, made first so it cannot come after this one
    Target& t = TheTarget();
    LockGuard guard(t.lock);
    if (target != nullptr) return Open(t, target, showSecrets);
    CloseTraceSink(t.sink);
    state.store(kOff, std::memory_order_release);
    return false;
}

// ---- TraceLine ------------------------------------------------------------------

TraceLine::TraceLine(bool hasHandle, const void* handle, const char* event) {
    Decimal(MonotonicMicroseconds());
    Number(ThreadNumber());
    if (hasHandle) {
        Put(' ');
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

TraceLine& TraceLine::Decimal(uint64_t value) {
    char digits[24];
    size_t n = 0;
    do digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    while (n > 0) Put(digits[--n]);
    return *this;
}

TraceLine& TraceLine::SignedDecimal(int64_t value) {
    if (value < 0) Put('-');
    // The magnitude of the most negative value does not fit an int64_t.
    return Decimal(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
}

TraceLine& TraceLine::Code(uint32_t value) {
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
    Put('0');
    Put('x');
    while (n > 0) Put(digits[--n]);
    return *this;
}

TraceLine& TraceLine::Packed(const uint8_t* bytes, size_t count, const bool* secret) {
    for (size_t i = 0; i < count; ++i) PutByte(bytes[i], secret != nullptr && secret[i]);
    return *this;
}

TraceLine& TraceLine::Space() {
    Put(' ');
    return *this;
}

TraceLine& TraceLine::Word(const char* word) {
    Put(' ');
    return Text(word);
}

TraceLine& TraceLine::Number(uint64_t value) {
    Put(' ');
    return Decimal(value);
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

const char* TraceLine::Sealed(size_t& size) {
    if (truncated_) {
        for (const char* e = kEllipsis; *e != '\0'; ++e) text_[used_++] = *e;
        truncated_ = false;
    }
    text_[used_++] = '\n';
    size = used_;
    return text_;
}

void TraceLine::Write() {
    size_t size = 0;
    const char* text = Sealed(size);
    Target& t = TheTarget();
    LockGuard guard(t.lock);
    if (state.load(std::memory_order_acquire) != kOn) return;
    WriteTraceSink(t.sink, text, size);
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

void TracePortFailure(const void* id, int32_t port, const char* device, const char* step,
                      const char* error) {
    if (!TraceOn()) return;
    TraceLine line(id != nullptr, id, "port");
    line.Word("failed").Field("port").SignedDecimal(port);
    if (device != nullptr) line.Field("device").Text(device);
    line.Field("step").Text(step);
    if (error != nullptr) line.Field("error").Text(error);
    line.Write();
}

// ---- TraceCall --------------------------------------------------------------------

namespace {

// Bytes behind an argument's pointer as the call line shows them, each byte
// masked where `secret(i)` says so (unless secrets are shown).
template <typename Secret>
void PutData(TraceLine& line, const TraceArg& a, Secret secret) {
    const uint8_t* p = static_cast<const uint8_t*>(a.pointer);
    const bool shown = TraceSecretsShown();
    bool mask[kMaxLen];
    const size_t n = static_cast<size_t>(a.value);
    for (size_t i = 0; i < n; ++i) mask[i] = !shown && secret(i);
    line.Packed(p, n, mask);
}

void PutArgument(TraceLine& line, const TraceArg& a) {
    using Kind = TraceArg::Kind;
    if (a.kind == Kind::Absent) return;
    line.Field(a.name);
    switch (a.kind) {
        case Kind::Unsigned: line.Decimal(a.value); return;
        case Kind::Signed: line.SignedDecimal(static_cast<int64_t>(a.value)); return;
        case Kind::Output:
        case Kind::HandleOut: line.Text(a.pointer != nullptr ? "out" : "null"); return;
        case Kind::Count:
            if (a.pointer == nullptr) {
                line.Text("null");
            } else if (a.value != 0) {
                line.Decimal(*static_cast<const uint32_t*>(a.pointer));
            } else {
                line.Text("ptr");
            }
            return;
        default: break;
    }
    // The data kinds.  No call sends more than a frame holds; a longer count
    // is refused before anything is read, and so it is here.
    if (a.pointer == nullptr) {
        line.Text("null");
    } else if (a.value > kMaxLen - 3) {
        line.Text("ptr");
    } else if (a.kind == Kind::Secret) {
        PutData(line, a, [](size_t) { return true; });
    } else if (a.kind == Kind::Sle4428Memory) {
        PutData(line, a,
                [&](size_t i) { return IsSle4428PscByte(a.at + static_cast<unsigned>(i)); });
    } else if (a.kind == Kind::MifareBlock) {
        PutData(line, a, [&](size_t i) { return IsMifareKeyByte(a.at & 0xFF, a.at2 & 0xFF, i); });
    } else {
        line.Packed(static_cast<const uint8_t*>(a.pointer), static_cast<size_t>(a.value));
    }
}

}  // namespace

void TraceCall::Begin(const TraceArg* args, size_t count) {
    on_ = true;
    TraceLine line(hasHandle_, handle_, "call");
    line.Word(function_);
    for (size_t i = 0; i < count; ++i) {
        const TraceArg& a = args[i];
        PutArgument(line, a);
        if (a.kind == TraceArg::Kind::Count && a.pointer != nullptr && a.value != 0 &&
            count_ == nullptr) {
            countName_ = a.name;
            count_ = static_cast<const uint32_t*>(a.pointer);
        }
        if (a.kind == TraceArg::Kind::HandleOut && a.pointer != nullptr) {
            handleName_ = a.name;
            outHandle_ = static_cast<Q8_HANDLE*>(const_cast<void*>(a.pointer));
        }
    }
    line.Write();
}

void TraceCall::End(Q8_RESULT result) const {
    TraceLine line(hasHandle_, handle_, "result");
    const char* name = q8_result_name(result);
    line.Word(function_).Word(name != nullptr ? name : "unknown").Space().Code(result);
    if (result == Q8_OK && count_ != nullptr) line.Field(countName_).Decimal(*count_);
    if (result == Q8_OK && outHandle_ != nullptr) line.Field(handleName_).Pointer(*outHandle_);
    line.Write();
}

// ---- LinkTrace --------------------------------------------------------------------

void LinkTrace::Event(const char* event, const char* what, uint32_t n) {
    TraceLine line(true, id_, event);
    line.Word(what);
    if (n != 0) line.Number(n);
    line.Write();
}

void LinkTrace::WriteSent(const char* what, int n, const uint8_t* bytes, uint32_t count) {
    bool secret[kFrameBufferSize];
    const bool* mask = nullptr;
    // The frame becomes the command outstanding; an ENQ changes nothing.
    if (count > 1 && count <= kFrameBufferSize && rule_.MarkCommand(bytes, count, secret) &&
        !TraceSecretsShown())
        mask = secret;
    TraceLine line(true, id_, "tx");
    line.Word(what).Number(static_cast<uint64_t>(n)).Bytes(bytes, count, mask);
    line.Write();
}

bool LinkTrace::Masking() const { return rule_.Guarded() && !TraceSecretsShown(); }

namespace {

// When the bytes of an rx line arrived: the first and the last.
void Arrival(TraceLine& line, uint64_t first, uint64_t last) {
    line.Field("first").Decimal(first).Field("last").Decimal(last);
}

}  // namespace

void LinkTrace::WriteSkipped() {
    // Bytes before a start are no sound reply: under a secret they show
    // masked, their count alone telling how many came.
    bool all[sizeof shown_];
    for (bool& b : all) b = true;
    TraceLine line(true, id_, "rx");
    line.Word("skip").Number(discarded_).Bytes(shown_, discarded_, Masking() ? all : nullptr);
    Arrival(line, skipFirst_, skipLast_);
    line.Write();
    discarded_ = 0;
}

void LinkTrace::WriteScanned(const uint8_t* ack) {
    const uint64_t now = MonotonicMicroseconds();
    if (discarded_ != 0) WriteSkipped();
    if (ack != nullptr) {
        TraceLine line(true, id_, "rx");
        line.Word("ack").Bytes(ack, 1);
        Arrival(line, now, now);
        line.Write();
    }
}

void LinkTrace::WriteReply(const char* what, const uint8_t* frame, uint32_t count) {
    const uint64_t last = MonotonicMicroseconds();
    bool secret[kFrameBufferSize];
    const bool* mask = nullptr;
    if (count <= kFrameBufferSize && rule_.MarkReply(frame, count, secret) && !TraceSecretsShown())
        mask = secret;
    TraceLine line(true, id_, "rx");
    line.Word(what).Bytes(frame, count, mask);
    Arrival(line, replyFirst_, last);
    line.Write();
}

void LinkTrace::WriteOverlong(const uint8_t* header, uint32_t len) {
    const uint64_t last = MonotonicMicroseconds();
    bool secret[kHeaderSize];
    const bool* mask = nullptr;
    {
        if (rule_.MarkReply(header, kHeaderSize, secret) && !TraceSecretsShown()) mask = secret;
        TraceLine line(true, id_, "rx");
        line.Word("head").Bytes(header, kHeaderSize, mask);
        Arrival(line, replyFirst_, last);
        line.Write();
    }
    // The length it announced is two of its bytes.
    Event("reject", "long", mask != nullptr ? 0 : len);
}

}  // namespace q8
