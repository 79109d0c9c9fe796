// mksetup's rules for names beyond the setup's own policy (archive/name_policy.h): what the builder must
// know about Linux file names, and names that meet on Windows because Windows ignores letter case.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "archive/format.h"

// Code pages the builder can store names in, as the setup's stub records them.
enum { CODEPAGE_ASCII = NAMES_PAGE_ASCII, CODEPAGE_1252 = NAMES_PAGE_1252 };

// The name of one path part of a Linux file (UTF-8) as the setup is to write it, in CODEPAGE. False with
// *WHY when it cannot go into the setup as it is.
bool archive_part_name(const std::string& part, int codepage, std::string* result, std::string* why);

// Why the file with these PARTS of its path below the product folder (Linux names) cannot go into the
// setup, by the setup's own name policy under its longest default install folder and the rules above;
// "" when it can, with *NAME its archive name (backslashes, CODEPAGE).
std::string build_name_problem(const std::vector<std::string>& parts, int codepage, std::string* name);

// Windows takes two names for the same file when they differ only in letter case: ASCII letters, and with
// CODEPAGE_1252 the accented letters of that page.
std::string fold_case(const std::string& name, int codepage);

// The files and folders of a set of names (archive form, backslashes), by their case-folded form.
struct NameIndex {
    int codepage = CODEPAGE_ASCII;
    std::map<std::string, std::string> files;    // folded name -> the name as given
    std::map<std::string, std::string> folders;  // folded folder -> the folder as first given

    // Adds NAME; when it meets an earlier file or folder on Windows, returns that one's name, else "".
    std::string add(const std::string& name);
};
