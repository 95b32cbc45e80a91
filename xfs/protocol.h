// The XFS4IoT message envelope: checking what a client sends before any of it
// reaches a reader, and writing the acknowledgements, completions and events
// the service sends.  JSON is read and written with Boost.JSON; nothing here
// touches a socket, so the fuzz target and the tests use it alone.
#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q8xfs {

// What an acknowledgement's status says; None accepts the command.
enum class Refusal { None, InvalidMessage, InvalidRequestId, TooManyRequests };
const char* RefusalName(Refusal r);

// A command as the client sent it, checked.
struct Command {
    std::string name;        // "CardReader.ReadRawData"
    int64_t request_id = 0;  // 1 .. 2^31-1
    std::string version;     // "2.0"
    int64_t timeout_ms = 0;  // 0: none
    boost::json::object payload;
};

struct Parsed {
    Refusal refusal = Refusal::None;
    Command command;  // name and request_id are filled as far as they could be read
    std::string why;  // for the log and the tests, when refused
};

// The largest message a client may send; the connection is closed past it.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// Checks one text message: the envelope, then the payload of every command
// this service knows.  A name it does not know passes (the caller answers
// it with unsupportedCommand).
Parsed ParseCommand(std::string_view text);

// Whether the service knows the command (answers it otherwise than with
// unsupportedCommand).
bool KnownCommand(std::string_view name);

// The version this service writes in the header of a message it sends.
const char* VersionOf(std::string_view name);

// The messages the service sends, as text.
std::string Acknowledge(const Command& c, Refusal status);
std::string Completion(const Command& c, const char* completion_code,
                       const std::string& error_description, boost::json::object payload);
// An event tied to a command (requestId of the command) or, with
// request_id 0, an unsolicited one.
std::string Event(std::string_view name, int64_t request_id, boost::json::object payload);

// Base64 (RFC 4648, with padding), as XFS4IoT carries binary data.
std::string Base64Encode(const uint8_t* data, std::size_t n);
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);

}  // namespace q8xfs
