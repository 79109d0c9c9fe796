// The dialog's picture, drawn at run time: at 96 DPI it is the reference picture that res/make_art.py
// draws of the same scene, and at any other size the same scene, not a stretched copy.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/picture.h"
#include "tests/win/win_files.h"

namespace {

// The colour index of each pixel of a 4-bit bottom-up bitmap file, top row first.
bool read_reference(std::vector<uint8_t>* pixels, int* width, int* height) {
    const std::vector<unsigned char> file = win_files::read_bytes(win_files::windows_path(ORDAVIN_REFERENCE_PICTURE).c_str());
    if (file.size() < 14 + 40 + 64)
        return false;
    BITMAPINFOHEADER header;
    memcpy(&header, &file[14], sizeof header);
    if (header.biBitCount != 4 || header.biCompression != BI_RGB)
        return false;
    *width = header.biWidth;
    *height = header.biHeight;
    const size_t stride = ((*width * 4 + 31) / 32) * 4, bits = 14 + 40 + 64;
    if (file.size() < bits + stride * *height)
        return false;
    pixels->clear();
    for (int y = 0; y < *height; ++y) {
        const unsigned char* row = &file[bits + stride * (*height - 1 - y)];
        for (int x = 0; x < *width; ++x)
            pixels->push_back(x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4);
    }
    return true;
}

TEST(DialogPicture, At96DpiItIsTheReferencePicture) {
    std::vector<uint8_t> reference;
    int width = 0, height = 0;
    ASSERT_TRUE(read_reference(&reference, &width, &height)) << ORDAVIN_REFERENCE_PICTURE;
    ASSERT_EQ(width, PICTURE_WIDTH);
    ASSERT_EQ(height, PICTURE_HEIGHT);
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            differing += picture_pixel(x, y, width, height) != reference[y * width + x];
    // Only where a pixel lies on an edge of the scene to the last bit may a rounding tell otherwise.
    EXPECT_LE(differing, 3);
}

// The bitmap a static control gets: the size asked for, its pixels the scene's, the frame one pixel wide.
TEST(DialogPicture, DrawnForTheSizeItIsShownAt) {
    for (int scale : {100, 150, 200}) {
        SCOPED_TRACE(scale);
        const int width = PICTURE_WIDTH * scale / 100, height = PICTURE_HEIGHT * scale / 100;
        HBITMAP picture = make_picture(width, height);
        ASSERT_NE(picture, nullptr);
        DIBSECTION section;
        ASSERT_EQ(GetObjectA(picture, sizeof section, &section), (int)sizeof section);
        EXPECT_EQ(section.dsBm.bmWidth, width);
        EXPECT_EQ(section.dsBm.bmHeight, height);
        const uint8_t* bits = static_cast<const uint8_t*>(section.dsBm.bmBits);
        int differing = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                differing += bits[y * section.dsBm.bmWidthBytes + x] != picture_pixel(x, y, width, height);
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(bits[1], 0) << "the frame";
        EXPECT_NE(bits[section.dsBm.bmWidthBytes * 2 + 2], 0) << "the frame is one pixel wide";
        DeleteObject(picture);
    }
}

}  // namespace
