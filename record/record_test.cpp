#include "reading/frame.h"
#include "record/layout.h"
#include "record/record.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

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
        char text[kTimeTextRoom];
        EXPECT_EQ(Str2Sec(Sec2Str(s, text)), s);
    }
}

TEST(Sec2Str, SecondsToTextAndBack)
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
        char text[kTimeTextRoom];
        EXPECT_STREQ(Sec2Str(c.seconds, text), c.text);
        EXPECT_EQ(Str2Sec(c.text), c.seconds);
    }
}

// The cells of a record for every case of the presence rule, and its line in a record file.
// The header's mode line names the mode; a mode from outside that is none of the three (a
// message, a damaged file) is written as Interval rather than read beyond the names.
TEST(RecordHeaderText, ModeLine)
{
    const struct {
        int mode;
        const char *line;
    } cases[] = {
        {0, "Records mode,Interval\r\n"}, {1, "Records mode,Auto\r\n"},      {2, "Records mode,Manual\r\n"},
        {3, "Records mode,Interval\r\n"}, {-1, "Records mode,Interval\r\n"}, {1000, "Records mode,Interval\r\n"},
    };
    for (const auto &c : cases) {
        RecordHeader header;
        header.mode = c.mode;
        EXPECT_NE(RecordHeaderText(header, 0).find(c.line), std::string::npos) << c.mode;
    }
}

TEST(Record, CellsOfEveryPresenceCase)
{
    const struct {
        const char *frame;
        const char *cells[kRecordColumns];
        const char *line;
    } cases[] = {
        {" 20230470028330012:893 ",
         {"10:00:05", "Cp", "1kHz", "470.0 nF", "83.3", ".012", "-89.3"},
         "10:00:05,Cp,1kHz,470.0 nF,83.3,.012,-89.3\r\n"},
        // Theta absent alone: Q and DF stay.
        {" 202304700283300124893 ",
         {"10:00:05", "Cp", "1kHz", "470.0 nF", "83.3", ".012", "---"},
         "10:00:05,Cp,1kHz,470.0 nF,83.3,.012,---\r\n"},
        // Q absent: all three absent.
        {" 00211234540452003312345",
         {"10:00:05", "Lp", "1kHz", "12.345 mH", "---", "---", "---"},
         "10:00:05,Lp,1kHz,12.345 mH,---,---,---\r\n"},
        // DF absent: all three absent.
        {" 00211234520454003312345",
         {"10:00:05", "Lp", "1kHz", "12.345 mH", "---", "---", "---"},
         "10:00:05,Lp,1kHz,12.345 mH,---,---,---\r\n"},
        // Resistance never has them.
        {" 5033123452100210021002 ",
         {"10:00:05", "Rs", "10kHz", "12.345 kohm", "---", "---", "---"},
         "10:00:05,Rs,10kHz,12.345 kohm,---,---,---\r\n"},
        // Overload: the overload text with the unit, and no secondary values.
        {" 31122000020100010001000",
         {"10:00:05", "Cs", "120Hz", "  OL.  nF", "---", "---", "---"},
         "10:00:05,Cs,120Hz,  OL.  nF,---,---,---\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        Reading reading;
        ASSERT_TRUE(DecodeFrame(c.frame, &reading));
        const Record record = FormRecord(reading, 36005, "2026-12-17", 3, 0);
        EXPECT_EQ(record.number, 3u);
        EXPECT_STREQ(record.date, "2026-12-17");
        const RecordCells cells = CellsOf(record);
        for (int column = 0; column < kRecordColumns; ++column)
            EXPECT_EQ(cells[static_cast<size_t>(column)], c.cells[column]) << kRecordColumnNames[column];
        std::string line;
        PutRecordLine(cells, &line);
        EXPECT_EQ(line, c.line);
    }
}

}  // namespace
