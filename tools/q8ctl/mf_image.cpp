// mf dump and mf restore: a whole Mifare Classic card to and from the raw
// dump format of the common Mifare tools (1024 or 4096 bytes, blocks in
// order, each sector trailer holding key A, the access bytes and key B).
//
// Only the public API is used, so the card's rules decide what can be read
// and written: a block the keys given may not read, or a key that stays
// unknown, is reported and the exit status says so.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "call_report.h"
#include "contactless_ops.h"
#include "secrets.h"

namespace q8ctl {

namespace {

constexpr size_t kBlock = 16;

struct Layout {
    size_t sectors;
    size_t bytes;
};
Layout LayoutOf(int sizeK) { return sizeK == 4 ? Layout{40, 4096} : Layout{16, 1024}; }
uint8_t BlocksIn(size_t sector) { return sector < 32 ? 4 : 16; }
size_t OffsetOf(size_t sector) { return sector < 32 ? sector * 64 : 2048 + (sector - 32) * 256; }

// The card's own refusals; anything else (a time-out, a broken line) ends
// the whole run.
bool IsCardRefusal(Q8_RESULT r) {
    return r == Q8_E_CARD_6F01 || r == Q8_E_CARD_6F02 || r == Q8_E_CARD_6B00 ||
           r == Q8_E_CARD_6700 || r == Q8_E_CARD_STATUS;
}

bool Matches(const KeyCandidate& k, int32_t select) {
    return k.anyType || (k.select == 0) == (select == 0);
}

// A key that opened a sector: its bytes (masked unless --show-secrets) and
// which of the keys tried it was.
std::string KeyTextOf(const Context& ctx, const std::vector<KeyCandidate>& keys, size_t i) {
    return SecretHex(ctx, keys[i].key.data(), keys[i].key.size()) + " (key #" +
           std::to_string(i + 1) + ")";
}

// Authentication and block access for one sector at a time, quietly: a dump
// makes hundreds of calls, so only failures are printed.
class Sector {
public:
    Sector(Context& ctx, uint8_t number) : ctx_(ctx), number_(number) {}

    // Tries the keys of this type in order; the index of the first that
    // opens the sector is returned (and the sector stays open with it).
    std::optional<size_t> Open(int32_t select, const std::vector<KeyCandidate>& keys,
                               bool* failed) {
        for (size_t i = 0; i < keys.size(); ++i) {
            const KeyCandidate& k = keys[i];
            if (!Matches(k, select)) continue;
            CallReport call(ctx_, "Q8_MfVerifyPassword");
            call.Show(CallReport::Shown::Never).Number("sector", number_);
            call.Number("passwordSelect", select);
            KeyArgument(ctx_, call, k.key);
            const Q8_RESULT r = Q8_MfVerifyPassword(ctx_.reader, number_, select, k.key.data());
            call.Result(r);
            if (r == Q8_OK) return i;
            if (!IsCardRefusal(r)) {
                *failed = Fail(call, r);
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // One block; false when the card refused (the run goes on) or the line
    // failed (*failed set).
    bool Read(uint8_t block, uint8_t* out, bool* failed) {
        uint32_t n = kBlock;
        CallReport call(ctx_, "Q8_MfReadSector");
        call.Show(CallReport::Shown::Never).Number("sector", number_).Number("block", block);
        call.Number("length", kBlock).Out("data, &length");
        const Q8_RESULT r = Q8_MfReadSector(ctx_.reader, number_, block, kBlock, out, &n);
        call.Result(r);
        if (r == Q8_OK) call.Output("data", MaskedHex(ctx_, out, n, MfKeyBytes(number_, block)));
        if (r == Q8_OK && n == kBlock) return true;
        if (r != Q8_OK && !IsCardRefusal(r)) *failed = Fail(call, r);
        return false;
    }

    bool Write(uint8_t block, const uint8_t* data, bool* failed) {
        CallReport call(ctx_, "Q8_MfWriteSector");
        call.Show(CallReport::Shown::Never).Number("sector", number_).Number("block", block);
        call.Number("length", kBlock)
            .Bytes("data", MaskedHex(ctx_, data, kBlock, MfKeyBytes(number_, block)));
        const Q8_RESULT r = Q8_MfWriteSector(ctx_.reader, number_, block, kBlock, data);
        call.Result(r);
        if (r == Q8_OK) return true;
        if (!IsCardRefusal(r)) *failed = Fail(call, r);
        return false;
    }

private:
    // A failure of the line, which ends the run: shown as any call's.
    bool Fail(const CallReport& call, Q8_RESULT r) {
        ReportResult(ctx_, call.CallText(), r);
        return true;
    }

    Context& ctx_;
    uint8_t number_;
};

// A dump holds both keys of every sector: it is its owner's alone.
bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::string error;
    if (WriteOutputFile(path, bytes.data(), bytes.size(), &error)) return true;
    std::fprintf(stderr, "q8ctl: %s\n", Shown(error).c_str());
    return false;
}

bool ReadFile(const std::string& path, Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "q8ctl: cannot open %s: %s\n", Shown(path).c_str(),
                     std::strerror(errno));
        return false;
    }
    bytes.assign(4097, 0);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    bytes.resize(n);
    if (n != 1024 && n != 4096) {
        std::fprintf(
            stderr,
            "q8ctl: %s holds %zu%s bytes: a Mifare Classic dump has 1024 (1K) or 4096 (4K)\n",
            path.c_str(), n > 4096 ? size_t{4096} : n, n > 4096 ? " or more" : "");
        return false;
    }
    return true;
}

// The size of the card by its activation answer, when it has the emulator's
// UID SAK ATQA form; 0 when it cannot tell.
int SizeFromAnswer(const Bytes& answer) {
    if (answer.size() != 7) return 0;
    if (answer[4] == 0x08) return 1;
    if (answer[4] == 0x18) return 4;
    return 0;
}

int Finish(Context& ctx, const char* what, const std::vector<std::string>& problems) {
    std::fflush(ctx.out);
    for (const std::string& p : problems)
        std::fprintf(stderr, "q8ctl: mf %s: %s\n", what, p.c_str());
    if (problems.empty()) return kExitOk;
    std::fprintf(stderr, "q8ctl: mf %s: %zu problem%s (above); give the missing keys with --key\n",
                 what, problems.size(), problems.size() == 1 ? "" : "s");
    return kExitFailed;
}

// What the keys given made of one sector in a dump: the keys that opened
// it (their places among those given) and the blocks read.
struct SectorRead {
    std::optional<size_t> keyA;
    std::optional<size_t> keyB;
    std::vector<bool> have;
};

// Opens the sector with key A and reads what it may read, then with key B
// for the blocks only key B may read and to learn key B.
SectorRead ReadSector(Context& ctx, size_t s, const std::vector<KeyCandidate>& keys, uint8_t* bytes,
                      bool* failed) {
    const uint8_t blocks = BlocksIn(s);
    Sector card(ctx, static_cast<uint8_t>(s));
    SectorRead r;
    r.have.assign(blocks, false);
    const auto readAll = [&] {
        for (uint8_t b = 0; b < blocks && !*failed; ++b)
            if (!r.have[b]) r.have[b] = card.Read(b, bytes + b * kBlock, failed);
    };
    r.keyA = card.Open(kSelectKeyA, keys, failed);
    if (r.keyA) readAll();
    if (*failed) return r;
    r.keyB = card.Open(kSelectKeyB, keys, failed);
    if (r.keyB) readAll();
    return r;
}

// Puts the keys that opened the sector into its trailer (key A never reads
// back) and lists what is missing; returns the sector's line of output.
std::string CompleteSector(const Context& ctx, size_t s, const std::vector<KeyCandidate>& keys,
                           const SectorRead& r, uint8_t* bytes,
                           std::vector<std::string>& problems) {
    const uint8_t blocks = BlocksIn(s);
    const std::string sector = "sector " + std::to_string(s);
    uint8_t* trailer = bytes + (blocks - 1) * kBlock;
    if (r.keyA) {
        std::memcpy(trailer, keys[*r.keyA].key.data(), 6);
    } else {
        std::memset(trailer, 0, 6);
        problems.push_back(sector + ": key A not among the keys given (written as zeros)");
    }
    const bool trailerRead = r.have[blocks - 1];
    if (r.keyB) {
        std::memcpy(trailer + 10, keys[*r.keyB].key.data(), 6);
    } else if (!trailerRead ||
               std::all_of(trailer + 10, trailer + 16, [](uint8_t b) { return b == 0; })) {
        // Zeros are what a key B that may not be read reads as.
        problems.push_back(sector + ": key B not among the keys given (written as " +
                           (trailerRead ? "read" : "zeros") + ")");
    }
    size_t read = 0;
    for (uint8_t b = 0; b < blocks; ++b) {
        if (r.have[b]) {
            ++read;
        } else if (b + 1 < blocks) {
            problems.push_back(sector + " block " + std::to_string(b) +
                               ": no key given may read it (written as zeros)");
        } else {
            problems.push_back(sector +
                               ": the trailer's access bytes could not be read (written as zeros)");
        }
    }
    return "  " + sector + ": key A " + (r.keyA ? KeyTextOf(ctx, keys, *r.keyA) : "unknown") +
           ", key B " + (r.keyB ? KeyTextOf(ctx, keys, *r.keyB) : "as read") + ", " +
           std::to_string(read) + " of " + std::to_string(blocks) + " blocks read";
}

// The tries for a sector of a restore: the keys given, then the dump's own
// (the card may still have the first, or already the second).
std::vector<KeyCandidate> RestoreKeys(const std::vector<KeyCandidate>& keys,
                                      const uint8_t* trailer) {
    std::vector<KeyCandidate> tries = keys;
    KeyCandidate ownA{false, kSelectKeyA, {}}, ownB{false, kSelectKeyB, {}};
    std::memcpy(ownA.key.data(), trailer, 6);
    std::memcpy(ownB.key.data(), trailer + 10, 6);
    tries.push_back(ownA);
    tries.push_back(ownB);
    return tries;
}

// Writes the dump's data blocks of sector s while the old trailer still
// rules, then the trailer; returns the data blocks no key opened for writing.
std::vector<uint8_t> WriteSector(Sector& card, size_t s, const uint8_t* bytes,
                                 const std::vector<KeyCandidate>& tries, bool* trailerWritten,
                                 bool* failed) {
    const uint8_t blocks = BlocksIn(s);
    std::vector<uint8_t> pending;
    for (uint8_t b = s == 0 ? 1 : 0; b + 1 < blocks; ++b) pending.push_back(b);
    for (int32_t select : {kSelectKeyA, kSelectKeyB}) {
        if (pending.empty() || *failed || !card.Open(select, tries, failed)) continue;
        std::vector<uint8_t> left;
        for (uint8_t b : pending)
            if (!*failed && !card.Write(b, bytes + b * kBlock, failed)) left.push_back(b);
        pending = left;
    }
    *trailerWritten = false;
    for (int32_t select : {kSelectKeyA, kSelectKeyB}) {
        if (*trailerWritten || *failed || !card.Open(select, tries, failed)) continue;
        *trailerWritten =
            card.Write(static_cast<uint8_t>(blocks - 1), bytes + (blocks - 1) * kBlock, failed);
    }
    return pending;
}

// Reads back with the dump's own keys what they may read of sector s; the
// number of data blocks checked, and of those that could not be read.
std::pair<size_t, size_t> CheckSector(Sector& card, size_t s, const uint8_t* bytes,
                                      const std::vector<KeyCandidate>& tries,
                                      std::vector<std::string>& problems, bool* failed) {
    const uint8_t blocks = BlocksIn(s);
    const KeyCandidate& ownA = tries[tries.size() - 2];
    const KeyCandidate& ownB = tries[tries.size() - 1];
    size_t checked = 0, unreadable = 0;
    std::vector<bool> done(blocks, false);
    for (int32_t select : {kSelectKeyA, kSelectKeyB}) {
        if (*failed || !card.Open(select, {select == kSelectKeyA ? ownA : ownB}, failed)) continue;
        for (uint8_t b = 0; b + 1 < blocks && !*failed; ++b) {
            uint8_t got[kBlock];
            if (done[b] || !card.Read(b, got, failed)) continue;
            done[b] = true;
            ++checked;
            if (std::memcmp(got, bytes + b * kBlock, kBlock) != 0 && !(s == 0 && b == 0))
                problems.push_back("sector " + std::to_string(s) + " block " + std::to_string(b) +
                                   ": reads back other than the dump");
        }
    }
    for (uint8_t b = 0; b + 1 < blocks; ++b) unreadable += done[b] ? 0 : 1;
    return {checked, unreadable};
}

// One sector of a restore: written, then read back; false when the line failed.
bool RestoreSector(Context& ctx, size_t s, const uint8_t* bytes,
                   const std::vector<KeyCandidate>& keys, std::vector<std::string>& problems) {
    const uint8_t blocks = BlocksIn(s);
    const std::vector<KeyCandidate> tries = RestoreKeys(keys, bytes + (blocks - 1) * kBlock);
    Sector card(ctx, static_cast<uint8_t>(s));
    bool failed = false, trailerWritten = false;
    const std::vector<uint8_t> pending =
        WriteSector(card, s, bytes, tries, &trailerWritten, &failed);
    if (failed) return false;
    for (uint8_t b : pending)
        problems.push_back("sector " + std::to_string(s) + " block " + std::to_string(b) +
                           ": no key opens it for writing");
    if (!trailerWritten)
        problems.push_back("sector " + std::to_string(s) + ": the trailer could not be written");
    const auto [checked, unreadable] = CheckSector(card, s, bytes, tries, problems, &failed);
    if (failed) return false;
    std::fprintf(ctx.out, "  sector %zu: %zu data blocks written, trailer %s, %zu read back%s\n", s,
                 static_cast<size_t>(blocks - 1 - pending.size() - (s == 0 ? 1 : 0)),
                 trailerWritten ? "written" : "NOT written", checked,
                 unreadable != 0
                     ? (", " + std::to_string(unreadable) + " not readable to check").c_str()
                     : "");
    return true;
}

}  // namespace

int DumpMifare(Context& ctx, const std::string& path, const std::vector<KeyCandidate>& keys,
               int sizeK) {
    Bytes answer;
    if (int s = DoRfActivate(ctx, 0, 0, &answer)) return s;
    if (sizeK == 0) sizeK = SizeFromAnswer(answer);
    if (sizeK == 0)
        throw UsageError{
            "cannot tell a 1K from a 4K card by its answer: give --size 1k or --size 4k"};
    const Layout layout = LayoutOf(sizeK);
    Bytes dump(layout.bytes, 0x00);
    std::vector<std::string> problems;
    for (size_t s = 0; s < layout.sectors; ++s) {
        bool failed = false;
        uint8_t* bytes = &dump[OffsetOf(s)];
        const SectorRead r = ReadSector(ctx, s, keys, bytes, &failed);
        if (failed) return kExitFailed;
        if (!r.keyA && !r.keyB) {
            problems.push_back("sector " + std::to_string(s) +
                               ": no key given opens it (written as zeros)");
            std::fprintf(ctx.out, "  sector %zu: no key opens it\n", s);
            continue;
        }
        std::fprintf(ctx.out, "%s\n", CompleteSector(ctx, s, keys, r, bytes, problems).c_str());
    }
    if (!WriteFile(path, dump)) return kExitFailed;
    std::fprintf(ctx.out, "  wrote %zu bytes (%dK, %zu sectors) to %s\n", dump.size(), sizeK,
                 layout.sectors, path == "-" ? "standard output" : Shown(path).c_str());
    return Finish(ctx, "dump", problems);
}

int RestoreMifare(Context& ctx, const std::string& path, const std::vector<KeyCandidate>& keys) {
    Bytes dump;
    if (!ReadFile(path, dump)) return kExitFailed;
    const int sizeK = dump.size() == 4096 ? 4 : 1;
    const Layout layout = LayoutOf(sizeK);
    Bytes answer;
    if (int s = DoRfActivate(ctx, 0, 0, &answer)) return s;
    const int cardSize = SizeFromAnswer(answer);
    if (cardSize != 0 && cardSize != sizeK) {
        std::fprintf(stderr,
                     "q8ctl: mf restore: %s is a dump of a %dK card, the card in the field a %dK: "
                     "nothing written\n",
                     path.c_str(), sizeK, cardSize);
        return kExitFailed;
    }
    if (answer.size() == 7 && !std::equal(answer.begin(), answer.begin() + 4, dump.begin()))
        std::fprintf(
            ctx.out,
            "  the card's UID is not the dump's: block 0 (never written) stays the card's\n");
    std::vector<std::string> problems;
    for (size_t s = 0; s < layout.sectors; ++s)
        if (!RestoreSector(ctx, s, &dump[OffsetOf(s)], keys, problems)) return kExitFailed;
    return Finish(ctx, "restore", problems);
}

}  // namespace q8ctl
