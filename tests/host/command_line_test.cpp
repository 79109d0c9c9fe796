// Reading the setup's command line: the options, their values, the folder that runs to the end of the line,
// and what is not understood.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "app/command_line.h"

namespace {

struct Expected {
    int silent = 0;
    int usage = 0;
    int no_icons = 0;
    int languages = LANGUAGES_PROPOSED;
    int not_understood = 0;
    std::string folder;
    std::string log_path;
};

struct Case {
    const char* line;
    Expected expected;
};

Expected silent() {
    Expected e;
    e.silent = 1;
    return e;
}
Expected with_folder(Expected e, const std::string& folder) {
    e.folder = folder;
    return e;
}
Expected with_languages(Expected e, int languages) {
    e.languages = languages;
    return e;
}
Expected with_log(Expected e, const std::string& log) {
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

void expect_parsed(const char* line, const Expected& e) {
    SetupOptions o;
    memset(&o, 0x5A, sizeof o);   // every field is set, whatever was there
    parse_command_line(line, &o);
    SCOPED_TRACE(std::string("command line [") + line + "]");
    EXPECT_EQ(o.silent, e.silent);
    EXPECT_EQ(o.usage, e.usage);
    EXPECT_EQ(o.no_icons, e.no_icons);
    EXPECT_EQ(o.languages, e.languages);
    EXPECT_EQ(o.not_understood, e.not_understood);
    EXPECT_EQ(std::string(o.folder), e.folder);
    EXPECT_EQ(std::string(o.log_path), e.log_path);
}

TEST(CommandLine, OptionsAndTheirValues) {
    const Case cases[] = {
        {"", Expected()},
        {"   \t ", Expected()},
        {"/S", silent()},
        {"/s", silent()},
        {"  /S  ", silent()},
        {"\"/S\"", silent()},
        {"/?", usage(Expected())},
        {"/S /?", usage(silent())},
        {"/NOICONS", no_icons(Expected())},
        {"/S /noIcons", no_icons(silent())},
        {"/LANG=DE", with_languages(Expected(), LANGUAGES_GERMAN)},
        {"/lang=us", with_languages(Expected(), LANGUAGES_ENGLISH)},
        {"/Lang=All /S", with_languages(silent(), LANGUAGES_ALL)},
        {"/S /LANG=US /LANG=DE", with_languages(silent(), LANGUAGES_GERMAN)},   // the last one counts
        {"/LOG=C:\\setup.log /S", with_log(silent(), "C:\\setup.log")},
        {"\"/LOG=C:\\My Logs\\setup.log\" /S", with_log(silent(), "C:\\My Logs\\setup.log")},
        {"/log=\"C:\\My Logs\\setup.log\" /S", with_log(silent(), "C:\\My Logs\\setup.log")},
        {"/S /LANG=DE /NOICONS /LOG=x.log /D=C:\\Ordavin",
         with_folder(with_log(no_icons(with_languages(silent(), LANGUAGES_GERMAN)), "x.log"), "C:\\Ordavin")},
    };
    for (const Case& c : cases)
        expect_parsed(c.line, c.expected);
}

TEST(CommandLine, FolderRunsToTheEndOfTheLineOrToTheClosingQuote) {
    const Case cases[] = {
        {"/S /D=C:\\Program Files\\Ordavin", with_folder(silent(), "C:\\Program Files\\Ordavin")},
        {"/D=C:\\a b  c\\", with_folder(Expected(), "C:\\a b  c\\")},
        {"/S /d=C:\\x   \t", with_folder(silent(), "C:\\x")},   // blanks after it are dropped
        {"/S /D=  C:\\x", with_folder(silent(), "C:\\x")},
        // Nothing after it is an option: it is all folder.
        {"/D=C:\\x /S", with_folder(Expected(), "C:\\x /S")},
        {"/S /D=\"C:\\My Folder\"", with_folder(silent(), "C:\\My Folder")},
        {"/S \"/D=C:\\My Folder\"", with_folder(silent(), "C:\\My Folder")},
        // Quoted whole, it ends at the closing quote and options may follow.
        {"\"/D=C:\\My Folder\" /S /NOICONS", with_folder(no_icons(silent()), "C:\\My Folder")},
        {"/S \"/d=C:\\My Folder\\\"", with_folder(silent(), "C:\\My Folder\\")},
        // Bytes of the code page above 127 belong to the name.
        {"/S /D=C:\\\xC4rger \xFC", with_folder(silent(), "C:\\\xC4rger \xFC")},
    };
    for (const Case& c : cases)
        expect_parsed(c.line, c.expected);
}

TEST(CommandLine, WhatIsNotUnderstoodIsMarkedAndTheRestStillRead) {
    const Case cases[] = {
        {"/X", not_understood(Expected())},
        {"/S /X", not_understood(silent())},
        {"hello /S", not_understood(silent())},
        {"/SILENT", not_understood(Expected())},
        {"/S/NOICONS", not_understood(Expected())},
        {"-S", not_understood(Expected())},
        {"/S /NOICON", not_understood(silent())},
        {"/S /LANG=FR", not_understood(silent())},
        {"/S /LANG=", not_understood(silent())},
        {"/S /LANG=DEU", not_understood(silent())},
        {"/S /LANG", not_understood(silent())},
        {"/S /LOG=", not_understood(silent())},
        {"/S /LOG=\"\"", not_understood(silent())},
        {"/S /D=", not_understood(silent())},
        {"/S /D=\"  \"", not_understood(silent())},
        {"/S \"\"", not_understood(silent())},
        {"/LANG=XX /D=C:\\x", with_folder(not_understood(Expected()), "C:\\x")},
    };
    for (const Case& c : cases)
        expect_parsed(c.line, c.expected);
}

TEST(CommandLine, NamesLongerThanAPathAreNeverUsedCutShort) {
    const std::string long_name = "C:\\" + std::string(400, 'x');
    // A log cut short would name another file: not understood.
    expect_parsed(("/S /LOG=" + long_name).c_str(), with_log(not_understood(silent()), ""));
    // Nor is a folder: cut short it could name another folder once "." and ".." or doubled backslashes are
    // taken out ("C:\\Ordavin" and 300 backslashes and "x" is C:\Ordavin\x).
    SetupOptions o;
    for (const std::string& line : {"/S /D=" + long_name, "\"/D=" + long_name + "\" /S",
                                     "/S /D=C:\\Ordavin" + std::string(300, '\\') + "x"}) {
        SCOPED_TRACE(line.substr(0, 30));
        parse_command_line(line.c_str(), &o);
        EXPECT_STREQ(o.folder, "");
        EXPECT_EQ(o.not_understood, 1);
    }
    // An argument longer than any option and a path is not understood.
    parse_command_line(("/S /LANG=" + std::string(1000, 'D')).c_str(), &o);
    EXPECT_EQ(o.not_understood, 1);
}

}  // namespace
