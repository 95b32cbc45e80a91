/*
 * Dispatches reader commands to handlers by their code, and runs control lines and state reports
 * over the same device. Handlers, hook, control table and reports share one lock, taken by each
 * method here that touches them. Execute and CurrentStatus nest, as do the constructor's parts, so
 * helpers may lock again.
 */
#include "device.h"

#include <exception>

namespace q8emu {

Device::Device() {
    Register('0', [](const Command& c, Reply& r) {
        if (c.pm != '3') r.SetNegative(kUnsupportedE1, kUnsupportedE0);
    });
}

bool Device::Register(uint8_t cm, Handler handler) {
    auto lock = Lock();
    const bool replaced = static_cast<bool>(handlers_[cm]);
    handlers_[cm] = std::move(handler);
    return replaced;
}

void Device::Unregister(uint8_t cm) {
    auto lock = Lock();
    handlers_[cm] = nullptr;
}

bool Device::HasHandler(uint8_t cm) const {
    auto lock = Lock();
    return static_cast<bool>(handlers_[cm]);
}

void Device::SetStatusHook(StatusHook hook) {
    auto lock = Lock();
    statusHook_ = std::move(hook);
}

StatusBytes Device::CurrentStatus() const {
    auto lock = Lock();
    // Execute calls this with the lock already held, so the lock must be one that its own thread
    // can take again.
    return statusHook_ ? statusHook_() : StatusBytes{};
}

void Device::Execute(const Command& command, Reply& reply) {
    auto lock = Lock();
    // A reference into handlers_, not a copy: a handler must not replace or unregister its own
    // entry while it runs.
    const Handler& handler = handlers_[command.cm];
    if (!handler) {
        reply.SetNegative(kUnsupportedE1, kUnsupportedE0);
        return;
    }
    try {
        handler(command, reply);
    } catch (const std::exception&) {
        // Drops whatever the handler had written before it threw, so the negative reply carries no
        // half-made data.
        reply.Reset();
        reply.SetNegative(kUnsupportedE1, kUnsupportedE0);
        return;
    }
    if (reply.overflowed()) {
        reply.Reset();
        reply.SetNegative(kUnsupportedE1, kUnsupportedE0);
        return;
    }
    if (reply.positive() && !reply.hasStatus()) reply.SetStatus(CurrentStatus());
}

bool Device::RegisterControl(const std::string& name, const std::string& help, ControlFn fn) {
    auto lock = Lock();
    return controls_.Register(name, help, std::move(fn));
}

bool Device::RegisterControl(const std::string& name, const std::string& help, std::size_t verbAt,
                             FileControlFn fn) {
    auto lock = Lock();
    return controls_.Register(name, help, verbAt, std::move(fn));
}

std::string Device::RunControl(const std::string& line) {
    const std::vector<std::string> words = SplitWords(line);
    ControlFile file;
    {
        // Held only for the look-up in the table. The file is read and written with the lock free,
        // and RunWords looks the command up again, since it may have been replaced meanwhile.
        auto lock = Lock();
        file = controls_.FileOf(words);
    }
    ControlTable::ReadFile(file);
    std::string answer;
    {
        auto lock = Lock();
        answer = controls_.RunWords(words, file);
    }
    return ControlTable::WriteFile(file, std::move(answer));
}

void Device::AddStateReport(const std::string& name, StateReport report) {
    auto lock = Lock();
    // Names are not checked for duplicates; StateText shows the reports in the order they were
    // added.
    reports_.emplace_back(name, std::move(report));
}

std::string Device::StateText() const {
    auto lock = Lock();
    std::string text;
    for (const auto& r : reports_) {
        std::string body = r.second ? r.second() : std::string();
        while (!body.empty() && body.back() == '\n') body.pop_back();
        if (!text.empty()) text += '\n';
        text += r.first + ": " + body;
    }
    return text;
}

}  // namespace q8emu
