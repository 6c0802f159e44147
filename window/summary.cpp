/*
 * Builds a one-page sorting summary on a panel that is loaded at the first print and reused for
 * later ones. PrintSortingSummary drives it: it makes sure the panel exists, has
 * FillSortingSummary rewrite the heading lines and both tables, then prints the result. The counts
 * come from the running tally, while the statistics are worked out afresh from the text of the
 * record table, so the two can cover different numbers of readings. The fill functions write
 * straight to summary_panel and read sort_limits, so they need a loaded panel first.
 */
#include "window/summary.h"

#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "recordfile/recordfile.h"
#include "runtime/userint.h"
#include "store/tablestore.h"
#include "window/sortpanel.h"

int summary_panel = 0;

namespace {

constexpr int kCountRows = kMaxBins + 4;  // bins, AUX, OUT, no result, yield
constexpr int kStatRows = 8;

// Table columns count from 1, so cells[0] lands in column 1; a short list leaves the remaining
// columns as they were.
void SetRow(int control, int row, const std::vector<std::string> &cells)
{
    for (size_t c = 0; c < cells.size(); ++c)
        SetTableCellVal(summary_panel, control, MakePoint(static_cast<int>(c) + 1, row), cells[c].c_str());
}

// The format must take exactly one double; text beyond 63 characters is cut off.
std::string Printf(const char *format, double x)
{
    char text[64];
    std::snprintf(text, sizeof text, format, x);
    return text;
}

std::string Count(unsigned n)
{
    return std::to_string(n);
}

std::string Si(double x)
{
    return FormatSi(x, sort_limits.quantity, 5);
}

std::string Percent(double x)
{
    return Printf("%.1f %%", x);
}

std::string BandOf(const Band &b)
{
    return Printf("%+g %%", b.low) + " to " + Printf("%+g %%", b.high);
}

// "465.3 to 474.7 nF": the unit once when both ends share it, so the range fits its column.
std::string Range(double lower, double upper)
{
    const std::string low = Si(lower), high = Si(upper);  // each "number unit"
    // Each unit keeps its leading space, so cutting it off leaves no gap before " to ". When the
    // ends differ, as with pF and nF, both units stay. The text must hold a space, since substr
    // throws on npos.
    const std::string low_unit = low.substr(low.rfind(' ')), high_unit = high.substr(high.rfind(' '));
    return (low_unit == high_unit ? low.substr(0, low.size() - low_unit.size()) : low) + " to " + high;
}

std::string EdgesOf(const Band &b)
{
    const double n = sort_limits.nominal;
    // Band limits are percentages of the nominal: 470 nF with -1 and +1 gives 465.3 and 474.7 nF.
    return Range(n * (1 + b.low / 100), n * (1 + b.high / 100));
}

std::string LimitsLine()
{
    std::string text = std::string("Quantity: ") + QuantityName(sort_limits.quantity) +
                       "    Nominal: " + Si(sort_limits.nominal) + "    Bins: " + std::to_string(sort_limits.bins);
    if (sort_limits.has_secondary)
        text += sort_limits.quantity == Quantity::Capacitance ? "    D max: " : "    Q min: ";
    if (sort_limits.has_secondary) text += Printf("%g", sort_limits.secondary);
    text += "\nBins are tried from 1 upward; a reading in two bands counts in the lower bin. "
            "Band edges belong to the band.";
    return text;
}

void FillCounts()
{
    const Tally &t = SortTally();
    // Clears the rows for the largest bin count, because the panel is reused: going from five bins
    // to three would otherwise leave old rows below the yield.
    FillTableCellRange(summary_panel, SUMMARY_COUNTS, MakeRect(1, 1, kCountRows, 5), "");
    int row = 1;
    for (int i = 0; i < sort_limits.bins; ++i, ++row)
        SetRow(SUMMARY_COUNTS, row,
               {ResultText(i + 1), BandOf(sort_limits.band[i]), EdgesOf(sort_limits.band[i]), Count(t.bin[i]),
                Percent(t.share(t.bin[i]))});
    std::string aux = "no secondary limit";
    if (sort_limits.has_secondary)
        aux = (sort_limits.quantity == Quantity::Capacitance ? "D above " : "Q below ") +
              Printf("%g", sort_limits.secondary);
    SetRow(SUMMARY_COUNTS, row++, {"AUX", "in a band", aux, Count(t.aux), Percent(t.share(t.aux))});
    SetRow(SUMMARY_COUNTS, row++, {"OUT", "in no band", "-", Count(t.out), Percent(t.share(t.out))});
    // These records are outside the judged total that the yield row names, so they get no
    // percentage.
    SetRow(SUMMARY_COUNTS, row++, {"No result", "not judged", "overload or other unit", Count(t.none), "-"});
    SetRow(SUMMARY_COUNTS, row,
           {"Yield", "in a bin", "of " + Count(t.judged()) + " judged", Count(t.passes()), Percent(t.yield())});
}

void FillStatistics()
{
    StatisticsAccumulator values;
    if (const TableStore *table = GetTableStore(main_panel, MAIN_TABLE)) {
        for (int r = 0; r < table->rows(); ++r) {
            const ValueNumber v = ReadValueText(table->cell(r, kValueColumn));
            // Readings of another quantity would distort the mean and spread, so they are skipped;
            // with no table at all, n stays 0 and the rows show dashes.
            if (v.present && v.quantity == sort_limits.quantity) values.add(v.si);
        }
    }
    const Statistics s = values.result();
    FillTableCellRange(summary_panel, SUMMARY_STATS, MakeRect(1, 1, kStatRows, 2), "");
    const auto deviation = [](double x) {
        // Signed distance from the nominal: 474.7 against 470 gives +1.00 %.
        return Printf("  (%+.2f %%)", (x - sort_limits.nominal) / sort_limits.nominal * 100);
    };
    const std::string none = "-";
    SetRow(SUMMARY_STATS, 1, {"n (readings of the nominal's quantity)", Count(static_cast<unsigned>(s.n))});
    SetRow(SUMMARY_STATS, 2, {"Mean", s.n ? Si(s.mean) + deviation(s.mean) : none});
    // No spread is written in the mean's prefix, as the figures around it are.
    const std::string sd = s.sd > 0 ? Si(s.sd) : FormatSiAs(s.sd, s.mean, sort_limits.quantity, 5);
    SetRow(SUMMARY_STATS, 3, {"Standard deviation (sample)", s.has_sd ? sd : "- (needs two readings)"});
    SetRow(SUMMARY_STATS, 4, {"Minimum", s.n ? Si(s.min) + deviation(s.min) : none});
    SetRow(SUMMARY_STATS, 5, {"Maximum", s.n ? Si(s.max) + deviation(s.max) : none});
    double lower = 0, upper = 0;
    // Without outer edges the last three rows stay blank from the clearing above.
    if (!OuterEdges(sort_limits, &lower, &upper)) return;
    const Capability c = CapabilityOf(s, lower, upper);
    const std::string why = !s.has_sd ? "- (needs two readings)" : "- (no spread)";
    SetRow(SUMMARY_STATS, 6, {"Limits of the outermost band", Range(lower, upper)});
    SetRow(SUMMARY_STATS, 7, {"Cp", c.present ? Printf("%.3f", c.cp) : why});
    SetRow(SUMMARY_STATS, 8, {"Cpk", c.present ? Printf("%.3f", c.cpk) : why});
}

}  // namespace

void StopSummary()
{
    if (summary_panel > 0) DiscardPanel(summary_panel);
    // Back to 0, so a second call does nothing and a later print loads the panel again.
    summary_panel = 0;
}

void FillSortingSummary()
{
    std::string source = std::string("Record file: ") + (pathname[0] ? pathname : "(not saved)") +
                         "    Records: " + std::to_string(SortTally().judged() + SortTally().none) +
                         "    Printed: " + DateStr();
    SetCtrlVal(summary_panel, SUMMARY_SOURCE, source.c_str());
    SetCtrlVal(summary_panel, SUMMARY_LIMITS, LimitsLine().c_str());
    FillCounts();
    FillStatistics();
}

int PrintSortingSummary()
{
    if (!sort_limits.on) return 0;
    if (summary_panel <= 0) summary_panel = LoadPanel(0, kResourceFile, SUMMARY);
    if (summary_panel <= 0) {
        // A failed load may leave a negative value; 0 restores the "not loaded" state, and the
        // next print tries again.
        summary_panel = 0;
        return kUiBadResource;
    }
    FillSortingSummary();
    return PrintPanel(summary_panel, "", 1, 0, 0);
}
