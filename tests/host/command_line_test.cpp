// Reading the setup's command line: the options, their values, the folder that runs to the end of the line,
// and what is not understood.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "app/command_line.h"

namespace {

struct Expected {
    int silent = 0;
    int usage = 0;
    int no_icons = 0;
    int languages = LANGUAGES_PROPOSED;
    int not_understood = 0;
    std::wstring folder;
    std::wstring log_path;
};

struct Case {
    const wchar_t* line;
    Expected expected;
};

Expected silent() {
    Expected e;
    e.silent = 1;
    return e;
}
Expected with_folder(Expected e, const std::wstring& folder) {
    e.folder = folder;
    return e;
}
Expected with_languages(Expected e, int languages) {
    e.languages = languages;
    return e;
}
Expected with_log(Expected e, const std::wstring& log) {
    e.log_path = log;
    return e;
}
Expected not_understood(Expected e) {
    e.not_understood = 1;
    return e;
}
Expected no_icons(Expected e) {
    e.no_icons = 1;
    return e;
}
Expected usage(Expected e) {
    e.usage = 1;
    return e;
}

// LINE for a message: ASCII as it is, every other character as \x{...}.
std::string printable(const std::wstring& line) {
    std::string text;
    for (wchar_t c : line) {
        if (c >= 0x20 && c < 0x7F) {
            text += (char)c;
        } else {
            char escaped[16];
            snprintf(escaped, sizeof escaped, "\\x{%X}", (unsigned)c);
            text += escaped;
        }
    }
    return text;
}

void expect_parsed(const std::wstring& line, const Expected& e) {
    SetupOptions o;
    memset(&o, 0x5A, sizeof o);   // every field is set, whatever was there
    parse_command_line(line.c_str(), &o);
    SCOPED_TRACE("command line [" + printable(line) + "]");
    EXPECT_EQ(o.silent, e.silent);
    EXPECT_EQ(o.usage, e.usage);
    EXPECT_EQ(o.no_icons, e.no_icons);
    EXPECT_EQ(o.languages, e.languages);
    EXPECT_EQ(o.not_understood, e.not_understood);
    EXPECT_EQ(std::wstring(o.folder), e.folder);
    EXPECT_EQ(std::wstring(o.log_path), e.log_path);
}

TEST(CommandLine, OptionsAndTheirValues) {
    const Case cases[] = {
        {L"", Expected()},
        {L"   \t ", Expected()},
        {L"/S", silent()},
        {L"/s", silent()},
        {L"  /S  ", silent()},
        {L"\"/S\"", silent()},
        {L"/?", usage(Expected())},
        {L"/S /?", usage(silent())},
        {L"/NOICONS", no_icons(Expected())},
        {L"/S /noIcons", no_icons(silent())},
        {L"/LANG=DE", with_languages(Expected(), LANGUAGES_GERMAN)},
        {L"/lang=us", with_languages(Expected(), LANGUAGES_ENGLISH)},
        {L"/Lang=All /S", with_languages(silent(), LANGUAGES_ALL)},
        {L"/S /LANG=US /LANG=DE", with_languages(silent(), LANGUAGES_GERMAN)},   // the last one counts
        {L"/LOG=C:\\setup.log /S", with_log(silent(), L"C:\\setup.log")},
        {L"\"/LOG=C:\\My Logs\\setup.log\" /S", with_log(silent(), L"C:\\My Logs\\setup.log")},
        {L"/log=\"C:\\My Logs\\setup.log\" /S", with_log(silent(), L"C:\\My Logs\\setup.log")},
        {L"/S /LANG=DE /NOICONS /LOG=x.log /D=C:\\Ordavin",
         with_folder(with_log(no_icons(with_languages(silent(), LANGUAGES_GERMAN)), L"x.log"), L"C:\\Ordavin")},
    };
    for (const Case& c : cases)
        expect_parsed(c.line, c.expected);
}

TEST(CommandLine, FolderRunsToTheEndOfTheLineOrToTheClosingQuote) {
    const Case cases[] = {
        {L"/S /D=C:\\Program Files\\Ordavin", with_folder(silent(), L"C:\\Program Files\\Ordavin")},
        {L"/D=C:\\a b  c\\", with_folder(Expected(), L"C:\\a b  c\\")},
        {L"/S /d=C:\\x   \t", with_folder(silent(), L"C:\\x")},   // blanks after it are dropped
        {L"/S /D=  C:\\x", with_folder(silent(), L"C:\\x")},
        // Nothing after it is an option: it is all folder.
        {L"/D=C:\\x /S", with_folder(Expected(), L"C:\\x /S")},
        {L"/S /D=\"C:\\My Folder\"", with_folder(silent(), L"C:\\My Folder")},
        {L"/S \"/D=C:\\My Folder\"", with_folder(silent(), L"C:\\My Folder")},
        // Quoted whole, it ends at the closing quote and options may follow.
        {L"\"/D=C:\\My Folder\" /S /NOICONS", with_folder(no_icons(silent()), L"C:\\My Folder")},
        {L"/S \"/d=C:\\My Folder\\\"", with_folder(silent(), L"C:\\My Folder\\")},
        // Characters above 127 belong to the name, those of no Western code page too (Cyrillic), and those
        // whose low byte is a blank or a quote (U+0120, U+0122) are neither.
        {L"/S /D=C:\\\xC4rger \xFC", with_folder(silent(), L"C:\\\xC4rger \xFC")},
        {L"/S /D=C:\\\x041F\x0440\x043E\x0433\x0440\x0430\x043C\x043C\x044B \x0120\x0122",
         with_folder(silent(), L"C:\\\x041F\x0440\x043E\x0433\x0440\x0430\x043C\x043C\x044B \x0120\x0122")},
        {L"\"/D=C:\\\x0416\x0120\x0122\" /S", with_folder(silent(), L"C:\\\x0416\x0120\x0122")},
    };
    for (const Case& c : cases)
        expect_parsed(c.line, c.expected);
}

TEST(CommandLine, WhatIsNotUnderstoodIsMarkedAndTheRestStillRead) {
    const Case cases[] = {
        {L"/X", not_understood(Expected())},
        {L"/S /X", not_understood(silent())},
        {L"hello /S", not_understood(silent())},
        {L"/SILENT", not_understood(Expected())},
        {L"/S/NOICONS", not_understood(Expected())},
        {L"-S", not_understood(Expected())},
        {L"/S /NOICON", not_understood(silent())},
        {L"/S /LANG=FR", not_understood(silent())},
        {L"/S /LANG=", not_understood(silent())},
        {L"/S /LANG=DEU", not_understood(silent())},
        {L"/S /LANG", not_understood(silent())},
        {L"/S /LOG=", not_understood(silent())},
        {L"/S /LOG=\"\"", not_understood(silent())},
        {L"/S /D=", not_understood(silent())},
        {L"/S /D=\"  \"", not_understood(silent())},
        {L"/S \"\"", not_understood(silent())},
        {L"/LANG=XX /D=C:\\x", with_folder(not_understood(Expected()), L"C:\\x")},
    };
    for (const Case& c : cases)
        expect_parsed(c.line, c.expected);
}

TEST(CommandLine, NamesLongerThanAPathAreNeverUsedCutShort) {
    const std::wstring long_name = L"C:\\" + std::wstring(400, L'x');
    // A log cut short would name another file: not understood.
    expect_parsed(L"/S /LOG=" + long_name, with_log(not_understood(silent()), L""));
    // Nor is a folder: cut short it could name another folder once "." and ".." or doubled backslashes are
    // taken out ("C:\\Ordavin" and 300 backslashes and "x" is C:\Ordavin\x).
    SetupOptions o;
    for (const std::wstring& line : {L"/S /D=" + long_name, L"\"/D=" + long_name + L"\" /S",
                                     L"/S /D=C:\\Ordavin" + std::wstring(300, L'\\') + L"x"}) {
        SCOPED_TRACE(printable(line.substr(0, 30)));
        parse_command_line(line.c_str(), &o);
        EXPECT_STREQ(o.folder, L"");
        EXPECT_EQ(o.not_understood, 1);
    }
    // An argument longer than any option and a path is not understood.
    parse_command_line((L"/S /LANG=" + std::wstring(1000, L'D')).c_str(), &o);
    EXPECT_EQ(o.not_understood, 1);
}

}  // namespace
