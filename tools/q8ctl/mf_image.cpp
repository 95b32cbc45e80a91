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
            const Q8_RESULT r = Q8_MfVerifyPassword(ctx_.reader, number_, select, k.key.data());
            if (r == Q8_OK) return i;
            if (!IsCardRefusal(r)) {
                *failed = Fail("Q8_MfVerifyPassword(reader, " + std::to_string(number_) + ", " +
                                   std::to_string(select) + ", key)",
                               r);
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // One block; false when the card refused (the run goes on) or the line
    // failed (*failed set).
    bool Read(uint8_t block, uint8_t* out, bool* failed) {
        uint32_t n = kBlock;
        const Q8_RESULT r = Q8_MfReadSector(ctx_.reader, number_, block, kBlock, out, &n);
        if (r == Q8_OK && n == kBlock) return true;
        if (r != Q8_OK && !IsCardRefusal(r)) *failed = Fail(ReadCall(block), r);
        return false;
    }

    bool Write(uint8_t block, const uint8_t* data, bool* failed) {
        const Q8_RESULT r = Q8_MfWriteSector(ctx_.reader, number_, block, kBlock, data);
        if (r == Q8_OK) return true;
        if (!IsCardRefusal(r)) {
            *failed = Fail("Q8_MfWriteSector(reader, " + std::to_string(number_) + ", " +
                               std::to_string(block) + ", 16, data)",
                           r);
        }
        return false;
    }

private:
    std::string ReadCall(uint8_t block) const {
        return "Q8_MfReadSector(reader, " + std::to_string(number_) + ", " + std::to_string(block) +
               ", 16, data, &n)";
    }
    bool Fail(const std::string& call, Q8_RESULT r) {
        ReportResult(ctx_, call, r);
        return true;
    }

    Context& ctx_;
    uint8_t number_;
};

// A dump holds both keys of every sector: it is its owner's alone.
bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::string error;
    if (WriteOwnerOnlyFile(path, bytes.data(), bytes.size(), &error)) return true;
    std::fprintf(stderr, "q8ctl: %s\n", error.c_str());
    return false;
}

bool ReadFile(const std::string& path, Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "q8ctl: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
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
    bool failed = false;

    for (size_t s = 0; s < layout.sectors && !failed; ++s) {
        const auto sector = static_cast<uint8_t>(s);
        const uint8_t blocks = BlocksIn(s);
        const size_t at = OffsetOf(s);
        Sector card(ctx, sector);
        std::vector<bool> have(blocks, false);
        const auto readAll = [&] {
            for (uint8_t b = 0; b < blocks && !failed; ++b)
                if (!have[b]) have[b] = card.Read(b, &dump[at + b * kBlock], &failed);
        };
        const std::optional<size_t> keyA = card.Open(kSelectKeyA, keys, &failed);
        if (keyA) readAll();
        // Key B: to learn it, and for the blocks only key B may read.
        const std::optional<size_t> keyB =
            failed ? std::nullopt : card.Open(kSelectKeyB, keys, &failed);
        if (keyB) readAll();
        if (failed) break;

        uint8_t* trailer = &dump[at + (blocks - 1) * kBlock];
        std::string line = "  sector " + std::to_string(s) + ":";
        if (!keyA && !keyB) {
            problems.push_back("sector " + std::to_string(s) +
                               ": no key given opens it (written as zeros)");
            std::fprintf(ctx.out, "%s no key opens it\n", line.c_str());
            continue;
        }
        // Key A never reads back: it is the key that opened the sector.
        if (keyA) {
            std::memcpy(trailer, keys[*keyA].key.data(), 6);
        } else {
            std::memset(trailer, 0, 6);
            problems.push_back("sector " + std::to_string(s) +
                               ": key A not among the keys given (written as zeros)");
        }
        if (keyB) {
            std::memcpy(trailer + 10, keys[*keyB].key.data(), 6);
        } else if (!have[blocks - 1] ||
                   std::all_of(trailer + 10, trailer + 16, [](uint8_t b) { return b == 0; })) {
            // Zeros are what a key B that may not be read reads as.
            problems.push_back("sector " + std::to_string(s) +
                               ": key B not among the keys given (written as " +
                               (have[blocks - 1] ? "read" : "zeros") + ")");
        }
        size_t read = 0;
        for (uint8_t b = 0; b < blocks; ++b) {
            if (have[b]) {
                ++read;
            } else if (b + 1 < blocks) {
                problems.push_back("sector " + std::to_string(s) + " block " + std::to_string(b) +
                                   ": no key given may read it (written as zeros)");
            } else {
                problems.push_back(
                    "sector " + std::to_string(s) +
                    ": the trailer's access bytes could not be read (written as zeros)");
            }
        }
        line += std::string(" key A ") + (keyA ? KeyTextOf(ctx, keys, *keyA) : "unknown") +
                ", key B " + (keyB ? KeyTextOf(ctx, keys, *keyB) : "as read") + ", " +
                std::to_string(read) + " of " + std::to_string(blocks) + " blocks read";
        std::fprintf(ctx.out, "%s\n", line.c_str());
    }
    if (failed) return kExitFailed;
    if (!WriteFile(path, dump)) return kExitFailed;
    std::fprintf(ctx.out, "  wrote %zu bytes (%dK, %zu sectors) to %s\n", dump.size(), sizeK,
                 layout.sectors, path.c_str());
    return Finish(ctx, "dump", problems);
}

int RestoreMifare(Context& ctx, const std::string& path, const std::vector<KeyCandidate>& keys) {
    Bytes dump;
    if (!ReadFile(path, dump)) return kExitFailed;
    const int sizeK = dump.size() == 4096 ? 4 : 1;
    const Layout layout = LayoutOf(sizeK);
    Bytes answer;
    if (int s = DoRfActivate(ctx, 0, 0, &answer)) return s;
    std::vector<std::string> problems;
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

    bool failed = false;
    for (size_t s = 0; s < layout.sectors && !failed; ++s) {
        const auto sector = static_cast<uint8_t>(s);
        const uint8_t blocks = BlocksIn(s);
        const size_t at = OffsetOf(s);
        const uint8_t* trailer = &dump[at + (blocks - 1) * kBlock];
        // The card may still have the keys given, or already the dump's.
        std::vector<KeyCandidate> tries = keys;
        KeyCandidate ownA{false, kSelectKeyA, {}}, ownB{false, kSelectKeyB, {}};
        std::memcpy(ownA.key.data(), trailer, 6);
        std::memcpy(ownB.key.data(), trailer + 10, 6);
        tries.push_back(ownA);
        tries.push_back(ownB);

        Sector card(ctx, sector);
        // Data blocks first, while the old trailer still rules, then the trailer.
        std::vector<uint8_t> pending;
        for (uint8_t b = s == 0 ? 1 : 0; b + 1 < blocks; ++b) pending.push_back(b);
        for (int32_t select : {kSelectKeyA, kSelectKeyB}) {
            if (pending.empty() || failed || !card.Open(select, tries, &failed)) continue;
            std::vector<uint8_t> left;
            for (uint8_t b : pending)
                if (!failed && !card.Write(b, &dump[at + b * kBlock], &failed)) left.push_back(b);
            pending = left;
        }
        bool trailerWritten = false;
        for (int32_t select : {kSelectKeyA, kSelectKeyB}) {
            if (trailerWritten || failed || !card.Open(select, tries, &failed)) continue;
            trailerWritten = card.Write(static_cast<uint8_t>(blocks - 1), trailer, &failed);
        }
        if (failed) break;
        for (uint8_t b : pending)
            problems.push_back("sector " + std::to_string(s) + " block " + std::to_string(b) +
                               ": no key opens it for writing");
        if (!trailerWritten)
            problems.push_back("sector " + std::to_string(s) +
                               ": the trailer could not be written");

        // Read back with the dump's keys what they may read.
        size_t checked = 0, unreadable = 0;
        std::vector<bool> done(blocks, false);
        for (int32_t select : {kSelectKeyA, kSelectKeyB}) {
            if (failed || !card.Open(select, {select == kSelectKeyA ? ownA : ownB}, &failed))
                continue;
            for (uint8_t b = 0; b + 1 < blocks && !failed; ++b) {
                uint8_t got[kBlock];
                if (done[b] || !card.Read(b, got, &failed)) continue;
                done[b] = true;
                ++checked;
                if (std::memcmp(got, &dump[at + b * kBlock], kBlock) != 0 && !(s == 0 && b == 0))
                    problems.push_back("sector " + std::to_string(s) + " block " +
                                       std::to_string(b) + ": reads back other than the dump");
            }
        }
        if (failed) break;
        for (uint8_t b = 0; b + 1 < blocks; ++b) unreadable += done[b] ? 0 : 1;
        std::fprintf(
            ctx.out, "  sector %zu: %zu data blocks written, trailer %s, %zu read back%s\n", s,
            static_cast<size_t>(blocks - 1 - pending.size() - (s == 0 ? 1 : 0)),
            trailerWritten ? "written" : "NOT written", checked,
            unreadable != 0 ? (", " + std::to_string(unreadable) + " not readable to check").c_str()
                            : "");
    }
    if (failed) return kExitFailed;
    return Finish(ctx, "restore", problems);
}

}  // namespace q8ctl
