// The contact side's control commands (image, sam) and its state report.

#include <string>
#include <vector>

#include "card_slot.h"
#include "cards/card_image.h"
#include "cards/i2c_card.h"
#include "cards/sle4428.h"
#include "cards/sle4442.h"
#include "contact_reader.h"

namespace q8emu {

namespace {

// Callers need only two branches: true means save, false means load, and any other word has
// already left by the throw.
bool IsSave(const std::string& verb) {
    if (verb == "save") return true;
    if (verb == "load") return false;
    throw ControlError("unknown image verb '" + verb + "': give save or load");
}

// Saves or loads the image of one model; the answer names what moved.
template <typename Model>
std::string MoveImage(Model& model, bool save, ControlFile& file, const std::string& what) {
    if (save) {
        file.Save(CardImage(model));
    } else {
        // A refused image leaves through the throw with the text TakeCardImage put in error, so
        // the answer below is built only after the model took the bytes.
        std::string error;
        if (!TakeCardImage(model, file.Loaded(), file.path, &error)) throw ControlError(error);
    }
    return std::string(save ? "saved " : "loaded ") + what + " image, " +
           std::to_string(model.ImageSize()) + " bytes, " + (save ? "to " : "from ") + file.path;
}

// An I2C image is the memory of one chip, and every chip has a size of its
// own: the file's size says which chip the card becomes.
std::string LoadI2cImage(I2cCard& card, const ControlFile& file) {
    const std::vector<uint8_t>& image = file.Loaded();
    std::string sizes;
    const I2cChip* chip = nullptr;
    // Tries each value a card type byte can have. The counter is unsigned because a uint8_t would
    // wrap from 255 to 0 and the loop would never end. Where two chips share a size, the later
    // type wins.
    for (unsigned type = 0; type < 256; ++type) {
        const I2cChip* c = I2cCard::FindChip(static_cast<uint8_t>(type));
        if (c == nullptr) continue;
        sizes += (sizes.empty() ? "" : ", ") + std::to_string(c->size);
        if (c->size == image.size()) chip = c;
    }
    // Thrown before the card is touched, so a file of the wrong size leaves its chip, memory and
    // power as they were.
    if (chip == nullptr)
        throw ControlError("an I2C image holds the memory of one chip (" + sizes + " bytes); " +
                           file.path + " has " + std::to_string(image.size()));
    // The model takes its geometry from an activation; keep the power as it was.
    const bool powered = card.IsPowered();
    // The chip has to be set before LoadImage, which is handed exactly chip->size bytes. A card
    // that was on stays activated, now as the new chip.
    card.Activate(chip->cardType);
    if (!powered) card.Deactivate();
    card.LoadImage(image.data(), image.size());
    return "loaded i2c image, " + std::to_string(image.size()) + " bytes (" + chip->name +
           "), from " + file.path;
}

std::string PowerText(bool powered) { return powered ? "powered" : "not powered"; }

}  // namespace

// The verb is checked before the card, so a bad verb is reported even when the path is empty. The
// card comes from CardInPath, not from CardAtContact as in Describe. The accessors are then tried
// in turn, and the first that is not null picks the model.
std::string ContactReader::ImageControl(const ControlArgs& args, ControlFile& file) {
    const char* usage = "image save|load FILE";
    ExpectArgs(args, 2, 2, usage);
    const bool save = IsSave(args[0]);
    Card* card = mechanism_->CardInPath();
    if (card == nullptr) throw ControlError("no card in the card path: insert one first");
    if (card->cpu() != nullptr) return MoveImage(card->cpu()->Os(), save, file, "cpu");
    if (card->sle4442() != nullptr) return MoveImage(*card->sle4442(), save, file, "sle4442");
    if (card->sle4428() != nullptr) return MoveImage(*card->sle4428(), save, file, "sle4428");
    if (card->i2c() != nullptr) {
        // Only loading goes its own way, because the file may turn the card into another chip;
        // saving writes the memory of the present one.
        if (!save) return LoadI2cImage(*card->i2c(), file);
        return MoveImage(*card->i2c(), save, file,
                         std::string("i2c (") + card->i2c()->Chip().name + ")");
    }
    throw ControlError(
        std::string("image takes the contact cards (cpu, sle4442, sle4428, i2c); the card in the "
                    "path is ") +
        card->name());
}

// The argument count picks the action: none gives the full report, a number alone that slot's
// state, two arguments install or remove, three save or load. So 'sam 2 save' without a file ends
// in the usage error, while 'sam 2 install x' passes the count check and is refused by IsSave.
std::string ContactReader::SamControl(const ControlArgs& args, ControlFile& file) {
    const char* usage = "sam [N [install|remove|save FILE|load FILE]]";
    ExpectArgs(args, 0, 3, usage);
    if (args.empty()) return Describe();
    const auto n = static_cast<uint8_t>(ParseUnsigned(args[0], SamBank::kSlotCount, "SAM number"));
    // Slots count from 1, so a 0 that parses has to stop here, before it reaches Slot or
    // SetInstalled.
    if (n == 0) throw ControlError("SAM numbers run from 1 to 4");
    const std::string slot = "SAM " + std::to_string(n);
    if (args.size() == 1) {
        const ContactCpuCard* sam = sams_.Slot(n);
        return slot + (sam == nullptr ? ": empty slot" : ": " + PowerText(sam->IsPowered()));
    }
    const std::string& verb = args[1];
    if ((verb == "install" || verb == "remove") && args.size() == 2) {
        sams_.SetInstalled(n, verb == "install");
        return slot + (verb == "install" ? " installed" : " removed");
    }
    if (args.size() != 3) throw ControlError(std::string("usage: ") + usage);
    const bool save = IsSave(verb);
    ContactCpuCard* sam = sams_.Slot(n);
    if (sam == nullptr) throw ControlError(slot + " is not installed");
    return MoveImage(sam->Os(), save, file, slot);
}

std::string ContactReader::Describe() const {
    std::string out = "contacts: ";
    const Card* card = mechanism_->CardAtContact();
    if (card == nullptr) {
        out += "no card";
    } else if (const ContactCpuCard* cpu = card->cpu()) {
        out += std::string("cpu, T=") + (cpu->Protocol() == CardProtocol::kT1 ? "1" : "0") + ", " +
               PowerText(cpu->IsPowered());
    } else if (const Sle4442Card* s = card->sle4442()) {
        out += "sle4442, " + PowerText(s->IsPowered()) + ", PSC " +
               (s->PscPresented() ? "presented" : "not presented") + ", " +
               std::to_string(s->AttemptsLeft()) + " attempts left";
    } else if (const Sle4428Card* s = card->sle4428()) {
        out += "sle4428, " + PowerText(s->IsPowered()) + ", PSC " +
               (s->PscPresented() ? "presented" : "not presented") + ", " +
               std::to_string(s->AttemptsLeft()) + " attempts left";
    } else if (const I2cCard* i2c = card->i2c()) {
        out += std::string("i2c, ") + i2c->Chip().name + " (" + std::to_string(i2c->Size()) +
               " bytes), " + PowerText(i2c->IsPowered());
    } else {
        out += std::string(card->name()) +
               " (a contactless card: it does not answer the contact head)";
    }
    out += "\nsams: selected " + std::to_string(sams_.SelectedNumber());
    // With only slot 1 filled, powered and selected, the line reads 'sams: selected 1; 1 powered;
    // 2 empty; 3 empty; 4 empty'.
    for (uint8_t n = 1; n <= SamBank::kSlotCount; ++n) {
        const ContactCpuCard* sam = sams_.Slot(n);
        out += "; " + std::to_string(n) + " " +
               (sam == nullptr ? "empty" : PowerText(sam->IsPowered()));
    }
    return out;
}

}  // namespace q8emu
