// mksetup's JSON documents (--json): one document on standard output per run, for CI jobs to read instead of
// the text for people. Written with nlohmann/json (header only, a build dependency).
#pragma once
#include <stdio.h>

#include <string>

#include <nlohmann/json.hpp>

using JsonDocument = nlohmann::ordered_json;   // members in the order they are set, as the text shows them

// Text for a JSON string from bytes of any encoding (names are bytes of the archiving system's code page,
// paths the bytes of the file system): valid UTF-8 as it is, every byte that is not part of valid UTF-8
// replaced by U+FFFD. *VALID (when given) tells whether nothing was replaced.
std::string json_text(const std::string& bytes, bool* valid = nullptr);

// Sets KEY to the name NAME: its text, and when that is not its bytes, KEY + "_bytes" with the bytes in
// hexadecimal, so that no name is lost.
void set_json_name(JsonDocument* object, const char* key, const std::string& name);

// Writes DOCUMENT to OUT, indented, with a line end.
void print_json(FILE* out, const JsonDocument& document);

// What a run says on standard error, kept for its document while it is also said: CAPTURE() is a stream to
// pass as the run's error stream; FINISH() writes everything to TARGET and gives it as a list of lines.
struct ErrorCapture {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = nullptr;

    FILE* capture();
    JsonDocument finish(FILE* target);
    ~ErrorCapture();
};
