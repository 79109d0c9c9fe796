// Wide text for the Windows tests: the setup's paths are UTF-16 from end to end, the tests build most of
// theirs from ASCII pieces, and gtest's messages read best in UTF-8.
#pragma once
#include <windows.h>

#include <string>

namespace wide_text {

// TEXT (UTF-8; ASCII is the same) as wide text.
inline std::wstring from_utf8(const std::string& text) {
    if (text.empty())
        return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &wide[0], length);
    return wide;
}

// TEXT in UTF-8, for a message.
inline std::string utf8(const std::wstring& text) {
    if (text.empty())
        return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string narrow(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &narrow[0], size, nullptr, nullptr);
    return narrow;
}

// The temporary folder, ending with a backslash.
inline std::wstring temp_folder() {
    wchar_t temp[MAX_PATH + 1] = L"";
    GetTempPathW(MAX_PATH + 1, temp);
    return temp;
}

// A name of this process and moment, for scratch folders that parallel runs keep apart.
inline std::wstring unique_suffix() {
    return std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
}

}  // namespace wide_text
