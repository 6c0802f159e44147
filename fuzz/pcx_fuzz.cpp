// Fuzz target: a whole file through the PCX reader that loads the toolbar's icons.
//
// libFuzzer hands over exactly the file's bytes, so a read past them shows. Checked on every
// input: a refused file says why and leaves the picture as it was; a decoded one has a
// window within the reader's limit and one 0xRRGGBB pixel for each of its points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/check.h"
#include "runtime/pcx.h"

namespace {

constexpr int kMaxSide = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PcxImage image;
    std::string error = "unchanged";
    if (!DecodePcx(data, size, &image, &error)) {
        FUZZ_CHECK(!error.empty() && error != "unchanged");
        FUZZ_CHECK(image.width == 0 && image.height == 0 && image.pixels.empty());
        return 0;
    }
    FUZZ_CHECK(error.empty());
    FUZZ_CHECK(image.width >= 1 && image.width <= kMaxSide);
    FUZZ_CHECK(image.height >= 1 && image.height <= kMaxSide);
    FUZZ_CHECK(image.pixels.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    for (const uint32_t pixel : image.pixels) FUZZ_CHECK(pixel <= 0xFFFFFFu);
    return 0;
}
