#include "reading/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "reading/reading.h"

namespace {

// A reading in a range with d decimal places.
Reading WithPlaces(int d, bool overload = false)
{
    // Inductance at 100Hz: ranges 0..3 have 3, 2, 1 and 3 places; range 6 has 0.
    static const int range_for_places[4] = {6, 2, 1, 0};
    // Mode and frequency keep their default 0, which selects the dp row the range list was written
    // for.
    Reading r;
    r.m_range = range_for_places[d];
    r.overload = overload;
    // Ties the range list to the real table, so a change to dp shows up here as well as in wrong
    // texts.
    EXPECT_EQ(dp[0][0][r.m_range], d);
    return r;
}

}  // namespace

TEST(Val2Str, NormalFormByPlacesAndCounts)
{
    const struct {
        int d;
        int counts;
        const char *text;
    } cases[] = {
        {3, 0, "0.000"},      {3, 123, "0.123"},    {3, 12345, "12.345"}, {2, 5, "00.05"},
        {2, 123, "01.23"},    {2, 19999, "199.99"}, {1, 5, "000.5"},      {1, 1234, "123.4"},
        {1, 19999, "1999.9"}, {1, 0, "000.0"},      {0, 7, "7."},         {0, 1234, "1234."},
        {0, 12345, "12345."}, {0, 0, "0."},         {3, 99999, "99.999"}, {0, 99999, "99999."},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Reading r = WithPlaces(cases[i].d);
        char out[8];
        // Turns counts into a value as DecodeFrame does: 123 counts at 2 places become 1.23, whose
        // text is padded to "01.23".
        const double v = cases[i].counts / 1.0 / std::pow(10.0, cases[i].d);
        EXPECT_EQ(Val2Str(r, v, out), out);
        EXPECT_STREQ(out, cases[i].text);
    }
}

TEST(Val2Str, OverloadFormIgnoresValueAndPlacesThePoint)
{
    const struct {
        int d;
        const char *text;
    } cases[] = {{3, "  .OL "}, {2, "  O.L "}, {1, "  OL. "}, {0, "  OL ."}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Reading r = WithPlaces(cases[i].d, true);
        for (double v : {0.0, 2000.0, -1.5, 1e300}) {
            char out[8];
            EXPECT_STREQ(Val2Str(r, v, out), cases[i].text);
        }
    }
}

TEST(Val2Str, OutOfFrameValuesStayWithinSevenCharacters)
{
    // Values no five-digit frame can carry must still not overrun the caller's buffer.
    const Reading r = WithPlaces(0);
    // 1e300 does not fit the formatter's 16-character buffer, so its cut print has no point and is
    // limited by length alone; NaN has no point either, but is short.
    for (double v : {1e300, -1e300, 123456789.0, std::nan("")}) {
        char out[16];
        // The fill makes stray writes visible: the text must end within the first seven
        // characters, and out[8] must still hold its 'x'.
        std::memset(out, 'x', sizeof out);
        Val2Str(r, v, out);
        EXPECT_LE(std::strlen(out), 6u);
        EXPECT_EQ(out[8], 'x');
    }
}

TEST(ValueWithUnit, JoinsTextAndUnitWithinTheBuffer)
{
    // Inductance at 100Hz, range 2: two places, in mH.
    Reading r = WithPlaces(2);
    r.value = 12.34;
    const struct {
        size_t size;
        const char *text;  // null: nothing written
    } cases[] = {
        {16, "12.34 mH"},  // whole
        {9, "12.34 mH"},   // just room for it
        {8, "12.34 m"},    // cut, and ended
        {3, "12"},         // cut inside the value
        {1, ""},           // room for the end only
        {0, nullptr},      // no room at all
    };
    ASSERT_STREQ(unit[0][0][2], "mH");
    for (const auto &c : cases) {
        char out[17];
        std::memset(out, 'x', sizeof out);
        ValueWithUnit(r, out, c.size);
        if (c.text) {
            EXPECT_STREQ(out, c.text) << c.size;
        }
        EXPECT_EQ(out[c.size], 'x') << c.size;
    }
}

TEST(DQCadjust, SecondaryTexts)
{
    // The limit is four characters, or five after a minus sign, and a point in the last place is
    // dropped: 999.0 prints as "999.000" and gives "999". The leading zero goes only without a
    // sign, so -0.5 keeps it as "-0.50".
    const struct {
        double v;
        const char *text;
    } cases[] = {
        {0.0, ".000"},    {0.012, ".012"},  {0.45, ".450"},   {1.0, "1.00"},    {4.5, "4.50"},     {45.0, "45.0"},
        {83.3, "83.3"},   {999.0, "999"},   {-0.5, "-0.50"},  {-89.3, "-89.3"}, {-123.0, "-123"},  {12.345, "12.3"},
        {9.9996, "10.0"},  // rounded by the print first, then cut
        {100.0, "100"},   {-100.0, "-100"}, {0.0004, ".000"}, {0.0005, ".001"}, {12345.0, "1234"}, {-0.001, "-0.00"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "v = " << cases[i].v);
        char out[8];
        EXPECT_EQ(DQCadjust(cases[i].v, out), out);
        EXPECT_STREQ(out, cases[i].text);
    }
}
