#include "emulator_errors.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "contact_codes.h"
#include "contactless_codes.h"

namespace q8ctl {

namespace {

// The value of one of the emulator's digits, '0'..'9' and 'A'..'F'.
Q8_RESULT DigitValue(uint8_t c) {
    return static_cast<Q8_RESULT>(c <= '9' ? c - '0' : c - 'A' + 10);
}

// The device result the library gives for one of the emulator's error digit
// pairs, so that a result can be traced back to the emulator's tables.
Q8_RESULT DeviceResultOf(uint8_t e1, uint8_t e0) {
    if (e1 == 'A' && (e0 == '0' || e0 == '1')) return 0x4EA1u + static_cast<Q8_RESULT>(e0 - '0');
    if (e1 == '6' && e0 == '2') return 0x4E03u;
    if (e1 == '0' && e0 == '4') return 0x4E01u;
    return 0x4E00u | DigitValue(e1) << 4 | DigitValue(e0);
}

}  // namespace

const std::vector<EmulatorError>& EmulatorErrors() {
    static const std::vector<EmulatorError> errors = [] {
        const struct {
            const char* part;
            const q8emu::MechanismError* begin;
            const q8emu::MechanismError* end;
        } tables[] = {
            {"mechanism", std::begin(q8emu::kMechanismErrors), std::end(q8emu::kMechanismErrors)},
            {"contact", std::begin(q8emu::kContactErrors), std::end(q8emu::kContactErrors)},
            {"contactless", std::begin(q8emu::kRfErrors), std::end(q8emu::kRfErrors)},
        };
        std::vector<EmulatorError> all;
        for (const auto& table : tables) {
            for (const q8emu::MechanismError* e = table.begin; e != table.end; ++e) {
                // The parts share some pairs ('0''1', '6''0', '6''1'): one
                // row each, naming every part that gives it.
                const auto same = std::find_if(all.begin(), all.end(), [e](const EmulatorError& x) {
                    return x.error->e1 == e->e1 && x.error->e0 == e->e0;
                });
                if (same != all.end()) {
                    same->from += std::string(", ") + table.part;
                } else {
                    all.push_back({e, table.part, DeviceResultOf(e->e1, e->e0)});
                }
            }
        }
        return all;
    }();
    return errors;
}

}  // namespace q8ctl
