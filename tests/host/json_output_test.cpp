// JSON text from bytes of any encoding: valid UTF-8 kept, everything else replaced as Python's and the
// browsers' decoders do (one U+FFFD per maximal invalid subpart), and the bytes kept beside a name that lost
// some.
#include <gtest/gtest.h>

#include "tools/json_output.h"

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(JsonText, KeepsValidUtf8AndReplacesEachInvalidSubpartOnce) {
    struct Case {
        const char* what;
        std::string bytes, text;
        bool valid;
    } cases[] = {
        {"ASCII with controls", std::string("a\\b\x01\"", 5), std::string("a\\b\x01\"", 5), true},
        {"two, three and four bytes", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"Windows-1252 a-umlaut", "b\xE4r", "b" + kFffd + "r", false},
        {"overlong NUL", "\xC0\x80", kFffd + kFffd, false},
        {"overlong three-byte form", "\xE0\x80\xAF", kFffd + kFffd + kFffd, false},
        {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, false},
        {"lone continuation", "\x80x", kFffd + "x", false},
        {"three-byte start cut by ASCII", "\xE2\xA5x", kFffd + "x", false},
        {"four-byte start cut at the end", "x\xF0\x9F\x98", "x" + kFffd, false},
        {"8-bit name of a real archive", "\xE2\xA5\xE1\xE2.txt", kFffd + kFffd + kFffd + ".txt", false},
    };
    for (const Case& c : cases) {
        bool valid = !c.valid;
        EXPECT_EQ(json_text(c.bytes, &valid), c.text) << c.what;
        EXPECT_EQ(valid, c.valid) << c.what;
    }
}

TEST(JsonText, NameKeepsItsBytesOnlyWhenTheTextLostSome) {
    JsonDocument entry;
    set_json_name(&entry, "name", "DOC\\README.TXT");
    set_json_name(&entry, "other", "DOC\\b\xE4r.txt");
    EXPECT_EQ(entry["name"], "DOC\\README.TXT");
    EXPECT_FALSE(entry.contains("name_bytes"));
    EXPECT_EQ(entry["other"], "DOC\\b" + kFffd + "r.txt");
    EXPECT_EQ(entry["other_bytes"], "444f435c62e4722e747874");
    // The document prints as valid JSON, and reads back the same.
    EXPECT_EQ(JsonDocument::parse(entry.dump()), entry);
}

}  // namespace
