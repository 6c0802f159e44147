/*
 * Checks the PCX decoder against small files built in memory and against the toolbar icons read
 * from disk. Build() turns a Fixture into file bytes, with palettes computed by the same functions
 * that give the expected pixels. One table holds files that must decode; the other holds files
 * that must be refused, made from two valid fixtures by changing a field, the data or the finished
 * bytes. The complete files, built and real, are also cut at each shorter length, and every piece
 * must be refused with a reason.
 */
#include "runtime/pcx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Colour of entry i of the 256-colour palette that Build() appends; red and blue differ so
// a swap shows.
constexpr uint32_t Pal256(unsigned i)
{
    // Entry 5 gives 0x0540FA. Red i and blue 255 - i can never be equal, because their sum is odd.
    return (i << 16) | 0x4000u | (255u - i);
}

// Colour of entry i of the 16-colour header palette that Build() writes.
constexpr uint32_t Pal16(unsigned i)
{
    // Entry 5 gives 0x5510AA. Green is 0x10 here and 0x40 in Pal256, so a colour taken from the
    // wrong palette shows too.
    return (0x11u * i << 16) | 0x1000u | (0xFFu - 0x11u * i);
}

// A small PCX file: header fields and the run-length data exactly as written.
struct Fixture {
    int bits;
    int planes;
    // Both ends are inclusive: xmin 0 and xmax 2 make a width of 3.
    int xmin, ymin, xmax, ymax;
    // Counted for one plane and not derived from the width, so a case can add padding or make the
    // line too short.
    int bytes_per_line;
    // Already encoded: a byte of 0xC0 or more is a run count and needs its value after it.
    Bytes body;
};

// Stores the low byte first; f must already reach at + 1, since nothing grows here.
void PutWord(Bytes &f, size_t at, int v)
{
    f[at] = static_cast<unsigned char>(v & 0xFF);
    f[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

// The whole file: header, data and, for 8 bits x 1 plane, the marked palette at the end.
Bytes Build(const Fixture &fx)
{
    Bytes f(128, 0);
    f[0] = 0x0A;
    f[1] = 5;
    f[2] = 1;
    f[3] = static_cast<unsigned char>(fx.bits);
    PutWord(f, 4, fx.xmin);
    PutWord(f, 6, fx.ymin);
    PutWord(f, 8, fx.xmax);
    PutWord(f, 10, fx.ymax);
    for (unsigned i = 0; i < 16; ++i) {
        const uint32_t c = Pal16(i);
        f[16 + 3 * i] = static_cast<unsigned char>(c >> 16);
        f[17 + 3 * i] = static_cast<unsigned char>(c >> 8);
        f[18 + 3 * i] = static_cast<unsigned char>(c);
    }
    f[65] = static_cast<unsigned char>(fx.planes);
    PutWord(f, 66, fx.bytes_per_line);
    f.insert(f.end(), fx.body.begin(), fx.body.end());
    // The marker and the colours take 769 bytes, so the marker sits at size - 769, where the
    // refusal cases look for it.
    if (fx.bits == 8 && fx.planes == 1) {
        f.push_back(0x0C);
        for (unsigned i = 0; i < 256; ++i) {
            const uint32_t c = Pal256(i);
            f.push_back(static_cast<unsigned char>(c >> 16));
            f.push_back(static_cast<unsigned char>(c >> 8));
            f.push_back(static_cast<unsigned char>(c));
        }
    }
    return f;
}

struct DecodeCase {
    const char *what;
    Fixture fixture;
    int width;
    int height;
    std::vector<uint32_t> pixels;
};

// In the first case a scan line is 4 bytes for 3 pixels. 01 02 03 00 is the first line with its
// padding; C1 C8 gives a single 0xC8, which could not stand alone because it would read as a
// count; C2 05 gives two fives and 09 is padding. In the four-plane case pixel 0 has its bit set
// in planes 0 and 2, so its index is 1 + 4 = 5, and pixel 1 has planes 1 and 3, giving 2 + 8 = 10.
const DecodeCase kDecodeCases[] = {
    {"8-bit: literals, runs, an escaped literal and a padding byte",
     {8, 1, 0, 0, 2, 1, 4, {0x01, 0x02, 0x03, 0x00, 0xC1, 0xC8, 0xC2, 0x05, 0x09}},
     3,
     2,
     {Pal256(1), Pal256(2), Pal256(3), Pal256(0xC8), Pal256(5), Pal256(5)}},
    {"8-bit: odd bytes per line longer than the width",
     {8, 1, 0, 0, 3, 1, 5, {0x10, 0x11, 0x12, 0x13, 0xC1, 0xEE, 0xC4, 0x20, 0xC1, 0xEE}},
     4,
     2,
     {Pal256(0x10), Pal256(0x11), Pal256(0x12), Pal256(0x13), Pal256(0x20), Pal256(0x20), Pal256(0x20), Pal256(0x20)}},
    {"8-bit: a run crossing into the next scan line",
     {8, 1, 0, 0, 2, 1, 3, {0xC5, 0x07, 0x08}},
     3,
     2,
     {Pal256(7), Pal256(7), Pal256(7), Pal256(7), Pal256(7), Pal256(8)}},
    {"8-bit: window away from the origin", {8, 1, 10, 20, 11, 20, 2, {0x01, 0x02}}, 2, 1, {Pal256(1), Pal256(2)}},
    {"8-bit: empty run ignored, over-long last run cut at the picture's end",
     {8, 1, 0, 0, 1, 0, 2, {0xC0, 0x33, 0xFF, 0x04}},
     2,
     1,
     {Pal256(4), Pal256(4)}},
    {"24-bit: red, green and blue lines",
     {8, 3, 0, 0, 1, 1, 2, {0xC1, 0xFF, 0x00, 0x00, 0xC1, 0xFF, 0x10, 0x20, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
     2,
     2,
     {0xFF0010, 0x00FF20, 0x010305, 0x020406}},
    {"24-bit: odd bytes per line, padding after each plane",
     {8, 3, 0, 0, 2, 0, 5, {0x01, 0x02, 0x03, 0xC2, 0x00, 0x04, 0x05, 0x06, 0xC2, 0x00, 0x07, 0x08, 0x09, 0xC2, 0x00}},
     3,
     1,
     {0x010407, 0x020508, 0x030609}},
    {"24-bit: one run across planes and scan lines",
     {8, 3, 0, 0, 1, 1, 2, {0xC9, 0x30, 0x40, 0x50, 0x60}},
     2,
     2,
     {0x303030, 0x303030, 0x303050, 0x304060}},
    {"1-bit: black and white, second byte partly used",
     {1, 1, 0, 0, 9, 0, 2, {0xA0, 0xC1, 0xC0}},
     10,
     1,
     {0xFFFFFF, 0, 0xFFFFFF, 0, 0, 0, 0, 0, 0xFFFFFF, 0xFFFFFF}},
    {"4-bit, one plane: two pixels a byte, header palette",
     {4, 1, 0, 0, 2, 0, 2, {0x1F, 0x70}},
     3,
     1,
     {Pal16(1), Pal16(15), Pal16(7)}},
    {"1-bit, four planes: plane 0 gives the lowest index bit",
     {1, 4, 0, 0, 1, 0, 1, {0x80, 0x40, 0x80, 0x40}},
     2,
     1,
     {Pal16(5), Pal16(10)}},
};

TEST(DecodePcx, DecodesEachKind)
{
    for (size_t i = 0; i < std::size(kDecodeCases); ++i) {
        const DecodeCase &c = kDecodeCases[i];
        SCOPED_TRACE(testing::Message() << i << ": " << c.what);
        const Bytes file = Build(c.fixture);
        PcxImage image;
        // Starts non-empty so that the check below proves a successful decode clears it.
        std::string error = "stale";
        ASSERT_TRUE(DecodePcx(file.data(), file.size(), &image, &error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.pixels, c.pixels);
    }
}

// A valid 8-bit picture, 3 x 2, and a valid 24-bit one, 2 x 2, to spoil.
const Fixture kValid8 = kDecodeCases[0].fixture;
// Taken by position: index 5 is the plain 24-bit case, so a row added or moved above it changes
// what the refusal cases start from. These fixtures must also stay below kDecodeCases and above
// kRefuseCases, as objects in one source file are initialised in order.
const Fixture kValid24 = kDecodeCases[5].fixture;

// Takes the fixture by value, so the shared valid one stays as it was. The bytes per line and the
// data are not adjusted to the new size.
Fixture WithSize(Fixture f, int xmin, int ymin, int xmax, int ymax)
{
    f.xmin = xmin;
    f.ymin = ymin;
    f.xmax = xmax;
    f.ymax = ymax;
    return f;
}

// The kind also decides whether Build() appends the palette: kValid8 turned into 2 bits gets none.
Fixture WithKind(Fixture f, int bits, int planes)
{
    f.bits = bits;
    f.planes = planes;
    return f;
}

Fixture WithBytesPerLine(Fixture f, int bytes_per_line)
{
    f.bytes_per_line = bytes_per_line;
    return f;
}

// For an 8-bit fixture the palette still follows the new data, so only the picture data is short.
Fixture WithBody(Fixture f, Bytes body)
{
    f.body = std::move(body);
    return f;
}

struct RefuseCase {
    const char *what;
    Fixture fixture;
    void (*spoil)(Bytes &file);  // applied after Build(), may be null
    // Part of the expected message, which shows that the file was refused for the intended reason
    // and not by another check.
    const char *error_part;
};

// A row must pass the decoder's earlier checks to reach the one it names. Erasing all but the last
// 768 bytes after the header leaves 896 bytes, one below the 897 that header and palette need. The
// 1-bit row is 17 pixels wide and so needs 3 bytes. In the last row 14 data bytes can give at most
// 14 x 63 = 882 bytes, far below the 4096 x 3 x 4096 promised, so it is refused before any picture
// memory is allocated.
const RefuseCase kRefuseCases[] = {
    {"no bytes", kValid24, [](Bytes &f) { f.clear(); }, "shorter"},
    {"header cut at 127 bytes", kValid24, [](Bytes &f) { f.resize(127); }, "shorter"},
    {"manufacturer byte", kValid8, [](Bytes &f) { f[0] = 0x0B; }, "not a PCX"},
    {"no encoding", kValid8, [](Bytes &f) { f[2] = 0; }, "run-length"},
    {"unknown encoding", kValid24, [](Bytes &f) { f[2] = 2; }, "run-length"},
    {"xmax before xmin", WithSize(kValid8, 5, 0, 4, 1), nullptr, "end before"},
    {"ymax before ymin", WithSize(kValid8, 0, 7, 2, 6), nullptr, "end before"},
    {"width 4097", WithSize(kValid24, 0, 0, 4096, 1), nullptr, "4096"},
    {"height 4097", WithSize(kValid24, 0, 0, 1, 4096), nullptr, "4096"},
    {"height 65536", WithSize(kValid24, 0, 0, 1, 65535), nullptr, "4096"},
    {"bytes per line below the width", WithBytesPerLine(kValid8, 2), nullptr, "bytes per line"},
    {"bytes per line zero", WithBytesPerLine(kValid24, 0), nullptr, "bytes per line"},
    {"1-bit line needs 3 bytes, header says 2", WithBytesPerLine(WithSize(WithKind(kValid24, 1, 1), 0, 0, 16, 0), 2),
     nullptr, "bytes per line"},
    {"2 bits x 1 plane", WithKind(kValid8, 2, 1), nullptr, "unsupported"},
    {"8 bits x 2 planes", WithKind(kValid24, 8, 2), nullptr, "unsupported"},
    {"8 bits x 4 planes", WithKind(kValid24, 8, 4), nullptr, "unsupported"},
    {"24 bits x 1 plane", WithKind(kValid24, 24, 1), nullptr, "unsupported"},
    {"4 bits x 2 planes", WithKind(kValid24, 4, 2), nullptr, "unsupported"},
    {"0 planes", WithKind(kValid24, 8, 0), nullptr, "unsupported"},
    {"8-bit palette marker wrong", kValid8, [](Bytes &f) { f[f.size() - 769] = 0x0D; }, "palette"},
    {"8-bit file shorter than header and palette", kValid8, [](Bytes &f) { f.erase(f.begin() + 128, f.end() - 768); },
     "palette"},
    {"8-bit data one byte short, palette intact", WithBody(kValid8, {0x01, 0x02, 0x03, 0x00, 0xC1, 0xC8, 0xC2, 0x05}),
     nullptr, "ends before"},
    {"8-bit data ends on a run count", WithBody(kValid8, {0x01, 0x02, 0x03, 0x00, 0xC1, 0xC8, 0xC2, 0x05, 0xC3}),
     nullptr, "ends before"},
    {"24-bit data one byte short", kValid24, [](Bytes &f) { f.pop_back(); }, "ends before"},
    {"24-bit data ends on a run count", WithBody(kValid24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xC5}), nullptr,
     "ends before"},
    {"4096 x 4096 promised by a few bytes", WithBytesPerLine(WithSize(kValid24, 0, 0, 4095, 4095), 4096), nullptr,
     "ends before"},
};

TEST(DecodePcx, RefusesMalformedFiles)
{
    for (size_t i = 0; i < std::size(kRefuseCases); ++i) {
        const RefuseCase &c = kRefuseCases[i];
        SCOPED_TRACE(testing::Message() << i << ": " << c.what);
        Bytes file = Build(c.fixture);
        if (c.spoil) c.spoil(file);
        // An exact-size heap copy, so a read past the end is caught by AddressSanitizer.
        const Bytes exact(file);
        PcxImage image;
        std::string error;
        EXPECT_FALSE(DecodePcx(exact.data(), exact.size(), &image, &error));
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
}

// Every prefix of a complete file is refused, and no prefix makes the decoder read past it.
void ExpectEveryPrefixRefused(const Bytes &file)
{
    // Stops before the full size, which must decode. It suits only files without spare bytes at
    // the end: a 24-bit file with an unused last byte would still decode when cut by one.
    for (size_t n = 0; n < file.size(); ++n) {
        // Each prefix gets its own copy, because a read past n inside the whole file would go
        // unnoticed.
        const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        PcxImage image;
        std::string error;
        // A failed ASSERT leaves only this helper; the calling test goes on with its next file.
        ASSERT_FALSE(DecodePcx(prefix.data(), prefix.size(), &image, &error)) << "prefix of " << n;
        ASSERT_FALSE(error.empty()) << "prefix of " << n;
    }
}

TEST(DecodePcx, RefusesEveryTruncation)
{
    for (size_t i = 0; i < std::size(kDecodeCases); ++i) {
        SCOPED_TRACE(testing::Message() << i << ": " << kDecodeCases[i].what);
        ExpectEveryPrefixRefused(Build(kDecodeCases[i].fixture));
    }
}

// The icons sit in buttons/ beside runtime/ in the source tree.
std::string IconPath(const char *name)
{
    // Relies on the path given to the compiler containing "runtime/". The last match is used, so a
    // parent directory of the same name does no harm. A relative path is resolved from the
    // directory the test runs in.
    const std::string here = __FILE__;
    return here.substr(0, here.rfind("runtime/")) + "buttons/" + name;
}

Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty result, which the caller has to check.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char *const kIcons[] = {
    "new.pcx",   "open.pcx", "save.pcx", "print.pcx",  "plug.pcx",
    "clock.pcx", "go.pcx",   "stop.pcx", "manual.pcx", "help.pcx",
};

TEST(DecodePcx, DecodesToolbarIcons)
{
    constexpr uint32_t kBackground = 0xC0C0C0;
    for (const char *name : kIcons) {
        SCOPED_TRACE(name);
        const Bytes file = ReadFile(IconPath(name));
        ASSERT_FALSE(file.empty()) << "cannot read " << IconPath(name);
        PcxImage image;
        std::string error;
        ASSERT_TRUE(DecodePcx(file.data(), file.size(), &image, &error)) << error;
        ASSERT_EQ(image.width, 24);
        ASSERT_EQ(image.height, 24);
        // Must hold before front() and back() are used, as these are undefined on an empty vector.
        ASSERT_EQ(image.pixels.size(), 24u * 24u);

        // The corners are background, which the toolbar turns transparent.
        EXPECT_EQ(image.pixels.front(), kBackground);
        EXPECT_EQ(image.pixels.back(), kBackground);
        const std::set<uint32_t> colours(image.pixels.begin(), image.pixels.end());
        // Guards against a decode of the right size that comes out blank or nearly so.
        EXPECT_GE(colours.size(), 4u);
        const auto drawn =
            std::count_if(image.pixels.begin(), image.pixels.end(), [](uint32_t p) { return p != kBackground; });
        // The division is integral: 576 / 5 is 115, so at least 116 pixels must differ from the
        // background.
        EXPECT_GT(drawn, 24 * 24 / 5);

        ExpectEveryPrefixRefused(file);
    }
}

}  // namespace
