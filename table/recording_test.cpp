// The recording as the window shows it, on the real record table of a program started afresh
// for each test: records reaching the table, and the Auto rule end to end, from frames
// written on COM 1 to rows, the count, the status and the buffer-full popup. The rules are
// tables in capture/core_test.cpp and the cell texts of every reading in record/record_test.cpp.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "live/link.h"
#include "record/record.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "simulator/frame_encoder.h"
#include "window/program_fixture.h"
#include "window/view.h"

namespace {

// Cp 1kHz range 3: 470.0 nF, Q 83.3, DF .012, theta -89.3.
const char kCapacitor[] = "20230470028330012:893 ";
// The same component 150 counts higher: a changed reading.
const char kCapacitorMoved[] = "20230485028330012:893 ";
// Rp 1kHz: 12.345 kohm, no Q, DF or theta.
const char kResistor[] = "402312345400020000000 ";

class RecordTable : public ProgramTest {};

// COM 1 open in Auto mode with a buffer of two records, chosen in the setup popup.
class AutoRecording : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        testkit::Choose(setup_panel, SETUP_COM_PORT, 1);
        testkit::Commit(setup_panel, SETUP_AUTO_MODE);
        testkit::Type(setup_panel, SETUP_BUFFER_SIZE, "2");
        testkit::Commit(setup_panel, SETUP_OK);
        ASSERT_EQ(comport, 1);
        ASSERT_EQ(Text(main_panel, MAIN_REC_STATUS), "Auto");
        ASSERT_EQ(Text(main_panel, MAIN_BUFFER_SIZE), "2");
    }
};

}  // namespace

TEST_F(RecordTable, RecordsArriveInOrderWithTheLastRowSelected)
{
    // The records the capture takes between two looks of the window, and their rows.
    const std::vector<std::vector<const char *>> looks = {{kCapacitor}, {kResistor, kCapacitorMoved}, {kCapacitor}};
    const char *const rows[][kRecordColumns] = {
        {"10:00:00", "Cp", "1kHz", "470.0 nF", "83.3", ".012", "-89.3"},
        {"10:00:01", "Rp", "1kHz", "12.345 kohm", "---", "---", "---"},
        {"10:00:02", "Cp", "1kHz", "485.0 nF", "83.3", ".012", "-89.3"},
        {"10:00:03", "Cp", "1kHz", "470.0 nF", "83.3", ".012", "-89.3"},
    };
    int taken = 0;
    for (size_t i = 0; i < looks.size(); ++i) {
        SCOPED_TRACE(i);
        bool read = true;
        CaptureDo([&](CaptureCore &core) {
            for (const char *frame : looks[i]) {
                const Moment at = MomentNow();
                read = core.FrameText(LinkText(frame).c_str(), at) && read;
                core.InsertRecord(36000 + taken++, at.date);
            }
        });
        ASSERT_TRUE(read);
        ShowCapture();
        ASSERT_EQ(Rows(), taken);
        EXPECT_EQ(Text(main_panel, MAIN_RECORDS), std::to_string(taken));
        Rect selected{};
        GetTableSelection(main_panel, MAIN_TABLE, &selected);
        EXPECT_EQ(selected.top, taken);
        EXPECT_EQ(selected.height, 1);
        EXPECT_EQ(selected.width, kRecordColumns);
    }
    ASSERT_EQ(Rows(), static_cast<int>(std::size(rows)));
    for (int row = 1; row <= Rows(); ++row)
        for (int column = 1; column <= kRecordColumns; ++column)
            EXPECT_EQ(Cell(column, row), rows[row - 1][column - 1]) << "row " << row << ", column " << column;

    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Text(main_panel, MAIN_RECORDS), "0");
}

TEST_F(AutoRecording, SettledReadingsBecomeRowsOnceEachUntilTheBufferIsFull)
{
    const struct {
        const char *what;
        const char *frame;  // null: New
        int rows;
        int status_color;
        size_t popups;  // "Record Stop" popups shown so far
    } steps[] = {
        {"a new baseline", kResistor, 0, COLOR_BLUE, 0},
        {"settled once", kResistor, 0, COLOR_BLUE, 0},
        {"settled twice: recorded", kResistor, 1, COLOR_GREEN, 0},
        {"still settled: not again", kResistor, 1, COLOR_GREEN, 0},
        {"New", nullptr, 0, COLOR_BLUE, 0},
        {"the reading taken before New is not taken again", kResistor, 0, COLOR_BLUE, 0},
        {"nor twice", kResistor, 0, COLOR_BLUE, 0},
        {"changed: a new baseline", kCapacitor, 0, COLOR_BLUE, 0},
        {"settled once", kCapacitor, 0, COLOR_BLUE, 0},
        {"settled twice: recorded", kCapacitor, 1, COLOR_GREEN, 0},
        {"moved 150 counts: a new baseline", kCapacitorMoved, 1, COLOR_GREEN, 0},
        {"settled once", kCapacitorMoved, 1, COLOR_GREEN, 0},
        {"settled twice: recorded, the buffer full", kCapacitorMoved, 2, COLOR_RED, 1},
        {"a change with the buffer full", kCapacitor, 2, COLOR_RED, 1},
        {"settled once", kCapacitor, 2, COLOR_RED, 1},
        {"settled twice: not recorded", kCapacitor, 2, COLOR_RED, 1},
    };
    testkit::Operator op;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const auto &s = steps[i];
        SCOPED_TRACE(testing::Message() << i << ": " << s.what);
        if (s.frame)
            ASSERT_TRUE(SendFrameAndWait(s.frame));
        else
            testkit::ChooseMenuItem(menu_bar, MENU_NEW);
        EXPECT_EQ(Rows(), s.rows);
        EXPECT_EQ(Text(main_panel, MAIN_RECORDS), std::to_string(s.rows));
        EXPECT_EQ(Color(MAIN_REC_STATUS), s.status_color);
        EXPECT_EQ(op.messages.size(), s.popups);
    }
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "Record Stop");
    EXPECT_EQ(op.messages[0].text, "      Record stop\n  Record buffer full !");
    // The first record of the recording stamps its start; the rows are the settled readings.
    EXPECT_EQ(Text(main_panel, MAIN_START_TIME), Cell(1, 1));
    EXPECT_EQ(Cell(4, 1), "470.0 nF");
    EXPECT_EQ(Cell(4, 2), "485.0 nF");
    EXPECT_NE(Text(main_panel, MAIN_END_TIME), "--:--:--");
}
