#include "host_parser.h"

namespace q8emu {

const char* DamageName(Damage d) {
    switch (d) {
        case Damage::None: return "none";
        case Damage::BadLength: return "bad-length";
        case Damage::BadBcc: return "bad-bcc";
        case Damage::BadEtx: return "bad-etx";
        case Damage::BadType: return "bad-type";
        case Damage::Incomplete: return "incomplete";
    }
    return "?";
}

HostEvent HostByteParser::Damaged(Damage d) {
    HostEvent ev;
    ev.kind = HostEventKind::DamagedFrame;
    ev.damage = d;
    ev.frame = buffer_.data();
    ev.frameSize = length_;
    length_ = 0;
    total_ = 0;
    return ev;
}

HostEvent HostByteParser::Expire(int64_t nowUs) {
    if (length_ != 0 && nowUs - lastUs_ > kGapLimitUs) return Damaged(Damage::Incomplete);
    return HostEvent{};
}

HostEvent HostByteParser::Feed(uint8_t byte, int64_t nowUs) {
    if (length_ != 0 && nowUs - lastUs_ > kGapLimitUs) {
        length_ = 0;
        total_ = 0;
    }
    lastUs_ = nowUs;

    if (length_ == 0) {
        HostEvent ev;
        ev.byte = byte;
        if (byte == kStx) {
            buffer_[0] = byte;
            length_ = 1;
        } else {
            ev.kind = byte == kEnq ? HostEventKind::Enq : HostEventKind::Noise;
        }
        return ev;
    }

    buffer_[length_++] = byte;
    if (length_ == kHeaderSize) {
        const size_t len = (size_t{buffer_[kLenHighAt]} << 8) | buffer_[kLenLowAt];
        if (len < kMinCommandLen || len > kMaxLen) return Damaged(Damage::BadLength);
        total_ = len + kFrameOverhead;
        return HostEvent{};
    }
    if (total_ != 0 && length_ == total_) return Finish();
    return HostEvent{};
}

HostEvent HostByteParser::Finish() {
    const size_t total = length_;
    if (buffer_[total - 1] != Bcc(buffer_.data(), total - 1)) return Damaged(Damage::BadBcc);
    if (buffer_[total - 2] != kEtx) return Damaged(Damage::BadEtx);
    if (buffer_[kTypeAt] != kTypeCommand) return Damaged(Damage::BadType);

    HostEvent ev;
    ev.kind = HostEventKind::GoodFrame;
    ev.frame = buffer_.data();
    ev.frameSize = total;
    ev.addr = buffer_[kAddrAt];
    ev.cm = buffer_[kCmAt];
    ev.pm = buffer_[kPmAt];
    ev.data = buffer_.data() + kDataAt;
    ev.dataSize = total - kDataAt - kTrailerSize;
    length_ = 0;
    total_ = 0;
    return ev;
}

}  // namespace q8emu
