// End-to-end tests of sorting in the running program: meter frames on the pseudo-terminal
// that is COM 1 give the live result beside the reading, records taken and record files
// loaded give the result column and the counts, and the limits popup checks what is typed.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QColor>
#include <QTableView>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/link.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "sorting/example.h"
#include "table/run.h"
#include "window/program_fixture.h"
#include "window/sortpanel.h"

namespace {

// A Cp 1kHz reading on the nF range (one decimal): counts as five digits, DF as three.
std::string Capacitor(const char *counts, const char *df = "012")
{
    // The five count digits are tenths of a nF: "04700" reads as 470.0 nF, and "20000" reads as
    // overload. The three DF digits are thousandths, so the default "012" stays below a D max of
    // 0.05 and "060" goes above it.
    return std::string("2023") + counts + "2833" + "0" + df + ":893 ";
}
// Rp: another quantity than the capacitors' limits.
const char kResistor[] = "402312345400020000000 ";

bool Visible(int panel, int control)
{
    int visible = 0;
    GetCtrlAttribute(panel, control, ATTR_VISIBLE, &visible);
    return visible == 1;
}

QAbstractItemModel *TableModel()
{
    // The cast is unchecked: the control must really be a QTableView. The model belongs to the
    // program, so callers only look at it.
    return static_cast<QTableView *>(rt::ControlWidget(main_panel, MAIN_TABLE))->model();
}

// The result column as the table shows it, one text per row.
std::vector<std::string> ResultColumn()
{
    QAbstractItemModel *model = TableModel();
    std::vector<std::string> texts;
    // Column 7 counts from zero, so it is the eighth one, which the table has only while sorting
    // is on.
    for (int row = 0; row < model->rowCount(); ++row)
        texts.push_back(model->data(model->index(row, 7)).toString().toStdString());
    return texts;
}

// Fixture for sorting with records taken by hand. Each test sets the limits it needs, and Take
// puts one component through the same path as an operator would: frame, display, then the Manual
// menu item.
class Sorting : public ManualProgramTest {
protected:
    // Sends a frame, waits until it shows, and takes it as a record.
    void Take(const std::string &frame, const char *value)
    {
        SendFrame(frame);
        // The wait looks only at the value text, so it passes at once when the same value is
        // already showing. On a timeout the ASSERT leaves Take but not the calling test, which
        // then goes on without this record.
        ASSERT_TRUE(testkit::PumpUntil([&] { return Text(main_panel, MAIN_VALUE) == value; }, 2000)) << value;
        testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
    }
};

}  // namespace

TEST_F(Sorting, OffShowsNothingAndTheTableKeepsItsColumns)
{
    SendFrame(Capacitor("04700"));
    // The reading must be on screen before the checks below; otherwise an empty result could
    // simply mean that no frame had been handled yet.
    ASSERT_TRUE(testkit::PumpUntil([] { return Text(main_panel, MAIN_VALUE) == "470.0 nF"; }, 2000));
    EXPECT_FALSE(Visible(main_panel, MAIN_SORT_FRAME));
    EXPECT_FALSE(Visible(main_panel, MAIN_SORT_COUNTS));
    EXPECT_EQ(Text(main_panel, MAIN_SORT_RESULT), "");
    EXPECT_EQ(TableModel()->columnCount(), 7);
}

// Runs one frame per row of the table through the live display and compares result text, colour
// and deviation. Both bin edges belong to their bin, and a reading that cannot be judged shows
// dashes in grey and no deviation.
TEST_F(Sorting, EachFrameShowsItsResultColourAndDeviation)
{
    ApplyLimits(ExampleCapacitorLimits());
    EXPECT_TRUE(Visible(main_panel, MAIN_SORT_FRAME));
    // The limits are 470 nF nominal, bin 1 at 1 %, bin 2 at 5 % and D max 0.05. So 474.7 is 470 x
    // 1.01 and still bin 1, 474.8 is 4.8 / 470 = +1.02 % and bin 2, 493.5 is the last of bin 2,
    // and 493.6 is out. The AUX row has the value of bin 1, but its D of 0.060 is over the limit.
    const struct {
        std::string frame;
        const char *value, *result;
        int color;
        const char *deviation;
    } cases[] = {
        {Capacitor("04700"), "470.0 nF", "BIN 1", COLOR_GREEN, "+0.00 %"},
        {Capacitor("04747"), "474.7 nF", "BIN 1", COLOR_GREEN, "+1.00 %"},  // on the edge
        {Capacitor("04653"), "465.3 nF", "BIN 1", COLOR_GREEN, "-1.00 %"},
        {Capacitor("04748"), "474.8 nF", "BIN 2", COLOR_GREEN, "+1.02 %"},
        {Capacitor("04935"), "493.5 nF", "BIN 2", COLOR_GREEN, "+5.00 %"},
        {Capacitor("04936"), "493.6 nF", "OUT", COLOR_RED, "+5.02 %"},
        {Capacitor("04000"), "400.0 nF", "OUT", COLOR_RED, "-14.89 %"},
        {Capacitor("04700", "060"), "470.0 nF", "AUX", COLOR_AMBER, "+0.00 %"},
        {Capacitor("20000"), "  OL.  nF", "- -", COLOR_GREY, ""},  // overload
        {kResistor, "12.345 kohm", "- -", COLOR_GREY, ""},         // another quantity
    };
    // Rows next to each other need different value texts, because the wait below tells a new frame
    // from the last one by that text alone. The result is read without a further wait, so it has
    // to change together with the value.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        SendFrame(c.frame);
        ASSERT_TRUE(testkit::PumpUntil([&] { return Text(main_panel, MAIN_VALUE) == c.value; }, 2000))
            << Text(main_panel, MAIN_VALUE);
        EXPECT_EQ(Text(main_panel, MAIN_SORT_RESULT), c.result);
        EXPECT_EQ(Color(MAIN_SORT_RESULT), c.color);
        EXPECT_EQ(Text(main_panel, MAIN_SORT_DEVIATION), c.deviation);
    }
}

// Follows one set of six records through judging, saving, clearing, loading and two changes of
// limits. The steps build on each other: the saved file is loaded again, and its text is the
// reference for the last save.
TEST_F(Sorting, RecordsGiveTheResultColumnCountsAndYieldThroughSaveNewAndLoad)
{
    ApplyLimits(ExampleCapacitorLimits());
    // Starts from an empty table, since the row and tally checks below are exact counts.
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    Take(Capacitor("04700"), "470.0 nF");         // BIN 1
    Take(Capacitor("04710"), "471.0 nF");         // BIN 1
    Take(Capacitor("04900"), "490.0 nF");         // BIN 2
    Take(Capacitor("05000"), "500.0 nF");         // OUT
    Take(Capacitor("04700", "080"), "470.0 nF");  // AUX
    Take(kResistor, "12.345 kohm");               // no result
    ASSERT_EQ(Rows(), 6);
    ASSERT_TRUE(testkit::RunPosted());
    // A record that cannot be judged has an empty cell here, unlike the live result, which shows
    // dashes. The same list is expected again after the file is loaded.
    const std::vector<std::string> shown = {"BIN 1", "BIN 1", "BIN 2", "OUT", "AUX", ""};
    EXPECT_EQ(ResultColumn(), shown);
    EXPECT_EQ(TableModel()->headerData(7, Qt::Horizontal).toString().toStdString(), "Result");
    // Row 3 is the 500.0 nF record, the one that is OUT. QColor::rgb carries the alpha in its top
    // byte, so that byte is masked off before comparing with the plain RGB constant.
    EXPECT_EQ(TableModel()->data(TableModel()->index(3, 7), Qt::ForegroundRole).value<QColor>().rgb() & 0xFFFFFFu,
              static_cast<unsigned>(COLOR_RED));
    const Tally &t = SortTally();
    // The bin array counts from zero: bin[0] holds the count of BIN 1.
    EXPECT_EQ(t.bin[0], 2u);
    EXPECT_EQ(t.bin[1], 1u);
    EXPECT_EQ(t.out, 1u);
    EXPECT_EQ(t.aux, 1u);
    EXPECT_EQ(t.none, 1u);
    const std::string counts = Text(main_panel, MAIN_SORT_COUNTS);
    // Percentages are of the five judged records; the resistor counts only under "No result". BIN
    // 1 is 2 / 5 = 40 %, and the yield is both bins together, 3 / 5 = 60 %, so AUX lowers it just
    // as OUT does.
    for (const char *part : {"BIN 1: 2 (40.0 %)", "BIN 2: 1 (20.0 %)", "AUX: 1 (20.0 %)", "OUT: 1 (20.0 %)",
                             "No result: 1", "Yield: 60.0 % of 5 judged"})
        EXPECT_NE(counts.find(part), std::string::npos) << part << " in " << counts;

    // The record file keeps its seven fields: no result reaches it.
    testkit::Operator op;
    const std::string csv = dir_ / "sorted.csv";
    // The answer to the file dialog is queued before the menu item is chosen. The file is read
    // right after the call, so the save has to be finished by then.
    op.files.push_back(csv);
    testkit::ChooseMenuItem(menu_bar, MENU_SAVE);
    const std::string saved = FileText(csv);
    // An empty text would pass every search for an absent word below, so the file must have
    // content first.
    ASSERT_FALSE(saved.empty());
    for (const char *absent : {"BIN", "OUT", "AUX", "Result"})
        EXPECT_EQ(saved.find(absent), std::string::npos) << absent;

    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    ASSERT_TRUE(testkit::RunPosted());
    EXPECT_EQ(SortTally().judged() + SortTally().none, 0u);
    // With nothing judged the yield has no divisor; it is shown as 0.0 %.
    EXPECT_NE(Text(main_panel, MAIN_SORT_COUNTS).find("Yield: 0.0 % of 0 judged"), std::string::npos);

    op.files.push_back(csv);
    testkit::ChooseMenuItem(menu_bar, MENU_OPEN);
    // Loading may go on after the menu call returns, hence the wait. The file holds no results, so
    // reaching five judged records shows that the loaded values were judged afresh.
    ASSERT_TRUE(testkit::PumpUntil([] { return SortTally().judged() == 5; }, 5000));
    EXPECT_EQ(ResultColumn(), shown);
    EXPECT_EQ(SortTally().none, 1u);

    // Other limits judge the same records again: only bin 1, and no secondary limit.
    Limits narrow = ExampleCapacitorLimits();
    // With one bin, 490.0 nF at +4.26 % drops from BIN 2 to OUT. Without the secondary limit the
    // AUX record counts by its value alone and becomes BIN 1.
    narrow.bins = 1;
    narrow.has_secondary = false;
    ApplyLimits(narrow);
    EXPECT_EQ(ResultColumn(), (std::vector<std::string>{"BIN 1", "BIN 1", "OUT", "OUT", "BIN 1", ""}));
    // The yield is again 60 %, now from three records in BIN 1 instead of two and one, so only the
    // column check above shows that the records were judged again.
    EXPECT_NE(Text(main_panel, MAIN_SORT_COUNTS).find("Yield: 60.0 % of 5 judged"), std::string::npos);

    // Sorting off: the column goes, the file is unchanged when saved again.
    ApplyLimits(Limits{});
    EXPECT_EQ(TableModel()->columnCount(), 7);
    const std::string again = dir_ / "again.csv";
    op.files.push_back(again);
    testkit::ChooseMenuItem(menu_bar, MENU_SAVE);
    // The first line of each file is left out and everything from its line break on must match. If
    // a file had no line break, substr would throw and the test would fail.
    EXPECT_EQ(FileText(again).substr(FileText(again).find('\n')), saved.substr(saved.find('\n')))
        << "the records of the file are the same with and without sorting";
}

// Switches to Auto through the Setup popup, then feeds three components and compares the number of
// records and beeps after each.
TEST_F(Sorting, AutoCaptureBeepsOnceForAPassAndThriceForOut)
{
    ApplyLimits(ExampleCapacitorLimits());
    testkit::ChooseMenuItem(menu_bar, MENU_OPTIONS);
    testkit::Commit(setup_panel, SETUP_AUTO_MODE);
    testkit::Commit(setup_panel, SETUP_OK);
    // OkCallBack sets the record mode only after its port steps succeed, so this also stops the
    // test early if the popup's OK was refused.
    ASSERT_EQ(Text(main_panel, MAIN_REC_STATUS), "Auto");
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);

    // 470.0 nF passes and gives one beep. 520.0 nF is +10.6 % and OUT, giving three. The last has
    // a good value but a D of 0.090, so it is AUX, which also gives three.
    const struct {
        std::string frame;
        int beeps;
    } cases[] = {{Capacitor("04700"), 1}, {Capacitor("05200"), 3}, {Capacitor("04700", "090"), 3}};
    SendFrame(kResistor);  // a baseline of its own first
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The beep counter runs on through the test, so each case is measured from its value at
        // the start.
        const int before = rt::BeepsSounded();
        for (int n = 0; n < 3; ++n) SendFrame(cases[i].frame);  // new baseline, then two settled frames
        // The exact row count also shows that the single resistor frames between components were
        // not recorded.
        ASSERT_TRUE(testkit::PumpUntil([&] { return Rows() == static_cast<int>(i) + 1; }, 3000));
        ASSERT_TRUE(testkit::PumpUntil([&] { return rt::BeepsSounded() == before + cases[i].beeps; }, 2000))
            << rt::BeepsSounded() - before;
        ASSERT_TRUE(testkit::RunPosted());
        // The wait ends as soon as the expected count is reached. Checking again after RunPosted
        // catches a beep too many, such as a second one for a pass.
        EXPECT_EQ(rt::BeepsSounded(), before + cases[i].beeps);
        SendFrame(kResistor);  // away, so the next component starts a new baseline
    }
}

TEST_F(Sorting, PopupChecksAsTypedAndAppliesAndKeepsOnlyGoodLimits)
{
    LoadKeptLimits();
    SendFrame(kResistor);
    ASSERT_TRUE(testkit::PumpUntil([] { return Text(main_panel, MAIN_VALUE) == "12.345 kohm"; }, 2000));
    testkit::ChooseMenuItem(menu_bar, MENU_LIMITS);
    ASSERT_TRUE(testkit::PanelShown(limits_panel));
    // Starts at a value that no choice has, so a call that leaves it untouched is noticed.
    int quantity = -1;
    GetCtrlVal(limits_panel, LIMITS_QUANTITY, &quantity);
    EXPECT_EQ(quantity, 2) << "new limits start in the quantity the meter measures";

    // The rows are typed in order into the same popup, and later ones rely on earlier ones. Bin 3
    // is filled while bin 2 is empty, so the message appears beside bin 2, the gap, and goes once
    // bin 2 gets its band. At the end bins 1 to 3 hold 1, -2/+5 and 10.
    const struct {
        int field;
        const char *typed;
        int message;
        const char *expected;
    } typing[] = {
        {LIMITS_NOMINAL, "abc", LIMITS_NOMINAL_MSG, "\"abc\" is not a number."},
        {LIMITS_NOMINAL, "10uH", LIMITS_NOMINAL_MSG, "H is a unit of inductance; the nominal is a resistance."},
        {LIMITS_NOMINAL, "-4k7", LIMITS_NOMINAL_MSG, "The nominal must be above zero."},
        {LIMITS_NOMINAL, "4.7 k\xCE\xA9", LIMITS_NOMINAL_MSG, ""},
        {LIMITS_BIN1, "+5/-2", LIMITS_BIN1_MSG, "The low edge is above the high edge."},
        {LIMITS_BIN1, "1", LIMITS_BIN1_MSG, ""},
        {LIMITS_BIN1 + 2, "10", LIMITS_BIN1_MSG + 1, "Fill the bins from bin 1 upward."},
        {LIMITS_BIN1 + 1, "-2/+5", LIMITS_BIN1_MSG + 1, ""},
        {LIMITS_SECONDARY, "3", LIMITS_SECONDARY_MSG, "Resistance has no secondary limit; leave it empty."},
        {LIMITS_SECONDARY, "", LIMITS_SECONDARY_MSG, ""},
    };
    for (const auto &t : typing) {
        SCOPED_TRACE(t.typed);
        testkit::TypeText(limits_panel, t.field, t.typed);
        // Read straight after typing and before any OK: the check belongs to the typing itself.
        EXPECT_EQ(Text(limits_panel, t.message), t.expected);
    }

    // OK with a bad field changes nothing and keeps the popup.
    testkit::TypeText(limits_panel, LIMITS_NOMINAL, "");
    testkit::Commit(limits_panel, LIMITS_ON);  // sorting on
    testkit::Commit(limits_panel, LIMITS_OK);
    EXPECT_TRUE(testkit::PanelShown(limits_panel));
    EXPECT_EQ(Text(limits_panel, LIMITS_NOMINAL_MSG), "Enter a value, e.g. 470n.");
    EXPECT_FALSE(sort_limits.on);
    const std::string kept = dir_ / "config/ombrel/limits.txt";
    // Refused limits must not reach the kept file either, or the next start would load them.
    EXPECT_TRUE(FileText(kept).empty());

    testkit::TypeText(limits_panel, LIMITS_NOMINAL, "4k7");
    testkit::Commit(limits_panel, LIMITS_OK);
    EXPECT_FALSE(testkit::PanelShown(limits_panel));
    ASSERT_TRUE(sort_limits.on);
    EXPECT_EQ(sort_limits.quantity, Quantity::Resistance);
    // In "4k7" the multiplier stands in place of the decimal point: 4.7 x 1000 = 4700.
    EXPECT_EQ(sort_limits.nominal, 4700.0);
    EXPECT_EQ(sort_limits.bins, 3);
    // Bands count from zero, so band[1] is bin 2 with its typed pair. Bin 3 was typed as a single
    // 10, which stands for both edges, -10 and +10.
    EXPECT_EQ(sort_limits.band[1].low, -2.0);
    EXPECT_EQ(sort_limits.band[2].high, 10.0);

    // Kept for the next run: a fresh start reads them back.
    Limits read;
    std::string error;
    ASSERT_TRUE(LoadLimitsFile(kept, &read, &error)) << error;
    EXPECT_EQ(read.nominal, 4700.0);
    // Clears the limits in force so that only the file can bring them back. This relies on
    // ApplyLimits leaving the kept file alone.
    ApplyLimits(Limits{});
    LoadKeptLimits();
    EXPECT_TRUE(sort_limits.on);
    EXPECT_EQ(sort_limits.bins, 3);
}

// Narrow bands and a small D max, as typed, come back the same from the kept file at the
// next start, in the popup, and from a limits file the popup saved and loads again.
TEST_F(Sorting, NarrowLimitsStayAsTypedThroughFilesAndThePopup)
{
    LoadKeptLimits();
    testkit::ChooseMenuItem(menu_bar, MENU_LIMITS);
    // The quantity comes before the fields because they are judged against it: under resistance a
    // secondary limit would be refused.
    testkit::Choose(limits_panel, LIMITS_QUANTITY, 1);  // capacitance
    testkit::Commit(limits_panel, LIMITS_ON);
    // The popup shows a single number as a pair, so 0.00001 comes back as -0.00001/+0.00001, and
    // it puts the unit after the nominal. The figures are small enough that rounding to a few
    // decimals would turn them into zero.
    const struct {
        int field;
        const char *typed, *shown;
    } fields[] = {
        {LIMITS_NOMINAL, "470.12345n", "470.12345 nF"},
        {LIMITS_BIN1, "0.00001", "-0.00001/+0.00001"},
        {LIMITS_BIN1 + 1, "-0.1234567/+0.00005", "-0.1234567/+0.00005"},
        {LIMITS_SECONDARY, "0.00001", "0.00001"},
    };
    for (const auto &f : fields) testkit::TypeText(limits_panel, f.field, f.typed);
    testkit::Commit(limits_panel, LIMITS_OK);
    ASSERT_FALSE(testkit::PanelShown(limits_panel)) << Text(limits_panel, LIMITS_BIN1_MSG);
    // A copy, because the limits in force are cleared and replaced below while this stays the
    // reference.
    const Limits typed = sort_limits;
    // Compared exactly, without a tolerance: the text must give the very double that the literal
    // gives.
    EXPECT_EQ(typed.band[0].low, -0.00001);
    EXPECT_EQ(typed.band[1].high, 0.00005);
    EXPECT_EQ(typed.secondary, 0.00001);
    // Called after each way back from a file. The ASSERT inside leaves only the lambda, but it
    // keeps the loop from comparing bands that were not read.
    const auto expect_typed = [&] {
        EXPECT_TRUE(sort_limits.on);
        EXPECT_EQ(sort_limits.nominal, typed.nominal);
        ASSERT_EQ(sort_limits.bins, 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(sort_limits.band[i].low, typed.band[i].low);
            EXPECT_EQ(sort_limits.band[i].high, typed.band[i].high);
        }
        EXPECT_EQ(sort_limits.secondary, typed.secondary);
    };

    testkit::Operator op;
    ApplyLimits(Limits{});
    LoadKeptLimits();
    // The text after << is evaluated only when the check fails, and then there is at least one
    // message to index.
    EXPECT_TRUE(op.messages.empty()) << op.messages[0].text;
    expect_typed();

    testkit::ChooseMenuItem(menu_bar, MENU_LIMITS);
    for (const auto &f : fields) EXPECT_EQ(Text(limits_panel, f.field), f.shown);
    const std::string file = dir_ / "narrow.txt";
    // The name is queued twice, once for the Save dialog and once for the Load dialog.
    op.files.push_back(file);
    testkit::Commit(limits_panel, LIMITS_SAVE);
    op.files.push_back(file);
    testkit::Commit(limits_panel, LIMITS_LOAD);
    EXPECT_TRUE(op.messages.empty()) << op.messages[0].text;
    for (const auto &f : fields) EXPECT_EQ(Text(limits_panel, f.field), f.shown);
    for (int message : {LIMITS_NOMINAL_MSG, LIMITS_BIN1_MSG, LIMITS_BIN1_MSG + 1, LIMITS_SECONDARY_MSG})
        EXPECT_EQ(Text(limits_panel, message), "");
    testkit::Commit(limits_panel, LIMITS_OK);
    EXPECT_FALSE(testkit::PanelShown(limits_panel));
    // After the second OK the limits have been through the kept file, the popup's text and a saved
    // file, and must still equal the first ones exactly.
    expect_typed();
}

TEST_F(Sorting, PopupSavesAndLoadsLimitsFilesAndNamesABadOne)
{
    ApplyLimits(ExampleCapacitorLimits());
    testkit::Operator op;
    testkit::ChooseMenuItem(menu_bar, MENU_LIMITS);
    const std::string file = dir_ / "bench3.txt";
    op.files.push_back(file);
    testkit::Commit(limits_panel, LIMITS_SAVE);
    Limits saved;
    std::string error;
    // Reads the saved file directly, past the popup, so a mistake shared by the popup's Save and
    // Load would not go unseen.
    ASSERT_TRUE(LoadLimitsFile(file, &saved, &error)) << error;
    EXPECT_EQ(saved.nominal, 470e-9);
    EXPECT_EQ(saved.secondary, 0.05);

    // Loading fills the fields; OK puts them in force.
    std::ofstream(dir_ / "coils.txt") << "sorting=on\nquantity=inductance\nnominal=10m\nbin1=2\nsecondary=30\n";
    // The unnamed stream above is closed at the end of its own statement, so the file is complete
    // before it is loaded.
    op.files.push_back(dir_ / "coils.txt");
    testkit::Commit(limits_panel, LIMITS_LOAD);
    EXPECT_EQ(Text(limits_panel, LIMITS_NOMINAL), "10 mH");
    // For inductance the secondary limit is a lower bound on Q, not an upper bound on D, so the
    // caption has to change with the quantity.
    EXPECT_EQ(Text(limits_panel, LIMITS_SECONDARY_CAPTION), "Q min:");
    EXPECT_EQ(sort_limits.quantity, Quantity::Capacitance) << "not in force before OK";

    std::ofstream(dir_ / "bad.txt") << "sorting=on\nquantity=resistance\nbin1=+5/-5\n";
    op.files.push_back(dir_ / "bad.txt");
    testkit::Commit(limits_panel, LIMITS_LOAD);
    // Exactly one message in the whole test so far: the good file before this one raised none.
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "Limits File Not Loaded");
    EXPECT_NE(op.messages[0].text.find("bad.txt"), std::string::npos) << op.messages[0].text;
    EXPECT_EQ(Text(limits_panel, LIMITS_NOMINAL), "10 mH") << "a bad file leaves the fields";

    testkit::Commit(limits_panel, LIMITS_OK);
    // The fields still held the coil limits after the bad file, so OK puts those in force.
    EXPECT_EQ(sort_limits.quantity, Quantity::Inductance);
    EXPECT_EQ(sort_limits.secondary, 30.0);
}

TEST_F(Sorting, ABadKeptFileIsNamedAndSortingStaysOff)
{
    const std::string kept = LimitsFilePath((dir_ / "config").c_str(), nullptr);
    // Writes a complete, valid file first. The line appended next is then the only thing wrong
    // with it, and that alone must reject the whole file.
    ASSERT_TRUE(KeepLimits(kept, ExampleCapacitorLimits(), nullptr));
    std::ofstream(kept, std::ios::app) << "colour=red\n";
    testkit::Operator op;
    LoadKeptLimits();
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_NE(op.messages[0].text.find("unknown key \"colour\""), std::string::npos) << op.messages[0].text;
    EXPECT_FALSE(sort_limits.on);
}

// Readings all alike have no spread, written in the unit the figures around it use; and no
// text of the printed page is cut short to fit its column.
TEST_F(Sorting, TheSummaryShowsNoSpreadInItsUnitAndEveryTextWhole)
{
    // Takes over the example's 1 % and 5 % bands around 12.3 kohm: 12.177 to 12.423 and 11.685 to
    // 12.915. The reading of 12.345 lies 0.045 / 12.3 = +0.37 % above nominal. The secondary limit
    // goes because resistance has none.
    Limits resistors = ExampleCapacitorLimits();
    resistors.quantity = Quantity::Resistance;
    resistors.nominal = 12.3e3;
    resistors.has_secondary = false;
    const struct {
        const char *what;
        Limits limits;
        std::string frame;
        const char *value;
        std::vector<std::string> shown;
    } cases[] = {
        {"capacitors",
         ExampleCapacitorLimits(),
         Capacitor("04700"),
         "470.0 nF",
         {"465.3 to 474.7 nF", "446.5 to 493.5 nF", "overload or other unit", "470 nF (+0.00 %)"}},
        {"resistors",
         resistors,
         kResistor,
         "12.345 kohm",
         {"12.177 to 12.423 kohm", "11.685 to 12.915 kohm", "overload or other unit", "12.345 kohm (+0.37 %)"}},
    };
    const std::string sd_line = "Standard deviation (sample)";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ApplyLimits(c.limits);
        testkit::ChooseMenuItem(menu_bar, MENU_NEW);
        Take(c.frame, c.value);
        // Two equal records are the fewest that give a sample deviation, which divides by n - 1,
        // and here it is exactly zero.
        Take(c.frame, c.value);
        ASSERT_TRUE(testkit::RunPosted());

        testkit::Operator op;
        op.files.push_back("");  // no title
        const std::string pdf = dir_ / (std::string(c.what) + ".pdf");
        op.prints.push_back({true, pdf});
        testkit::ChooseMenuItem(menu_bar, MENU_PRINT);
        ASSERT_TRUE(testkit::PumpUntil([&] { return testkit::PanelShown(main_panel); }, 10000));
        // The print job has to be finished before pdftotext opens the file.
        testkit::FinishPrintJob();
        // The summary is page 3, after one page of records and the charts page. The -layout option
        // keeps a label and its figure on one line, which the search below needs.
        const std::string summary = testkit::CommandOutput("pdftotext -f 3 -l 3 -layout " + pdf + " -");
        for (const std::string &expected : c.shown)
            EXPECT_NE(summary.find(expected), std::string::npos) << expected << "\n" << summary;
        const size_t sd = summary.find(sd_line);
        // Without this stop a missing label would make the substr below throw.
        ASSERT_NE(sd, std::string::npos) << summary;
        std::string line = summary.substr(sd, summary.find('\n', sd) - sd);
        // Trailing blanks from the layout go first, so that the figure is the end of the line.
        line.erase(line.find_last_not_of(' ') + 1);
        // The leading blank makes the zero stand alone: neither "10 nF" nor "0.0 nF" would match.
        const std::string zero = std::string(" 0 ") + (c.limits.quantity == Quantity::Capacitance ? "nF" : "kohm");
        EXPECT_EQ(line.substr(line.size() - zero.size()), zero) << line;
        // The bytes are the UTF-8 ellipsis, searched for in the whole page.
        EXPECT_EQ(summary.find("\xE2\x80\xA6"), std::string::npos) << "a text cut short:\n" << summary;
    }
}

TEST_F(Sorting, TheReportEndsWithASummaryPageWhileSortingIsOn)
{
    ApplyLimits(ExampleCapacitorLimits());
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    Take(Capacitor("04700"), "470.0 nF");  // BIN 1
    Take(Capacitor("04740"), "474.0 nF");  // BIN 1
    Take(Capacitor("04900"), "490.0 nF");  // BIN 2
    Take(Capacitor("05000"), "500.0 nF");  // OUT
    Take(kResistor, "12.345 kohm");        // no result, and no part of the statistics
    ASSERT_TRUE(testkit::RunPosted());

    testkit::Operator op;
    const std::string title = dir_ / "title.txt";
    std::ofstream(title, std::ios::binary) << "Lot 7 sorting\r\n";
    // The title file answers the first question of Print; the printer choice is queued separately
    // in op.prints.
    op.files.push_back(title);
    const std::string pdf = dir_ / "sorted.pdf";
    op.prints.push_back({true, pdf});
    testkit::ChooseMenuItem(menu_bar, MENU_PRINT);
    ASSERT_TRUE(testkit::PumpUntil([&] { return testkit::PanelShown(main_panel); }, 10000));
    testkit::FinishPrintJob();
    EXPECT_TRUE(op.messages.empty()) << op.messages[0].text;

    // The records' page, the charts page, then the summary.
    EXPECT_EQ(testkit::CommandOutput("pdfinfo " + pdf + " | grep Pages:"), "Pages:           3\n");
    // Four records are judged, two in BIN 1 and one in BIN 2: 50 %, 25 % and a yield of 75 %. Cpk
    // uses the nearer edge: the mean of 483.5 is 10 below the upper one and 37 above the lower
    // one.
    const std::string summary = testkit::CommandOutput("pdftotext -f 3 -l 3 -layout " + pdf + " -");
    // Values: 470, 474, 490, 500 nF: mean 483.5, sample sd 13.98809..., min 470, max 500;
    // the outermost band is 446.5 to 493.5 nF: Cp = 47 / (6 sd), Cpk = (493.5 - 483.5) / (3 sd).
    for (const char *expected : {"Sorting summary",
                                 "capacitance",
                                 "Nominal: 470 nF",
                                 "D max: 0.05",
                                 "BIN 1",
                                 "-1 % to +1 %",
                                 "465.3 to 474.7 nF",
                                 "BIN 2",
                                 "-5 % to +5 %",
                                 "OUT",
                                 "AUX",
                                 "No result",
                                 "Yield",
                                 "50.0 %",
                                 "25.0 %",
                                 "75.0 %",
                                 "483.5 nF",
                                 "13.988 nF",
                                 "470 nF",
                                 "500 nF",
                                 "446.5 to 493.5 nF",
                                 "0.560",
                                 "0.238"})
        EXPECT_NE(summary.find(expected), std::string::npos) << expected << "\n" << summary;
    // The records' page is the report as before.
    const std::string page1 = testkit::CommandOutput("pdftotext -f 1 -l 1 -layout " + pdf + " -");
    // Finding the title first shows that the page has readable text, so the absence checked next
    // means something.
    EXPECT_NE(page1.find("Lot 7 sorting"), std::string::npos);
    EXPECT_EQ(page1.find("Sorting summary"), std::string::npos);

    // Sorting off: the report has its records' pages and the charts page only.
    ApplyLimits(Limits{});
    const std::string plain = dir_ / "plain.pdf";
    op.prints.push_back({true, plain});
    testkit::ChooseMenuItem(menu_bar, MENU_PRINT);
    ASSERT_TRUE(testkit::PumpUntil([&] { return testkit::PanelShown(main_panel); }, 10000));
    testkit::FinishPrintJob();
    // One page fewer than before with the same records, so the summary page depends on sorting
    // being on at the time of printing.
    EXPECT_EQ(testkit::CommandOutput("pdfinfo " + plain + " | grep Pages:"), "Pages:           2\n");
}
