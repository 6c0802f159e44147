#include "recorder/recorder.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

// Times of day as the table and the record file hold them, and what odd texts give.
TEST(Str2Sec, TimesOfDay)
{
    const struct {
        const char *text;
        int seconds;
    } cases[] = {
        {"00:00:00", 0},
        {"10:00:05", 36005},
        {"23:59:59", 86399},
        {"09:08:07", 9 * 3600 + 8 * 60 + 7},
        {"--:--:--", 0},
        {"10:00", 36000},
        {"1:02:03", 3600 + 2 * 60 + 3},  // each field read from its place, up to a colon
        {"10:00:05 ", 36005},
        {"", 0},
        // Garbled, as a damaged record file may hold them: each field, read from its place, is
        // held to 99999.
        {"99999999", 99999 * 3600 + 99999 * 60 + 99},
        {"10:00:099999999999999999999", 36000 + 99999},
        {"-9999999999999999999999", -99999 * 3600 + 99999 * 60 + 99999},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        EXPECT_EQ(Str2Sec(cases[i].text), cases[i].seconds);
    }
    for (int s = 0; s < 86400; s += 997) {
        int copy = s;
        EXPECT_EQ(Str2Sec(Sec2Str(&copy)), s);
    }
}

}  // namespace
