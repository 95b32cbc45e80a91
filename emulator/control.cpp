/*
 * Turns a line of text into a named command, runs it and shapes the result into an answer that
 * ends in "ok" or an error. SplitWords makes the words, FileOf asks the table whether they name a
 * file, ReadFile fetches its bytes, RunWords runs the command and WriteFile stores what the
 * command left. One ControlFile carries the state between these steps, so the same object has to
 * go through them in that order. Commands report failure by throwing, and RunWords turns that into
 * text.
 */
#include "control.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "user_files.h"

namespace q8emu {

// Reads decimal, or hex when something follows "0x"; a bare "0x" is taken as decimal and fails at
// the 'x'. Signs and blanks are refused like other stray characters.
uint64_t ParseUnsigned(const std::string& word, uint64_t max, const char* what) {
    if (word.empty()) throw ControlError(std::string("missing ") + what);
    uint64_t v = 0;
    int base = 10;
    size_t i = 0;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        i = 2;
    }
    for (; i < word.size(); ++i) {
        const char c = word[i];
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        } else {
            throw ControlError(std::string("bad ") + what + " '" + word + "'");
        }
        // Tested before multiplying, so v cannot wrap even with the largest max. With max 255,
        // "256" arrives here with v = 25 and d = 6: (255 - 6) / 10 is 24, so it is refused, while
        // "255" gives 250 / 10 = 25 and passes. The first test keeps max - d from going below
        // zero.
        if (static_cast<uint64_t>(d) > max ||
            v > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
            throw ControlError(std::string(what) + " '" + word + "' is over " +
                               std::to_string(max));
        }
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    return v;
}

void ExpectArgs(const ControlArgs& args, size_t min, size_t max, const char* usage) {
    if (args.size() < min || args.size() > max) throw ControlError(std::string("usage: ") + usage);
}

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i < line.size() && line[i] == '#') return words;
    while (i < line.size()) {
        size_t j = i;
        while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
        words.emplace_back(line, i, j - i);
        i = j;
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    }
    return words;
}

bool AnswerSucceeded(const std::string& answer) {
    // The newline is part of the match, so that a last line such as "not ok" does not count as
    // success.
    return answer == "ok" ||
           (answer.size() > 3 && answer.compare(answer.size() - 3, 3, "\nok") == 0);
}

ControlTable::ControlTable() {
    Register("help", "list the commands, or 'help NAME' for one", [this](const ControlArgs& args) {
        ExpectArgs(args, 0, 1, "help [NAME]");
        if (args.empty()) return Help();
        const auto it = commands_.find(args[0]);
        if (it == commands_.end()) throw ControlError("unknown command '" + args[0] + "'");
        return it->first + "  " + it->second.help;
    });
}

bool ControlTable::Register(const std::string& name, const std::string& help, ControlFn fn) {
    // Wrapped so that the table holds one kind of entry; kNoFile makes FileOf pass the command by.
    return Register(
        name, help, kNoFile,
        [fn = std::move(fn)](const ControlArgs& args, ControlFile&) { return fn(args); });
}

bool ControlTable::Register(const std::string& name, const std::string& help, std::size_t verbAt,
                            FileControlFn fn) {
    const bool replaced = commands_.count(name) != 0;
    commands_[name] = Entry{help, std::move(fn), verbAt};
    return replaced;
}

const std::vector<std::uint8_t>& ControlFile::Loaded() const {
    if (use != Use::Load) throw ControlError("no file to load");
    // Failure is told by readError and not by the size, so an empty file can load as no bytes.
    if (!readError.empty()) throw ControlError(readError);
    return bytes;
}

ControlFile ControlTable::FileOf(const std::vector<std::string>& words) const {
    ControlFile file;
    if (words.empty()) return file;
    const auto it = commands_.find(words[0]);
    if (it == commands_.end() || it->second.verbAt == kNoFile) return file;
    // The name, the words before the verb, the verb and the path.
    const std::size_t verb = it->second.verbAt + 1;
    // "image load FILE" with verbAt 0 gives verb 1 and needs exactly 3 words. With another count
    // the command still runs, but with Use::None.
    if (words.size() != verb + 2) return file;
    if (words[verb] == "load") file.use = ControlFile::Use::Load;
    if (words[verb] == "save") file.use = ControlFile::Use::Save;
    if (file.use != ControlFile::Use::None) file.path = words[verb + 1];
    return file;
}

void ControlTable::ReadFile(ControlFile& file) {
    if (file.use == ControlFile::Use::Load) ReadUserFile(file.path, file.bytes, file.readError);
}

std::string ControlTable::WriteFile(const ControlFile& file, std::string answer) {
    // Only a command that succeeded and gave bytes has a file to write.
    if (file.use != ControlFile::Use::Save || !AnswerSucceeded(answer) || file.bytes.empty())
        return answer;
    std::string error;
    // A failed write replaces the whole answer, so the caller does not read "ok" for a file that
    // was not saved.
    if (!WriteUserFile(file.path, file.bytes.data(), file.bytes.size(), error))
        return "error: " + error;
    return answer;
}

std::string ControlTable::Help() const {
    size_t width = 0;
    for (const auto& c : commands_) width = std::max(width, c.first.size());
    std::string text;
    for (const auto& c : commands_) {
        if (!text.empty()) text += '\n';
        text += c.first;
        // With a longest name of 6 letters, "help" gets 6 + 2 - 4 = 4 blanks.
        text.append(width + 2 - c.first.size(), ' ');
        text += c.second.help;
    }
    return text;
}

std::string ControlTable::RunWords(const std::vector<std::string>& words, ControlFile& file) const {
    if (words.empty()) return "ok";
    const auto it = commands_.find(words[0]);
    if (it == commands_.end()) return "error: unknown command '" + words[0] + "' (try help)";
    const ControlArgs args(words.begin() + 1, words.end());
    try {
        std::string text = it->second.fn(args, file);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text.empty() ? "ok" : text + "\nok";
    } catch (const std::exception& e) {
        std::string what = e.what();
        // The error has to stay on one line, because readers take the last line as the outcome.
        for (char& c : what) {
            if (c == '\n') c = ' ';
        }
        return "error: " + what;
    } catch (...) {
        return "error: the command failed";
    }
}

}  // namespace q8emu
