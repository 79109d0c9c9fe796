/*
 * Draws a small scene into an 8-bit bitmap at any size. picture_pixel places each pixel by its
 * position as a fraction of the picture and paints layers in a fixed order: sky bands, sun, two
 * hills, the box with its "Z", the lid flaps, then the frame. Each later layer overwrites the
 * colour chosen before it. make_picture builds a top-down DIB section with picture_palette as its
 * colour table and fills every row through picture_pixel.
 */
#include "app/picture.h"

namespace {

// Indices into picture_palette, in the same order as its entries; reordering either one changes
// every colour drawn.
enum {
    BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER,
    GREY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE,
};

double square(double v) {
    return v * v;
}

double distance(double a, double b) {
    return a > b ? a - b : b - a;
}

}  // namespace

const uint32_t picture_palette[PICTURE_COLOURS] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

uint8_t picture_pixel(int x, int y, int width, int height) {
    // Fractions from 0 to 1 keep the scene the same at every size: at 205 by 142, y = 35 gives fy
    // ≈ 0.246, which is the NAVY band.
    const double fx = (double)x / width, fy = (double)y / height;
    // Sky in three bands, lighter towards the horizon.
    int colour = fy < 0.25 ? NAVY : fy < 0.45 ? BLUE : AQUA;
    // Sun, upper left.
    if (square(fx - 0.2) * 2.1 + square(fy - 0.22) < 0.012)
        colour = YELLOW;
    // Two hills.
    if (fy > 0.62 - 0.12 * (1 - square((fx - 0.25) / 0.35)))
        colour = GREEN;
    // The nearer hill overwrites the first; where (x + y) is a multiple of 7, for example x = 3, y
    // = 4, it stays GREEN for a speckle.
    if (fy > 0.72 - 0.10 * (1 - square((fx - 0.8) / 0.4)))
        colour = (x + y) % 7 ? LIME : GREEN;
    // The package: a box with a lid and a big "Z".
    const double bx0 = 0.42, bx1 = 0.78, by0 = 0.42, by1 = 0.9;
    if (bx0 <= fx && fx <= bx1 && by0 <= fy && fy <= by1) {
        colour = fx < 0.6 ? OLIVE : MAROON;
        // Black outlines on the sides, the bottom and the middle edge at 0.6; the top edge gets
        // none, because the flaps meet it there.
        if (distance(fx, bx0) < 0.01 || distance(fx, bx1) < 0.01 || distance(fy, by1) < 0.012 ||
            distance(fx, 0.6) < 0.006)
            colour = BLACK;
        // "Z" on the front face.
        const double zx0 = 0.46, zx1 = 0.56, zy0 = 0.55, zy1 = 0.8;
        if (zx0 <= fx && fx <= zx1 && zy0 <= fy && fy <= zy1) {
            // The stroke runs from zx1 at the top (0.56) to zx0 at the bottom (0.46); bars 0.04
            // deep close the letter above and below.
            const double diagonal = zx1 - (fy - zy0) / (zy1 - zy0) * (zx1 - zx0);
            if (fy - zy0 < 0.04 || zy1 - fy < 0.04 || distance(fx, diagonal) < 0.02)
                colour = WHITE;
        }
    }
    // Lid flaps.
    if (by0 - 0.1 <= fy && fy < by0 && bx0 <= fx && fx <= bx1) {
        // d grows from 0 at the box top to 0.1, so each flap widens upwards: at d = 0.1 the left
        // flap reaches 0.14 in from bx0.
        const double d = by0 - fy;
        if (fx < 0.6 && fx - bx0 < d * 1.4)
            colour = YELLOW;
        if (fx > 0.6 && bx1 - fx < d * 1.4)
            colour = RED;
    }
    // Frame.
    if (x == 0 || x == width - 1 || y == 0 || y == height - 1)
        colour = BLACK;
    return (uint8_t)colour;
}

HBITMAP make_picture(int width, int height) {
    struct {
        BITMAPINFOHEADER header;
        uint32_t colours[PICTURE_COLOURS];
    } info = {};
    info.header.biSize = sizeof info.header;
    info.header.biWidth = width;
    // A negative height makes row 0 the top row, the same way round as y in picture_pixel.
    info.header.biHeight = -height;   // top-down
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biClrUsed = PICTURE_COLOURS;
    for (int i = 0; i < PICTURE_COLOURS; ++i)
        info.colours[i] = picture_palette[i];
    void* bits = nullptr;
    HBITMAP picture = CreateDIBSection(nullptr, (BITMAPINFO*)&info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!picture)
        return nullptr;
    // Each 8-bit row is padded to a multiple of 4 bytes: a width of 205 gives a stride of 208.
    const int stride = (width + 3) & ~3;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ((uint8_t*)bits)[y * stride + x] = picture_pixel(x, y, width, height);
    return picture;
}
