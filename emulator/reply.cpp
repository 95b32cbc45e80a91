#include "reply.h"

#include <cstring>

namespace q8emu {

void Reply::Reset() {
    positive_ = true;
    hasStatus_ = false;
    overflowed_ = false;
    e1_ = e0_ = 0;
    status_ = StatusBytes{};
    size_ = 0;
}

void Reply::SetNegative(uint8_t e1, uint8_t e0) {
    positive_ = false;
    e1_ = e1;
    e0_ = e0;
}

void Reply::SetStatus(uint8_t st0, uint8_t st1, uint8_t st2) {
    status_ = StatusBytes{st0, st1, st2};
    hasStatus_ = true;
}

bool Reply::Append(const uint8_t* p, size_t n) {
    // size_ never exceeds kMaxData, so the subtraction cannot wrap, whereas size_ + n could. With
    // 2 bytes left, appending 3 stores none.
    if (n > kMaxData - size_) {
        overflowed_ = true;
        return false;
    }
    if (n != 0) std::memcpy(data_.data() + size_, p, n);
    size_ += n;
    return true;
}

size_t Reply::EncodeBody(uint8_t cm, uint8_t pm, uint8_t* out) const {
    // Data appended before SetNegative is left out here. A positive body with 4 data bytes is 10
    // long.
    if (!positive_) {
        out[0] = kTypeNegative;
        out[1] = cm;
        out[2] = pm;
        out[3] = e1_;
        out[4] = e0_;
        return 5;
    }
    out[0] = kTypePositive;
    out[1] = cm;
    out[2] = pm;
    out[3] = status_.st0;
    out[4] = status_.st1;
    out[5] = status_.st2;
    if (size_ != 0) std::memcpy(out + 6, data_.data(), size_);
    return 6 + size_;
}

}  // namespace q8emu
