// The contactless card as PC/SC presents it: its kind, the identifier and
// data that GET DATA (FF CA) gives, and the answer to reset built for it.
// The reader answers an activation with what the card itself said: the ATS
// of a Type A CPU card, the ATQB of a Type B card, UID SAK ATQA of a Mifare
// Classic card.
#pragma once

#include <cstddef>
#include <cstdint>

#include "q8api.h"

namespace q8pcsc {

enum class RfKind { None, TypeA, TypeB, Mifare1K, Mifare4K };

struct RfCard {
    RfKind kind = RfKind::None;
    uint8_t uid[10] = {};  // Mifare: the UID; Type B: the PUPI; Type A CPU: not in the answer
    size_t uidLen = 0;
    uint8_t info[256] = {};  // Type A: the ATS's historical bytes; Type B: ATQB application data
    size_t infoLen = 0;
    uint8_t atr[33] = {};
    size_t atrLen = 0;
};

// The detection codes of the contactless side (Q8_DetectRfcType).
constexpr uint8_t kRfTypeA = Q8_RFC_TYPE_A, kRfMifare1K = Q8_RFC_MIFARE_1K,
                  kRfMifare4K = Q8_RFC_MIFARE_4K, kRfTypeB = Q8_RFC_TYPE_B;

// The card of detection code `detected` from its activation answer; false
// when the code names no contactless card or the answer is not of its shape.
bool DescribeRfCard(uint8_t detected, const uint8_t* answer, size_t n, RfCard& out);

bool IsMifare(RfKind kind);

}  // namespace q8pcsc
