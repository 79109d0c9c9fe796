// The dialog's picture, drawn at run time for the size it is shown at: a sun over two hills and an open
// package with the product's letter on it, in the 16 classic colours. res/make_art.py draws the same scene
// (its reference, res/setup.bmp, is the 96-DPI picture; the stub carries none).
#pragma once
#include <stdint.h>
#include <windows.h>

enum {
    PICTURE_WIDTH = 205,    // at 96 DPI, in pixels
    PICTURE_HEIGHT = 142,
    PICTURE_COLOURS = 16,
};

// The colour table of the picture's pixels (RGBQUAD order: blue, green, red, 0).
extern const uint32_t picture_palette[PICTURE_COLOURS];

// The colour index of the pixel X, Y of a picture WIDTH by HEIGHT pixels.
uint8_t picture_pixel(int x, int y, int width, int height);

// A bitmap of the picture, WIDTH by HEIGHT pixels, for a static control; null when it cannot be made.
HBITMAP make_picture(int width, int height);
