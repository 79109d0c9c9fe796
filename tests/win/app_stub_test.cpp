// The built stubs: size, no archive marker inside, and their resources as the dialog needs them.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/dialog_ids.h"
#include "tests/common/dialog_layout.h"
#include "tests/win/win_files.h"

namespace {

const char* const kStubs[] = {ORDAVIN_STUB32, ORDAVIN_STUB64};

using win_files::read_bytes;

TEST(SetupStub, ShippedStubFitsIn96KiB) {
    std::vector<unsigned char> stub = read_bytes(ORDAVIN_STUB32);
    ASSERT_FALSE(stub.empty()) << "cannot read " << ORDAVIN_STUB32;
    EXPECT_LE(stub.size(), 96u * 1024);
}

TEST(SetupStub, NeitherStubContainsTheArchiveMarker) {
    // Assembled here rather than written out, so that no marker sits in this program either.
    unsigned char marker[7] = {0, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    marker[0] = 0x52;
    for (const char* path : kStubs) {
        std::vector<unsigned char> stub = read_bytes(path);
        ASSERT_FALSE(stub.empty()) << "cannot read " << path;
        for (size_t i = 0; i + sizeof marker <= stub.size(); ++i)
            ASSERT_NE(memcmp(&stub[i], marker, sizeof marker), 0) << path << " at offset " << i;
    }
}

// --- Resources ------------------------------------------------------------------------------------------

class StubResources : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        module_ = LoadLibraryExA(GetParam(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr) << "cannot load " << GetParam();
    }
    void TearDown() override {
        if (module_)
            FreeLibrary(module_);
    }
    std::string resource(LPCSTR type, int id) {
        HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(id), type);
        if (!found)
            return std::string();
        const char* data = static_cast<const char*>(LockResource(LoadResource(module_, found)));
        return std::string(data, SizeofResource(module_, found));
    }
    HMODULE module_ = nullptr;
};

// Reads a DLGTEMPLATEEX piece by piece.
struct TemplateReader {
    const unsigned char* p;
    WORD word() {
        WORD v;
        memcpy(&v, p, 2);
        p += 2;
        return v;
    }
    DWORD dword() {
        DWORD v;
        memcpy(&v, p, 4);
        p += 4;
        return v;
    }
    // A name or ordinal: "#n" for an ordinal, else the text (ASCII only here).
    std::string name_or_ordinal() {
        WORD first = word();
        if (first == 0xFFFF)
            return "#" + std::to_string(word());
        std::string text;
        for (WORD c = first; c != 0; c = word())
            text += static_cast<char>(c);
        return text;
    }
    void align4(const unsigned char* base) {
        while ((p - base) % 4)
            ++p;
    }
};

TEST_P(StubResources, DialogTemplateIsTheSetupDialog) {
    std::string data = resource(RT_DIALOG, DLG_SETUP);
    ASSERT_FALSE(data.empty());
    const unsigned char* base = reinterpret_cast<const unsigned char*>(data.data());
    TemplateReader r{base};
    EXPECT_EQ(r.word(), 1);       // dlgVer
    EXPECT_EQ(r.word(), 0xFFFF);  // extended template
    EXPECT_EQ(r.dword(), 0u);     // help id
    EXPECT_EQ(r.dword(), 0x00000008u);
    EXPECT_EQ(r.dword(), 0x90C000C4u);
    WORD count = r.word();
    ASSERT_EQ(count, DIALOG_CONTROL_COUNT);
    EXPECT_EQ(r.word(), 0);  // x
    EXPECT_EQ(r.word(), 0);  // y
    EXPECT_EQ(r.word(), DIALOG_WIDTH_UNITS);
    EXPECT_EQ(r.word(), DIALOG_HEIGHT_UNITS);
    EXPECT_EQ(r.name_or_ordinal(), "");  // no menu
    EXPECT_EQ(r.name_or_ordinal(), "");  // the standard dialog class
    EXPECT_EQ(r.name_or_ordinal(), "");  // empty title
    EXPECT_EQ(r.word(), 8);              // points
    EXPECT_EQ(r.word(), 0);              // weight
    EXPECT_EQ(*r.p++, 0);                // italic
    EXPECT_EQ(*r.p++, 1);                // character set
    EXPECT_EQ(r.name_or_ordinal(), "MS Sans Serif");
    for (const ControlLayout& c : kDialogLayout) {
        SCOPED_TRACE(c.id);
        r.align4(base);
        EXPECT_EQ(r.dword(), 0u);  // help id
        EXPECT_EQ(r.dword(), 0u);  // extended style
        EXPECT_EQ(r.dword(), c.style);
        EXPECT_EQ(static_cast<short>(r.word()), c.x);
        EXPECT_EQ(static_cast<short>(r.word()), c.y);
        EXPECT_EQ(static_cast<short>(r.word()), c.cx);
        EXPECT_EQ(static_cast<short>(r.word()), c.cy);
        EXPECT_EQ(static_cast<int>(r.dword()), c.id);
        EXPECT_EQ(r.name_or_ordinal(), c.template_class);
        EXPECT_EQ(r.name_or_ordinal(), c.text);
        EXPECT_EQ(r.word(), 0);  // no creation data
    }
}

TEST_P(StubResources, CarriesNoPictureTheDialogDrawsItsOwn) {
    EXPECT_TRUE(resource(RT_BITMAP, 1).empty()) << "some 15 KiB of the stub's limit";
}

#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST_P(StubResources, IconGroupHoldsTheFourImagesInOrder) {
    std::string group = resource(RT_GROUP_ICON, 1);
    ASSERT_EQ(group.size(), 6u + 4 * sizeof(GroupIconEntry));
    const struct {
        int size, bits;
    } expected[] = {{16, 4}, {16, 8}, {32, 4}, {32, 8}};
    for (int i = 0; i < 4; ++i) {
        GroupIconEntry entry;
        memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        EXPECT_EQ(entry.width, expected[i].size) << i;
        EXPECT_EQ(entry.height, expected[i].size) << i;
        EXPECT_EQ(entry.bit_count, expected[i].bits) << i;
        EXPECT_EQ(entry.id, i + 1);
        EXPECT_EQ(resource(RT_ICON, entry.id).size(), entry.bytes) << i;
    }
}

TEST_P(StubResources, ManifestNamesSetupAndCommonControls6) {
    std::string manifest = resource(MAKEINTRESOURCEA(24), 1);
    ASSERT_FALSE(manifest.empty());
    const bool is_64 = strcmp(GetParam(), ORDAVIN_STUB64) == 0;
    const char* arch = is_64 ? "processorArchitecture=\"amd64\"" : "processorArchitecture=\"x86\"";
    const char* expected[] = {
        "type=\"win32\" name=\"Setup.exe\" version=\"5.1.0.0\" ",
        "<description>Setup</description>",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "publicKeyToken=\"6595b64144ccf1df\" language=\"*\"",
    };
    for (const char* part : expected)
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    size_t first = manifest.find(arch);
    ASSERT_NE(first, std::string::npos) << arch;
    EXPECT_NE(manifest.find(arch, first + 1), std::string::npos) << "the dependency names the architecture too";
}

// What the system's own manifest reader makes of a stub's manifest: the run level and the Windows versions
// named as supported. The manifest goes through a file without its common-controls dependency, which a
// 64-bit test cannot bind for the 32-bit stub; that part is checked above.
struct ManifestReading {
    DWORD error = 0;  // of CreateActCtx, 0 when the manifest was read
    ACTCTX_REQUESTED_RUN_LEVEL level = ACTCTX_RUN_LEVEL_UNSPECIFIED;
    DWORD ui_access = 1;
    std::vector<std::string> systems;  // supportedOS ids, lower case, in braces
};

std::string guid_text(const GUID& id) {
    char text[40];
    snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
             static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
             id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

ManifestReading read_manifest(std::string manifest, const char* file_tag) {
    ManifestReading reading;
    size_t begin = manifest.find("<dependency>");
    size_t end = manifest.find("</dependency>");
    if (begin != std::string::npos && end != std::string::npos && end > begin)
        manifest.erase(begin, end + strlen("</dependency>") - begin);
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string path = std::string(temp) + "ordavin-manifest-" + std::to_string(GetCurrentProcessId()) + "-" +
                       file_tag + ".manifest";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        reading.error = ERROR_CANNOT_MAKE;
        return reading;
    }
    fwrite(manifest.data(), 1, manifest.size(), f);
    fclose(f);

    ACTCTXA context = {};
    context.cbSize = sizeof context;
    context.lpSource = path.c_str();
    HANDLE handle = CreateActCtxA(&context);
    reading.error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    DeleteFileA(path.c_str());
    if (reading.error)
        return reading;
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run_level = {};
    SIZE_T size = 0;
    if (QueryActCtxW(0, handle, nullptr, RunlevelInformationInActivationContext, &run_level, sizeof run_level,
                     &size)) {
        reading.level = run_level.RunLevel;
        reading.ui_access = run_level.UiAccess;
    }
    // The layout of today's systems and Wine: each element carries a highest tested version after its type
    // (MinGW's header still has the shorter elements of older systems).
    struct CompatibilityElement {
        GUID id;
        DWORD type;
        ULONGLONG max_version_tested;
    };
    struct {
        DWORD count;
        CompatibilityElement elements[16];
    } compatibility = {};
    if (QueryActCtxW(0, handle, nullptr, CompatibilityInformationInActivationContext, &compatibility,
                     sizeof compatibility, &size)) {
        for (DWORD i = 0; i < compatibility.count && i < 16; ++i)
            if (compatibility.elements[i].type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS)
                reading.systems.push_back(guid_text(compatibility.elements[i].id));
    }
    ReleaseActCtx(handle);
    return reading;
}

TEST_P(StubResources, ManifestAsksForAdministratorAndNamesTheSupportedWindows) {
    // Without a run level Windows guesses from the file name whether a setup needs rights; a renamed one
    // would run virtualised, its files and registry entry landing in the VirtualStore.
    std::string manifest = resource(MAKEINTRESOURCEA(24), 1);
    ASSERT_FALSE(manifest.empty());
    const bool is_64 = strcmp(GetParam(), ORDAVIN_STUB64) == 0;
    ManifestReading reading = read_manifest(manifest, is_64 ? "64" : "32");
    ASSERT_EQ(reading.error, 0u) << "the system cannot read the manifest";
    EXPECT_EQ(reading.level, ACTCTX_RUN_LEVEL_REQUIRE_ADMIN);
    EXPECT_EQ(reading.ui_access, 0u);
    const char* const systems[] = {
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Windows Vista
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
    };
    std::vector<std::string> expected(systems, systems + sizeof systems / sizeof systems[0]);
    std::sort(expected.begin(), expected.end());
    std::sort(reading.systems.begin(), reading.systems.end());
    EXPECT_EQ(reading.systems, expected);
}

INSTANTIATE_TEST_SUITE_P(BothStubs, StubResources, ::testing::ValuesIn(kStubs),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "Win32" : "Win64");
                         });

}  // namespace
