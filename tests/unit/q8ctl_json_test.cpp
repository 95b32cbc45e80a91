// q8ctl's JSON writer: every string it writes is valid JSON text, whatever
// bytes a file name, an answer or a meaning holds.
#include <gtest/gtest.h>

#include <string>

#include "json.h"

namespace {

TEST(Q8ctlJsonWriter, StringsAreEscapedAndKeptValidUtf8) {
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\card", "\"C:\\\\card\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001F\""},
        {"\x7f/", "\"\x7f/\""},  // DEL and '/' need no escape
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"\xc3", "\"\\uFFFD\""},                                   // cut short at the end
        {"\xe2\x82!", "\"\\uFFFD\\uFFFD!\""},                      // cut short before another
        {"\x80\xbf", "\"\\uFFFD\\uFFFD\""},                        // continuation bytes alone
        {"\xc0\xaf", "\"\\uFFFD\\uFFFD\""},                        // overlong '/'
        {"\xe0\x80\xaf", "\"\\uFFFD\\uFFFD\\uFFFD\""},             // overlong, three bytes
        {"\xed\xa0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""},             // a surrogate
        {"\xf4\x90\x80\x80", "\"\\uFFFD\\uFFFD\\uFFFD\\uFFFD\""},  // past U+10FFFF
        {"\xff", "\"\\uFFFD\""},
    };
    for (const auto& row : rows) EXPECT_EQ(q8ctl::JsonString(row.in), row.out) << row.out;
}

TEST(Q8ctlJsonWriter, ObjectsNestAndAppend) {
    q8ctl::JsonObject inner;
    inner.Text("hex", "90 00").Number("value", -7);
    q8ctl::JsonObject extra;
    extra.Bool("expected", false).Null("psc");
    q8ctl::JsonObject o;
    o.Text("function", "Q8_CpuTransmit").Object("sw", inner).Object("none", {}).Append(extra);
    EXPECT_EQ(o.Str(),
              "{\"function\":\"Q8_CpuTransmit\",\"sw\":{\"hex\":\"90 00\",\"value\":-7},"
              "\"none\":{},\"expected\":false,\"psc\":null}");
    EXPECT_EQ(q8ctl::JsonObject().Append(extra).Str(), "{\"expected\":false,\"psc\":null}");
    EXPECT_EQ(q8ctl::JsonObject().Text("k\"ey", "v").Str(), "{\"k\\\"ey\":\"v\"}");
    EXPECT_EQ(
        q8ctl::JsonObject().Texts("a", {}).Texts("b", {"x", "\"y"}).Numbers("c", {7, -1}).Str(),
        "{\"a\":[],\"b\":[\"x\",\"\\\"y\"],\"c\":[7,-1]}");
}

}  // namespace
