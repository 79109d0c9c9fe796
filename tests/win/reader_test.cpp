// The locator and the block walk on the Windows C runtime: a large single read, and seeks past the end.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "archive/archive_reader.h"
#include "archive/stream.h"
#include "tests/common/archive_bytes.h"

namespace {

using archive_bytes::Bytes;

TEST(ArchiveReader, FindsAndWalksAnArchiveAppendedToAnExecutable) {
    // Bytes 0 and 1 are 'M' and 'Z' and the rest is 0x90 filler, so the archive that follows
    // starts at offset 0x19000, after an executable-like prefix that the locator must skip.
    Bytes b(0x19000, 0x90);
    b[0] = 'M';
    b[1] = 'Z';
    archive_bytes::append_marker(b);
    archive_bytes::append_main_header(b, MAIN_FLAG_SOLID);
    archive_bytes::FileEntry a;
    a.name = "dir/A.TXT";
    a.data = Bytes(1000, 'a');
    archive_bytes::append_file(b, a);
    // A BLOCK_SUB block carrying eight bytes of data sits between the two file entries, so the
    // walk has to step over a block's data as well as its header.
    archive_bytes::append_block(b, BLOCK_SUB, BLOCK_FLAG_HAS_DATA, 18, Bytes(8, 'x'));
    archive_bytes::FileEntry c;
    c.name = "C.TXT";
    // C.TXT is recorded as coming from a Unix host with mode-style attributes, which
    // adjust_attributes must turn into a Windows attribute below.
    c.host_os = HOST_UNIX;
    c.file_attr = 0x81B4;
    c.data = Bytes(10, 'c');
    archive_bytes::append_file(b, c);
    // The last block, which the walk is expected to report as BLOCK_END; it is followed by
    // nothing, so the file ends right after it.
    archive_bytes::append_block(b, 0x7B, 0x4000, 7, {});
    archive_bytes::TempFile file(::testing::TempDir() + "reader_setup.exe", b);
    ASSERT_TRUE(file.ok);

    FILE* stream = file_open(file.path.c_str(), "rb", 1);
    ASSERT_NE(stream, nullptr);
    ArchiveReader* r = new ArchiveReader();
    reader_init(r, file_source(stream));
    EXPECT_EQ(open_archive(r), ARCHIVE_KIND_EMBEDDED);
    EXPECT_EQ(r->archive_start, 0x19000);
    // The test expects the walk to begin 20 bytes past archive_start, past what append_marker and
    // append_main_header wrote.
    EXPECT_EQ(r->walk_at, 0x19000 + 20);

    ASSERT_EQ(walk_next(r, 0), WALK_BLOCK);
    // The name is stored with '/' and comes back with '\', the Windows separator.
    EXPECT_STREQ(r->name, "dir\\A.TXT");
    EXPECT_EQ(r->header_check, HEADER_SOUND);
    // WALK_CHECK_ALL is passed for the sub block, and its header must still check as HEADER_SOUND.
    ASSERT_EQ(walk_next(r, WALK_CHECK_ALL), WALK_BLOCK);
    EXPECT_EQ(r->block_header.head_type, BLOCK_SUB);
    EXPECT_EQ(r->header_check, HEADER_SOUND);
    ASSERT_EQ(walk_next(r, 0), WALK_BLOCK);
    EXPECT_STREQ(r->name, "C.TXT");
    // With host_os HOST_UNIX and file_attr 0x81B4, the attributes become just ATTR_ARCHIVE.
    adjust_attributes(&r->file_header);
    EXPECT_EQ(r->file_header.file_attr, (uint32_t)ATTR_ARCHIVE);
    // The data is there to be read where the header says.
    ASSERT_EQ(reader_seek(r, block_data_start(r)), 0);
    uint8_t data[10];
    EXPECT_EQ(reader_read(r, data, sizeof data), 10u);
    EXPECT_EQ(Bytes(data, data + 10), Bytes(10, 'c'));
    ASSERT_EQ(walk_next(r, 0), WALK_BLOCK);
    EXPECT_EQ(r->block_header.head_type, BLOCK_END);
    EXPECT_EQ(walk_next(r, 0), WALK_END);
    // After WALK_END, block_start sits exactly at the file's size, so the walk consumed every byte
    // and read nothing past the end.
    EXPECT_EQ(r->block_start, (int32_t)b.size());

    // The stream is closed before the reader that was built on it is deleted.
    file_close(stream);
    delete r;
}

}  // namespace
