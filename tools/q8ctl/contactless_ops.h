// The contactless operations as q8ctl shows them: each makes one library
// call, prints it with its result and the bytes it gave and, under --virtual,
// what the emulator means by them.  The rf, typea, typeb and mf commands and
// the contactless demo chapter share them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli.h"

namespace q8ctl {

class CallReport;

using Bytes = std::vector<uint8_t>;
using MfKey = std::array<uint8_t, 6>;

// A Mifare key as the argument "password" of a call: masked unless
// --show-secrets.
void KeyArgument(const Context& ctx, CallReport& call, const MfKey& key);
// Which bytes of a read or a write that starts at `block` of `sector` are a
// sector trailer's keys (for MaskedHex): byte i lies `from` + i bytes past
// the block's first.
std::function<bool(size_t)> MfKeyBytes(uint8_t sector, uint8_t block, size_t from = 0);

// answer, when given, receives the card's answer on success.
int DoRfActivate(Context& ctx, uint8_t byte1, uint8_t byte2, Bytes* answer = nullptr);
int DoRfDeactivate(Context& ctx);
int ShowRfStatus(Context& ctx);
// One APDU over the Type A (typeB false) or Type B interface; the response,
// status word included, goes to response when given.
int DoApdu(Context& ctx, bool typeB, const Bytes& apdu, Bytes* response = nullptr);

// The passwordSelect argument for a key letter: the emulator takes 0 (sent
// as P1 01) as key A and any other value as key B.
constexpr int32_t kSelectKeyA = 0;
constexpr int32_t kSelectKeyB = 1;

int DoMfVerify(Context& ctx, uint8_t sector, int32_t select, const MfKey& key);
int DoMfUpdateKey(Context& ctx, uint8_t sector, const MfKey& key);
int DoMfLoadKey(Context& ctx, uint8_t sector, int32_t select);
int DoMfDownloadKey(Context& ctx, uint8_t sector, int32_t select, const MfKey& key);
int DoMfRead(Context& ctx, uint8_t sector, uint8_t block, uint8_t length, Bytes* data = nullptr);
int DoMfWrite(Context& ctx, uint8_t sector, uint8_t block, const Bytes& data);

enum class ValueOp { Initialize, Increment, Decrement };
int DoMfValue(Context& ctx, ValueOp op, uint8_t sector, uint8_t block, int32_t value);
int DoMfReadValue(Context& ctx, uint8_t sector, uint8_t block, int32_t* value = nullptr);

// "A", "B" or a number: the passwordSelect value.
int32_t ParseKeySelect(const std::string& word);
// Six bytes of hex, exactly (the library reads six), or @FILE / @- for
// them; a usage error that does not repeat the key otherwise.
MfKey ParseMfKey(const std::string& word);

// mf dump / mf restore (mf_image.cpp).  Keys are tried in order, each as key
// A and as key B unless it names its type.
struct KeyCandidate {
    bool anyType = true;
    int32_t select = kSelectKeyA;  // when !anyType
    MfKey key{};
};
int DumpMifare(Context& ctx, const std::string& path, const std::vector<KeyCandidate>& keys,
               int sizeK);
int RestoreMifare(Context& ctx, const std::string& path, const std::vector<KeyCandidate>& keys);

}  // namespace q8ctl
