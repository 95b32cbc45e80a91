#include "person_acts.h"

#include "card_slot.h"
#include "control.h"
#include "mechanism_codes.h"

namespace q8emu {

const char kPersonActsUsage[] = "offer FAMILY, take, silent on, silent off";

std::string PersonActLine(const std::string& message, std::string& error) {
    const std::vector<std::string> words = SplitWords(message);
    if (words.size() == 2 && words[0] == "offer") {
        // The family is looked up here, so that nothing but a family's own
        // name reaches the command line.
        if (FindFamily(words[1].c_str()) != nullptr) return "insert " + words[1];
        error = "unknown card family '" + words[1] + "': give one of " + FamilyNameList();
        return "";
    }
    if (words.size() == 1 && words[0] == "take") return "remove";
    if (words.size() == 2 && words[0] == "silent" && words[1] == "on") return "fault silent always";
    if (words.size() == 2 && words[0] == "silent" && words[1] == "off") return "clear silent";
    error = std::string("not an act of the person at the machine: give ") + kPersonActsUsage;
    return "";
}

}  // namespace q8emu
