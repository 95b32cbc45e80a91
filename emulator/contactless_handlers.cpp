/*
 * Plays the contactless side of the reader: command 0x60 activates the card in the field, reports
 * its state and passes Mifare commands and APDUs to the card model. One ContactlessReader is
 * shared by the command handler, the state report and the mf and rf controls, so they work on the
 * same card path and key store. The session is a mark on the card: activation sets it, and card
 * commands other than a Mifare key download are refused without it. Deactivation, or loading an
 * image into the card, ends the session through PowerOff.
 */
#include "contactless_handlers.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "card_slot.h"
#include "cards/card_image.h"
#include "cards/iso7816_card.h"
#include "cards/mifare_classic.h"
#include "cards/mifare_command.h"
#include "cards/mifare_keystore.h"
#include "contactless_codes.h"
#include "control.h"
#include "device.h"
#include "hex.h"
#include "mechanism.h"

// Codes and layouts: contactless_codes.h; the rules in prose:
// docs/emulator/contactless_wiring.md.
namespace q8emu {

namespace {

bool IsMifare(CardFamily f) { return f == CardFamily::Mifare1K || f == CardFamily::Mifare4K; }
// Mifare Classic cards answer the same poll as Type A CPU cards, so one 'A' in the activation data
// finds either kind.
bool AnswersTypeA(CardFamily f) { return f == CardFamily::TypeA || IsMifare(f); }

// A whole dump of either size.
void CheckDump(const std::vector<uint8_t>& bytes, const std::string& path) {
    // Both sizes pass here; LoadMifare later works out which card the dump is for from the parsed
    // result.
    if (bytes.size() == MifareClassicCard::kDump1KSize ||
        bytes.size() == MifareClassicCard::kDump4KSize)
        return;
    throw ControlError("dump " + path + " has " + std::to_string(bytes.size()) +
                       " bytes; a Mifare Classic dump has 1024 (1K) or 4096 (4K)");
}

// The reader's contactless front end: what it keeps of its own besides the
// card path.  The key store is the reader's, so it stays when cards change.
class ContactlessReader {
public:
    explicit ContactlessReader(std::shared_ptr<Mechanism> mechanism)
        : mechanism_(std::move(mechanism)) {}

    // The parameter code picks the action. Deactivate is given no Reply because it has neither
    // data nor an error to report.
    void Handle(const Command& c, Reply& r) {
        switch (c.pm) {
            case kRfActivate: return Activate(c, r);
            case kRfDeactivate: return Deactivate();
            case kRfStatus: {
                const RfStatusCode& s = Status();
                // The pair of digits goes out, not the code field: an active Mifare card sends '2'
                // '1', although its row holds the code 0x30.
                r.Append({s.d0, s.d1});
                return;
            }
            case kRfMifare: return Mifare(c, r);
            case kRfTypeAApdu: return Apdu(CardFamily::TypeA, c, r);
            case kRfTypeBApdu: return Apdu(CardFamily::TypeB, c, r);
            default: return Fail(r, kErrBadParameter);
        }
    }

    // The card in the field if it is a contactless one: a contact card at the
    // contactless position does not answer the field.
    Card* FieldCard() const {
        // Both cases give null, so callers treat a contact card in the field just like an empty
        // field.
        Card* card = mechanism_->CardInField();
        return card != nullptr && !card->IsContact() ? card : nullptr;
    }

    // The tests narrow down in order: no card, not activated, then the family. What is left after
    // the two CPU card families counts as Mifare.
    const RfStatusCode& Status() const {
        const Card* card = FieldCard();
        if (card == nullptr) return kRfNoCard;
        if (!card->RfActive()) return kRfPresent;
        if (card->family() == CardFamily::TypeA) return kRfTypeAActive;
        if (card->family() == CardFamily::TypeB) return kRfTypeBActive;
        return kRfMifareActive;
    }

    std::string Describe() const;
    std::string MifareControl(const ControlArgs& args, ControlFile& file);
    std::string IsoControl(const ControlArgs& args, ControlFile& file);
    std::string KeysText() const;
    std::string LoadMifare(Card* card, const std::string& path, ControlFile& file);

private:
    void Activate(const Command& c, Reply& r) {
        // Length and poll bytes are checked before the card is looked up, so a malformed
        // activation leaves a running session alone.
        if (c.size != 2) return Fail(r, kErrBadParameter);
        bool pollA = false;
        bool pollB = false;
        for (size_t i = 0; i < 2; ++i) {
            switch (c.data[i]) {
                case kPollNone: break;
                case kPollTypeA: pollA = true; break;
                case kPollTypeB: pollB = true; break;
                default: return Fail(r, kErrBadParameter);
            }
        }
        // The order of the two bytes does not matter: 'A' 00 and 00 'A' both poll for Type A only,
        // and 00 00 becomes a poll for both.
        if (!pollA && !pollB) pollA = pollB = true;

        Card* card = FieldCard();
        if (card == nullptr) return Fail(r, kErrNoFieldCard);
        // A new activation starts from a field reset: whatever session the
        // card had is gone, even when the poll then does not find it.
        card->PowerOff();
        const bool typeA = AnswersTypeA(card->family());
        // A Mifare 1K polled with 'B' 'B' has typeA true and pollA false, so the reply is the same
        // as for an empty field. The mark below is not set, and later card commands get
        // rf-not-active.
        if (typeA ? !pollA : !pollB) return Fail(r, kErrNoFieldCard);
        card->SetRfActive(true);

        if (card->family() == CardFamily::TypeA) {
            r.Append(kTypeAAts, sizeof kTypeAAts);
        } else if (card->family() == CardFamily::TypeB) {
            r.Append(kTypeBAtqb, sizeof kTypeBAtqb);
        } else {
            // Neither CPU family matched, so the card is taken as Mifare and mifare() is used
            // without a null check. The three parts make up the kMifareAnswerSize bytes.
            const MifareClassicCard& m = *card->mifare();
            r.Append(m.Uid().data(), m.Uid().size());
            r.Append(m.Sak());
            r.Append(m.Atqa().data(), m.Atqa().size());
        }
    }

    void Deactivate() {
        // Switching the field off needs no card: with none, nothing changes.
        if (Card* card = FieldCard()) card->PowerOff();
    }

    // The error a card command gets when the card in the field cannot take
    // it (`wanted`: the card is of the kind the command is for); null when it
    // can.
    const MechanismError* Refusal(const Card* card, bool wanted) const {
        // The order matters. The null test protects RfActive(), and the kind is judged last: a
        // Type B APDU to a Type A card gets '6' '5' before activation and '6' '6' after it.
        if (card == nullptr) return &kErrNoFieldCard;
        // The reader learns what the card is by activating it.
        if (!card->RfActive()) return &kErrRfNotActive;
        if (!wanted) return &kErrRfWrongCard;
        return nullptr;
    }

    // Faults in the command itself are answered with a status word, as a card would do; a missing,
    // inactive or wrong card gives a negative reply with error digits.
    void Mifare(const Command& c, Reply& r) {
        // 00 INS P1 P2, then the length byte and data if any.
        if (c.size < 4) return void(r.AppendStatusWord(0x67, 0x00));
        if (c.data[0] != 0x00) return void(r.AppendStatusWord(0x6E, 0x00));
        Card* card = FieldCard();
        // The refusal is only noted here, not sent, because the command may turn out to be one
        // that needs no card.
        const MechanismError* refusal = Refusal(card, card != nullptr && IsMifare(card->family()));
        // Without a card only the key download can work: it goes to the
        // reader's own store.
        MifareClassicCard* mifare = refusal == nullptr ? card->mifare() : nullptr;
        // Starts at zero so that nothing is appended if the command yields no data.
        size_t n = 0;
        // The size check above keeps c.size - 4 from wrapping: a bare 4-byte header passes on 0
        // bytes, and a 5-byte command passes on 1, the length byte. A null card tells
        // ExecuteMifareCommand that only the reader's key store may be used.
        const MifareStatus s =
            ExecuteMifareCommand(mifare, keys_, c.data[1], c.data[2], c.data[3], c.data + 4,
                                 c.size - 4, mifareOut_.data(), mifareOut_.size(), &n);
        // Dereferencing refusal relies on NoCard coming back only when mifare was null, which is
        // exactly when refusal is set.
        if (s == MifareStatus::NoCard) return Fail(r, *refusal);
        r.Append(mifareOut_.data(), n);
        r.AppendStatusWord(Sw1(s), Sw2(s));
    }

    void Apdu(CardFamily family, const Command& c, Reply& r) {
        Card* card = FieldCard();
        // The family must match exactly, so a Mifare card is refused here even though it answers
        // the Type A poll.
        if (const MechanismError* refusal =
                Refusal(card, card != nullptr && card->family() == family))
            return Fail(r, *refusal);
        // The bytes from Transmit go out as they are; unlike in Mifare, no status word is added
        // here.
        const size_t n = card->iso()->Transmit(c.data, c.size, response_.data(), response_.size());
        r.Append(response_.data(), n);
    }

    std::shared_ptr<Mechanism> mechanism_;
    MifareKeyStore keys_;
    // Scratch for one command; handlers run one at a time under the device lock.
    std::array<uint8_t, kMifareMaxReplyData> mifareOut_{};
    std::array<uint8_t, Iso7816Card::kMaxResponse> response_{};
};

std::string ContactlessReader::Describe() const {
    const Card* card = FieldCard();
    const RfStatusCode& s = Status();
    std::string out = "field: ";
    out += card != nullptr ? card->name() : "no contactless card";
    out += "\nstatus: ";
    // Starting from a std::string makes the digits join as text; two chars added together would
    // give a number. An active Mifare card shows '21 mifare-active'.
    out += std::string(1, static_cast<char>(s.d0)) + static_cast<char>(s.d1) + " " + s.name;
    if (card != nullptr && card->mifare() != nullptr) {
        const MifareClassicCard& m = *card->mifare();
        out += "\nuid: " + ToHex(m.Uid().data(), m.Uid().size());
        const auto sector = m.AuthenticatedSector();
        out += "\nauthenticated: ";
        if (sector) {
            // Reading the key without a test relies on the model having one whenever it has an
            // authenticated sector.
            out += "sector " + std::to_string(*sector) + " with key " +
                   (*m.AuthenticatedKey() == MifareKeyType::A ? "A" : "B");
        } else {
            out += "none";
        }
    }
    // Each sector has two slots, one for key A and one for key B, hence the total of 2 * kSectors.
    // Only the count is shown here; KeysText lists the keys themselves.
    size_t stored = 0;
    for (size_t sector = 0; sector < MifareKeyStore::kSectors; ++sector)
        for (MifareKeyType t : {MifareKeyType::A, MifareKeyType::B})
            if (keys_.Find(static_cast<uint8_t>(sector), t)) ++stored;
    out += "\nkey store: " + std::to_string(stored) + " of " +
           std::to_string(2 * MifareKeyStore::kSectors) + " slots filled";
    return out;
}

// The wide argument check comes first so that a bare 'mf' can report; each verb then narrows it,
// 'keys' to stand alone and load or save to have exactly one file.
std::string ContactlessReader::MifareControl(const ControlArgs& args, ControlFile& file) {
    const char* usage = "mf [load FILE|save FILE|keys]";
    ExpectArgs(args, 0, 2, usage);
    if (args.empty()) return Describe();
    const std::string& verb = args[0];
    if (verb == "keys") {
        ExpectArgs(args, 1, 1, usage);
        return KeysText();
    }
    if (verb != "load" && verb != "save") throw ControlError(std::string("usage: ") + usage);
    ExpectArgs(args, 2, 2, usage);
    const std::string& path = args[1];
    Card* card = mechanism_->CardInPath();
    // Only a card of another kind is refused here. A null card goes on, since a load can make its
    // own card; save rejects it further down.
    if (card != nullptr && card->mifare() == nullptr) {
        throw ControlError(
            std::string("the card in the reader is ") + card->name() +
            ", not a Mifare Classic card: 'mf' images are for mifare1k and mifare4k");
    }
    if (verb == "load") return LoadMifare(card, path, file);
    if (card == nullptr)
        throw ControlError("no card in the reader: insert mifare1k or mifare4k, or 'mf load FILE'");
    // The answer takes its byte count from file.bytes, so it has to be built after Save.
    file.Save(card->mifare()->Dump());
    return "saved " + std::to_string(file.bytes.size()) + " bytes of " + card->name() + " to " +
           path;
}

std::string ContactlessReader::KeysText() const {
    std::string out;
    for (size_t sector = 0; sector < MifareKeyStore::kSectors; ++sector) {
        for (MifareKeyType t : {MifareKeyType::A, MifareKeyType::B}) {
            const auto key = keys_.Find(static_cast<uint8_t>(sector), t);
            if (!key) continue;
            // The line break goes before each entry but the first, so the text has no trailing
            // newline.
            if (!out.empty()) out += '\n';
            out += "sector " + std::to_string(sector) + " key " +
                   (t == MifareKeyType::A ? "A " : "B ") + ToHex(key->data(), key->size());
        }
    }
    return out.empty() ? "key store empty" : out;
}

// A dump into the Mifare card in the reader (null: none, and a new one is
// placed); either size is a dump, and which one the file holds decides the
// card.
std::string ContactlessReader::LoadMifare(Card* card, const std::string& path, ControlFile& file) {
    const std::vector<uint8_t>& bytes = file.Loaded();
    CheckDump(bytes, path);
    std::string error;
    // The dump is parsed into a card of its own first, so a bad one throws before the reader's
    // card or its session is touched.
    auto loaded = MifareClassicCard::FromDump(bytes.data(), bytes.size(), &error);
    if (!loaded) throw ControlError("dump " + path + ": " + error);
    const CardFamily family =
        loaded->Size() == MifareCardSize::Classic1K ? CardFamily::Mifare1K : CardFamily::Mifare4K;
    if (card == nullptr) {
        auto fresh = MakeCard(family);
        *fresh->mifare() = std::move(*loaded);
        // The new card gets its content before Place, because fresh is moved away here and must
        // not be used afterwards.
        mechanism_->Place(std::move(fresh), CardPosition::Contactless);
        return std::string("loaded ") + path + " into a new " + InfoOf(family).name +
               " at the contactless position";
    }
    // A card's family does not change with its content, so a 4K dump is refused for a 1K card
    // rather than resizing it.
    if (card->family() != family) {
        throw ControlError("dump " + path + " is a " + InfoOf(family).name +
                           " image, the card in the reader a " + card->name() +
                           ": remove it first, or give a dump of its size");
    }
    // New content is a new card to the reader: its session ends.
    card->PowerOff();
    *card->mifare() = std::move(*loaded);
    return std::string("loaded ") + path + " into the " + card->name();
}

// Unlike mf, a load here needs a card already in the reader: the image goes into the present card,
// and the size does not choose between Type A and Type B.
std::string ContactlessReader::IsoControl(const ControlArgs& args, ControlFile& file) {
    const char* usage = "rf [load FILE|save FILE]";
    ExpectArgs(args, 0, 2, usage);
    if (args.empty()) return Describe();
    if (args.size() != 2 || (args[0] != "load" && args[0] != "save"))
        throw ControlError(std::string("usage: ") + usage);
    Card* card = mechanism_->CardInPath();
    if (card == nullptr ||
        (card->family() != CardFamily::TypeA && card->family() != CardFamily::TypeB))
        throw ControlError("no Type A or Type B card in the reader: insert typea or typeb first");
    std::string error;
    if (args[0] == "save") {
        // Saving does not power the card off, so an active session goes on.
        file.Save(CardImage(*card->iso()));
        return "saved " + std::to_string(card->iso()->ImageSize()) + " bytes of " + card->name() +
               " to " + args[1];
    }
    // The throw comes before PowerOff, so a refused image does not end the session. After a
    // successful load the card must be activated again before it takes APDUs.
    if (!TakeCardImage(*card->iso(), file.Loaded(), args[1], &error)) throw ControlError(error);
    card->PowerOff();
    return "loaded " + args[1] + " into the " + card->name();
}

// The commands share ownership of the reader, as the handler does.
void RegisterControls(Device& device, const std::shared_ptr<ContactlessReader>& reader) {
    device.RegisterControl(
        "mf",
        "mf [load FILE|save FILE|keys]: the contactless field, the Mifare Classic card's raw dump "
        "(1024 or 4096 bytes, blocks in order, trailers with both keys) in or out, or the reader's "
        "key store; "
        "load with no card in the reader puts a new card of the dump's size in the field",
        0, [reader](const ControlArgs& args, ControlFile& file) {
            return reader->MifareControl(args, file);
        });
    device.RegisterControl(
        "rf",
        "rf [load FILE|save FILE]: the contactless field, or the Type A / Type B card's "
        "memory image (its files and PIN tries, " +
            std::to_string(Iso7816Card::kImageSize) + " bytes) in or out",
        0, [reader](const ControlArgs& args, ControlFile& file) {
            return reader->IsoControl(args, file);
        });
}

}  // namespace

void RegisterContactlessHandlers(Device& device, const std::shared_ptr<Mechanism>& mechanism) {
    // Each lambda holds its own shared_ptr copy, so the reader, with its key store and scratch
    // buffers, lives until the last registration is gone.
    auto reader = std::make_shared<ContactlessReader>(mechanism);
    device.Register(kRfCommand, [reader](const Command& c, Reply& r) { reader->Handle(c, r); });
    device.AddStateReport("contactless", [reader] { return reader->Describe(); });
    RegisterControls(device, reader);
}

}  // namespace q8emu
