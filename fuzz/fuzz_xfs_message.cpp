// q8xfs's check of what a client sends, with arbitrary text.
//  - ParseCommand never crashes, and a message it accepts holds what the
//    service relies on: a request ID of 1..2^31-1, a well-formed name and
//    version, a non-negative timeout; and, for a ChipIO it accepts, chipData
//    that decodes.
//  - An accepted command, written back as a command by Boost.JSON, is
//    accepted again with the same fields (the check depends on the content,
//    not on how the text was laid out).
//  - The acknowledgement and completion written for it parse as JSON.
//  - Base64: any bytes encode to text that decodes to the same bytes.
// Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xfs/protocol.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_xfs_message: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace json = boost::json;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    q8xfs::Parsed p = q8xfs::ParseCommand(text);

    auto bytes = q8xfs::Base64Decode(q8xfs::Base64Encode(data, size));
    Check(bytes && bytes->size() == size && std::equal(bytes->begin(), bytes->end(), data),
          "base64 round trip");

    if (p.refusal != q8xfs::Refusal::None) {
        boost::system::error_code ec;
        json::parse(q8xfs::Acknowledge(p.command, p.refusal), ec);
        Check(!ec, "refusal is no JSON");
        return 0;
    }
    const q8xfs::Command& c = p.command;
    Check(c.request_id >= 1 && c.request_id <= INT32_MAX, "request ID out of range");
    Check(c.name.find('.') != std::string::npos, "name without interface");
    Check(!c.version.empty() && c.version.find('.') != std::string::npos, "version");
    Check(c.timeout_ms >= 0, "negative timeout");
    if (c.name == "CardReader.ChipIO")
        Check(q8xfs::Base64Decode(c.payload.at("chipData").as_string()).has_value(), "chipData");

    json::object header{
        {"type", "command"}, {"name", c.name}, {"requestId", c.request_id}, {"version", c.version}};
    if (c.timeout_ms) header["timeout"] = c.timeout_ms;
    std::string again =
        json::serialize(json::object{{"header", std::move(header)}, {"payload", c.payload}});
    q8xfs::Parsed q = q8xfs::ParseCommand(again);
    Check(q.refusal == q8xfs::Refusal::None, "accepted command refused when written again");
    Check(q.command.name == c.name && q.command.request_id == c.request_id &&
              q.command.version == c.version && q.command.timeout_ms == c.timeout_ms &&
              q.command.payload == c.payload,
          "fields differ when written again");

    boost::system::error_code ec;
    json::parse(q8xfs::Acknowledge(c, q8xfs::Refusal::None), ec);
    Check(!ec, "acknowledge is no JSON");
    json::parse(q8xfs::Completion(c, "success", "x", c.payload), ec);
    Check(!ec, "completion is no JSON");
    return 0;
}
