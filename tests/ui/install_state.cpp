/*
 * Reads back what a setup left on the system (registry values, shortcuts, the INI language record,
 * and files with size, attributes, time and CRC) and clears it again for a fresh start. Reads
 * under HKLM go through open_for_reading, which adds the registry view that setup_width picks once
 * from the environment, so keys a 32-bit setup wrote under WOW6432Node are found. Folder listings
 * share walk_tree, which visits each entry before descending into it. list_files calls file_info
 * for each file, and file_info gets its checksum from file_crc32, which fills the shared CRC table
 * on first use.
 */
#include "tests/ui/install_state.h"

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "tests/win/win_files.h"

namespace ui {

const char* const kUserKey = "Software\\Pellamor\\ZUNO";
const char* const kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ordavin";

int setup_width() {
    // Computed once per process, so a later change to the variable is not seen. Any value other
    // than exactly "32" gives 64: unset (n is 0), other text, or too long for the buffer (n is
    // then the size needed, at least 8).
    static const int width = [] {
        char value[8] = "";
        DWORD n = GetEnvironmentVariableA("ORDAVIN_SETUP_WIDTH", value, sizeof value);
        return n > 0 && n < sizeof value && strcmp(value, "32") == 0 ? 32 : 64;
    }();
    return width;
}

REGSAM setup_registry_view() {
    return setup_width() == 32 ? KEY_WOW64_32KEY : 0;
}

std::string uninstall_key_shown() {
    std::string key = kUninstallKey;
    if (setup_width() == 32)
        key.insert(strlen("SOFTWARE\\"), "WOW6432Node\\");
    return "HKLM\\" + key;
}

namespace {
// Opens KEY for reading, under HKLM in the view of the setup under test.
bool open_for_reading(HKEY root, const char* key, HKEY* out) {
    // Only HKLM gets the setup's view. HKCU keys are read as they stand.
    REGSAM view = root == HKEY_LOCAL_MACHINE ? setup_registry_view() : 0;
    return RegOpenKeyExA(root, key, 0, KEY_READ | view, out) == ERROR_SUCCESS;
}
}  // namespace

std::string windows_path(const std::string& host_path) {
    std::string p = "Z:" + host_path;
    for (char& c : p)
        if (c == '/')
            c = '\\';
    return p;
}

std::string special_folder(int csidl) {
    char path[MAX_PATH] = "";
    // Gives an empty string on failure, which callers test: group_shortcut_path falls back to
    // another folder and reset_install_state skips it.
    if (SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
        return std::string();
    return path;
}

std::string first_install_folder() {
    std::string base;
    // Read in the setup's view, so a 32-bit setup gets its own Program Files folder. The fallback
    // is used when the value is missing, unreadable or longer than read_reg_string accepts.
    if (!read_reg_string(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                         &base))
        base = "C:\\Program Files";
    // Avoids a doubled backslash when the value already ends in one.
    if (!base.empty() && base.back() != '\\')
        base += '\\';
    return base + "ZUNO";
}

bool read_reg_string(HKEY root, const char* key, const char* value, std::string* out, DWORD* type) {
    HKEY h;
    if (!open_for_reading(root, key, &h))
        return false;
    char data[1024];
    // One byte is held back so the terminator at data[size] always fits. A value over 1023 bytes
    // makes the query fail, so the function returns false.
    DWORD size = sizeof data - 1, t = 0;
    LONG r = RegQueryValueExA(h, value, nullptr, &t, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(h);
    if (r != ERROR_SUCCESS)
        return false;
    data[size] = '\0';
    *out = data;
    if (type)
        *type = t;
    return true;
}

bool read_reg_number(HKEY root, const char* key, const char* value, DWORD* out, DWORD* type) {
    HKEY h;
    if (!open_for_reading(root, key, &h))
        return false;
    // Any type is queried so TYPE can report what was found. A value larger than 4 bytes makes the
    // query fail.
    DWORD number = 0, size = sizeof number, t = 0;
    LONG r = RegQueryValueExA(h, value, nullptr, &t, reinterpret_cast<BYTE*>(&number), &size);
    RegCloseKey(h);
    if (r != ERROR_SUCCESS)
        return false;
    if (type)
        *type = t;
    *out = number;
    // True only for a 4-byte REG_DWORD. OUT and TYPE are still set whenever the query itself
    // succeeded.
    return t == REG_DWORD && size == sizeof number;
}

std::vector<std::string> reg_value_names(HKEY root, const char* key) {
    std::vector<std::string> names;
    HKEY h;
    if (!open_for_reading(root, key, &h))
        return names;
    // Counts up the index until the enumeration reports anything but success, either the end or an
    // error such as a name too long for the buffer.
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD size = sizeof name;
        if (RegEnumValueA(h, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.push_back(name);
    }
    RegCloseKey(h);
    // Sorted so the result compares equal whatever order the registry enumerates in.
    std::sort(names.begin(), names.end());
    return names;
}

bool reg_key_exists(HKEY root, const char* key) {
    HKEY h;
    if (!open_for_reading(root, key, &h))
        return false;
    RegCloseKey(h);
    return true;
}

bool read_shortcut(const std::string& lnk_path, Shortcut* out) {
    // COM is set up for this call only. CoUninitialize is paired with any success, including
    // S_FALSE when the thread was already initialised.
    HRESULT init = CoInitialize(nullptr);
    bool ok = false;
    IShellLinkA* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            WCHAR wide[MAX_PATH];
            MultiByteToWideChar(CP_ACP, 0, lnk_path.c_str(), -1, wide, MAX_PATH);
            if (SUCCEEDED(file->Load(wide, STGM_READ))) {
                char buf[MAX_PATH * 2];
                Shortcut s;
                // A getter may leave the buffer untouched on failure, so it is cleared before each
                // call to keep the previous field's text out of the next.
                buf[0] = '\0';
                // SLGP_RAWPATH returns the target as stored, without expanding environment
                // strings.
                link->GetPath(buf, sizeof buf, nullptr, SLGP_RAWPATH);
                s.target = buf;
                buf[0] = '\0';
                link->GetWorkingDirectory(buf, sizeof buf);
                s.working_dir = buf;
                buf[0] = '\0';
                link->GetDescription(buf, sizeof buf);
                s.description = buf;
                buf[0] = '\0';
                link->GetArguments(buf, sizeof buf);
                s.arguments = buf;
                *out = s;
                ok = true;
            }
            file->Release();
        }
        link->Release();
    }
    if (SUCCEEDED(init))
        CoUninitialize();
    return ok;
}

std::string group_shortcut_path() {
    // Falls back to the user's Programs folder when the all-users one cannot be resolved.
    std::string programs = special_folder(CSIDL_COMMON_PROGRAMS);
    if (programs.empty())
        programs = special_folder(CSIDL_PROGRAMS);
    return programs + "\\ZUNO\\Ordavin.lnk";
}

std::string desktop_shortcut_path() {
    return special_folder(CSIDL_DESKTOPDIRECTORY) + "\\Ordavin.lnk";
}

std::string ini_language(const std::string& ini_path, bool* present) {
    // The default begins with a control character, so getting it back means the file or key is
    // missing, while a key with an empty value still counts as present.
    const char* absent = "\x01" "absent";
    char value[256];
    GetPrivateProfileStringA("ZUNO", "Language", absent, value, sizeof value, ini_path.c_str());
    *present = strcmp(value, absent) != 0;
    return *present ? std::string(value) : std::string();
}

namespace {

uint32_t crc_table[256];

void build_crc() {
    // Entry 1 is nonzero once the table is built, so only the first call fills it.
    if (crc_table[1])
        return;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
}

// Calls VISIT(relative name, is_folder) for every file and folder below ROOT, a folder before its contents.
template <typename Visit>
void walk_tree(const std::string& root, const std::string& relative, Visit visit) {
    WIN32_FIND_DATAA fd;
    // An empty RELATIVE stands for ROOT itself, so top-level names carry no leading backslash.
    std::string dir = relative.empty() ? root : root + "\\" + relative;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!strcmp(fd.cFileName, ".") || !strcmp(fd.cFileName, ".."))
            continue;
        std::string name = relative.empty() ? fd.cFileName : relative + "\\" + fd.cFileName;
        bool folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        visit(name, folder);
        // A link to a folder is listed, not followed (see win_files.h).
        if (folder && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            walk_tree(root, name, visit);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

}  // namespace

uint32_t file_crc32(const std::string& path, bool* ok) {
    build_crc();
    *ok = false;
    // Sharing both reads and writes lets the file be checksummed while another process still has
    // it open.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    // Starts at all ones, feeds each byte through the table low bits first and inverts the result
    // at the end, so an empty file gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    unsigned char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got)
        for (DWORD i = 0; i < got; ++i)
            crc = crc_table[(crc ^ buf[i]) & 0xFF] ^ (crc >> 8);
    CloseHandle(h);
    *ok = true;
    return crc ^ 0xFFFFFFFFu;
}

bool file_info(const std::string& path, FileInfo* out) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    FileInfo info;
    // The name is the text after the last backslash. list_files replaces it with the path relative
    // to its folder.
    size_t slash = path.find_last_of('\\');
    info.name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Joins the two 32-bit halves, e.g. high 1 and low 16 give 4294967312.
    info.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.attributes = data.dwFileAttributes;
    info.write_time = data.ftLastWriteTime;
    bool ok = false;
    info.crc = file_crc32(path, &ok);
    *out = info;
    // OUT is filled even when the checksum could not be read, and the result then is false.
    return ok;
}

std::vector<FileInfo> list_files(const std::string& folder) {
    std::vector<FileInfo> out;
    walk_tree(folder, std::string(), [&](const std::string& name, bool is_folder) {
        FileInfo info;
        // Folders are skipped, and a file whose attributes cannot be read is left out.
        if (!is_folder && file_info(folder + "\\" + name, &info)) {
            info.name = name;
            out.push_back(info);
        }
    });
    return out;
}

std::vector<std::string> list_tree(const std::string& folder) {
    std::vector<std::string> out;
    walk_tree(folder, std::string(), [&](const std::string& name, bool is_folder) {
        // The trailing backslash marks folders, and sorting puts "sub\\" ahead of "sub\\a.txt"
        // because it is a prefix of it.
        out.push_back(is_folder ? name + "\\" : name);
    });
    std::sort(out.begin(), out.end());
    return out;
}

bool path_exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool remove_tree(const std::string& folder) {
    return win_files::remove_tree(folder);
}

void reset_install_state() {
    // Return values are ignored throughout, so a missing key, folder or shortcut does not stop the
    // rest of the reset.
    SHDeleteKeyA(HKEY_CURRENT_USER, kUserKey);
    const std::string uninstall = kUninstallKey;
    // Split into the parent path and the last component, because the key is deleted from its
    // parent, which is opened separately in each view.
    const size_t last = uninstall.rfind('\\');
    // Both views are cleared whatever setup_width says, so entries left by a setup of either width
    // go.
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        HKEY parent;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, uninstall.substr(0, last).c_str(), 0, KEY_ALL_ACCESS | view, &parent) ==
            ERROR_SUCCESS) {
            SHDeleteKeyA(parent, uninstall.substr(last + 1).c_str());
            RegCloseKey(parent);
        }
    }
    // Both the all-users and the per-user group folders are removed, since group_shortcut_path may
    // have chosen either.
    for (int csidl : {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS}) {
        std::string programs = special_folder(csidl);
        if (!programs.empty())
            remove_tree(programs + "\\ZUNO");
    }
    DeleteFileA(desktop_shortcut_path().c_str());
}

std::string format_file_time(const FILETIME& utc) {
    FILETIME local;
    SYSTEMTIME st;
    // Converted to local time first, so the text follows the machine's time zone.
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, &st);
    char buf[32];
    // Fields are zero-padded to fixed widths, e.g. month 3 prints as "03".
    snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
             st.wSecond);
    return buf;
}

}  // namespace ui
