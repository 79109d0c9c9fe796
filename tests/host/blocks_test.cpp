// The block walk and its header checks, on archives in memory.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/checksum.h"
#include "archive/stream.h"
#include "tests/common/archive_bytes.h"

using archive_bytes::Bytes;
using archive_bytes::FileEntry;

namespace {

// The tests that pass their own main_size to open_blocks work out their first block themselves, as
// FileHeaderIsReadWithItsName does with MARKER_SIZE + 51.
const int32_t kFirstBlock = MARKER_SIZE + MAIN_HEADER_SIZE;  // with a 13-byte main header

// The default data is 4 bytes, so a block from entry("A.TXT") takes 32 + 5 + 4 = 41 bytes. The
// sizes worked out in the tests below rest on this.
FileEntry entry(const std::string& name, const std::string& data = "data") {
    FileEntry e;
    e.name = name;
    e.data.assign(data.begin(), data.end());
    return e;
}

// Builds a fresh buffer for each entry, so blocks can be put together with the operator+ below.
Bytes file_bytes(const FileEntry& e) {
    Bytes b;
    archive_bytes::append_file(b, e);
    return b;
}

Bytes block_bytes(uint8_t type, uint16_t flags, uint16_t head_size, const Bytes& data) {
    Bytes b;
    archive_bytes::append_block(b, type, flags, head_size, data);
    return b;
}

// A raw 32-byte header: prefix, a 4-byte data size whatever the flags, zeros after.
Bytes raw_header(uint8_t type, uint16_t flags, uint16_t head_size, uint32_t data_size) {
    Bytes b;
    // The checksum field stays zero. The tests that use raw headers look at sizes, names and the
    // walk's result, not at header_check.
    archive_bytes::put16(b, 0);
    archive_bytes::put8(b, type);
    archive_bytes::put16(b, flags);
    archive_bytes::put16(b, head_size);
    // Written whatever the flags say, so a case can hold a size field that the data flag does not
    // announce. The walk must then ignore it, as the wrapping-size step case shows.
    archive_bytes::put32(b, data_size);
    // Filled out to the whole fixed part of a file header. Callers that want less cut it with
    // first_bytes.
    b.resize(FILE_HEADER_SIZE, 0);
    return b;
}

// COUNT must not be larger than the buffer's size; nothing here checks it.
Bytes first_bytes(const Bytes& b, size_t count) { return Bytes(b.begin(), b.begin() + count); }

// A is taken by value, so neither operand changes. Block lists can then be written as sums such as
// file_bytes(a) + sub.
Bytes operator+(Bytes a, const Bytes& b) {
    archive_bytes::append(a, b);
    return a;
}

// A memory source that counts what is read, and where the reads start.
struct CountingFile {
    MemoryFile file;
    uint32_t bytes_read = 0;
    std::vector<uint32_t> read_starts;
    static uint32_t read(void* context, void* dest, uint32_t count) {
        CountingFile* c = (CountingFile*)context;
        // Records the position before the read. HeadersAreReadOnceFrontToBack uses these starts to
        // show that no read goes back.
        c->read_starts.push_back(c->file.position);
        // Hands the read on to the plain memory source over the same MemoryFile, so the position
        // moves as it would without counting. Only the byte count is added on top.
        uint32_t got = memory_source(&c->file).read(&c->file, dest, count);
        c->bytes_read += got;
        return got;
    }
    static int seek(void* context, int32_t offset) {
        CountingFile* c = (CountingFile*)context;
        // Seeks are passed on but not recorded. A seek backwards would show only through the start
        // of the read that follows it.
        return memory_source(&c->file).seek(&c->file, offset);
    }
};

struct WalkTest : ::testing::Test {
    // One reader serves every open_blocks call of a test, including those made in loops. It is
    // freed once, in TearDown.
    ArchiveReader* r = new ArchiveReader();
    Bytes bytes;
    CountingFile file;

    void TearDown() override { delete r; }

    // Marker, main header and the given blocks, located as the driver does.
    void open_blocks(const Bytes& blocks, uint16_t main_size = MAIN_HEADER_SIZE) {
        bytes.clear();
        archive_bytes::append_marker(bytes);
        archive_bytes::append_main_header(bytes, 0, main_size);
        archive_bytes::append(bytes, blocks);
        // Replaced for each opening, so bytes_read and read_starts count only from this archive
        // on. file.file must point into the member bytes, which lives as long as the fixture.
        file = CountingFile();
        file.file = {bytes.data(), (uint32_t)bytes.size(), 0};
        reader_init(r, ArchiveSource{&file, CountingFile::read, CountingFile::seek, nullptr, 0});
        // This ASSERT inside a void helper returns only from the helper, so the calling test goes
        // on even when the open fails.
        ASSERT_NE(open_archive(r), ARCHIVE_KIND_NONE);
        EXPECT_EQ(r->main_check, HEADER_SOUND);
    }
    int next(int flags = 0) { return walk_next(r, flags); }
};

TEST_F(WalkTest, FileHeaderIsReadWithItsName) {
    FileEntry e = entry("ZUNO", "hello");
    e.flags = 0x8090;
    e.unp_size = 0x01020304;
    e.file_crc = 0x11223344;
    e.method = METHOD_BEST;
    e.file_attr = 0x21;
    e.extra = {9, 9, 9};
    // With a 51-byte main header the file block starts at MARKER_SIZE + 51, not at kFirstBlock.
    open_blocks(file_bytes(e), 51);
    const int32_t start = MARKER_SIZE + 51;

    ASSERT_EQ(next(), WALK_BLOCK);
    const FileHeader& h = r->file_header;
    EXPECT_EQ(h.head_type, BLOCK_FILE);
    EXPECT_EQ(h.head_flags, 0x8090);
    // 32 fixed bytes, plus 4 for the name, plus the 3 extra bytes: 39.
    EXPECT_EQ(h.head_size, 39);
    EXPECT_EQ(h.pack_size, 5u);
    EXPECT_EQ(h.unp_size, 0x01020304u);
    EXPECT_EQ(h.host_os, HOST_WIN32);
    EXPECT_EQ(h.file_crc, 0x11223344u);
    EXPECT_EQ(h.file_time, 0x30C96000u);
    EXPECT_EQ(h.unp_ver, 20);
    EXPECT_EQ(h.method, METHOD_BEST);
    EXPECT_EQ(h.name_size, 4);
    EXPECT_EQ(h.file_attr, 0x21u);
    EXPECT_STREQ(r->name, "ZUNO");
    EXPECT_EQ(r->header_check, HEADER_SOUND);
    EXPECT_EQ(r->block_start, start);
    // The data size is taken from pack_size, which comes from the 5 bytes of "hello": 39 + 5 = 44
    // bytes to the next block.
    EXPECT_EQ(r->next_block, start + 39 + 5);
    EXPECT_EQ(block_data_start(r), start + 39);
    EXPECT_EQ(r->position, start + 39);  // the whole header was read for its checksum, and nothing more
    EXPECT_EQ(r->block_header.head_type, BLOCK_FILE);
    EXPECT_EQ(r->block_header.head_flags, 0x8090);
    EXPECT_EQ(r->block_header.head_size, 39);
    EXPECT_EQ(r->block_header.data_size, 5u);

    // The end of the file: nothing changes but the block start.
    EXPECT_EQ(next(), WALK_END);
    EXPECT_EQ(r->file_header.file_crc, 0x11223344u);
    EXPECT_STREQ(r->name, "ZUNO");
    // The walk moved to start + 44, found nothing there, and changed none of the header fields.
    EXPECT_EQ(r->block_start, start + 44);
}

// Each header is read once, front to back: the walk never seeks back to read a header again, and it reads
// the whole of every file header and no more (the data is left to the decoder).
TEST_F(WalkTest, HeadersAreReadOnceFrontToBack) {
    FileEntry commented = entry("B.TXT", std::string(3000, 'b'));
    commented.extra = Bytes(700, 'c');  // a comment longer than the walk's fixed read
    open_blocks(file_bytes(entry("A.TXT", std::string(5000, 'a'))) + file_bytes(commented) +
                file_bytes(entry("DIR\\C.TXT")));
    // Taken after open_blocks, so the reads that open the archive are not counted.
    uint32_t read_before = file.bytes_read;
    size_t reads_before = file.read_starts.size();
    uint32_t header_bytes = 0;
    while (next() == WALK_BLOCK) {
        EXPECT_EQ(r->header_check, HEADER_SOUND) << r->name;
        header_bytes += r->block_header.head_size;
    }
    // A.TXT has 5 name bytes. B.TXT has 5 name bytes and 700 comment bytes. "DIR\\C.TXT" has 9
    // name bytes.
    EXPECT_EQ(header_bytes, (32u + 5) + (32 + 5 + 700) + (32 + 9));
    // Equality means no data byte was read and no header byte was read twice.
    EXPECT_EQ(file.bytes_read - read_before, header_bytes);
    // Starts one past reads_before, so only the walk's own reads are compared, each with the one
    // before it.
    for (size_t i = reads_before + 1; i < file.read_starts.size(); i++)
        EXPECT_GT(file.read_starts[i], file.read_starts[i - 1]) << "read " << i << " goes back";
}

TEST_F(WalkTest, EveryBlockIsReturnedAndANameStaysUntilTheNextFile) {
    FileEntry a = entry("A.TXT");
    a.file_crc = 0xAAAA5555;
    Bytes sub = block_bytes(BLOCK_SUB, BLOCK_FLAG_HAS_DATA, 18, Bytes(8, 'x'));
    // The sub-block follows A.TXT's 41 bytes.
    const int32_t sub_start = kFirstBlock + 32 + 5 + 4;
    open_blocks(file_bytes(a) + sub + file_bytes(entry("B.TXT")));

    ASSERT_EQ(next(), WALK_BLOCK);
    EXPECT_STREQ(r->name, "A.TXT");
    // With WALK_CHECK_ALL the sub-block's header gets a checksum verdict too, which is checked
    // below.
    ASSERT_EQ(next(WALK_CHECK_ALL), WALK_BLOCK);
    EXPECT_EQ(r->block_header.head_type, BLOCK_SUB);
    EXPECT_EQ(r->block_header.head_flags, BLOCK_FLAG_HAS_DATA);
    EXPECT_EQ(r->block_header.head_size, 18);
    EXPECT_EQ(r->block_header.data_size, 8u);
    EXPECT_EQ(r->header_check, HEADER_SOUND);
    // A non-file block leaves the name of the last file header in place.
    EXPECT_STREQ(r->name, "A.TXT");
    EXPECT_EQ(r->block_start, sub_start);
    // 18 header bytes plus 8 data bytes.
    EXPECT_EQ(r->next_block, sub_start + 26);

    ASSERT_EQ(next(), WALK_BLOCK);
    EXPECT_STREQ(r->name, "B.TXT");
    EXPECT_EQ(r->block_start, sub_start + 26);
    EXPECT_EQ(next(), WALK_END);
}

struct StepCase {
    const char* what;
    Bytes block;
    int32_t step;         // from its start to the next block
};

TEST_F(WalkTest, NextBlockFollowsTheSizes) {
    Bytes garbage_size = block_bytes(0x7B, 0x400F, 20, {});
    // Offsets 7 to 10 are where a data size would lie. Flags 0x400F lack the 0x8000 bit that the
    // data-carrying cases set, so the walk steps only over the 20 header bytes.
    garbage_size[7] = 0xB5;  // a size field the flags do not announce
    garbage_size[10] = 0xA3;
    FileEntry no_data = entry("N");
    no_data.flags = 0x0000;
    // pack_size is set but the data flag is clear and no data follows. The step is therefore 32 +
    // 1 name byte = 33, not 43.
    no_data.pack_size = 10;
    no_data.data.clear();
    const StepCase cases[] = {
        {"block with data", block_bytes(0x78, 0xC000, 26, Bytes(514, 'R')), 26 + 514},
        {"block without data", block_bytes(0x7B, 0x4000, 7, {}), 7},
        {"size field without the data flag", garbage_size, 20},
        {"file header without the data flag", file_bytes(no_data), 33},
        {"wrapping size without the data flag", first_bytes(raw_header(0x7A, 0, 16, 0xFFFFFFF0u), 16), 16},
    };
    for (const StepCase& c : cases) {
        // A B.TXT block follows each case. Finding it by name proves the walk landed exactly where
        // next_block said.
        open_blocks(c.block + file_bytes(entry("B.TXT")));
        ASSERT_EQ(next(), WALK_BLOCK) << c.what;
        EXPECT_EQ(r->next_block, kFirstBlock + c.step) << c.what;
        ASSERT_EQ(next(), WALK_BLOCK) << c.what;
        EXPECT_STREQ(r->name, "B.TXT") << c.what;
        EXPECT_EQ(r->block_start, kFirstBlock + c.step) << c.what;
    }

    // Bytes after the last block are taken as blocks too, here one that reaches past the end.
    open_blocks(file_bytes(entry("B.TXT")) + Bytes(10, 'Z'));
    ASSERT_EQ(next(), WALK_BLOCK);
    ASSERT_EQ(next(), WALK_BLOCK);
    // The ten 'Z' bytes read as type 'Z', head size 0x5A5A, and flags 0x5A5A without the 0x8000
    // bit. So the block is taken as 0x5A5A header bytes with no data.
    EXPECT_EQ(r->block_header.head_type, 'Z');
    EXPECT_EQ(next(), WALK_END);
    EXPECT_STREQ(r->name, "B.TXT");
    // WALK_END leaves block_start where that block said the next one begins, even though this lies
    // past the end of the file.
    EXPECT_EQ(r->block_start, kFirstBlock + 41 + 0x5A5A);
}

struct BadCase {
    const char* what;
    uint8_t type;
    uint16_t flags;
    uint16_t head_size;
    uint32_t data_size;
    // For the other cases the walk is expected to leave the name alone.
    const char* name;  // after the walk: a damaged file header keeps its own (empty) name
};

TEST_F(WalkTest, BadSizesEndTheWalkWhereTheyAre) {
    const BadCase cases[] = {
        {"head size 0", BLOCK_FILE, 0x8000, 0, 0, "OLD"},
        {"head size 6", 0x7A, 0, 6, 0, "OLD"},
        {"file header of 6 bytes", BLOCK_FILE, 0, 6, 100, "OLD"},
        {"data wraps to the block start", 0x7A, 0x8000, 16, 0xFFFFFFF0u, "OLD"},
        {"data wraps before the block start", 0x7A, 0x8000, 32, 0xFFFFFF00u, "OLD"},
        {"file header wraps to its start", BLOCK_FILE, 0x8000, 36, 0xFFFFFFDCu, ""},
        {"next block past the largest offset", 0x7A, 0x8000, 32, 0x7FFFFFF0u, "OLD"},
    };
    for (const BadCase& c : cases) {
        open_blocks(raw_header(c.type, c.flags, c.head_size, c.data_size) + file_bytes(entry("B.TXT")));
        // Puts a name in place so that a cleared or kept name can be told apart.
        strcpy(r->name, "OLD");
        EXPECT_EQ(next(), WALK_DAMAGED) << c.what;
        EXPECT_EQ(r->block_start, kFirstBlock) << c.what;
        // The bad header was still decoded: its own head size is visible.
        EXPECT_EQ(r->file_header.head_size, c.head_size) << c.what;
        // The case "data wraps to the block start" is 16 + 0xFFFFFFF0, which is 2^32: a step of 0.
        // The case "file header wraps to its start" is 36 + 0xFFFFFFDC, which is also 2^32. The
        // last case reaches 20 + 32 + 0x7FFFFFF0 = 0x80000024, above the largest int32_t.
        EXPECT_STREQ(r->name, c.name) << c.what;
    }
}

TEST_F(WalkTest, AnyBytesWalkToAnEnd) {
    // Small forward steps (head 7 plus a data size that wraps to -6) and plain noise.
    Bytes creep;
    for (int i = 0; i < 300; i++)
        archive_bytes::append(creep, Bytes{0, 0, 0x7A, 0x00, 0x80, 7, 0, 0xFA, 0xFF, 0xFF, 0xFF});
    std::vector<Bytes> inputs = {Bytes(3000, 0), Bytes(3000, 0xFF), Bytes(3000, 'R'), Bytes(3000, 0x74),
                                 Bytes(3000, 0x77), creep};
    for (uint32_t seed : {1u, 2u, 3u, 77u}) {
        Bytes noise(3000);
        uint32_t x = seed;
        for (uint8_t& byte : noise) {
            // A fixed linear congruential sequence, so each seed gives the same noise on every
            // run.
            x = x * 1103515245u + 12345u;
            byte = (uint8_t)(x >> 16);
            if ((x >> 8) % 5 == 0)
                byte = (x >> 12) % 2 ? BLOCK_FILE : 0x00;  // more small sizes and file types
        }
        inputs.push_back(noise);
    }
    for (size_t i = 0; i < inputs.size(); i++) {
        for (int flags : {0, (int)WALK_CHECK_ALL}) {
            open_blocks(inputs[i]);
            int calls = 0;
            while (next(flags) == WALK_BLOCK) {
                // Each step must move forward. This alone bounds the walk over 3000 bytes.
                ASSERT_GT(r->next_block, r->block_start) << "input " << i;
                // The name buffer stays terminated at MAX_NAME, whatever name size a header
                // claims.
                ASSERT_EQ(r->name[MAX_NAME], 0) << "input " << i;
                // Fails a walk that keeps going rather than letting it hang the test.
                ASSERT_LT(++calls, 4000) << "input " << i;
            }
        }
    }
}

TEST_F(WalkTest, LongNamesAreCutAndTheRestSkipped) {
    for (size_t length : {258u, 259u, 260u, 300u, 1000u}) {
        std::string name;
        for (size_t i = 0; i < length; i++)
            name += (char)('a' + i % 26);
        open_blocks(file_bytes(entry(name, "xyz")) + file_bytes(entry("NEXT")));
        // kept is the smaller of length and MAX_NAME. name_size still reports the full length.
        size_t kept = length < (size_t)MAX_NAME ? length : (size_t)MAX_NAME;
        ASSERT_EQ(next(), WALK_BLOCK) << length;
        EXPECT_EQ(r->file_header.name_size, length) << length;
        EXPECT_EQ(std::string(r->name), name.substr(0, kept)) << length;
        EXPECT_EQ(r->header_check, HEADER_SOUND) << "the checksum covers the whole name";
        // The step is 32 + length + 3 for "xyz". The name bytes that were cut off are skipped, not
        // taken as the next block.
        EXPECT_EQ(r->next_block, kFirstBlock + 32 + (int32_t)length + 3) << length;
        ASSERT_EQ(next(), WALK_BLOCK) << length;
        EXPECT_STREQ(r->name, "NEXT") << length;
    }
}

TEST_F(WalkTest, SlashesBecomeBackslashes) {
    const char* const cases[][2] = {
        {"dir/sub/file.txt", "dir\\sub\\file.txt"},
        {"a\\b/c", "a\\b\\c"},
        {"/", "\\"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        open_blocks(file_bytes(entry(c[0])));
        ASSERT_EQ(next(), WALK_BLOCK) << c[0];
        // Each '/' becomes '\\'. Backslashes that are already there stay as they are.
        EXPECT_STREQ(r->name, c[1]);
    }
}

struct HostCase {
    uint8_t host;
    uint16_t flags;
    uint32_t attr;
    uint8_t want_host;   // after the walk
    uint32_t want_read;  // attributes after the walk
    uint32_t want_adjusted;
};

TEST_F(WalkTest, HostSystemsAndAttributes) {
    // The cases show the rules. Hosts outside the known ones read as HOST_MSDOS, with
    // ATTR_DIRECTORY when all of flag bits 0xE0 are set and ATTR_ARCHIVE otherwise. For Unix the
    // attributes are kept as read, and only adjust_attributes reduces them by the same flag rule.
    const HostCase cases[] = {
        {HOST_MSDOS, 0x8000, 0x27, HOST_MSDOS, 0x27, 0x27},
        {HOST_OS2, 0x80E0, 0x01, HOST_OS2, 0x01, 0x01},
        {HOST_WIN32, 0x80E0, 0x21, HOST_WIN32, 0x21, 0x21},
        {HOST_UNIX, 0x8080, 0x81B4, HOST_UNIX, 0x81B4, ATTR_ARCHIVE},
        {HOST_UNIX, 0x80E0, 0x41ED, HOST_UNIX, 0x41ED, ATTR_DIRECTORY},
        {HOST_UNIX, 0x80C0, 0x41ED, HOST_UNIX, 0x41ED, ATTR_ARCHIVE},  // a dictionary size, not a folder
        {4, 0x8080, 0x81B4, HOST_MSDOS, ATTR_ARCHIVE, ATTR_ARCHIVE},
        {4, 0x80E0, 0x81B4, HOST_MSDOS, ATTR_DIRECTORY, ATTR_DIRECTORY},
        {200, 0x80A0, 0x41ED, HOST_MSDOS, ATTR_ARCHIVE, ATTR_ARCHIVE},
    };
    for (const HostCase& c : cases) {
        FileEntry e = entry("F");
        e.host_os = c.host;
        e.flags = c.flags;
        e.file_attr = c.attr;
        open_blocks(file_bytes(e));
        ASSERT_EQ(next(), WALK_BLOCK);
        EXPECT_EQ(r->file_header.host_os, c.want_host) << "host " << (int)c.host << " flags " << c.flags;
        EXPECT_EQ(r->file_header.file_attr, c.want_read) << "host " << (int)c.host << " flags " << c.flags;
        adjust_attributes(&r->file_header);
        EXPECT_EQ(r->file_header.file_attr, c.want_adjusted) << "host " << (int)c.host << " flags " << c.flags;
    }
}

struct Field {
    const char* name;
    int offset;
    int width;
    uint32_t (*get)(const FileHeader&);
};

// Each field's byte offset and width within the encoded fixed header, and how to read it back from
// a FileHeader. The codec and cut-header tests use this table.
const Field kFields[] = {
    {"head_crc", AT_HEAD_CRC, 2, [](const FileHeader& h) -> uint32_t { return h.head_crc; }},
    {"head_type", AT_HEAD_TYPE, 1, [](const FileHeader& h) -> uint32_t { return h.head_type; }},
    {"head_flags", AT_HEAD_FLAGS, 2, [](const FileHeader& h) -> uint32_t { return h.head_flags; }},
    {"head_size", AT_HEAD_SIZE, 2, [](const FileHeader& h) -> uint32_t { return h.head_size; }},
    {"pack_size", AT_PACK_SIZE, 4, [](const FileHeader& h) -> uint32_t { return h.pack_size; }},
    {"unp_size", AT_UNP_SIZE, 4, [](const FileHeader& h) -> uint32_t { return h.unp_size; }},
    {"host_os", AT_HOST_OS, 1, [](const FileHeader& h) -> uint32_t { return h.host_os; }},
    {"file_crc", AT_FILE_CRC, 4, [](const FileHeader& h) -> uint32_t { return h.file_crc; }},
    {"file_time", AT_FILE_TIME, 4, [](const FileHeader& h) -> uint32_t { return h.file_time; }},
    {"unp_ver", AT_UNP_VER, 1, [](const FileHeader& h) -> uint32_t { return h.unp_ver; }},
    {"method", AT_METHOD, 1, [](const FileHeader& h) -> uint32_t { return h.method; }},
    {"name_size", AT_NAME_SIZE, 2, [](const FileHeader& h) -> uint32_t { return h.name_size; }},
    {"file_attr", AT_FILE_ATTR, 4, [](const FileHeader& h) -> uint32_t { return h.file_attr; }},
};

// The codec: every field at its place, both ways.
TEST(HeaderCodec, FieldsRoundTripAtTheirOffsets) {
    // A distinct value in each field, so a field written at another field's place would show.
    FileHeader h = {};
    h.head_crc = 0xC3D4;
    h.head_type = BLOCK_FILE;
    h.head_flags = 0x8090;
    h.head_size = 0x0125;
    h.pack_size = 0x0A0B0C0D;
    h.unp_size = 0x01020304;
    h.host_os = HOST_UNIX;
    h.file_crc = 0x99887766;
    h.file_time = 0x30C96000;
    h.unp_ver = 20;
    h.method = METHOD_BEST;
    h.name_size = 7;
    h.file_attr = 0x81B4;
    uint8_t bytes[FILE_HEADER_SIZE];
    encode_file_header(h, bytes);
    for (const Field& f : kFields) {
        uint32_t v = 0;
        // Puts the field together little-endian, from its highest byte down.
        for (int i = f.width - 1; i >= 0; i--)
            v = v << 8 | bytes[f.offset + i];
        EXPECT_EQ(v, f.get(h)) << f.name;
    }
    FileHeader back;
    decode_file_header(bytes, &back);
    uint8_t again[FILE_HEADER_SIZE];
    encode_file_header(back, again);
    // Decoding and encoding again must give the same bytes, so no field is lost or moved on the
    // way back.
    EXPECT_EQ(Bytes(again, again + FILE_HEADER_SIZE), Bytes(bytes, bytes + FILE_HEADER_SIZE));

    MainHeader m = {0x1234, BLOCK_MAIN, 0x0008, 0x012A, 0xBEEF, 0x12345678};
    uint8_t main_bytes[MAIN_HEADER_SIZE];
    encode_main_header(m, main_bytes);
    // The checksum, type, flags and size, then a 2-byte and a 4-byte field, each low byte first.
    EXPECT_EQ(Bytes(main_bytes, main_bytes + MAIN_HEADER_SIZE),
              (Bytes{0x34, 0x12, 0x73, 0x08, 0x00, 0x2A, 0x01, 0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12}));
    seal_header(main_bytes, MAIN_HEADER_SIZE);
    // seal_header stores the header checksum over bytes 2 to the end in the first two bytes.
    EXPECT_EQ(main_bytes[0] | main_bytes[1] << 8, header_checksum(main_bytes + 2, MAIN_HEADER_SIZE - 2));
}

TEST_F(WalkTest, HeaderCutShortLeavesTheMissingFieldsZero) {
    // Every field of the first entry is non-zero, so a stale value would show.
    FileEntry a = entry("OLDOLDOLD.TXT");
    a.head_crc = 0xFFFF;
    a.flags = 0x80FF;
    a.unp_size = 0xFFFFFFFF;
    a.host_os = HOST_UNIX;
    a.file_crc = 0xFFFFFFFF;
    a.file_time = 0xFFFFFFFF;
    a.unp_ver = 0xFF;
    a.method = 0xFF;
    a.file_attr = 0xFFFFFFFF;
    FileEntry b = entry("NEWNAME");
    b.head_crc = 0xC3D4;
    b.flags = 0x8090;
    b.head_size = 0x0125;
    b.pack_size = 0x0A0B0C0D;
    b.unp_size = 0x01020304;
    b.host_os = HOST_UNIX;
    b.file_crc = 0x99887766;
    b.method = METHOD_BEST;
    b.file_attr = 0x000081B4;
    Bytes b_header;
    archive_bytes::append_file_header(b_header, b);
    FileHeader full;
    decode_file_header(b_header.data(), &full);

    // A's block is 32 + 13 name bytes + 4 data bytes.
    const int32_t b_start = kFirstBlock + 32 + 13 + 4;
    // The cut runs from 1 to 31 bytes, so the fixed header is always incomplete.
    for (int cut = 1; cut < FILE_HEADER_SIZE; cut++) {
        open_blocks(file_bytes(a) + first_bytes(b_header, (size_t)cut));
        ASSERT_EQ(next(), WALK_BLOCK);
        int result = next();
        // The head size field starts at offset 5. Below 6 bytes none of it arrives and the size
        // reads 0, which is damaged. At 6 bytes its low byte 0x25 arrives and gives 37, a usable
        // size.
        EXPECT_EQ(result, cut < 6 ? WALK_DAMAGED : WALK_BLOCK) << cut << " bytes";
        EXPECT_EQ(r->block_start, b_start) << cut << " bytes";
        for (const Field& f : kFields) {
            int delivered = cut - f.offset;
            if (delivered > f.width)
                delivered = f.width;
            // The bytes of a field that did arrive must match and the rest must be zero. For
            // example, with cut 6 head_size gets 1 byte, so the mask is 0xFF and 0x25 is expected.
            uint32_t mask = delivered <= 0 ? 0 : delivered >= 4 ? 0xFFFFFFFFu : (1u << (8 * delivered)) - 1;
            EXPECT_EQ(f.get(r->file_header), f.get(full) & mask) << f.name << " after " << cut << " bytes";
        }
        if (result == WALK_BLOCK) {
            // No name byte has arrived, and nothing of OLDOLDOLD.TXT may show through.
            EXPECT_STREQ(r->name, "") << cut << " bytes";
            EXPECT_EQ(r->header_check, HEADER_CUT) << cut << " bytes";
            EXPECT_EQ(next(), WALK_END) << "the read after " << cut << " bytes";
        }
    }

    // A name cut by the end of the file keeps only the bytes delivered, none of the previous name.
    open_blocks(file_bytes(a) + first_bytes(b_header, b_header.size() - 4));
    ASSERT_EQ(next(), WALK_BLOCK);
    EXPECT_EQ(next(), WALK_BLOCK);
    EXPECT_STREQ(r->name, "NEW");
    EXPECT_EQ(r->header_check, HEADER_CUT);
}

// The real archives: every block the walk stops at, in order, as a driver would walk them.
struct Stop {
    int32_t block_start;
    uint8_t type;
    uint16_t flags;
    uint16_t head_size;
    uint32_t pack_size;
    const char* name;  // file headers only
    uint32_t unp_size;
    uint8_t host_os;
    uint32_t file_crc;
    uint8_t unp_ver;
    uint8_t method;
    uint32_t file_attr;      // as read
    uint32_t adjusted_attr;  // after adjust_attributes
};

struct Sample {
    const char* file;
    // Used as the expected return of open_archive.
    int32_t kind;
    uint16_t main_flags;
    uint16_t main_size;
    std::vector<Stop> stops;
};

// The name's bytes are compared with what the walk gives back, with no conversion on either side.
const char kEightBitName[] = "\xE2\xA5\xE1\xE2.txt";

std::vector<Sample> samples() {
    return {
        {"unix-owner-subblock.rar", ARCHIVE_KIND_AT_START, 0x0040, 13,
         {{20, BLOCK_FILE, 0x8080, 40, 17, "file.txt", 4, HOST_UNIX, 0x7E3265A8, 20, 0x33, 0x81B4, 0x20},
          {77, BLOCK_SUB, 0x8000, 18, 8, nullptr, 0, 0, 0, 0, 0, 0, 0}}},
        {"stored-main-comment.rar", ARCHIVE_KIND_AT_START, 0x0002, 51,
         {{58, BLOCK_FILE, 0x8008, 66, 7, "FILE1.TXT", 7, HOST_MSDOS, 0x7A197DBA, 20, 0x30, 0x20, 0x20},
          {131, BLOCK_FILE, 0x8008, 66, 7, "FILE2.TXT", 7, HOST_MSDOS, 0x785FC3E3, 20, 0x30, 0x20, 0x20}}},
        {"encrypted-entries.rar", ARCHIVE_KIND_AT_START, 0x0002, 51,
         {{58, BLOCK_FILE, 0x800C, 66, 32, "FILE1.TXT", 7, HOST_MSDOS, 0x7A197DBA, 20, 0x33, 0x20, 0x20},
          {156, BLOCK_FILE, 0x800C, 66, 32, "FILE2.TXT", 7, HOST_MSDOS, 0x785FC3E3, 20, 0x33, 0x20, 0x20}}},
        {"version15-entries.rar", ARCHIVE_KIND_AT_START, 0x0002, 44,
         {{51, BLOCK_FILE, 0x8008, 72, 7, "FILE1.TXT", 7, HOST_MSDOS, 0xE27F07A9, 15, 0x33, 0x20, 0x20},
          {130, BLOCK_FILE, 0x8008, 72, 8, "FILE2.TXT", 8, HOST_MSDOS, 0x3C4306F7, 15, 0x30, 0x20, 0x20}}},
        {"stored-folders-exttime.rar", ARCHIVE_KIND_AT_START, 0x0000, 13,
         {{20, BLOCK_FILE, 0x9020, 49, 45056, "exe\\test.exe", 45056, HOST_WIN32, 0xCFB109C8, 20, 0x30, 0x20,
           0x20},
          {45125, BLOCK_FILE, 0x9020, 49, 40372, "jpg\\test.jpg", 40372, HOST_WIN32, 0x088814E3, 20, 0x30, 0x20,
           0x20},
          {85546, BLOCK_FILE, 0x9220, 53, 15498, kEightBitName, 15498, HOST_WIN32, 0x9BD160FA, 20, 0x30, 0x20,
           0x20},
          {101097, BLOCK_FILE, 0x90E0, 42, 0, "Empty", 0, HOST_WIN32, 0, 20, 0x30, 0x10, 0x10},
          {101139, BLOCK_FILE, 0x90E0, 40, 0, "exe", 0, HOST_WIN32, 0, 20, 0x30, 0x10, 0x10},
          {101179, BLOCK_FILE, 0x90E0, 40, 0, "jpg", 0, HOST_WIN32, 0, 20, 0x30, 0x10, 0x10}}},
        {"volume1-split-entry.rar", ARCHIVE_KIND_VOLUME, 0x0101, 13,
         {{20, BLOCK_FILE, 0x9022, 50, 102310, "vols\\bigfile.txt", 205000, HOST_UNIX, 0x860D67D3, 20, 0x30,
           0x81B4, 0x20}}},
    };
}

TEST(SampleArchives, WalkToTheEndWithTheStatedEntries) {
    const std::string dir = ORDAVIN_SAMPLES_DIR;
    // Without the sample folder the test is skipped rather than failed.
    FILE* probe = fopen((dir + "/README.md").c_str(), "rb");
    if (!probe)
        GTEST_SKIP() << "sample archives not found in " << dir;
    fclose(probe);

    ArchiveReader* r = new ArchiveReader();
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.file);
        FILE* file = file_open((dir + "/" + s.file).c_str(), "rb", 1);
        ASSERT_NE(file, nullptr);
        reader_init(r, file_source(file));
        EXPECT_EQ(open_archive(r), s.kind);
        EXPECT_EQ(r->archive_format, ARCHIVE_FORMAT_RAR2);
        EXPECT_EQ(r->main_header.head_flags, s.main_flags);
        EXPECT_EQ(r->main_header.head_size, s.main_size);
        EXPECT_EQ(r->main_check, HEADER_SOUND);

        // File and sub-blocks as listed; other blocks are passed over on the way.
        size_t stop = 0;
        int walked;
        while ((walked = walk_next(r, WALK_CHECK_ALL)) == WALK_BLOCK) {
            uint8_t type = r->block_header.head_type;
            // Only file and sub-blocks are checked. Other block types may lie between them.
            if (type != BLOCK_FILE && type != BLOCK_SUB)
                continue;
            ASSERT_LT(stop, s.stops.size());
            const Stop& want = s.stops[stop++];
            SCOPED_TRACE(want.block_start);
            EXPECT_EQ(r->block_start, want.block_start);
            EXPECT_EQ(type, want.type);
            EXPECT_EQ(r->block_header.head_flags, want.flags);
            EXPECT_EQ(r->block_header.head_size, want.head_size);
            EXPECT_EQ(r->block_header.data_size, want.pack_size);
            if (type == BLOCK_FILE) {
                FileHeader& h = r->file_header;
                EXPECT_EQ(r->header_check, HEADER_SOUND);
                EXPECT_EQ(std::string(r->name), want.name);
                EXPECT_EQ(h.unp_size, want.unp_size);
                EXPECT_EQ(h.host_os, want.host_os);
                EXPECT_EQ(h.file_crc, want.file_crc);
                EXPECT_EQ(h.unp_ver, want.unp_ver);
                EXPECT_EQ(h.method, want.method);
                EXPECT_EQ(h.file_attr, want.file_attr);
                adjust_attributes(&h);
                EXPECT_EQ(h.file_attr, want.adjusted_attr);
            }
            // For example, 20 + 40 + 17 = 77 for the first sample's sub-block, and 58 + 66 + 7 =
            // 131 in the second sample.
            EXPECT_EQ(r->next_block, want.block_start + want.head_size + want.pack_size);
        }
        EXPECT_EQ(walked, WALK_END);
        EXPECT_EQ(stop, s.stops.size());
        file_close(file);
    }
    delete r;
}

}  // namespace

namespace {

// The checksum of bytes [2, END) of a block, as an archiver stores it.
uint16_t checksum_over(const Bytes& block, size_t end) {
    // Keeps the low 16 bits of CRC-32 over bytes 2 up to END. END chooses which stretch the
    // checksum covers.
    return (uint16_t)archive_bytes::crc32(Bytes(block.begin() + 2, block.begin() + (long)end));
}

// Stored low byte first, where a header's checksum lies.
void set_checksum(Bytes& block, uint16_t crc) {
    block[0] = (uint8_t)crc;
    block[1] = (uint8_t)(crc >> 8);
}

}  // namespace

// Which stretch of a block a stored header checksum may cover: the whole header, the part before a comment,
// or the header with the data of an old sub-block; anything else, or a header cut short, does not match.
TEST_F(WalkTest, HeaderChecksumCoversWhatArchiversCover) {
    FileEntry commented = entry("f.txt");
    commented.extra = Bytes(9, 'c');  // a file comment after the name
    // 32 + 5 = 37 bytes: the header without the 9-byte comment. head_size is therefore 46.
    const uint32_t fixed_and_name = FILE_HEADER_SIZE + 5;
    const uint16_t head_size = (uint16_t)(fixed_and_name + 9);
    Bytes whole = file_bytes(commented);
    Bytes short_part = whole;
    set_checksum(short_part, checksum_over(whole, fixed_and_name));
    Bytes sub = block_bytes(BLOCK_SUB, BLOCK_FLAG_HAS_DATA, 18, Bytes(8, 'x'));
    // Covers the sub-block's 18 header bytes and its 8 data bytes, 26 bytes in all.
    set_checksum(sub, checksum_over(sub, sub.size()));
    Bytes wrong = whole;
    // Flipping bit 0x20 changes the case of the name's first letter but leaves the stored checksum
    // as it was.
    wrong[FILE_HEADER_SIZE] ^= 0x20;  // a changed name under the old checksum
    struct Case {
        const char* what;
        Bytes block;
        uint16_t head_size;
        uint32_t short_size;
        uint32_t covered_data;
        size_t cut_to;  // 0: the whole block is in the file
        int expected;
    };
    // A short_size of 0 means no reading of the part before the comment is tried. A non-zero
    // covered_data adds that many data bytes to the longest stretch tried.
    const Case cases[] = {
        {"whole header", whole, head_size, fixed_and_name, 0, 0, HEADER_SOUND},
        {"whole header, no short reading", whole, head_size, 0, 0, 0, HEADER_SOUND},
        {"comment left out", short_part, head_size, fixed_and_name, 0, 0, HEADER_SOUND},
        {"comment left out, read whole only", short_part, head_size, 0, 0, 0, HEADER_MISMATCH},
        {"sub-block with its data", sub, 18, 0, 8, 0, HEADER_SOUND},
        {"sub-block, header only read", sub, 18, 0, 0, 0, HEADER_MISMATCH},
        {"changed name", wrong, head_size, fixed_and_name, 0, 0, HEADER_MISMATCH},
        {"header cut after its short part", short_part, head_size, fixed_and_name, 0, fixed_and_name + 2, HEADER_CUT},
        {"size below the prefix", whole, 6, 0, 0, 0, HEADER_TOO_SMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cut at 39 keeps the whole 37-byte short part but not the whole header. The result is
        // HEADER_CUT, even though the short checksum would match.
        Bytes block = c.cut_to ? first_bytes(c.block, c.cut_to) : c.block;
        // Part of the header in memory (as the walk has it), the rest read from the source.
        for (uint32_t have : {0u, 20u, 40u}) {
            MemoryFile file = {block.data(), (uint32_t)block.size(), 0};
            reader_init(r, memory_source(&file));
            uint8_t head[64] = {0};
            // Reads 0, 20 or 40 bytes up front, as the walk may already hold part of the header.
            // check_header must read the rest from the source and give the same verdict each time.
            uint32_t in_memory = reader_read(r, head, have);
            uint16_t stored = (uint16_t)(block[0] | block[1] << 8);
            // Starts at 0xFFFF, so an output that check_header left unset would fail the
            // comparison below.
            uint16_t whole_checksum = 0xFFFF;
            EXPECT_EQ(check_header(r, head, in_memory, stored, c.short_size, c.head_size, c.covered_data ? c.head_size + c.covered_data : 0,
                                   &whole_checksum),
                      c.expected)
                << have << " bytes in memory";
            // Only a whole block with a head size of at least the prefix gives a whole-header
            // checksum that can be compared.
            if (!c.cut_to && c.head_size >= BLOCK_PREFIX_SIZE) {
                EXPECT_EQ(whole_checksum, checksum_over(block, c.head_size));
            }
        }
    }
}
