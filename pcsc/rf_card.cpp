#include "rf_card.h"

#include <cstring>

namespace q8pcsc {

namespace {

// The ATR of a contactless card: TS 3B, T0 8k (TD1 and k historical bytes),
// TD1 80 (TD2 follows), TD2 01 (T=1), the historical bytes, then TCK, the
// XOR of T0 to the last historical byte.
void BuildAtr(const uint8_t* historical, size_t k, RfCard& c) {
    c.atr[0] = 0x3B;
    c.atr[1] = static_cast<uint8_t>(0x80 | k);
    c.atr[2] = 0x80;
    c.atr[3] = 0x01;
    std::memcpy(c.atr + 4, historical, k);
    uint8_t tck = 0;
    for (size_t i = 1; i < 4 + k; ++i) tck ^= c.atr[i];
    c.atr[4 + k] = tck;
    c.atrLen = 5 + k;
}

// A storage card's historical bytes: category 80, the application identifier
// data object (4F 0C), the registered application provider A0 00 00 03 06,
// the standard (03: ISO/IEC 14443 A, part 3), the card name, four RFU bytes.
void StorageCardAtr(uint8_t name, RfCard& c) {
    const uint8_t h[15] = {0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06,
                           0x03, 0x00, name, 0x00, 0x00, 0x00, 0x00};
    BuildAtr(h, sizeof h, c);
}

bool TypeA(const uint8_t* ats, size_t n, RfCard& c) {
    // TL counts itself; T0's bits 5..7 announce TA1, TB1, TC1.
    if (n < 1 || ats[0] != n) return false;
    size_t at = 1;
    if (n > 1) {
        const uint8_t t0 = ats[1];
        at = 2 + ((t0 >> 4) & 1) + ((t0 >> 5) & 1) + ((t0 >> 6) & 1);
        if (at > n) return false;
    }
    c.infoLen = n - at;
    std::memcpy(c.info, ats + at, c.infoLen);
    // An ATR holds at most 15 historical bytes; GET DATA gives them all.
    BuildAtr(c.info, c.infoLen < 15 ? c.infoLen : 15, c);
    return true;
}

bool TypeB(const uint8_t* atqb, size_t n, RfCard& c) {
    // 50, PUPI (4), application data (4), protocol info (3, or 4 with the
    // extended ATQB).
    if (n < 12 || n > 13 || atqb[0] != 0x50) return false;
    std::memcpy(c.uid, atqb + 1, 4);
    c.uidLen = 4;
    std::memcpy(c.info, atqb + 5, 4);
    c.infoLen = 4;
    // Application data, protocol info, then the MBLI and CID of the ATTRIB
    // answer, which the reader keeps to itself: 00.
    uint8_t h[8];
    std::memcpy(h, atqb + 5, 7);
    h[7] = 0x00;
    BuildAtr(h, sizeof h, c);
    return true;
}

bool Mifare(const uint8_t* a, size_t n, uint8_t name, RfCard& c) {
    // UID (4, 7 or 10 bytes), SAK, ATQA.
    if (n != 7 && n != 10 && n != 13) return false;
    c.uidLen = n - 3;
    std::memcpy(c.uid, a, c.uidLen);
    StorageCardAtr(name, c);
    return true;
}

}  // namespace

bool IsMifare(RfKind kind) { return kind == RfKind::Mifare1K || kind == RfKind::Mifare4K; }

bool DescribeRfCard(uint8_t detected, const uint8_t* answer, size_t n, RfCard& out) {
    RfCard c;
    bool ok = false;
    switch (detected) {
        case kRfTypeA: c.kind = RfKind::TypeA, ok = TypeA(answer, n, c); break;
        case kRfTypeB: c.kind = RfKind::TypeB, ok = TypeB(answer, n, c); break;
        case kRfMifare1K: c.kind = RfKind::Mifare1K, ok = Mifare(answer, n, 0x01, c); break;
        case kRfMifare4K: c.kind = RfKind::Mifare4K, ok = Mifare(answer, n, 0x02, c); break;
        default: break;
    }
    if (ok) out = c;
    return ok;
}

}  // namespace q8pcsc
