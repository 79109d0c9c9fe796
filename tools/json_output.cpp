// mksetup's JSON output: text that stays valid whatever bytes a name holds, and the captured messages.
#include "tools/json_output.h"

#include <stdlib.h>

namespace {

// The length of the valid UTF-8 sequence at P (of LEFT bytes at most), no overlong forms, surrogates or
// anything above U+10FFFF; when none starts there, minus the length of the bytes to replace by one U+FFFD:
// the longest start of a valid sequence, at least one byte (Unicode's "maximal subpart", as most decoders do).
int utf8_sequence(const unsigned char* p, size_t left) {
    if (p[0] < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;   // the allowed range of the second byte
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
        length = 2;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        length = 3;
        if (p[0] == 0xE0) low = 0xA0;
        if (p[0] == 0xED) high = 0x9F;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        length = 4;
        if (p[0] == 0xF0) low = 0x90;
        if (p[0] == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (size_t i = 1; i < length; i++) {
        const bool fits = i < left && (i == 1 ? p[i] >= low && p[i] <= high : (p[i] & 0xC0) == 0x80);
        if (!fits)
            return -(int)i;
    }
    return (int)length;
}

}  // namespace

std::string json_text(const std::string& bytes, bool* valid) {
    std::string text;
    bool all_valid = true;
    const unsigned char* p = (const unsigned char*)bytes.data();
    for (size_t i = 0; i < bytes.size();) {
        int n = utf8_sequence(p + i, bytes.size() - i);
        if (n < 0) {
            text += "\xEF\xBF\xBD";   // U+FFFD REPLACEMENT CHARACTER
            all_valid = false;
            i += (size_t)-n;
        } else {
            text.append(bytes, i, (size_t)n);
            i += (size_t)n;
        }
    }
    if (valid)
        *valid = all_valid;
    return text;
}

void set_json_name(JsonDocument* object, const char* key, const std::string& name) {
    bool valid;
    (*object)[key] = json_text(name, &valid);
    if (valid)
        return;
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : name) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    (*object)[std::string(key) + "_bytes"] = hex;
}

void print_json(FILE* out, const JsonDocument& document) {
    // Every text set here is valid UTF-8 already; replacing rather than throwing keeps any other valid too.
    std::string text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    fprintf(out, "%s\n", text.c_str());
}

FILE* ErrorCapture::capture() {
    if (!stream)
        stream = open_memstream(&text, &size);
    return stream;
}

JsonDocument ErrorCapture::finish(FILE* target) {
    JsonDocument lines = JsonDocument::array();
    if (!stream)
        return lines;
    fclose(stream);
    stream = nullptr;
    std::string said(text, size);
    if (target)
        fputs(said.c_str(), target);
    for (size_t start = 0; start < said.size();) {
        size_t end = said.find('\n', start);
        if (end == std::string::npos)
            end = said.size();
        lines.push_back(json_text(said.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

ErrorCapture::~ErrorCapture() {
    if (stream)
        fclose(stream);
    free(text);
}
