// File layout (all 16-bit fields little-endian):
//
//   0      manufacturer, always 0x0A
//   1      version (0, 2, 3, 4 or 5; not needed to decode)
//   2      encoding, 1 = run-length
//   3      bits per pixel in each plane
//   4..11  window xmin, ymin, xmax, ymax; width = xmax - xmin + 1
//   12..15 resolution (ignored)
//   16..63 16-colour palette, 16 x R,G,B
//   65     number of planes
//   66..67 bytes per line in each plane, often more than the width needs
//   128..  run-length data: each scan line is plane 0's line, then plane 1's, ...
//   end    for 8 bits x 1 plane: 0x0C and the 256-colour palette, 768 bytes R,G,B
//
// Run-length data: a byte of 0xC0 or more repeats the next byte (byte & 0x3F) times,
// any other byte stands for itself. E.g. "C3 07 05" -> 07 07 07 05.
//
// Kinds read here, by bits per pixel x planes:
//   8 x 1  index into the 256-colour palette at the end
//   8 x 3  red, green and blue bytes
//   1 x 1  black and white, a set bit white
//   1 x 2..4, 4 x 1  index into the 16-colour header palette

#include "runtime/pcx.h"

#include <algorithm>
#include <utility>

namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kEndPaletteSize = 1 + 768;  // marker byte and 256 x R,G,B
constexpr unsigned char kEndPaletteMarker = 0x0C;
constexpr int kMaxSide = 4096;

// Longest run a single count byte can give, used to refuse headers the data cannot fill.
constexpr size_t kLongestRun = 63;

enum class Kind { kPalette256, kRgb, kMono, kPalette16 };

struct Format {
    int bits;
    int planes;
    Kind kind;
};

const Format kFormats[] = {
    {8, 1, Kind::kPalette256}, {8, 3, Kind::kRgb},       {1, 1, Kind::kMono},      {1, 2, Kind::kPalette16},
    {1, 3, Kind::kPalette16},  {1, 4, Kind::kPalette16}, {4, 1, Kind::kPalette16},
};

int Word(const unsigned char *p)
{
    return p[0] | (p[1] << 8);
}

uint32_t Rgb(const unsigned char *p)
{
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

bool Fail(std::string *error, const char *why)
{
    if (error) *error = why;
    return false;
}

// Unpacks run-length data into whole scan lines. A run may go on past the end of a plane's
// line or of a scan line, as some writers make it; it then fills the next line.
class RunReader {
public:
    RunReader(const unsigned char *data, size_t size) : p_(data), end_(data + size) {}

    // Fills line[0..n); false when the data ends first.
    bool Fill(unsigned char *line, size_t n)
    {
        size_t at = 0;
        while (at < n) {
            if (left_ == 0) {
                if (p_ == end_) return false;
                const unsigned char b = *p_++;
                if (b >= 0xC0) {
                    if (p_ == end_) return false;
                    left_ = b & 0x3Fu;
                    value_ = *p_++;
                } else {
                    left_ = 1;
                    value_ = b;
                }
            }
            const size_t take = std::min(left_, n - at);
            std::fill_n(line + at, take, value_);
            at += take;
            left_ -= take;
        }
        return true;
    }

private:
    const unsigned char *p_;
    const unsigned char *end_;
    size_t left_ = 0;
    unsigned char value_ = 0;
};

// Index of pixel x from a bit-packed scan line: bits of plane 0 are the lowest.
unsigned PackedIndex(const unsigned char *line, size_t bytes_per_line, int bits, int planes, int x)
{
    unsigned index = 0;
    const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits);
    const unsigned shift = static_cast<unsigned>(8 - bits) - static_cast<unsigned>(bit % 8);
    const unsigned mask = (1u << bits) - 1u;
    for (int p = 0; p < planes; ++p) {
        const unsigned char byte = line[static_cast<size_t>(p) * bytes_per_line + bit / 8];
        index |= ((byte >> shift) & mask) << (p * bits);
    }
    return index;
}

}  // namespace

bool DecodePcx(const unsigned char *data, size_t size, PcxImage *image, std::string *error)
{
    if (!data || size < kHeaderSize) return Fail(error, "file shorter than the 128-byte PCX header");
    if (data[0] != 0x0A) return Fail(error, "not a PCX file (first byte is not 0x0A)");
    if (data[2] != 1) return Fail(error, "PCX encoding is not run-length (byte 2 is not 1)");

    const int bits = data[3];
    const int planes = data[65];
    const Format *format = nullptr;
    for (const Format &f : kFormats) {
        if (f.bits == bits && f.planes == planes) format = &f;
    }
    if (!format) return Fail(error, "unsupported PCX kind (bits per pixel and plane count)");

    const int xmin = Word(data + 4);
    const int ymin = Word(data + 6);
    const int xmax = Word(data + 8);
    const int ymax = Word(data + 10);
    if (xmax < xmin || ymax < ymin) return Fail(error, "PCX window has its end before its start");
    const int width = xmax - xmin + 1;
    const int height = ymax - ymin + 1;
    if (width > kMaxSide || height > kMaxSide) return Fail(error, "PCX picture larger than 4096 x 4096");

    const size_t bytes_per_line = static_cast<size_t>(Word(data + 66));
    const size_t needed = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
    if (bytes_per_line < needed) return Fail(error, "PCX bytes per line too small for the width");

    size_t data_end = size;
    const unsigned char *end_palette = nullptr;
    if (format->kind == Kind::kPalette256) {
        if (size < kHeaderSize + kEndPaletteSize || data[size - kEndPaletteSize] != kEndPaletteMarker)
            return Fail(error, "PCX 256-colour palette missing at the end of the file");
        data_end = size - kEndPaletteSize;
        end_palette = data + data_end + 1;
    }

    const size_t line_size = bytes_per_line * static_cast<size_t>(planes);
    if ((data_end - kHeaderSize) * kLongestRun < line_size * static_cast<size_t>(height))
        return Fail(error, "PCX data ends before the picture is complete");

    std::vector<unsigned char> line(line_size);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    RunReader reader(data + kHeaderSize, data_end - kHeaderSize);
    uint32_t *out = pixels.data();
    for (int y = 0; y < height; ++y) {
        if (!reader.Fill(line.data(), line_size)) return Fail(error, "PCX data ends before the picture is complete");
        for (int x = 0; x < width; ++x) {
            const size_t ux = static_cast<size_t>(x);
            switch (format->kind) {
            case Kind::kPalette256:
                *out++ = Rgb(end_palette + size_t{3} * line[ux]);
                break;
            case Kind::kRgb:
                *out++ = (uint32_t{line[ux]} << 16) | (uint32_t{line[bytes_per_line + ux]} << 8) |
                         line[2 * bytes_per_line + ux];
                break;
            case Kind::kMono:
                *out++ = PackedIndex(line.data(), bytes_per_line, 1, 1, x) ? 0xFFFFFFu : 0u;
                break;
            case Kind::kPalette16:
                *out++ = Rgb(data + 16 + size_t{3} * PackedIndex(line.data(), bytes_per_line, bits, planes, x));
                break;
            }
        }
    }

    image->width = width;
    image->height = height;
    image->pixels = std::move(pixels);
    if (error) error->clear();
    return true;
}
