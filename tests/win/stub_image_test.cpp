// The built stubs' images: both start at the stub's own entry (app/winmain.cpp) instead of MinGW's start-up
// code and keep the loader's security defaults. The 32-bit stub cannot run here: its headers and its imports
// are what is checked of it.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "tests/win/win_files.h"

namespace {

struct StubImage {
    std::vector<unsigned char> bytes;
    DWORD entry = 0;
    WORD dll_characteristics = 0, file_characteristics = 0;
    IMAGE_DATA_DIRECTORY directories[IMAGE_NUMBEROF_DIRECTORY_ENTRIES] = {};
    std::vector<IMAGE_SECTION_HEADER> sections;
    std::set<std::string> imports;  // "dll!name", the DLL name in lower case
};

using win_files::read_bytes;

const size_t kNowhere = size_t(-1);

// The file offset of RVA, or kNowhere when no section holds it.
size_t file_offset(const StubImage& image, DWORD rva) {
    for (const IMAGE_SECTION_HEADER& s : image.sections)
        if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData)
            return s.PointerToRawData + (rva - s.VirtualAddress);
    return kNowhere;
}

std::string text_at(const StubImage& image, DWORD rva) {
    size_t at = file_offset(image, rva);
    std::string text;
    while (at < image.bytes.size() && image.bytes[at])
        text += char(image.bytes[at++]);
    return text;
}

template <typename T>
bool read_at(const StubImage& image, size_t at, T* out) {
    if (at >= image.bytes.size() || image.bytes.size() - at < sizeof(T))
        return false;
    memcpy(out, &image.bytes[at], sizeof(T));
    return true;
}

bool fail(std::string* error, const char* reason) {
    *error = reason;
    return false;
}

// Reads the headers, the section table and the imported names; false with a reason when they do not hold.
bool load_image(const char* path, StubImage* image, std::string* error) {
    image->bytes = read_bytes(path);
    IMAGE_DOS_HEADER dos;
    if (!read_at(*image, 0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE)
        return fail(error, "no program image");
    size_t at = size_t(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER file;
    WORD magic = 0;
    if (!read_at(*image, at, &signature) || signature != IMAGE_NT_SIGNATURE ||
        !read_at(*image, at + 4, &file) || !read_at(*image, at + 4 + sizeof file, &magic))
        return fail(error, "no PE header");
    size_t optional = at + 4 + sizeof file;
    if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        IMAGE_OPTIONAL_HEADER32 h;
        if (!read_at(*image, optional, &h))
            return fail(error, "short optional header");
        image->entry = h.AddressOfEntryPoint;
        image->dll_characteristics = h.DllCharacteristics;
        memcpy(image->directories, h.DataDirectory, sizeof image->directories);
    } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        IMAGE_OPTIONAL_HEADER64 h;
        if (!read_at(*image, optional, &h))
            return fail(error, "short optional header");
        image->entry = h.AddressOfEntryPoint;
        image->dll_characteristics = h.DllCharacteristics;
        memcpy(image->directories, h.DataDirectory, sizeof image->directories);
    } else {
        return fail(error, "unknown optional header");
    }
    image->file_characteristics = file.Characteristics;
    size_t table = optional + file.SizeOfOptionalHeader;
    for (WORD i = 0; i < file.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER s;
        if (!read_at(*image, table + i * sizeof s, &s))
            return fail(error, "short section table");
        image->sections.push_back(s);
    }

    const bool wide = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    DWORD descriptors = image->directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (size_t d = file_offset(*image, descriptors);; d += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR desc;
        if (!read_at(*image, d, &desc))
            return fail(error, "import table outside the image");
        if (desc.Name == 0)
            break;
        std::string dll = text_at(*image, desc.Name);
        for (char& c : dll)
            c = char(tolower((unsigned char)c));
        DWORD thunks = desc.OriginalFirstThunk ? desc.OriginalFirstThunk : desc.FirstThunk;
        for (size_t t = file_offset(*image, thunks);; t += wide ? 8 : 4) {
            ULONGLONG entry = 0;
            if (wide ? !read_at(*image, t, &entry) : !read_at(*image, t, reinterpret_cast<DWORD*>(&entry)))
                return fail(error, "import names outside the image");
            if (entry == 0)
                break;
            bool by_ordinal = wide ? (entry & IMAGE_ORDINAL_FLAG64) != 0 : (entry & IMAGE_ORDINAL_FLAG32) != 0;
            if (!by_ordinal)
                image->imports.insert(dll + "!" + text_at(*image, DWORD(entry) + 2));
        }
    }
    return true;
}

std::string section_name(const IMAGE_SECTION_HEADER& s) {
    return std::string(reinterpret_cast<const char*>(s.Name), strnlen(reinterpret_cast<const char*>(s.Name), 8));
}

class StubImageTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(load_image(GetParam(), &image_, &error)) << GetParam() << ": " << error;
    }
    StubImage image_;
};

TEST_P(StubImageTest, StartsInItsCodeWithTheSecurityDefaults) {
    const IMAGE_SECTION_HEADER* code = nullptr;
    for (const IMAGE_SECTION_HEADER& s : image_.sections)
        if (image_.entry >= s.VirtualAddress && image_.entry < s.VirtualAddress + s.Misc.VirtualSize)
            code = &s;
    ASSERT_NE(code, nullptr) << "entry point " << image_.entry << " lies in no section";
    EXPECT_EQ(section_name(*code), ".text");
    EXPECT_TRUE(code->Characteristics & IMAGE_SCN_MEM_EXECUTE);

    // Loaded at a random address (with the relocations that needs) and no code run from data.
    EXPECT_TRUE(image_.dll_characteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
    EXPECT_TRUE(image_.dll_characteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
    EXPECT_FALSE(image_.file_characteristics & IMAGE_FILE_RELOCS_STRIPPED);
    EXPECT_GT(image_.directories[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u);
}

// The stub's own start-up reads its arguments from the system, as wide text (the ANSI command line has '?'
// for every character of a folder that the code page cannot hold), and ends through the C runtime's exit;
// what MinGW's start-up code needed (argument vectors, initializer tables, an exception filter, TLS) is gone.
TEST_P(StubImageTest, UsesItsOwnStartUpAndNothingOfMinGWs) {
    for (const char* name : {"kernel32.dll!GetCommandLineW", "kernel32.dll!GetModuleHandleW", "msvcrt.dll!exit"})
        EXPECT_EQ(image_.imports.count(name), 1u) << name;
    for (const char* name : {"kernel32.dll!GetCommandLineA", "msvcrt.dll!__getmainargs", "msvcrt.dll!__set_app_type",
                             "msvcrt.dll!_initterm", "msvcrt.dll!_cexit", "kernel32.dll!SetUnhandledExceptionFilter",
                             "kernel32.dll!TlsGetValue", "kernel32.dll!VirtualProtect"})
        EXPECT_EQ(image_.imports.count(name), 0u) << name;
    EXPECT_EQ(image_.directories[IMAGE_DIRECTORY_ENTRY_TLS].Size, 0u);
    for (const IMAGE_SECTION_HEADER& s : image_.sections) {
        EXPECT_NE(section_name(s), ".CRT");
        EXPECT_NE(section_name(s), ".tls");
    }
}

INSTANTIATE_TEST_SUITE_P(BothStubs, StubImageTest, ::testing::Values(ORDAVIN_STUB32, ORDAVIN_STUB64),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "Shipped32" : "Twin64");
                         });

}  // namespace
