#include "reading/frame.h"

#include <gtest/gtest.h>

#include <string>

#include "reading/reading.h"

namespace {

struct Decoded {
    int mode, freq, m_range;
    double value;
    bool overload;
    int q_range;
    double q;
    int df_range;
    double df;
    int theta_range;
    double theta;
};

void ExpectReading(const Reading &r, const Decoded &want)
{
    EXPECT_EQ(r.mode, want.mode);
    EXPECT_EQ(r.freq, want.freq);
    EXPECT_EQ(r.m_range, want.m_range);
    EXPECT_DOUBLE_EQ(r.value, want.value);
    EXPECT_EQ(r.overload, want.overload);
    EXPECT_EQ(r.q_range, want.q_range);
    EXPECT_DOUBLE_EQ(r.q, want.q);
    EXPECT_EQ(r.df_range, want.df_range);
    EXPECT_DOUBLE_EQ(r.df, want.df);
    EXPECT_EQ(r.theta_range, want.theta_range);
    EXPECT_DOUBLE_EQ(r.theta, want.theta);
}

}  // namespace

// Builds a frame text from its fields: positions 0-4 (filler, mode, filler, frequency,
// range), 5-9 counts, 10-13 Q, 14-17 DF, 18-21 theta, then the tail from position 22.
std::string Frame(const char *codes, const char *counts, const char *q3, const char *df3, const char *theta3,
                  const char *tail = " ")
{
    return std::string(codes) + counts + q3 + df3 + theta3 + tail;
}

TEST(DecodeFrame, AcceptedFrames)
{
    const struct {
        std::string frame;
        Decoded want;
    } cases[] = {
        // The worked example: Cp 1kHz range 3, 470.0 nF, Q 83.3, DF .012, theta -89.3.
        {" 20230470028330012:893 ", {2, 2, 3, 470.0, false, 2, 83.3, 0, 0.012, 2, -89.3}},
        // Positions 0, 2, 22 and 23 are never examined.
        {Frame("#2?23", "04700", "2833", "0012", ":893", "~!"), {2, 2, 3, 470.0, false, 2, 83.3, 0, 0.012, 2, -89.3}},
        // Q range 4 leaves the digits unscaled; theta range 3 has no decimals.
        {Frame(" 0021", "12345", "4045", "2003", "3123", "45"), {0, 2, 1, 12.345, false, 4, 45.0, 2, 0.3, 3, 123.0}},
        // The Q digits 045 at each range.
        {Frame(" 0000", "00000", "0045", "0000", "0000"), {0, 0, 0, 0.0, false, 0, 0.045, 0, 0.0, 0, 0.0}},
        {Frame(" 0000", "00000", "1045", "0000", "0000"), {0, 0, 0, 0.0, false, 1, 0.45, 0, 0.0, 0, 0.0}},
        {Frame(" 0000", "00000", "2045", "0000", "0000"), {0, 0, 0, 0.0, false, 2, 4.5, 0, 0.0, 0, 0.0}},
        {Frame(" 0000", "00000", "3045", "0000", "0000"), {0, 0, 0, 0.0, false, 3, 45.0, 0, 0.0, 0, 0.0}},
        // Capacitance at 100Hz range 6 weighs 0.01 mF a count.
        {Frame(" 2006", "19999", "3045", "1045", "1045", "10"), {2, 0, 6, 199.99, false, 3, 45.0, 1, 0.45, 1, 0.45}},
        // Resistance range 6: 19.999 Mohm at any frequency.
        {Frame(" 4036", "19999", "2000", "0000", "0000", "00"), {4, 3, 6, 19.999, false, 2, 0.0, 0, 0.0, 0, 0.0}},
        // Inductance 120Hz range 6 has no decimal places: the value equals the counts.
        {Frame(" 1016", "00427", "0001", "0001", "0001"), {1, 1, 6, 427.0, false, 0, 0.001, 0, 0.001, 0, 0.001}},
        // Overload: "2" at position 5 sets it whatever follows; the 2 is part of the counts.
        {Frame(" 3x12", "23456", "1000", "1000", "1000"), {3, 1, 2, 2345.6, true, 1, 0.0, 1, 0.0, 1, 0.0}},
        {Frame(" 3 12", "20000", "3100", "3100", "3100", "  "), {3, 1, 2, 2000.0, true, 3, 100.0, 3, 100.0, 3, 100.0}},
        // Theta "3" is positive and ";" negative, both range 3; "?" is range 7, negative.
        {Frame(" 0000", "00000", "2100", "2100", "3999"), {0, 0, 0, 0.0, false, 2, 10.0, 2, 10.0, 3, 999.0}},
        {Frame(" 0000", "00000", "2100", "2100", ";999"), {0, 0, 0, 0.0, false, 2, 10.0, 2, 10.0, 3, -999.0}},
        {Frame(" 0000", "00000", "2100", "2100", "?123"), {0, 0, 0, 0.0, false, 2, 10.0, 2, 10.0, 7, -123.0}},
        {Frame(" 0000", "00000", "2100", "2100", "8500"), {0, 0, 0, 0.0, false, 2, 10.0, 2, 10.0, 0, -0.5}},
        // Blanks or letters at the code positions read as 0 and are accepted.
        {Frame("  0 A", "12345", "2000", "2000", "2000"), {0, 0, 0, 12.345, false, 2, 0.0, 2, 0.0, 2, 0.0}},
        // A non-digit inside a reading ends it, as atoi does: "12a45" reads 12.
        {Frame(" 0020", "12a45", "2000", "2000", "2000"), {0, 2, 0, 1.2, false, 2, 0.0, 2, 0.0, 2, 0.0}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": \"" << cases[i].frame << '"');
        ASSERT_GE(cases[i].frame.size(), 23u);
        Reading r;
        EXPECT_TRUE(DecodeFrame(cases[i].frame.c_str(), &r));
        ExpectReading(r, cases[i].want);
    }
}

TEST(DecodeFrame, RejectedFrameLeavesEveryFieldAsItWas)
{
    const Decoded before = {2, 2, 3, 470.0, false, 2, 83.3, 0, 0.012, 2, -89.3};
    const char *rejected[] = {
        " 60230470028330012:893 ",  // mode 6
        " 10930470028330012:893 ",  // frequency 9, after a good mode
        " 10440470028330012:893 ",  // frequency 4
        " 40172000028330012:893 ",  // range 7, after a good mode and frequency, overload
        " 9 000000000000000000  ",  // any character above '5' as mode
    };
    for (size_t i = 0; i < std::size(rejected); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": \"" << rejected[i] << '"');
        Reading r;
        ASSERT_TRUE(DecodeFrame(" 20230470028330012:893 ", &r));
        EXPECT_FALSE(DecodeFrame(rejected[i], &r));
        ExpectReading(r, before);
        EXPECT_STREQ(r.value_text, "470.0 nF");
    }
}

TEST(DecodeFrame, FormsTheTextsAndTheSiValueOnce)
{
    const struct {
        const char *frame;
        const char *value, *q, *df, *theta;
        bool si_present;
        double si;
    } cases[] = {
        {" 20230470028330012:893 ", "470.0 nF", "83.3", ".012", "-89.3", true, 470.0e-9},
        // Theta absent alone: Q and DF stay.
        {" 202304700283300124893 ", "470.0 nF", "83.3", ".012", "", true, 470.0e-9},
        // Q absent: all three absent.
        {" 00211234540452003312345", "12.345 mH", "", "", "", true, 12.345e-3},
        // Resistance never has them.
        {" 5033123452100210021002 ", "12.345 kohm", "", "", "", true, 12.345e3},
        // Overload: the overload text with the unit, no secondary values and no number.
        {" 31122000020100010001000", "  OL.  nF", "", "", "", false, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        Reading r;
        ASSERT_TRUE(DecodeFrame(c.frame, &r));
        EXPECT_STREQ(r.value_text, c.value);
        EXPECT_STREQ(r.q_text, c.q);
        EXPECT_STREQ(r.df_text, c.df);
        EXPECT_STREQ(r.theta_text, c.theta);
        EXPECT_EQ(r.si.present, c.si_present);
        if (c.si_present) {
            EXPECT_NEAR(r.si.si, c.si, c.si * 1e-12);
        }
    }
}

TEST(DecodeFrame, OverloadFollowsEachAcceptedFrame)
{
    Reading r;
    ASSERT_TRUE(DecodeFrame(" 20232000028330012:893 ", &r));
    EXPECT_TRUE(r.overload);
    // A rejected frame leaves it set.
    EXPECT_FALSE(DecodeFrame(" 20931000028330012:893 ", &r));
    EXPECT_TRUE(r.overload);
    ASSERT_TRUE(DecodeFrame(" 20231000028330012:893 ", &r));
    EXPECT_FALSE(r.overload);
}
