// Signed setups: the program headers read for the certificate table and the checksum, and mksetup list
// and test on setups that carry a signature after their archive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/pe_image.h"
#include "tests/common/archive_bytes.h"
#include "tests/common/pe_bytes.h"
#include "tests/host/tool_run.h"

namespace fs = std::filesystem;

namespace {

using archive_bytes::Bytes;

// Maps a certificate-table state to a label for failure messages only; any value outside the five
// named states prints "?".
const char* state_name(int32_t state) {
    switch (state) {
    case CERTIFICATES_NONE: return "none";
    case CERTIFICATES_FOUND: return "found";
    case CERTIFICATES_HALF_EMPTY: return "half empty";
    case CERTIFICATES_PAST_END: return "past the end";
    case CERTIFICATES_NOT_A_TABLE: return "not a table";
    default: return "?";
    }
}

// A program of 512 bytes carrying a stored archive of two files.
Bytes setup_image(bool pe32_plus = false) {
    // The program is 512 bytes, so the archive begins at offset 512, which the first test takes as
    // archive_at.
    Bytes image = pe_bytes::program(512, pe32_plus);
    archive_bytes::append(image, archive_bytes::stored_archive({archive_bytes::stored("ZUNO.EXE", "program"),
                                                               archive_bytes::stored("ZUNO_DE.CHM", "Hilfe")}));
    return image;
}

// Wraps the bytes in a MemoryFile at position 0 and requires that the call's return agree with the
// state it stores, and that the source is left at position 0.
CertificateTable table_of(const Bytes& bytes) {
    MemoryFile file = {bytes.data(), (uint32_t)bytes.size(), 0};
    CertificateTable table;
    EXPECT_EQ(find_certificate_table(memory_source(&file), &table), table.state);
    EXPECT_EQ(file.position, 0u) << "the source is left at its start";
    return table;
}

TEST(CertificateTable, TheSecurityDirectoryIsReadAndCheckedAgainstTheFile) {
    const Bytes unsigned_image = setup_image();
    Bytes signed_image = unsigned_image;
    pe_bytes::sign(signed_image, 0, pe_bytes::payload(1500));
    Bytes signed_plus = setup_image(true);
    pe_bytes::sign(signed_plus, 5, pe_bytes::payload(700));
    // No padding is given when signing signed_image, so its table begins right where the unsigned
    // image ends, and table_size is every byte sign appended. The padded PE32+ case expects its
    // table at table_at + 5, so both setup images are taken to be the same size.
    const uint32_t table_at = (uint32_t)unsigned_image.size();
    const uint32_t table_size = (uint32_t)(signed_image.size() - table_at);
    const uint32_t size = (uint32_t)signed_image.size();
    const uint32_t archive_at = 512;

    // Each pointing copy differs from signed_image only in the security directory's offset and
    // length, so only those two values decide its case.
    auto pointing = [&](uint32_t offset, uint32_t length) {
        Bytes b = signed_image;
        pe_bytes::set_security(b, offset, length);
        return b;
    };
    // A program with only PE_SECURITY_DIRECTORY data directories, so the security entry is not
    // among them, followed by the signed archive and table. The offset and size are still written
    // where a PE32 security entry would lie; the expected NONE means the directory count decides,
    // not the bytes at that spot.
    Bytes few_directories = pe_bytes::program(512, false, PE_SECURITY_DIRECTORY);
    few_directories.insert(few_directories.end(), signed_image.begin() + 512, signed_image.end());
    pe_bytes::put32_at(few_directories, pe_bytes::security_at(false), table_at);
    pe_bytes::put32_at(few_directories, pe_bytes::security_at(false) + 4, table_size);
    Bytes lfanew_past_end = signed_image;
    // e_lfanew now points far past the end of the file; the expected state is NONE.
    pe_bytes::put32_at(lfanew_past_end, PE_SIGNATURE_AT, 0x7FFFFFF0);
    Bytes wrong_type = signed_image;
    // Offset 6 in a WIN_CERTIFICATE entry is the low byte of its 16-bit type, after the 4-byte
    // length and the 2-byte revision.
    wrong_type[table_at + 6] = 1;   // an X.509 entry, which is no Authenticode signature
    Bytes entry_too_long = signed_image;
    // The first entry's length is one more than the whole table holds.
    pe_bytes::put32_at(entry_too_long, table_at, table_size + 1);
    Bytes bare = archive_bytes::stored_archive({archive_bytes::stored("A.TXT", "a")});

    // Wrap example: 0xFFFFFFF8 + 16 is 0x1_00000008, which is 8 in 32 bits, inside the file, yet
    // the case expects PAST_END. "Smaller than an entry" gives 4 bytes, less than an 8-byte entry
    // header. "Into the archive" points at offset 512, where stored archive bytes stand, not a
    // table.
    struct Case {
        const char* label;
        Bytes bytes;
        int32_t state;
        // Compared only for CERTIFICATES_FOUND; for the other states they are not checked.
        uint32_t offset, size;   // for a found table
    } cases[] = {
        {"unsigned program", unsigned_image, CERTIFICATES_NONE, 0, 0},
        {"signed program", signed_image, CERTIFICATES_FOUND, table_at, table_size},
        {"signed PE32+ program, padded", signed_plus, CERTIFICATES_FOUND, table_at + 5,
         (uint32_t)(signed_plus.size() - table_at - 5)},
        {"bare archive", bare, CERTIFICATES_NONE, 0, 0},
        {"MZ header pointing past the end", lfanew_past_end, CERTIFICATES_NONE, 0, 0},
        {"no security directory", few_directories, CERTIFICATES_NONE, 0, 0},
        {"one byte past the end", pointing(table_at, table_size + 1), CERTIFICATES_PAST_END, 0, 0},
        {"offset past the end", pointing(size + 8, 8), CERTIFICATES_PAST_END, 0, 0},
        {"offset and size wrap around", pointing(0xFFFFFFF8u, 16), CERTIFICATES_PAST_END, 0, 0},
        {"zero size", pointing(table_at, 0), CERTIFICATES_HALF_EMPTY, 0, 0},
        {"zero offset", pointing(0, table_size), CERTIFICATES_HALF_EMPTY, 0, 0},
        {"into the archive", pointing(archive_at, size - archive_at), CERTIFICATES_NOT_A_TABLE, 0, 0},
        {"smaller than an entry", pointing(size - 4, 4), CERTIFICATES_NOT_A_TABLE, 0, 0},
        {"entry longer than the table", entry_too_long, CERTIFICATES_NOT_A_TABLE, 0, 0},
        {"not an Authenticode entry", wrong_type, CERTIFICATES_NOT_A_TABLE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CertificateTable table = table_of(c.bytes);
        EXPECT_EQ(table.state, c.state) << state_name(table.state);
        if (c.state == CERTIFICATES_FOUND) {
            EXPECT_EQ(table.offset, c.offset);
            EXPECT_EQ(table.size, c.size);
        }
    }
    // Cut short anywhere: before the end of its security directory a program has none; after it, its table
    // lies past the end. Nothing is read outside the bytes (ASan watches).
    const size_t directory_end = pe_bytes::security_at(false) + PE_DIRECTORY_SIZE;
    // Every 7th length from 0, each at least one byte short of the signed image. Once the cut lies
    // past the security directory, the directory is read whole and names a table that the
    // shortened bytes cannot hold. Cut 0 is an empty buffer and gives NONE.
    for (size_t cut = 0; cut < signed_image.size(); cut += 7) {
        Bytes part(signed_image.begin(), signed_image.begin() + cut);
        EXPECT_EQ(table_of(part).state, cut < directory_end ? CERTIFICATES_NONE : CERTIFICATES_PAST_END) << cut;
    }
}

// read_pe_layout gives the byte offsets of the checksum field and of the security directory.
// checksum_at takes no format argument, while security_at depends on PE32 against PE32+.
TEST(CertificateTable, TheLayoutNamesBothChecksumAndSecurityFields) {
    for (bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        Bytes image = pe_bytes::program(512, plus);
        MemoryFile file = {image.data(), (uint32_t)image.size(), 0};
        PeLayout layout;
        ASSERT_EQ(read_pe_layout(memory_source(&file), &layout), 0);
        EXPECT_EQ(layout.checksum_at, (int32_t)pe_bytes::checksum_at());
        EXPECT_EQ(layout.security_at, (int32_t)pe_bytes::security_at(plus));
    }
    // A PE signature without an optional header (no program Windows runs): neither field.
    Bytes no_optional = pe_bytes::program(512);
    // The optional-header size is set to 0. The read still returns 0, but it gives -1 for both
    // offsets.
    pe_bytes::put16_at(no_optional, pe_bytes::kPeAt + PE_OPTIONAL_SIZE_AT, 0);
    MemoryFile file = {no_optional.data(), (uint32_t)no_optional.size(), 0};
    PeLayout layout;
    EXPECT_EQ(read_pe_layout(memory_source(&file), &layout), 0);
    EXPECT_EQ(layout.checksum_at, -1);
    EXPECT_EQ(layout.security_at, -1);
}

// Little-endian 16-bit words are summed with each carry folded back into the low 16 bits, then the
// length is added. Example: FF FF 02 00 gives 0xFFFF + 0x0002 = 0x10001, folded to 0x0002, plus 4
// gives 6. With a checksum_at, the four bytes there count as zero; in the last case only two of
// them exist, leaving 0x0010 + 4.
TEST(PeChecksum, WordsWithFoldedCarriesPlusTheLength) {
    struct Case {
        const char* label;
        Bytes bytes;
        int32_t checksum_at;
        uint32_t expected;
    } cases[] = {
        {"empty", {}, -1, 0},
        {"odd length: the last byte is a word of its own", {0x01, 0x02, 0x03}, -1, 0x0201 + 0x0003 + 3},
        {"a carry folds back", {0xFF, 0xFF, 0x02, 0x00}, -1, 0x0002 + 4},
        {"carries of carries", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1, 0xFFFF + 6},
        {"the field counts as zero", {0x10, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x00}, 2, 0x0011 + 8},
        {"a field cut by the end", {0x10, 0x00, 0xAA, 0xBB}, 2, 0x0010 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pe_checksum_of(c.bytes.data(), (uint32_t)c.bytes.size(), c.checksum_at), c.expected);
    }
}

// The linker sets the checksum of the stubs it makes: ours gives the same.
TEST(PeChecksum, AgreesWithTheLinkerOnTheBuiltStubs) {
    // GTEST_SKIP returns from the whole test, so a missing win32 stub also leaves win64 unchecked.
    for (const char* tree : {"win32", "win64"}) {
        fs::path stub = fs::path(ORDAVIN_BUILD_DIR) / tree / "setup-stub.exe";
        if (!fs::exists(stub))
            GTEST_SKIP() << "no stub at " << stub << " (made by 'make')";
        std::string text = read_file(stub);
        Bytes bytes(text.begin(), text.end());
        MemoryFile file = {bytes.data(), (uint32_t)bytes.size(), 0};
        PeLayout layout;
        ASSERT_EQ(read_pe_layout(memory_source(&file), &layout), 0);
        // -1 means no checksum field; the cast to size_t below needs a real offset.
        ASSERT_GT(layout.checksum_at, 0);
        uint32_t stored = pe_bytes::u32_at(bytes, (size_t)layout.checksum_at);
        // A nonzero stored value shows the linker did set the field, so the equality below
        // compares two real checksums.
        EXPECT_NE(stored, 0u) << tree;
        EXPECT_EQ(pe_checksum_of(bytes.data(), (uint32_t)bytes.size(), layout.checksum_at), stored) << tree;
        // An unsigned stub: a setup made of it has no table that is not its own.
        EXPECT_EQ(pe_bytes::u32_at(bytes, (size_t)layout.security_at), 0u) << tree;
        EXPECT_EQ(pe_bytes::u32_at(bytes, (size_t)layout.security_at + 4), 0u) << tree;
    }
}

// ---- mksetup list and test on signed setups ----

class SignedSetup : public ::testing::Test {
protected:
    // Each test gets a fresh mkdtemp folder. An empty path means none could be made, and the test
    // stops there.
    void SetUp() override {
        root_ = make_test_folder("mksetup-signed");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override { remove_test_folder(root_); }
    // mksetup writes stdout.txt and stderr.txt into root_ and runs under the default 60-second
    // hang limit.
    ToolRun run(const std::vector<std::string>& args) { return run_mksetup(args, root_); }
    // Every call writes the same root_/Setup.exe, replacing the file of the case before.
    fs::path put(const Bytes& bytes) {
        fs::path path = root_ / "Setup.exe";
        write_file(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
    fs::path root_;
};

void expect_in(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << text;
}

// The archive ends where the certificate table begins: a signature, the zeros a signing tool may put
// before it, and bytes in it that would read as an entry are neither damage nor entries.
TEST_F(SignedSetup, ListAndTestEndTheArchiveAtTheCertificateTable) {
    // The stray entry is carried inside a signature payload. Its name must never appear, because
    // the archive ends where the table begins.
    const Bytes image = setup_image();
    const archive_bytes::FileEntry stray = archive_bytes::stored("ZUNO_SIG.TXT", "not part of the archive");
    struct Case {
        const char* label;
        size_t padding;
        Bytes payload;
    } cases[] = {
        {"aligned", 0, pe_bytes::payload(1500)},
        {"padded by the signing tool", 3, pe_bytes::payload(900)},
        {"padded by seven bytes", 7, pe_bytes::payload(64)},
        {"bytes that read as an entry", 0, pe_bytes::payload_with_entry(stray)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes signed_image = image;
        pe_bytes::sign(signed_image, c.padding, c.payload);
        // sign puts the padding zeros before the table. With padding 3, for example, the table
        // begins at image.size() + 3, and list reports 3 zero bytes starting at image.size().
        const size_t table_at = image.size() + c.padding;
        fs::path setup = put(signed_image);
        ToolRun list = run({"list", setup.string()});
        EXPECT_EQ(list.code, 0) << list.out << list.err;
        expect_in(list.out, "Signature: a certificate table of " + std::to_string(signed_image.size() - table_at) +
                                " bytes at offset " + std::to_string(table_at) + "; the archive ends before it");
        // Only the two setup files count; the entry-like bytes in the payload add none.
        expect_in(list.out, "2 file entries");
        if (c.padding)
            expect_in(list.out, "Padding: " + std::to_string(c.padding) + " zero bytes from offset " +
                                    std::to_string(image.size()) + " to the certificate table");
        ToolRun test = run({"test", setup.string()});
        EXPECT_EQ(test.code, 0) << test.out << test.err;
        expect_in(test.out, "Signature: a certificate table");
        expect_in(test.out, "2 files, 0 folders: all OK");
        // Both commands must report no failure, never name the stray entry, and write nothing to
        // stderr.
        for (const ToolRun* r : {&list, &test}) {
            EXPECT_EQ(r->out.find("FAILED"), std::string::npos) << r->out;
            EXPECT_EQ(r->out.find("ZUNO_SIG.TXT"), std::string::npos) << r->out;
            EXPECT_EQ(r->err, "");
        }
    }
}

// A security directory that points at no table is named; the archive is then read to the end of the file,
// as the setup reads it. A table that begins inside the archive cuts its last entry short, which is named.
TEST_F(SignedSetup, ASecurityDirectoryThatPointsAtNoTableIsNamed) {
    Bytes signed_image = setup_image();
    // Taken before signing, so it is the end of the archive; with no padding, that is also where
    // the table starts.
    const uint32_t table_at = (uint32_t)signed_image.size();
    pe_bytes::sign(signed_image, 0, pe_bytes::payload(300));
    const uint32_t table_size = (uint32_t)signed_image.size() - table_at;
    auto pointing = [&](uint32_t offset, uint32_t size) {
        Bytes b = signed_image;
        pe_bytes::set_security(b, offset, size);
        return b;
    };
    // A stored entry whose data is a certificate table: the directory points into the archive at it.
    Bytes inside = pe_bytes::program(512);
    const Bytes table = pe_bytes::certificate_table(pe_bytes::payload(40));
    archive_bytes::FileEntry carrier = archive_bytes::stored("ZUNO.DAT", "");
    carrier.data = table;
    archive_bytes::append(inside, archive_bytes::stored_archive({carrier}));
    // The table is taken to be the file's last bytes, so the directory points at the start of
    // ZUNO.DAT's packed data. Both expected messages rest on this: the table begins after 0 of its
    // packed bytes, and the last block ends table.size() bytes past it.
    const uint32_t carried_at = (uint32_t)(inside.size() - table.size());
    pe_bytes::set_security(inside, carried_at, (uint32_t)table.size());

    // Shared start of the first two cases' messages. Those two give the directory's own offset and
    // size and say why they point at no table.
    const std::string damaged = "FAILED  signature: damaged security directory: it gives a certificate table of ";
    struct Case {
        const char* label;
        Bytes bytes;
        std::string list_says, test_says;
    } cases[] = {
        {"past the end", pointing(table_at, table_size + 8),
         damaged + std::to_string(table_size + 8) + " bytes at offset " + std::to_string(table_at) +
             ", but it would reach past the end of the file",
         ""},
        {"zero size", pointing(table_at, 0), damaged + "0 bytes at offset " + std::to_string(table_at) +
                                                 ", but one of the two is zero", ""},
        {"into the archive", pointing(512, table_at + table_size - 512),
         "bytes at offset 512, but no certificate table begins there; the archive is read to the end of the file",
         ""},
        {"a table inside an entry", inside,
         "FAILED  archive: the archive is cut short: its last block ends " + std::to_string(table.size()) +
             " bytes past the start of the certificate table",
         "FAILED  ZUNO.DAT: cut short: the certificate table begins after 0 of its " + std::to_string(table.size()) +
             " packed bytes"},
    };
    // Each setup goes through both list and test. Each must exit with 1 and put a line on stderr
    // starting with the setup's path. test_says replaces list_says only where it is set, which is
    // for the table inside an entry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path setup = put(c.bytes);
        for (const char* command : {"list", "test"}) {
            ToolRun r = run({command, setup.string()});
            EXPECT_EQ(r.code, 1) << command << "\n" << r.out << r.err;
            expect_in(r.out, std::string(command) == "test" && !c.test_says.empty() ? c.test_says : c.list_says);
            expect_in(r.err, setup.string() + ": ");
        }
    }
}

}  // namespace
