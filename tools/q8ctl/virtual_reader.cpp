/*
 * Runs a card reader emulator inside the process and passes control lines to it. Card images
 * travel through one staged file in a private directory: a load writes the bytes there and has the
 * emulator read them, while a save has the emulator write there and then copies the result to the
 * user's path. Both unlink the staged file afterwards and put the user's path back into the
 * answer. The directory is made on first use, remembered in stage_ and removed by the destructor.
 */
#include "virtual_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "emulator.h"
#include "reader_model.h"
#include "secrets.h"

namespace q8ctl {

VirtualReader::VirtualReader() : emu_(std::make_unique<q8emu::Emulator>()) {
    emu_->OpenPty();
    q8emu::InstallReaderModel(*emu_);
    emu_->Start();
}

// An empty stage_ means no directory was ever made. rmdir removes only an empty directory, so a
// file left in it has to go first; when there is none, the failed unlink does no harm.
VirtualReader::~VirtualReader() {
    if (stage_.empty()) return;
    ::unlink((stage_ + "/image").c_str());
    ::rmdir(stage_.c_str());
}

int32_t VirtualReader::PortNumber() const { return emu_->PortNumber(); }
std::string VirtualReader::DevicePath() const { return emu_->DevicePath(); }

std::string VirtualReader::Control(const std::string& line, bool* ok) {
    std::string answer = emu_->Execute(line);
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    // For "a\nb\nok\n" the final newline is dropped, cut is 3 and last is "ok", so the caller gets
    // "a\nb". A bare "ok" gives an empty string. With any other last line the whole answer is
    // returned, so the text of a refusal is kept.
    const size_t cut = answer.rfind('\n');
    const std::string last = cut == std::string::npos ? answer : answer.substr(cut + 1);
    if (ok != nullptr) *ok = last == "ok";
    if (last == "ok") return cut == std::string::npos ? std::string() : answer.substr(0, cut);
    return answer;
}

namespace {

// Puts `path` in place of the staged copy's name in an answer of the emulator.
std::string Renamed(std::string answer, const std::string& staged, const std::string& path) {
    // The search resumes after the inserted path, so a path that itself contains the staged name
    // cannot make the loop endless.
    for (size_t at = answer.find(staged); at != std::string::npos;
         at = answer.find(staged, at + path.size()))
        answer.replace(at, staged.size(), path);
    return answer;
}

}  // namespace

std::string VirtualReader::StagedFile(std::string* error) {
    if (stage_.empty()) {
        // A directory only this user may enter; TMPDIR unless it has a blank,
        // which would split the control line.
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        for (char c : base)
            if (std::isspace(static_cast<unsigned char>(c))) base = "/tmp";
        std::string dir = base + "/q8ctl-XXXXXX";
        if (::mkdtemp(&dir[0]) == nullptr) {
            *error =
                "cannot make a directory for the image in " + base + ": " + std::strerror(errno);
            return "";
        }
        // Set only once mkdtemp has succeeded; after a failure stage_ stays empty and the next
        // call tries again.
        stage_ = dir;
    }
    return stage_ + "/image";
}

bool VirtualReader::ReadImageFile(const std::string& path, std::vector<uint8_t>& bytes,
                                  std::string* error, size_t limit) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // On Linux fopen can open a directory for reading, so the type is checked on the open stream.
    if (::fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(f);
        *error = path + " is not a file";
        return false;
    }
    // One byte beyond the limit tells a full file from an oversized one: with limit 4, a 4-byte
    // file gives n = 4 and passes, a 9-byte file gives n = 5 and is refused.
    bytes.assign(limit + 1, 0);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    bytes.resize(n);
    if (failed) *error = "cannot read " + path;
    if (n > limit) *error = path + " is larger than any card image";
    return !failed && n <= limit;
}

std::string VirtualReader::LoadImage(const std::string& command, const std::vector<uint8_t>& image,
                                     const std::string& path, bool* ok) {
    *ok = false;
    std::string error;
    const std::string staged = StagedFile(&error);
    if (staged.empty() || !WriteOwnerOnlyFile(staged, image.data(), image.size(), &error))
        return error;
    const std::string answer = Control(command + " load " + staged, ok);
    ::unlink(staged.c_str());
    return Renamed(answer, staged, path);
}

std::string VirtualReader::SaveImage(const std::string& command, const std::string& path,
                                     bool* ok) {
    *ok = false;
    std::string error;
    const std::string staged = StagedFile(&error);
    if (staged.empty()) return error;
    bool saved = false;
    // The emulator's verdict goes into saved, not *ok, because the user's file is still to be
    // written. *ok turns true only after both steps.
    const std::string answer = Renamed(Control(command + " save " + staged, &saved), staged, path);
    std::vector<uint8_t> image;
    // The chain stops at the first failure, so the user's path is not written when the emulator
    // refused or the copy could not be read.
    const bool moved = saved && ReadImageFile(staged, image, &error) &&
                       WriteOutputFile(path, image.data(), image.size(), &error);
    ::unlink(staged.c_str());
    if (!saved) return answer;
    if (!moved) return error;
    *ok = true;
    return answer;
}

void VirtualReader::Trace(FILE* out, bool showSecrets) {
    if (out == nullptr) {
        emu_->SetTrace(nullptr);
        return;
    }
    // The emulator masks its own lines by the library's rule, and calls the
    // sink on its own thread; keep each line whole.
    emu_->observer().ShowSecrets(showSecrets);
    // Shared ownership keeps the mutex alive inside the sink after Trace returns. The stream is
    // held as a plain pointer, so the caller must keep it open while tracing is on.
    auto mutex = std::make_shared<std::mutex>();
    emu_->SetTrace([out, mutex](const std::string& line) {
        std::lock_guard<std::mutex> lock(*mutex);
        std::fprintf(out, "    line: %s\n", line.c_str());
        std::fflush(out);
    });
}

}  // namespace q8ctl
