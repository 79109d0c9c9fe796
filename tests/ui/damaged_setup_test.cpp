// Damaged copies of the real setup, worked through its dialog: cuts and bit flips at fixed places of the
// archive it carries. Each copy must end with its own message or with success, success only with every
// written file intact; nothing may appear beside the install folder, and no file that failed its checksum
// may stay in it. The setup ends with 0 whatever happens: a failure shows as its message and the dialog
// staying open for another try.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/setup_bytes.h"
#include "tests/ui/setup_session.h"

namespace ui {
namespace {

const char kSuccessText[] = "Ordavin has been successfully installed.";
const char kSuccessCaption[] = "  Setup ";
const char kCannotInstall[] = "Cannot install file.";
const char kIniRecord[] = "ZUNO.INI";       // written by a successful install, not carried in the archive
const char kInstallRecord[] = "ZUNO.FILES"; // the install's record of what it put in place, likewise
const DWORD kRunTimeout = 120000;       // one damaged setup from OK to its end, with every message answered

// What a variant must end with. The setup checks the data and the header of every entry; damage it cannot
// see (a flipped block type turns an entry into a block it passes over) may end either way, as long as every
// file written is intact.
enum class Expect { failure, no_archive, either };
const char* expect_name(Expect e) {
    return e == Expect::failure ? "failure" : e == Expect::no_archive ? "no archive" : "either";
}

struct Variant {
    std::string name;
    std::string kind;
    Expect expect;
    Bytes bytes;
};

int find_entry(const ArchiveMap& map, const char* name) {
    for (size_t i = 0; i < map.entries.size(); ++i)
        if (upper(map.entries[i].name) == upper(name))
            return int(i);
    return -1;
}

// The table of damaged copies, at fixed places of the built setup.
std::vector<Variant> make_variants(const Bytes& s, const ArchiveMap& map) {
    std::vector<Variant> list;
    auto cut = [&](const std::string& name, Expect expect, size_t at) {
        list.push_back(
            {name + " (cut at " + std::to_string(at) + ")", "cut", expect, Bytes(s.begin(), s.begin() + at)});
    };
    auto flips = [&](const std::string& name, const std::string& kind, Expect expect,
                     const std::vector<std::pair<size_t, int>>& bits) {
        Variant v{name + " (", kind, expect, s};
        for (const auto& b : bits) {
            v.bytes[b.first] ^= uint8_t(1 << b.second);
            v.name += "bit " + std::to_string(b.second) + " of " + std::to_string(b.first) + " ";
        }
        v.name.back() = ')';
        list.push_back(v);
    };
    // The three largest entries (compressed), the first one and one in the middle of the solid stream.
    const Entry& uninst = map.entries[std::max(find_entry(map, "UnInst.exe"), 0)];
    const Entry& program = map.entries[std::max(find_entry(map, "ZUNO.exe"), 0)];
    const Entry& resources = map.entries[std::max(find_entry(map, "ZUNORES.DLL"), 0)];
    const Entry& first = map.entries.front();
    const Entry& middle = map.entries[map.entries.size() / 2];

    cut("cut inside the marker", Expect::no_archive, map.marker + 4);
    cut("cut inside the main header", Expect::no_archive, map.marker + MARKER_SIZE + 6);
    cut("cut in the middle of the packed data of " + uninst.name, Expect::failure,
        (uninst.data + uninst.end) / 2);
    // Inside a header: before its version byte, after its name size and inside the name; each header is then
    // shorter than it claims, so its checksum cannot match.
    cut("cut inside the header of " + program.name, Expect::failure, program.header + 20);
    cut("cut after the fixed header of " + program.name, Expect::failure, program.header + FILE_HEADER_SIZE - 2);
    cut("cut inside the name of " + program.name, Expect::failure, program.header + FILE_HEADER_SIZE + 2);
    cut("cut one byte before the end of the last entry", Expect::failure, map.entries.back().end - 1);
    // The end-of-archive block after it, which the setup passes over: every entry is whole.
    cut("cut inside the end-of-archive block", Expect::either, s.size() - 1);

    flips("flip in the packed data of " + program.name, "data flip", Expect::failure,
          {{(program.data + program.end) / 2, 3}});
    flips("flip in the data checksum of " + resources.name, "header flip", Expect::failure,
          {{resources.header + AT_FILE_CRC + 2, 5}});
    flips("flip in the header checksum of " + middle.name, "header flip", Expect::failure,
          {{middle.header + AT_HEAD_CRC, 0}});
    flips("flip in the block type of " + middle.name, "header flip", Expect::either,
          {{middle.header + AT_HEAD_TYPE, 2}});
    flips("flip in the name of " + first.name, "header flip", Expect::failure,
          {{first.header + FILE_HEADER_SIZE + 1, 0}});
    flips("flip in the name size of " + program.name, "header flip", Expect::failure,
          {{program.header + AT_NAME_SIZE, 3}});
    flips("flip in the version of " + program.name, "header flip", Expect::failure,
          {{program.header + AT_UNP_VER, 0}});
    flips("flip in the unpacked size of " + program.name, "header flip", Expect::failure,
          {{program.header + AT_UNP_SIZE + 1, 4}});
    flips("flip in the packed size of " + uninst.name, "header flip", Expect::failure,
          {{uninst.header + AT_PACK_SIZE + 1, 1}});

    // Several flips, from a fixed seed: spread over the whole archive, and a burst in one place.
    std::mt19937 random(20261211);
    std::vector<std::pair<size_t, int>> spread, burst;
    for (int i = 0; i < 5; ++i)
        spread.push_back({map.marker + random() % (s.size() - map.marker), int(random() % 8)});
    size_t base = resources.data + random() % (resources.end - resources.data - 16);
    for (int i = 0; i < 4; ++i)
        burst.push_back({base + random() % 16, int(random() % 8)});
    flips("five flips across the archive", "multiple flips", Expect::either, spread);
    flips("a burst of flips in the packed data of " + resources.name, "multiple flips", Expect::failure, burst);
    return list;
}

// How one damaged setup ended.
struct Outcome {
    std::vector<MessageBoxSeen> boxes;   // in the order shown, each answered with OK
    bool ended = false;                  // OK's handling came to an end
    bool success = false;                // the last box is the success message
    bool dialog_open = false;            // the dialog stays after OK
    bool progress_shown = false;         // ... with the progress line in place of the two option boxes
    std::string progress;                // the progress line's text: the entry it stopped at
    long exit_code = -1;
};

struct Figures {
    int runs = 0;
    int success = 0;
    std::vector<std::string> success_short;   // success with entries left out by header damage
    int renamed = 0;                           // intact files under a name that header damage changed
    std::vector<std::string> silent;           // ended without any message, the dialog left open
    std::map<std::string, int> messages;       // failures by the text of their first message
};

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "" : "; ") + n;
    return text.empty() ? text : " (" + text + ")";
}

class DamagedSetup : public SetupSession {
protected:
    // Presses OK and answers every message until the handling of OK has ended (the dialog then stays open
    // or the setup ends), bounded by kRunTimeout.
    Outcome press_ok_and_answer() {
        Outcome out;
        HWND ok = GetDlgItem(dialog_, ID_OK);
        std::atomic<int> handled{-1};
        // The click returns only when the install has run to its end, messages and all.
        std::thread presser([ok, &handled] {
            DWORD_PTR result = 0;
            handled = SendMessageTimeoutA(ok, BM_CLICK, 0, 0, SMTO_NORMAL, kRunTimeout, &result) ? 1 : 0;
        });
        DWORD begin = GetTickCount();
        while (handled < 0 && GetTickCount() - begin < kRunTimeout + 10000) {
            MessageBoxSeen box;
            if (out.boxes.size() < 10 && find_message_box(dialog_, &box)) {
                out.boxes.push_back(box);
                EXPECT_TRUE(answer_message_box(box)) << "the message \"" << box.text << "\" does not go away";
                continue;
            }
            Sleep(20);
        }
        presser.join();
        out.ended = handled == 1;
        out.success = !out.boxes.empty() && out.boxes.back().text == kSuccessText;
        if (out.success) {
            out.exit_code = exit_code();
        } else {
            out.dialog_open = IsWindow(dialog_) && IsWindowVisible(dialog_);
            if (out.dialog_open) {
                out.progress_shown = is_visible(dialog_, ID_PROGRESS) && !is_visible(dialog_, ID_START_MENU);
                out.progress = item_text(dialog_, ID_PROGRESS);
                click(dialog_, ID_EXIT, 200);
            }
            out.exit_code = exit_code();
        }
        if (wait_for_exit(process_, 0) < 0)
            TerminateProcess(process_.handle, 1);
        return out;
    }
};

TEST_F(DamagedSetup, EndsWithItsMessageOrWithEveryWrittenFileIntact) {
    Bytes setup;
    ASSERT_TRUE(read_bytes(setup_exe(), &setup)) << setup_exe();
    ArchiveMap map;
    ASSERT_TRUE(map_archive(setup, &map)) << "no archive of whole blocks in " << setup_exe();
    std::map<std::string, Bytes> product;   // by upper-case name
    for (const FileInfo& f : list_files(product_dir()))
        ASSERT_TRUE(read_bytes(product_dir() + "\\" + f.name, &product[upper(f.name)])) << f.name;
    ASSERT_EQ(product.size(), map.entries.size()) << "the sample product is not what the setup carries";

    // The entries the table damages; ZUNO.exe stands for a compressed one.
    for (const char* name : {"UnInst.exe", "ZUNO.exe", "ZUNORES.DLL"})
        ASSERT_GE(find_entry(map, name), 0) << name << " is not in the setup";
    ASSERT_NE(map.entries[find_entry(map, "ZUNO.exe")].method, METHOD_STORED);
    std::vector<Variant> variants = make_variants(setup, map);
    ASSERT_NO_FATAL_FAILURE(make_own_folder());
    Figures figures;
    std::map<std::string, int> kinds;
    for (size_t i = 0; i < variants.size(); ++i) {
        const Variant& v = variants[i];
        SCOPED_TRACE(v.name);
        kinds[v.kind]++;
        // The sentinel: a folder holding only the damaged setup and, after OK, the install folder.
        const std::string sentinel = folder_ + "\\" + std::to_string(i);
        const std::string install = sentinel + "\\Ordavin";
        ASSERT_TRUE(CreateDirectoryA(sentinel.c_str(), nullptr));
        const std::string exe = sentinel + "\\Setup.exe";
        ASSERT_TRUE(write_bytes(exe, v.bytes)) << exe;
        const std::vector<std::string> before = list_tree(sentinel);
        reset_install_state();

        ASSERT_TRUE(start(nullptr, exe));
        type_text(dialog_, ID_FOLDER, install);
        ASSERT_EQ(item_text(dialog_, ID_FOLDER), install);
        const std::set<std::string> wanted = expected_files(
            {is_checked(dialog_, ID_DEUTSCH), is_checked(dialog_, ID_ENGLISH), is_checked(dialog_, ID_MORE_LANGUAGES)});
        Outcome out = press_ok_and_answer();
        figures.runs++;

        std::string shown;
        for (const MessageBoxSeen& box : out.boxes)
            shown += "\n  \"" + box.text + "\" captioned \"" + box.caption + "\" (" + icon_name(box.icon) + ")";
        if (out.dialog_open)
            shown += "\n  the dialog stays, its progress line showing \"" + out.progress + "\"";
        printf("[ variant  ] %s, expected %s: %s%s\n", v.name.c_str(), expect_name(v.expect),
               out.success ? "success" : out.boxes.empty() ? "no message" : "failure", shown.c_str());

        // It ends, with 0 as always; after a failure the dialog waits for another try.
        ASSERT_TRUE(out.ended) << "the setup did not finish the install within " << kRunTimeout / 1000 << " s";
        EXPECT_EQ(out.exit_code, 0) << "the setup crashed or was ended";
        EXPECT_TRUE(out.success || (out.dialog_open && out.progress_shown))
            << "after a failure the dialog stays open, showing the progress line";

        // Every message is one of the setup's own; success comes last and after no error.
        for (size_t b = 0; b < out.boxes.size(); ++b) {
            const MessageBoxSeen& box = out.boxes[b];
            if (box.text == kSuccessText) {
                EXPECT_EQ(box.caption, kSuccessCaption);
                EXPECT_EQ(box.icon, Icon::information);
                EXPECT_EQ(b, 0u) << "success reported after an error:" << shown;
            } else {
                EXPECT_EQ(box.text, kCannotInstall);
                EXPECT_EQ(box.icon, Icon::error);
                EXPECT_FALSE(box.caption.empty()) << "a failure message names the file";
            }
            EXPECT_EQ(box.buttons.size(), 1u);
        }
        switch (v.expect) {
        case Expect::failure:
            EXPECT_FALSE(out.success) << "damage the checksums catch was reported as success";
            EXPECT_FALSE(out.boxes.empty()) << "a damaged entry fails without a message";
            break;
        case Expect::no_archive:
            // Nothing found to install: the message names the setup's own file, the dialog stays, nothing is
            // written.
            ASSERT_EQ(out.boxes.size(), 1u) << shown;
            EXPECT_EQ(out.boxes[0].caption, exe);
            break;
        case Expect::either:
            break;
        }
        EXPECT_TRUE(out.success || !out.boxes.empty()) << "a failure without any message";

        // Nothing beside the install folder.
        std::vector<std::string> after = list_tree(sentinel);
        after.erase(std::remove_if(after.begin(), after.end(),
                                   [](const std::string& p) { return p.compare(0, 8, "Ordavin\\") == 0; }),
                    after.end());
        EXPECT_EQ(after, before) << "written outside the install folder";

        // No file that failed its checksum stays.
        for (const MessageBoxSeen& box : out.boxes) {
            // A header damaged past its name names the setup's own file instead.
            if (box.text != kCannotInstall || box.caption.empty() || box.caption == exe)
                continue;
            std::string path = box.caption.find(':') != std::string::npos ? box.caption
                                                                              : install + "\\" + box.caption;
            EXPECT_FALSE(path_exists(path)) << path << " stays after its message";
        }

        // Every file written is a product file, byte for byte: under its own name, or, where damage the
        // setup cannot see changed a name, under another.
        std::set<std::string> intact;
        int renamed = 0;
        for (const FileInfo& f : list_files(install)) {
            const std::string name = upper(f.name);
            Bytes bytes;
            ASSERT_TRUE(read_bytes(install + "\\" + f.name, &bytes)) << f.name;
            auto own = product.find(name);
            if (own != product.end()) {
                EXPECT_TRUE(bytes == own->second) << f.name << " differs from the product file";
                intact.insert(name);
                continue;
            }
            if ((name == kIniRecord || name == kInstallRecord) && out.success)
                continue;
            bool known = false;
            for (const auto& p : product)
                known = known || p.second == bytes;
            EXPECT_TRUE(known) << f.name << " holds data that is no product file";
            renamed++;
        }
        if (v.expect == Expect::no_archive) {
            EXPECT_TRUE(intact.empty() && renamed == 0) << "installed from no archive";
        }

        if (out.success) {
            figures.success++;
            if (intact.size() + renamed < wanted.size())
                figures.success_short.push_back(v.name);
            if (v.expect != Expect::either) {
                EXPECT_EQ(intact, wanted) << "success with product files missing";
            }
        } else if (out.boxes.empty()) {
            figures.silent.push_back(v.name);
        } else {
            figures.messages[out.boxes.front().text]++;
        }
        figures.renamed += renamed;
        reset_install_state();
    }

    int messages = 0;
    for (const auto& m : figures.messages)
        messages += m.second;
    printf("[ figures  ] %d damaged setups through the real setup: %d success, %d ended with a message, %d "
           "without any\n", figures.runs, figures.success, messages, int(figures.silent.size()));
    for (const auto& m : figures.messages)
        printf("[ figures  ] ended with \"%s\": %d\n", m.first.c_str(), m.second);
    printf("[ figures  ] success with entries hidden by a flipped block type: %d%s\n",
           int(figures.success_short.size()), joined(figures.success_short).c_str());
    printf("[ figures  ] intact files written under a damaged name: %d\n", figures.renamed);
    printf("[ figures  ] no message, the dialog left open: %d%s\n", int(figures.silent.size()),
           joined(figures.silent).c_str());
    for (const auto& k : kinds)
        printf("[ figures  ] %s: %d variants\n", k.first.c_str(), k.second);
    // The damaged copies stay for a look when something failed.
    if (!HasFailure()) {
        EXPECT_TRUE(remove_tree(folder_)) << folder_;
    }
}

}  // namespace
}  // namespace ui
