#include "reading/format.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "reading/reading.h"

const char kAbsentText[] = "- - - ";

namespace {

// Longest value text a five-character counts field can give ("99999.", "-9.999").
constexpr size_t kValueTextMax = 6;

// v with three decimals, as "%.3f" writes it; to_chars skips the format parsing and the
// locale, which cost more than the rest of a frame's decoding.
void Fixed3(double v, char *w, size_t size)
{
    const auto end = std::to_chars(w, w + size - 1, v, std::chars_format::fixed, 3);
    if (end.ec == std::errc())
        *end.ptr = '\0';
    else
        std::snprintf(w, size, "%.3f", v);
}

}  // namespace

char *Val2Str(const Reading &reading, double v, char *out)
{
    const int d = dp[reading.mode / 2][reading.freq][reading.m_range];

    if (reading.overload) {
        static const char mark[] = "  OL ";
        const size_t at = static_cast<size_t>(5 - d);
        std::memcpy(out, mark, at);
        out[at] = '.';
        std::memcpy(out + at + 1, mark + at, 5 - at);
        out[6] = '\0';
        return out;
    }

    char w[16];
    Fixed3(v, w, sizeof w);

    // Integer part and its point, then the first d decimals.
    const char *point = std::strchr(w, '.');
    size_t n = point ? static_cast<size_t>(point - w) + 1 + static_cast<size_t>(d) : std::strlen(w);
    if (n > kValueTextMax) n = kValueTextMax;

    size_t pad = 0;
    if (d != 0 && n < 5) pad = 5 - n;
    std::memset(out, '0', pad);
    std::memcpy(out + pad, w, n);
    out[pad + n] = '\0';
    return out;
}

char *ValueWithUnit(const Reading &reading, char *out, size_t size)
{
    if (size == 0) return out;
    char text[kValueTextMax + 1];
    Val2Str(reading, reading.value, text);
    // Copied rather than printed: this runs for every frame.
    size_t at = 0;
    const auto put = [&](const char *part) {
        for (; *part != '\0' && at + 1 < size; ++part) out[at++] = *part;
    };
    put(text);
    put(" ");
    put(unit[reading.mode / 2][reading.freq][reading.m_range]);
    out[at] = '\0';
    return out;
}

char *DQCadjust(double v, char *out)
{
    char w[16];
    Fixed3(v, w, sizeof w);

    const char *from = w;
    size_t limit = 4;
    if (*from == '0') ++from;
    if (*from == '-') limit = 5;

    size_t n = 0;
    while (from[n] != '\0' && n < limit) {
        if (n == limit - 1 && from[n] == '.') break;
        out[n] = from[n];
        ++n;
    }
    out[n] = '\0';
    return out;
}
