/*
 * Sorts component readings against limits and shows the outcome in the main window: beside the
 * live reading, in an extra column of the record table, and as counts with yield. The limits popup
 * feeds this: its fields are read as texts, checked into a Limits value, and put in force by
 * ApplyLimits, which hands them to the capture and judges the whole table again. The results
 * vector and the tally are shared state that must change together, because the counts are adjusted
 * from the stored results rather than summed afresh. StartSorting has to run before
 * LoadKeptLimits, since it clears both the limits and the path they are kept under.
 */
#include "window/sortpanel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "record/record.h"
#include "report/report.h"
#include "runtime/userint.h"
#include "store/tablestore.h"

Limits sort_limits;
int limits_panel = 0;

namespace {

// Index 0 holds row 1 of the table, so readers subtract one from the row they are given.
std::vector<unsigned char> results;  // the result of each row of the record table
// Holds the sum of what is in results: a result is taken out of the tally before it is overwritten
// or dropped.
Tally tally;
// The live result as shown: the frames and the watchdog's state it was shown for; -1 for
// nothing shown yet.
long live_frames = -1;
int live_timeout = -1;
// OK in the popup writes the limits to disk only when this is set.
std::string kept_path;  // where applied limits are kept; "" for nowhere

// The position is also the value of the popup's quantity control and the index into
// kQuantityTexts, so the three orders must change together.
const Quantity kQuantityAt[3] = {Quantity::Inductance, Quantity::Capacitance, Quantity::Resistance};

// Hint beside the nominal, and the caption of the secondary limit, by quantity.
const struct {
    const char *unit_hint;
    const char *secondary;
} kQuantityTexts[3] = {
    {"H, e.g. 10u or 10 mH", "Q min:"},
    {"F, e.g. 470n or 4u7", "D max:"},
    {"ohm, e.g. 4k7 or 100", "(none):"},
};

// A quantity missing from the table falls back to 1, capacitance, the same default ReadFields
// uses.
int QuantityIndex(Quantity q)
{
    for (int i = 0; i < 3; ++i)
        if (kQuantityAt[i] == q) return i;
    return 1;
}

// Called by the table for each cell of the extra column, with rows counted from 1. The table can
// hold rows that have not been judged yet; those give an empty text, and the colour stays at -1
// for them and for rows without a result.
const char *ResultCell(int row, int *color)
{
    *color = -1;
    if (row < 1 || static_cast<size_t>(row) > results.size()) return "";
    const int r = results[static_cast<size_t>(row) - 1];
    if (r != kNoResult) *color = ResultColor(r);
    return ResultText(r);
}

// Leaves the old text in place while sorting is off, because ShowSortState hides the control then.
// The text is put together from short pieces, so the fixed buffer only has to hold one piece at a
// time, however many bins are in use.
void ShowCounts()
{
    if (!sort_limits.on) return;
    std::string text;
    char part[64];
    for (int i = 0; i < sort_limits.bins; ++i) {
        std::snprintf(part, sizeof part, "BIN %d: %u (%.1f %%)    ", i + 1, tally.bin[i], tally.share(tally.bin[i]));
        text += part;
    }
    std::snprintf(part, sizeof part, "AUX: %u (%.1f %%)    ", tally.aux, tally.share(tally.aux));
    text += part;
    std::snprintf(part, sizeof part, "OUT: %u (%.1f %%)    ", tally.out, tally.share(tally.out));
    text += part;
    std::snprintf(part, sizeof part, "\nNo result: %u    ", tally.none);
    text += part;
    std::snprintf(part, sizeof part, "Yield: %.1f %% of %u judged", tally.yield(), tally.judged());
    text += part;
    SetCtrlVal(main_panel, MAIN_SORT_COUNTS, text.c_str());
}

}  // namespace

void JudgeRows(int firstRow)
{
    const TableStore *table = GetTableStore(main_panel, MAIN_TABLE);
    if (!table) return;
    // With firstRow 4 and five stored results, from is 3: the results of rows 4 and 5 leave the
    // tally, and if the table now has seven rows, rows 4 to 7 are judged and added. Rows 1 to 3
    // are not touched. A firstRow of 1 or less judges the whole table.
    size_t from = firstRow > 1 ? static_cast<size_t>(firstRow - 1) : 0;
    if (from > results.size()) from = results.size();
    // Must come before the resize, which would lose the old results of rows that are gone from the
    // table.
    for (size_t i = from; i < results.size(); ++i) tally.add(results[i], -1);
    const size_t rows = static_cast<size_t>(table->rows());
    results.resize(rows);
    for (size_t i = from; i < rows; ++i) {
        const int row = static_cast<int>(i);
        const Judgement j = JudgeTexts(sort_limits, table->cell(row, kValueColumn), table->cell(row, kQColumn),
                                       table->cell(row, kDfColumn));
        results[i] = static_cast<unsigned char>(j.result);
        tally.add(j.result);
    }
    ShowCounts();
    if (sort_limits.on) RefreshTableExtraColumn(main_panel, MAIN_TABLE);
}

namespace {

void ShowSortState()
{
    const int on = sort_limits.on ? 1 : 0;
    SetCtrlAttribute(main_panel, MAIN_SORT_FRAME, ATTR_VISIBLE, on);
    SetCtrlAttribute(main_panel, MAIN_SORT_COUNTS, ATTR_VISIBLE, on);
    SetCtrlVal(main_panel, MAIN_SORT_RESULT, "");
    SetCtrlVal(main_panel, MAIN_SORT_DEVIATION, "");
    // Passing a null function takes the column away when sorting is off.
    SetTableExtraColumn(main_panel, MAIN_TABLE, "Result", sort_limits.on ? ResultCell : nullptr);
}

// The popup's fields.

// The whole text of a field, however long: a cut text would be checked as another number.
std::string FieldText(int control)
{
    std::string text(256, '\0');
    // The buffer doubles until the text fits: 256, 512, 1024 and so on. The string is then cut at
    // the terminator so that no padding zeros reach the check.
    while (GetCtrlTextUtf8(limits_panel, control, text.data(), text.size()) == kUiTooSmall)
        text.resize(text.size() * 2);
    text.resize(std::strlen(text.c_str()));
    return text;
}

LimitsInput ReadFields()
{
    LimitsInput in;
    int on = 0;
    GetCtrlVal(limits_panel, LIMITS_ON, &on);
    in.on = on == 1;
    int index = 1;
    GetCtrlVal(limits_panel, LIMITS_QUANTITY, &index);
    // An index outside 0 to 2 reads as capacitance instead of running past the table.
    in.quantity = kQuantityAt[index >= 0 && index < 3 ? index : 1];
    in.nominal = FieldText(LIMITS_NOMINAL);
    // Relies on the bin fields having consecutive control numbers, as do the bin messages.
    for (int i = 0; i < kMaxBins; ++i) in.bands.push_back(FieldText(LIMITS_BIN1 + i));
    in.secondary = FieldText(LIMITS_SECONDARY);
    return in;
}

void ShowHints(Quantity q)
{
    const int i = QuantityIndex(q);
    SetCtrlVal(limits_panel, LIMITS_NOMINAL_UNIT, kQuantityTexts[i].unit_hint);
    SetCtrlVal(limits_panel, LIMITS_SECONDARY_CAPTION, kQuantityTexts[i].secondary);
    SetCtrlAttribute(limits_panel, LIMITS_SECONDARY, ATTR_DIMMED, q == Quantity::Resistance ? 1 : 0);
}

void ShowFields(const LimitsInput &in)
{
    SetCtrlVal(limits_panel, LIMITS_ON, in.on ? 1 : 0);
    SetCtrlVal(limits_panel, LIMITS_QUANTITY, QuantityIndex(in.quantity));
    SetCtrlVal(limits_panel, LIMITS_NOMINAL, in.nominal.c_str());
    // Bins without a band are blanked, so nothing remains from limits shown earlier.
    for (int i = 0; i < kMaxBins; ++i)
        SetCtrlVal(limits_panel, LIMITS_BIN1 + i, static_cast<size_t>(i) < in.bands.size() ? in.bands[i].c_str() : "");
    SetCtrlVal(limits_panel, LIMITS_SECONDARY, in.secondary.c_str());
    ShowHints(in.quantity);
}

// Bin fields are numbered from 1, so field 1 gives the first bin message. A number above kMaxBins
// lands on the last bin's message, so the problem is still shown somewhere.
int MessageControl(int field)
{
    if (field == kFieldNominal) return LIMITS_NOMINAL_MSG;
    if (field == kFieldSecondary) return LIMITS_SECONDARY_MSG;
    return LIMITS_BIN1_MSG + (field <= kMaxBins ? field : kMaxBins) - 1;
}

// Checks the fields as they stand and shows each problem beside its field; on success
// stores the limits in *limits.
bool CheckFields(Limits *limits)
{
    const LimitsInput in = ReadFields();
    std::vector<LimitsProblem> problems;
    const bool ok = CheckLimits(in, limits, &problems);
    // Old messages are cleared first, so a field that has been corrected loses its message.
    SetCtrlVal(limits_panel, LIMITS_NOMINAL_MSG, "");
    SetCtrlVal(limits_panel, LIMITS_SECONDARY_MSG, "");
    for (int i = 0; i < kMaxBins; ++i) SetCtrlVal(limits_panel, LIMITS_BIN1_MSG + i, "");
    for (const LimitsProblem &p : problems) SetCtrlVal(limits_panel, MessageControl(p.field), p.message.c_str());
    ShowHints(in.quantity);
    return ok;
}

}  // namespace

void ShowLiveResult(const CaptureState &state)
{
    if (!sort_limits.on) return;
    // The watchdog's state is compared as well as the frame count, because a meter that falls
    // silent sends no new frame, yet its last result has to disappear.
    if (static_cast<long>(state.frames) == live_frames && state.rs232_timeout == live_timeout) return;
    live_frames = static_cast<long>(state.frames);
    live_timeout = state.rs232_timeout;
    // No reading shown (none yet, or the meter fell silent): no result.
    const Judgement j = state.link_alive && state.rs232_timeout != 2 ? state.live : Judgement{};
    SetCtrlVal(main_panel, MAIN_SORT_RESULT, j.result == kNoResult ? "- -" : ResultText(j.result));
    SetCtrlAttribute(main_panel, MAIN_SORT_RESULT, ATTR_TEXT_COLOR, ResultColor(j.result));
    char deviation[32] = "";
    // The sign is always printed: a deviation of 1.234 shows as +1.23 %. Without a deviation the
    // field is emptied.
    if (j.has_deviation) std::snprintf(deviation, sizeof deviation, "%+.2f %%", j.deviation);
    SetCtrlVal(main_panel, MAIN_SORT_DEVIATION, deviation);
}

int ResultColor(int result)
{
    if (result >= 1 && result <= kMaxBins) return COLOR_GREEN;
    if (result == kResultAux) return COLOR_AMBER;
    if (result == kResultOut) return COLOR_RED;
    return COLOR_GREY;
}

bool StartSorting()
{
    sort_limits = Limits{};
    results.clear();
    tally = Tally{};
    live_frames = -1;
    live_timeout = -1;
    kept_path.clear();
    ShowSortState();
    return true;
}

void StopSorting()
{
    if (limits_panel > 0) DiscardPanel(limits_panel);
    // Back to 0 so that a later opening loads the panel again instead of using a discarded one.
    limits_panel = 0;
}

void LoadKeptLimits()
{
    // Set before the file is looked for: on a first run there is no file yet, but limits applied
    // later still need a place to go.
    kept_path = LimitsFilePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    std::error_code ignored;
    // The error code form of exists does not throw; a path that cannot be examined counts as no
    // file, and sorting stays off without a message.
    if (kept_path.empty() || !std::filesystem::exists(kept_path, ignored)) return;
    Limits kept;
    std::string error;
    if (!LoadLimitsFile(kept_path, &kept, &error)) {
        const std::string text = "The sorting limits kept from the last run cannot be used:\n" + error +
                                 "\n\nSorting is off until limits are set again.";
        MessagePopup("Sorting Limits", text.c_str());
        return;
    }
    ApplyLimits(kept);
}

void ApplyLimits(const Limits &limits)
{
    // Comes first because ShowSortState and JudgeRows both read sort_limits. ShowSortState then
    // installs the column before JudgeRows refreshes it.
    sort_limits = limits;
    CaptureDo([limits](CaptureCore &core) { core.SetLimits(limits); });
    // The live result shows again with the next reading.
    live_frames = static_cast<long>(Capture().State().frames);
    live_timeout = -1;
    ShowSortState();
    // Every row is judged again, since results found under the previous limits no longer hold.
    JudgeRows(1);
}

const Tally &SortTally()
{
    return tally;
}

int RecordResult(int row)
{
    // A row outside the judged range has no result, which is not the same as being judged out of
    // limits.
    return row >= 1 && static_cast<size_t>(row) <= results.size() ? results[static_cast<size_t>(row) - 1] : kNoResult;
}

void OpenLimitsPopup()
{
    // Loaded when first asked for: every panel loaded at start-up reads the resource file.
    if (limits_panel <= 0) limits_panel = LoadPanel(0, kResourceFile, LIMITS);
    if (limits_panel <= 0) {
        // A failed load may return a negative number; 0 keeps the meaning "not loaded", so the
        // next opening tries again.
        limits_panel = 0;
        MessagePopup("Sorting Limits", "The limits popup cannot be loaded from the resource file.");
        return;
    }
    LimitsInput in = InputOf(sort_limits);
    // New limits start in the quantity the meter measures now, as the live display shows it
    // (the record table may not have followed the capture yet).
    const CaptureState now = Capture().State();
    // Only the quantity is preset, and only while no nominal is set; existing limits keep their
    // own quantity whatever the meter measures.
    if (!(sort_limits.nominal > 0) && now.link_alive) in.quantity = QuantityOfMode(now.reading.mode);
    ShowFields(in);
    // The panel is kept between openings, so messages from the last use would otherwise still be
    // there.
    for (int control : {LIMITS_NOMINAL_MSG, LIMITS_SECONDARY_MSG}) SetCtrlVal(limits_panel, control, "");
    for (int i = 0; i < kMaxBins; ++i) SetCtrlVal(limits_panel, LIMITS_BIN1_MSG + i, "");
    InstallPopup(limits_panel);
}

int LimitsFieldCallBack(int, int, int event, void *, int, int)
{
    // Checks on each change as well as on commit, so problems show during editing. The checked
    // limits are dropped; nothing comes into force before OK.
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
    Limits scratch;
    CheckFields(&scratch);
    return 0;
}

int LimitsOkCallBack(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    Limits limits;
    // With a problem in any field the popup stays open and the limits in force are unchanged.
    if (!CheckFields(&limits)) return 0;
    ApplyLimits(limits);
    RemovePopup(0);
    std::string error;
    // Keeping comes after applying, so a failed write costs only the next run, not the present
    // sorting.
    if (!kept_path.empty() && !KeepLimits(kept_path, limits, &error)) {
        const std::string text = "The limits are in force but could not be kept for the next run:\n" + error;
        MessagePopup("Sorting Limits", text.c_str());
    }
    return 0;
}

int LimitsCancelCallBack(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    // Edits are simply left in the fields; the next opening fills them again from the limits in
    // force.
    RemovePopup(0);
    return 0;
}

int LimitsSaveCallBack(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    Limits limits;
    // Saves what the fields hold, whether or not it is in force, and does not apply it.
    if (!CheckFields(&limits)) {
        MessagePopup("Limits Not Saved", "Correct the fields marked in red first.");
        return 0;
    }
    char path[512] = "";
    if (FileSelectPopup("", "limits.txt", "*.txt", "Save Limits File", kFileSelectSave, 0, 0, 1, 1, path) <= 0)
        return 0;
    std::string error;
    if (!SaveLimitsFile(path, limits, &error)) MessagePopup("Limits Not Saved", error.c_str());
    return 0;
}

int LimitsLoadCallBack(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    char path[512] = "";
    if (FileSelectPopup("", "limits.txt", "*.txt", "Load Limits File", kFileSelectOpen, 0, 0, 1, 1, path) <= 0)
        return 0;
    Limits limits;
    std::string error;
    if (!LoadLimitsFile(path, &limits, &error)) {
        MessagePopup("Limits File Not Loaded", error.c_str());
        return 0;
    }
    // The loaded limits fill the fields; OK puts them in force.
    ShowFields(InputOf(limits));
    // Run for its display: it replaces messages that belonged to the previous field contents.
    CheckFields(&limits);
    return 0;
}
