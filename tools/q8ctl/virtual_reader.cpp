#include "virtual_reader.h"

#include <mutex>

#include "emulator.h"
#include "reader_model.h"

namespace q8ctl {

VirtualReader::VirtualReader() : emu_(std::make_unique<q8emu::Emulator>()) {
    emu_->OpenPty();
    q8emu::InstallReaderModel(*emu_);
    emu_->Start();
}

VirtualReader::~VirtualReader() = default;

int32_t VirtualReader::PortNumber() const { return emu_->PortNumber(); }
std::string VirtualReader::DevicePath() const { return emu_->DevicePath(); }

std::string VirtualReader::Control(const std::string& line, bool* ok) {
    std::string answer = emu_->Execute(line);
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    const size_t cut = answer.rfind('\n');
    const std::string last = cut == std::string::npos ? answer : answer.substr(cut + 1);
    if (ok != nullptr) *ok = last == "ok";
    if (last == "ok") return cut == std::string::npos ? std::string() : answer.substr(0, cut);
    return answer;
}

void VirtualReader::Trace(FILE* out) {
    if (out == nullptr) {
        emu_->SetTrace(nullptr);
        return;
    }
    // The emulator calls the sink on its own thread; keep each line whole.
    auto mutex = std::make_shared<std::mutex>();
    emu_->SetTrace([out, mutex](const std::string& line) {
        std::lock_guard<std::mutex> lock(*mutex);
        std::fprintf(out, "    line: %s\n", line.c_str());
        std::fflush(out);
    });
}

}  // namespace q8ctl
