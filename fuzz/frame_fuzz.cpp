// Fuzz target: one frame text, as a read of the link returns it, through DecodeFrame and
// the reading texts the display and the record table make of it.
//
// The input is cut where a read would cut it (24 characters, or a zero byte) and handed over
// in a buffer of exactly its length, so any read past the text shows. Checked on every input:
// a rejected frame leaves the reading before it as it was, the codes stay within the scale
// tables, every text fits the buffer its callers give it, and a frame whose counts are five
// digits shows those counts again in its value text.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/check.h"
#include "reading/format.h"
#include "reading/frame.h"
#include "reading/reading.h"

namespace {

// Longest text one read of the link stores.
constexpr size_t kReadMax = 24;

// Buffer sizes the callers of the texts use: the value text at least 7, a secondary text
// at least 6, the value with its unit the shared str.
constexpr size_t kValueText = 7;
constexpr size_t kSecondaryText = 6;

// A heap copy of exactly size bytes, so one byte more is outside it.
std::unique_ptr<char[]> Exact(size_t size)
{
    return std::make_unique<char[]>(size);
}

// The reading before the frame: Cp 1kHz 470.0 nF, Q 83.3, DF .012, theta -89.3.
struct Reading {
    int mode, freq, m_range, q_range, df_range, theta_range;
    double value, q, df, theta;
    unsigned char flag1;
    bool operator==(const Reading &) const = default;
};
constexpr Reading kBefore = {2, 2, 3, 2, 0, 2, 470.0, 83.3, 0.012, -89.3, link_alive};

Reading Current()
{
    return {mode, freq, m_range, q_range, df_range, theta_range, value, q, df, theta, flag1};
}

void Set(const Reading &r)
{
    mode = r.mode;
    freq = r.freq;
    m_range = r.m_range;
    q_range = r.q_range;
    df_range = r.df_range;
    theta_range = r.theta_range;
    value = r.value;
    q = r.q;
    df = r.df;
    theta = r.theta;
    flag1 = r.flag1;
}

void CheckSecondary(double v)
{
    auto text = Exact(kSecondaryText);
    DQCadjust(v, text.get());
    const size_t n = std::strlen(text.get());
    FUZZ_CHECK(n <= kSecondaryText - 1);
    FUZZ_CHECK(n == 0 || text[n - 1] != '.');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const size_t n = strnlen(reinterpret_cast<const char *>(data), std::min(size, kReadMax));
    if (n < static_cast<size_t>(kFrameMinLength)) return 0;
    auto frame = Exact(n + 1);
    std::memcpy(frame.get(), data, n);
    frame[n] = '\0';

    Set(kBefore);
    const bool accepted = DecodeFrame(frame.get());
    if (!accepted) {
        FUZZ_CHECK(Current() == kBefore);
        return 0;
    }
    FUZZ_CHECK(mode >= 0 && mode <= 5);
    FUZZ_CHECK(freq >= 0 && freq <= 3);
    FUZZ_CHECK(m_range >= 0 && m_range <= 6);

    auto text = Exact(kValueText);
    Val2Str(value, text.get());
    FUZZ_CHECK(std::strlen(text.get()) <= kValueText - 1);

    const char *counts = frame.get() + 5;
    bool digits = true;
    for (int i = 0; i < 5; ++i) digits = digits && std::isdigit(static_cast<unsigned char>(counts[i]));
    if (digits && !(flag1 & overload)) {
        const long sent = std::atol(std::string(counts, 5).c_str());
        const double places = std::pow(10.0, dp[mode / 2][freq][m_range]);
        FUZZ_CHECK(std::llround(std::strtod(text.get(), nullptr) * places) == sent);
        FUZZ_CHECK(MainCounts() == static_cast<double>(sent));
    }

    ValueWithUnit(str, sizeof str);
    FUZZ_CHECK(std::strncmp(str, text.get(), std::strlen(text.get())) == 0);

    CheckSecondary(q);
    CheckSecondary(df);
    CheckSecondary(theta);
    SecondaryPresent();
    return 0;
}
