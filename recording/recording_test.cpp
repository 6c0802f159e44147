// The record table's texts and the Auto settle rule, on the real record table of a program
// started afresh for each test.
#include <gtest/gtest.h>

#include <string>

#include "app/program_fixture.h"
#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "reading/frame.h"
#include "reading/reading.h"
#include "recorder/recorder.h"
#include "recording/capture.h"
#include "recording/run.h"
#include "recording/table.h"
#include "runtime/userint.h"

namespace {

class RecordTable : public ProgramTest {};
class AutoSettle : public ProgramTest {};

}  // namespace

TEST(TimeText, SecondsToTextAndBack)
{
    const struct {
        int seconds;
        const char *text;
    } cases[] = {
        {0, "00:00:00"},     {25509, "07:05:09"}, {86399, "23:59:59"},
        {86400, "24:00:00"}, {86405, "24:00:05"}, {360000, "100:00:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int s = c.seconds;
        EXPECT_STREQ(Sec2Str(&s), c.text);
        EXPECT_EQ(Str2Sec(c.text), c.seconds);
    }
    // Every time of day comes back unchanged.
    for (int s = 0; s < 86400; s += 7) {
        std::string text = Sec2Str(&s);
        EXPECT_EQ(Str2Sec(text.c_str()), s) << text;
    }
}

TEST_F(RecordTable, CellTextsOfEveryPresenceCase)
{
    const struct {
        const char *frame;
        const char *cells[7];
    } cases[] = {
        {" 20230470028330012:893 ", {"10:00:05", "Cp", "1kHz", "470.0 nF", "83.3", ".012", "-89.3"}},
        // Theta absent alone: Q and DF stay.
        {" 202304700283300124893 ", {"10:00:05", "Cp", "1kHz", "470.0 nF", "83.3", ".012", "---"}},
        // Q absent: all three absent.
        {" 00211234540452003312345", {"10:00:05", "Lp", "1kHz", "12.345 mH", "---", "---", "---"}},
        // DF absent: all three absent.
        {" 00211234520454003312345", {"10:00:05", "Lp", "1kHz", "12.345 mH", "---", "---", "---"}},
        // Resistance never has them.
        {" 5033123452100210021002 ", {"10:00:05", "Rs", "10kHz", "12.345 kohm", "---", "---", "---"}},
        // Overload: the overload text with the unit, and no secondary values.
        {" 31122000020100010001000", {"10:00:05", "Cs", "120Hz", "  OL.  nF", "---", "---", "---"}},
    };
    record_timer = 36005;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].frame);
        ASSERT_TRUE(DecodeFrame(cases[i].frame));
        InsertRecord();
        const int row = static_cast<int>(i) + 1;
        for (int column = 1; column <= kRecordColumns; ++column)
            EXPECT_EQ(Cell(column, row), cases[i].cells[column - 1]) << column;
        Rect selected{};
        GetTableSelection(main_panel, MAIN_TABLE, &selected);
        EXPECT_EQ(selected.top, row);
        EXPECT_EQ(selected.height, 1);
        EXPECT_EQ(selected.width, 7);
    }
}

TEST_F(AutoSettle, SettleRuleBoundaries)
{
    const struct {
        int mode, freq, range;
        double baseline_counts;
        const char *frame;
        bool settled;
    } cases[] = {
        {0, 2, 1, 12345, " 00211244440452003312345", true},   // 99 counts above
        {0, 2, 1, 12345, " 00211224640452003312345", true},   // 99 counts below
        {0, 2, 1, 12345, " 00211244540452003312345", false},  // 100 above
        {0, 2, 1, 12345, " 00211224540452003312345", false},  // 100 below
        {0, 2, 2, 12345, " 00211234540452003312345", false},  // other range
        {1, 2, 1, 12345, " 00211234540452003312345", false},  // other mode
        {2, 2, 1, 49, " 20210004920452003312345", false},     // capacitance below 50 counts
        {2, 2, 1, 50, " 20210005020452003312345", true},      // capacitance at 50
        {0, 2, 1, 49, " 00210004920452003312345", true},      // small inductance settles
        {3, 1, 2, 20000, " 31122000020100010001000", false},  // overload
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(DecodeFrame(cases[i].frame));
        old_mode = cases[i].mode;
        old_freq = cases[i].freq;
        old_m_range = cases[i].range;
        old_value = cases[i].baseline_counts;
        EXPECT_EQ(Settled(), cases[i].settled);
    }
}

TEST_F(AutoSettle, FirstFrameNearTheInitialBaselineIsRecordedOnTheSecond)
{
    ApplyRecordMode(1);
    const char *frame = " 00000005040452003312345";  // Lp 100Hz range 0, 50 counts
    for (int n = 1; n <= 2; ++n) {
        ASSERT_TRUE(DecodeFrame(frame));
        AutoCapture();
    }
    EXPECT_EQ(record_counter, 1u);
    // New does not forget what was captured: the same reading is not taken again.
    NewRecord();
    for (int n = 1; n <= 4; ++n) {
        ASSERT_TRUE(DecodeFrame(frame));
        AutoCapture();
    }
    EXPECT_EQ(record_counter, 0u);
}
