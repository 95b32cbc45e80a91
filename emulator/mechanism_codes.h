// Every code the emulated reader's mechanism gives or takes, in one place:
// status bytes, sensor bytes, initialise modes, move positions, error digits
// and the card families with the type digits card detection answers with.
// The emulator acts on these tables, q8ctl explains replies with them and the
// documentation lists them, so a code means the same thing everywhere.
// Constexpr data only: no model code, safe to include from anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q8emu {

// A code and what it stands for.  `name` is one word for logs and the command
// line, `meaning` one line for people.
struct MechanismCode {
    uint8_t value;
    const char* name;
    const char* meaning;
};

// ---- Status bytes St0 St1 St2 of every positive reply ---------------------

// St0: where the card is.
inline constexpr MechanismCode kSt0Codes[] = {
    {'0', "empty", "no card in the card path"},
    {'1', "at-gate", "a card at the entry gate, offered or ejected; a person can take it"},
    {'2', "inside", "a card inside, at the contact or the contactless position"},
};
// St1: whether a card offered at the gate is taken in.
inline constexpr MechanismCode kSt1Codes[] = {
    {'0', "refused", "insertion refused: a card offered stays at the gate"},
    {'1', "permitted", "insertion permitted: a card offered is drawn in"},
};
// St2: the capture bin behind the card path.
inline constexpr MechanismCode kSt2Codes[] = {
    {'0', "bin-empty", "the capture bin holds no card"},
    {'1', "bin-used", "the capture bin holds at least one captured card"},
};

// ---- Sensor block: 12 bytes, each '0' (off) or '1' (on) ------------------

inline constexpr size_t kSensorCount = 12;
inline constexpr uint8_t kSensorOff = '0';
inline constexpr uint8_t kSensorOn = '1';

// Indexed by position in the block.  The card path runs from the entry gate
// past the contactless antenna to the contact station, then to the rear exit
// above the capture bin.
inline constexpr MechanismCode kSensorCodes[kSensorCount] = {
    {0, "mouth", "a card at the entry gate (offered, or ejected and held)"},
    {1, "shutter", "the gate shutter is open: insertion permitted and no card inside"},
    {2, "inner-gate", "a card past the shutter, inside the reader"},
    {3, "contactless", "a card at the contactless position, over the antenna"},
    {4, "contact", "a card at the contact position, the contact head lowered"},
    {5, "powered", "the card at the contact position is powered"},
    {6, "rear", "a card at the rear exit (only while passing to the bin, so '0' at rest)"},
    {7, "permitted", "insertion permitted"},
    {8, "bin-used", "the capture bin holds at least one card"},
    {9, "bin-full", "the capture bin is full: a capture is refused"},
    {10, "motor", "the transport motor is running ('0' at rest: replies come after a move)"},
    {11, "ready", "the reader passed its self-test ('1' always)"},
};

// ---- Initialise modes: PM of command '0' ----------------------------------

// The library adds 4 to the mode when asked; here the +4 variant does the same
// as its base mode and also answers with the reader's identification.
inline constexpr uint8_t kInitWithIdentification = 4;
inline constexpr MechanismCode kInitModes[] = {
    {'0', "eject", "initialise; a card in the path is moved to the entry gate and held there"},
    {'1', "capture", "initialise; a card in the path is captured into the bin"},
    {'2', "keep", "initialise; a card in the path stays where it is"},
    {'3', "connect", "the connect command: answers, changes nothing"},
    {'4', "eject-id", "as '0', and the reply data carry the identification"},
    {'5', "capture-id", "as '1', and the reply data carry the identification"},
    {'6', "keep-id", "as '2', and the reply data carry the identification"},
};
// Reply data of the +4 modes.
inline constexpr char kIdentification[] = "Q8EMU MECHANISM 1.0";

// ---- Move positions: PM of command '2' ------------------------------------

inline constexpr MechanismCode kMovePositions[] = {
    {'0', "gate", "to the entry gate (eject), held there for a person to take"},
    {'1', "contact", "to the contact position"},
    {'2', "contactless", "to the contactless position"},
    {'3', "capture", "through the rear exit into the capture bin"},
};

// How many cards the capture bin holds.
inline constexpr size_t kBinCapacity = 10;

// ---- Error digits E1 E0 of negative replies -------------------------------

// One entry per error: the two digits, then name and meaning.
struct MechanismError {
    uint8_t e1;
    uint8_t e0;
    const char* name;
    const char* meaning;
};
inline constexpr MechanismError kErrUnsupported = {'0', '0', "unsupported", "no such command"};
inline constexpr MechanismError kErrBadParameter = {
    '0', '1', "bad-parameter", "unknown parameter code (mode, position, sub-command)"};
inline constexpr MechanismError kErrNoCard = {'1', '0', "no-card",
                                              "no card in the card path to move"};
inline constexpr MechanismError kErrBinFull = {'1', '3', "bin-full",
                                               "the capture bin is full; the card did not move"};
// For the card command handlers: the card they need is not where they reach.
inline constexpr MechanismError kErrNoContactCard = {'6', '0', "no-contact-card",
                                                     "no card at the contact position"};
inline constexpr MechanismError kErrNoFieldCard = {'6', '1', "no-field-card",
                                                   "no card at the contactless position"};
inline constexpr MechanismError kMechanismErrors[] = {
    kErrUnsupported, kErrBadParameter, kErrNoCard, kErrBinFull, kErrNoContactCard, kErrNoFieldCard,
};

// ---- Card families and card detection ---------------------------------------

enum class CardFamily : uint8_t {
    ContactCpu,
    Sle4442,
    Sle4428,
    I2c,
    TypeA,
    TypeB,
    Mifare1K,
    Mifare4K
};
enum class CardSide : uint8_t { Contact, Contactless };

struct FamilyInfo {
    CardFamily family;
    const char* name;   // on the command line: insert NAME, --card NAME
    const char* title;  // for people
    CardSide side;
    uint8_t d0;  // the two digits command 'P' answers with on the card's side
    uint8_t d1;
    uint8_t code;  // what the library makes of d0 d1 on that side
};

// Contact side: 1x CPU cards, 2x synchronous memory cards, 3x I2C memories
// (the second digit the chip's size class).  Contactless side: 1x ISO/IEC
// 14443 Type A (CPU, then Mifare Classic 1K, 4K), 20 Type B.
inline constexpr FamilyInfo kFamilies[] = {
    {CardFamily::ContactCpu, "cpu", "contact CPU card (ISO/IEC 7816, T=0)", CardSide::Contact, '1',
     '0', 0x10},
    {CardFamily::Sle4442, "sle4442", "SLE4442 memory card (256 bytes, PSC)", CardSide::Contact, '2',
     '0', 0x20},
    {CardFamily::Sle4428, "sle4428", "SLE4428 memory card (1 KB, PSC)", CardSide::Contact, '2', '1',
     0x21},
    {CardFamily::I2c, "i2c", "I2C memory card (24C16, 2 KB)", CardSide::Contact, '3', '5', 0x35},
    {CardFamily::TypeA, "typea", "contactless Type A CPU card (ISO/IEC 14443-4)",
     CardSide::Contactless, '1', '0', 0x10},
    {CardFamily::TypeB, "typeb", "contactless Type B CPU card (ISO/IEC 14443-4)",
     CardSide::Contactless, '2', '0', 0x20},
    {CardFamily::Mifare1K, "mifare1k", "Mifare Classic 1K", CardSide::Contactless, '1', '1', 0x11},
    {CardFamily::Mifare4K, "mifare4k", "Mifare Classic 4K", CardSide::Contactless, '1', '2', 0x12},
};
inline constexpr size_t kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];

// What command 'P' answers when its side has no card to report.  Neither
// table of the library holds it, so applications see type 0xFF.
inline constexpr uint8_t kNoCardD0 = '0';
inline constexpr uint8_t kNoCardD1 = '0';
inline constexpr uint8_t kNoCardCode = 0xFF;

// Parameter codes of command 'P' and of command '3'.
inline constexpr uint8_t kDetectContact = '0';
inline constexpr uint8_t kDetectContactless = '1';
inline constexpr uint8_t kPermit = '0';
inline constexpr uint8_t kDeny = '1';
// Parameter codes of command '1'.
inline constexpr uint8_t kQueryStatus = '0';
inline constexpr uint8_t kQuerySensors = '1';

// Look-ups in the tables above; null when the value is not there.
constexpr const MechanismCode* FindCode(const MechanismCode* table, size_t n, uint8_t value) {
    for (size_t i = 0; i < n; ++i)
        if (table[i].value == value) return &table[i];
    return nullptr;
}
template <size_t N>
constexpr const MechanismCode* FindCode(const MechanismCode (&table)[N], uint8_t value) {
    return FindCode(table, N, value);
}
constexpr const FamilyInfo& InfoOf(CardFamily family) {
    return kFamilies[static_cast<size_t>(family)];
}
// By command-line name; null for an unknown one.
const FamilyInfo* FindFamily(const char* name);
// The family whose pair on `side` is d0 d1, or null.
constexpr const FamilyInfo* FindFamilyByPair(CardSide side, uint8_t d0, uint8_t d1) {
    for (const FamilyInfo& f : kFamilies)
        if (f.side == side && f.d0 == d0 && f.d1 == d1) return &f;
    return nullptr;
}

// The family table is indexed by the enum; keep them in step.
constexpr bool FamiliesInEnumOrder() {
    for (size_t i = 0; i < kFamilyCount; ++i)
        if (static_cast<size_t>(kFamilies[i].family) != i) return false;
    return static_cast<size_t>(CardFamily::Mifare4K) + 1 == kFamilyCount;
}
static_assert(FamiliesInEnumOrder(), "one row per family, in the enum's order");

}  // namespace q8emu
