// Fuzz target: one frame text, as a read of the link returns it, through DecodeFrame into
// one reading with its texts and its SI value.
//
// The input is cut where a read would cut it (24 characters, or a zero byte) and handed over
// in a buffer of exactly its length, so any read past the text shows. Checked on every input:
// a rejected frame leaves the reading before it as it was, the codes stay within the scale
// tables, every text ends within its array and fits the buffer its callers give the
// formatters, the value text shows the unit of the reading's range and its SI value reads
// back from it, and a frame whose counts are five digits shows those counts again in its
// value text.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz/check.h"
#include "reading/format.h"
#include "reading/frame.h"
#include "reading/reading.h"
#include "values/values.h"

namespace {

// Longest text one read of the link stores.
constexpr size_t kReadMax = 24;

// Buffer sizes the formatters promise to fit: a value text 7, a secondary text 6.
constexpr size_t kValueText = 7;
constexpr size_t kSecondaryText = 6;

// The reading before the frame: Cp 1kHz 470.0 nF, Q 83.3, DF .012, theta -89.3.
constexpr char kBeforeFrame[] = " 20230470028330012:893 ";

// The power of ten of each unit the scale tables name.
struct UnitScale {
    const char *unit;
    int exponent;
};
constexpr UnitScale kUnitScales[] = {
    {"pF", -12}, {"nF", -9}, {"uF", -6}, {"mF", -3},  {"uH", -6},
    {"mH", -3},  {"H", 0},   {"ohm", 0}, {"kohm", 3}, {"Mohm", 6},
};

// A heap buffer of exactly size bytes, so one byte more is outside it.
std::unique_ptr<char[]> Exact(size_t size)
{
    return std::make_unique<char[]>(size);
}

// Whether a text ends within its array of room bytes.
bool Ends(const char *text, size_t room)
{
    return strnlen(text, room) < room;
}

// Whether two readings hold the same codes, numbers, texts and SI value.
bool Same(const Reading &a, const Reading &b)
{
    return a.mode == b.mode && a.freq == b.freq && a.m_range == b.m_range && a.q_range == b.q_range &&
           a.df_range == b.df_range && a.theta_range == b.theta_range && a.overload == b.overload &&
           a.value == b.value && a.q == b.q && a.df == b.df && a.theta == b.theta &&
           std::strcmp(a.value_text, b.value_text) == 0 && std::strcmp(a.q_text, b.q_text) == 0 &&
           std::strcmp(a.df_text, b.df_text) == 0 && std::strcmp(a.theta_text, b.theta_text) == 0 &&
           a.si.present == b.si.present && a.si.si == b.si.si && a.si.quantity == b.si.quantity;
}

// A secondary text as the decoder stored it: within its array, no longer than a formatter's
// buffer holds, never ending in a point.
void CheckSecondaryText(const char *text)
{
    FUZZ_CHECK(Ends(text, kSecondaryRoom));
    const size_t n = std::strlen(text);
    FUZZ_CHECK(n <= kSecondaryText - 1);
    FUZZ_CHECK(n == 0 || text[n - 1] != '.');
}

// The secondary text of v written into a buffer of exactly the size its callers give.
void CheckSecondary(double v)
{
    auto text = Exact(kSecondaryText);
    DQCadjust(v, text.get());
    CheckSecondaryText(text.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const size_t n = strnlen(reinterpret_cast<const char *>(data), std::min(size, kReadMax));
    if (n < static_cast<size_t>(kFrameMinLength)) return 0;
    auto frame = Exact(n + 1);
    std::memcpy(frame.get(), data, n);
    frame[n] = '\0';

    Reading before;
    FUZZ_CHECK(DecodeFrame(kBeforeFrame, &before));
    Reading r = before;
    if (!DecodeFrame(frame.get(), &r)) {
        FUZZ_CHECK(Same(r, before));
        return 0;
    }
    FUZZ_CHECK(r.mode >= 0 && r.mode <= 5);
    FUZZ_CHECK(r.freq >= 0 && r.freq <= 3);
    FUZZ_CHECK(r.m_range >= 0 && r.m_range <= 6);

    // The value text: the value as Val2Str writes it into its smallest buffer, a blank, and
    // the unit of the range.
    FUZZ_CHECK(Ends(r.value_text, kValueTextRoom));
    auto text = Exact(kValueText);
    Val2Str(r, r.value, text.get());
    const size_t shown = std::strlen(text.get());
    FUZZ_CHECK(shown <= kValueText - 1);
    const char *range_unit = unit[r.mode / 2][r.freq][r.m_range];
    FUZZ_CHECK(std::strncmp(r.value_text, text.get(), shown) == 0);
    FUZZ_CHECK(r.value_text[shown] == ' ');
    FUZZ_CHECK(std::strcmp(r.value_text + shown + 1, range_unit) == 0);

    // Five digits of counts with no overload are shown again in the value text and read
    // back as a number; an overload has none; any number read back is the value text's in
    // the base unit of the mode's quantity.
    const char *counts = frame.get() + 5;
    bool digits = true;
    for (int i = 0; i < 5; ++i) digits = digits && std::isdigit(static_cast<unsigned char>(counts[i]));
    if (digits && !r.overload) {
        const long sent = std::atol(std::string(counts, 5).c_str());
        const double places = std::pow(10.0, dp[r.mode / 2][r.freq][r.m_range]);
        FUZZ_CHECK(std::llround(std::strtod(r.value_text, nullptr) * places) == sent);
        FUZZ_CHECK(MainCounts(r) == static_cast<double>(sent));
        FUZZ_CHECK(r.si.present);
    }
    if (r.overload) FUZZ_CHECK(!r.si.present);
    if (r.si.present) {
        FUZZ_CHECK(r.si.quantity == QuantityOfMode(r.mode));
        const auto scale = std::find_if(std::begin(kUnitScales), std::end(kUnitScales),
                                        [&](const UnitScale &s) { return std::strcmp(s.unit, range_unit) == 0; });
        FUZZ_CHECK(scale != std::end(kUnitScales));
        const double want = std::strtod(r.value_text, nullptr) * std::pow(10.0, scale->exponent);
        FUZZ_CHECK(std::fabs(r.si.si - want) <= 1e-9 * std::fabs(want));
    }

    // Q, DF and theta: empty when absent, never longer than a formatter's buffer holds, and
    // each number also formats into exactly that buffer.
    CheckSecondaryText(r.q_text);
    CheckSecondaryText(r.df_text);
    CheckSecondaryText(r.theta_text);
    if (!SecondaryPresent(r)) FUZZ_CHECK(!r.q_text[0] && !r.df_text[0] && !r.theta_text[0]);
    CheckSecondary(r.q);
    CheckSecondary(r.df);
    CheckSecondary(r.theta);
    return 0;
}
