// A small JSON writer for q8ctl --json: objects of strings, numbers,
// booleans, arrays of strings or numbers and other objects, one object a
// line.
#pragma once

#include <string>
#include <vector>

namespace q8ctl {

// Text as a JSON string: quoted, with '"', '\' and the control characters
// escaped, and each byte that does not belong to valid UTF-8 replaced by
// U+FFFD, so that the line stays valid JSON whatever a file name or an answer
// holds.
std::string JsonString(const std::string& text);

// One JSON object, built a member at a time.  Keys are given once each.
class JsonObject {
public:
    JsonObject& Text(const std::string& key, const std::string& value);
    JsonObject& Number(const std::string& key, long long value);
    JsonObject& Bool(const std::string& key, bool value);
    JsonObject& Null(const std::string& key);
    JsonObject& Object(const std::string& key, const JsonObject& value);
    // Arrays of strings and of numbers.
    JsonObject& Texts(const std::string& key, const std::vector<std::string>& values);
    JsonObject& Numbers(const std::string& key, const std::vector<long long>& values);
    JsonObject& Objects(const std::string& key, const std::vector<JsonObject>& values);
    // The members of another object after these.
    JsonObject& Append(const JsonObject& other);

    bool Empty() const { return members_.empty(); }
    // "{...}", on one line.
    std::string Str() const { return "{" + members_ + "}"; }

private:
    JsonObject& Member(const std::string& key, const std::string& json);

    std::string members_;
};

}  // namespace q8ctl
