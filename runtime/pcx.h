// Reading of PCX pictures, the format of the toolbar's icon files.
//
// Handles run-length encoded pictures with one 8-bit plane and a 256-colour palette,
// 24-bit pictures of three 8-bit planes (red, green, blue per scan line), and the 1-bit and
// 16-colour kinds that use the header's palette. The decoder takes
// plain bytes and never reads past them: a malformed or truncated file is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PcxImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // row by row from the top, each 0xRRGGBB
};

// Decodes a whole PCX file held in data[0..size). Returns false and says why in *error
// when the file is malformed, truncated or of a kind this decoder does not read.
bool DecodePcx(const unsigned char *data, size_t size, PcxImage *image, std::string *error);
