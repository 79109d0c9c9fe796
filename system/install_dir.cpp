#include "system/install_dir.h"

#include <shlobj.h>
#include <userenv.h>
#include <string.h>
#include <wchar.h>

#include "system/paths.h"


namespace {

const wchar_t user_key[] = L"Software\\Pellamor\\ZUNO";
const wchar_t machine_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion";
const wchar_t product_folder[] = L"ZUNO";
// Below the account's profile: its local application data, then the product's own folders.
const wchar_t* const records_path[] = {L"AppData", L"Local", L"Pellamor", L"ZUNO", L"Setup"};

// Reads a value into a PATH_SIZE buffer as text ending at its terminator. A value without a terminator
// inside the buffer does not fit and counts as absent, like one too big to read.
bool read_path_value(HKEY root, const wchar_t* key_name, const wchar_t* value_name, wchar_t* out) {
    memset(out, 0, PATH_SIZE * sizeof *out);
    HKEY key;
    if (RegOpenKeyExW(root, key_name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = PATH_SIZE * sizeof *out;
    LONG status = RegQueryValueExW(key, value_name, NULL, NULL, (BYTE*)out, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || wmemchr(out, L'\0', PATH_SIZE) == NULL) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

// FOLDER + backslash + "ZUNO", in place; the folder is left unchanged when the result would not fit.
bool append_product_folder(wchar_t* folder) {
    wchar_t composed[PATH_SIZE];
    wcscpy(composed, folder);
    if (add_separator(composed) != 0 || append_text(composed, PATH_SIZE, product_folder) != 0)
        return false;
    wcscpy(folder, composed);
    return true;
}

// The parent of the Windows folder with "Programme" when that exists, else with "Program Files".
bool windows_fallback(wchar_t* out) {
    out[0] = L'\0';
    UINT length = GetWindowsDirectoryW(out, PATH_SIZE);
    if (length == 0 || length >= PATH_SIZE) {
        out[0] = L'\0';
        return false;
    }
    parent_dir(out);
    if (add_separator(out) != 0)
        return false;
    size_t n = wcslen(out);
    if (append_text(out, PATH_SIZE, L"Programme") == 0 && file_exists(out) == 0)
        return true;
    out[n] = L'\0';
    return append_text(out, PATH_SIZE, L"Program Files") == 0;
}

void free_item_list(LPITEMIDLIST items) {
    IMalloc* allocator = NULL;
    if (SHGetMalloc(&allocator) == S_OK && allocator != NULL) {
        allocator->Free(items);
        allocator->Release();
    }
}

LPITEMIDLIST parse_folder(IShellFolder* desktop, HWND owner, wchar_t* text) {
    ULONG eaten = 0;
    LPITEMIDLIST items = NULL;
    if (FAILED(desktop->ParseDisplayName(owner, NULL, text, &eaten, &items, NULL)))
        return NULL;
    return items;
}

}  // namespace

void program_files_dir(wchar_t* out) {
    read_path_value(HKEY_LOCAL_MACHINE, machine_key, L"ProgramFilesDir", out);
}

void default_install_dir(wchar_t* out, void (*recorded)(const wchar_t* folder)) {
    if (read_path_value(HKEY_CURRENT_USER, user_key, L"Dir", out) && out[0] != L'\0') {
        if (recorded)
            recorded(out);
        return;
    }
    program_files_dir(out);
    if (out[0] != L'\0' && append_product_folder(out))
        return;
    // No programs folder recorded, or one too long to take "\ZUNO": the Windows folder's drive.
    if (windows_fallback(out) && append_product_folder(out))
        return;
    out[0] = L'\0';
}

bool setup_records_folder(wchar_t* out) {
    // The account's local application data as the system sets it for the process, else below the token's
    // profile: asked of neither the shell (which an unattended setup need not start) nor its registry keys.
    const wchar_t* const* part = records_path;
    DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", out, PATH_SIZE);
    if (length > 0 && length < PATH_SIZE) {
        part += 2;   // AppData\Local is the variable's
    } else {
        HANDLE token = nullptr;
        DWORD size = PATH_SIZE;
        const bool found = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                           GetUserProfileDirectoryW(token, out, &size);
        if (token)
            CloseHandle(token);
        if (!found)
            return false;
    }
    for (; part != records_path + sizeof records_path / sizeof *records_path; ++part) {
        if (add_separator(out) != 0 || append_text(out, PATH_SIZE, *part) != 0)
            return false;
        if (!CreateDirectoryW(out, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return true;
}

void save_install_dir(const wchar_t* folder) {
    HKEY key;
    DWORD disposition;
    // The class belongs to the key's creation: open an existing key first, since some registry
    // implementations replace the class when RegCreateKeyEx meets an existing key.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, user_key, 0, KEY_WRITE, &key) != ERROR_SUCCESS &&
        RegCreateKeyExW(HKEY_CURRENT_USER, user_key, 0, (LPWSTR)folder, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        NULL, &key, &disposition) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, L"Dir", 0, REG_SZ, (const BYTE*)folder, (DWORD)(wcslen(folder) * sizeof *folder));
    RegCloseKey(key);
}

int CALLBACK browse_callback(HWND browser, UINT message, LPARAM param, LPARAM data) {
    (void)param;
    if (message == BFFM_INITIALIZED)
        SendMessageW(browser, BFFM_SETSELECTIONW, FALSE, data);
    return 0;
}

void browse_for_folder(HWND dialog, int field_id) {
    wchar_t text[PATH_SIZE];
    text[0] = L'\0';
    GetDlgItemTextW(dialog, field_id, text, PATH_SIZE);

    BROWSEINFOW info;
    memset(&info, 0, sizeof info);
    info.hwndOwner = dialog;
    info.ulFlags = BIF_RETURNONLYFSDIRS;

    // The shell's browser and its folders want COM on this thread; balance only what succeeded here.
    HRESULT ole = OleInitialize(NULL);
    IMalloc* allocator = NULL;
    IShellFolder* desktop = NULL;
    LPITEMIDLIST start = NULL;
    if (text[0] != L'\0' && SHGetMalloc(&allocator) == S_OK && allocator != NULL &&
        SUCCEEDED(SHGetDesktopFolder(&desktop)) && desktop != NULL) {
        expand_full_path(text);
        start = parse_folder(desktop, dialog, text);
        if (start == NULL) {
            strip_last_component(text);
            start = parse_folder(desktop, dialog, text);
        }
        if (start != NULL) {
            info.lpfn = browse_callback;
            info.lParam = (LPARAM)start;
        }
    }

    LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
    if (chosen != NULL) {
        if (SHGetPathFromIDListW(chosen, text))
            SetDlgItemTextW(dialog, field_id, text);
        free_item_list(chosen);
    }
    if (start != NULL && allocator != NULL)
        allocator->Free(start);
    if (desktop != NULL)
        desktop->Release();
    if (allocator != NULL)
        allocator->Release();
    if (SUCCEEDED(ole))
        OleUninitialize();
}
