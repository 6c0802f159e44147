/*
 * Checks how readings are judged against limits, how judgements are counted, and how limits travel
 * between typed fields, file text and disk. Most tests walk a table of rows and put a scoped trace
 * on each one, so a failure names its row. Limits are built directly by one helper and compared
 * exactly by another, which makes a lost last digit a failure. Refusal tests start from known
 * limits and expect them untouched afterwards. Tests that need real files work inside a temporary
 * folder, and no state passes from one test to another.
 */
#include "sorting/sorting.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "runtime/testkit.h"

namespace {

// Fills the struct directly, bypassing CheckLimits, so a test can hold values whose typed form is
// not what is being tested. Sorting is switched on here; a test that needs it off clears the flag
// afterwards. The list may hold at most kMaxBins bands, because the copy into the fixed array does
// not check its length.
Limits MakeLimits(Quantity q, double nominal, std::vector<Band> bands, bool has_secondary = false,
                  double secondary = 0.0)
{
    Limits l;
    l.on = true;
    l.quantity = q;
    l.nominal = nominal;
    l.bins = static_cast<int>(bands.size());
    for (size_t i = 0; i < bands.size(); ++i) l.band[i] = bands[i];
    l.has_secondary = has_secondary;
    l.secondary = secondary;
    return l;
}

// Compares doubles with plain equality rather than a tolerance, since limits must survive writing
// and reading without losing a digit. The two signs of zero count as equal.
void ExpectSameLimits(const Limits &a, const Limits &b)
{
    EXPECT_EQ(a.on, b.on);
    EXPECT_EQ(a.quantity, b.quantity);
    EXPECT_EQ(a.nominal, b.nominal);
    // The loop below relies on equal bin counts. A mismatch here leaves only this helper; the
    // calling test carries on with its next statement.
    ASSERT_EQ(a.bins, b.bins);
    for (int i = 0; i < a.bins; ++i) {
        EXPECT_EQ(a.band[i].low, b.band[i].low) << "bin " << i + 1;
        EXPECT_EQ(a.band[i].high, b.band[i].high) << "bin " << i + 1;
    }
    EXPECT_EQ(a.has_secondary, b.has_secondary);
    // Without a secondary limit the stored number has no meaning, so a difference in it is no
    // failure.
    if (a.has_secondary) {
        EXPECT_EQ(a.secondary, b.secondary);
    }
}

const auto L = Quantity::Inductance;
const auto C = Quantity::Capacitance;
const auto R = Quantity::Resistance;

}  // namespace

// Each row is a value text with its Q and DF texts, as a display would show them. The same limits
// meet readings on, just inside and just outside their edges: for the capacitor limits, 105.0 nF
// is 5 % off and still bin 2, while 105.1 nF is 5.1 % off and falls to bin 3.
TEST(Judge, BandsEdgesOverlapsGapsAuxAndNoResult)
{
    // 100 nF: bin 1 within 1 %, bin 2 within 5 % (overlapping bin 1), bin 3 from -20 to +80 %;
    // D at most .05.
    const Limits caps = MakeLimits(C, 100e-9, {{-1, 1}, {-5, 5}, {-20, 80}}, true, 0.05);
    // 1 kohm: bin 1 within 2 %, bin 2 from +5 to +10 %: a gap between them.
    const Limits gap = MakeLimits(R, 1000, {{-2, 2}, {5, 10}});
    // 10 mH: within 5 %, Q at least 30.
    const Limits coils = MakeLimits(L, 10e-3, {{-5, 5}}, true, 30);
    // For these three nominals a reading on the edge is exact in decimal but not in binary: 470 nF
    // plus 5 % is 493.5 nF, 4.7 kohm plus 1 % is 4.747 kohm, 3.3 uF plus 10 % is 3.630 uF. A
    // rounding error in the last bit must not push such a reading out of its band, yet 493.6 nF,
    // one display step further, must be OUT.
    const Limits odd = MakeLimits(C, 470e-9, {{-5, 5}});
    const Limits ohms = MakeLimits(R, 4700, {{-1, 1}});
    const Limits micro = MakeLimits(C, 3.3e-6, {{-10, 10}});
    // Everything but the switch stays as in the capacitor limits, so the reading that is bin 1
    // there gives no result here because of the switch alone.
    Limits off = caps;
    off.on = false;

    const struct {
        const Limits *limits;
        const char *value, *q, *df;
        int result;
        double deviation;  // checked when there is a result
    } cases[] = {
        {&caps, "100.0 nF", "83.3", ".010", 1, 0},
        {&caps, "101.0 nF", "83.3", ".010", 1, 1},
        {&caps, "99.00 nF", "83.3", ".010", 1, -1},
        {&caps, "0.1000 uF", "83.3", ".010", 1, 0},
        {&caps, "101.1 nF", "83.3", ".010", 2, 1.1},  // overlap: the lowest bin holding it
        {&caps, "105.0 nF", "83.3", ".010", 2, 5},
        {&caps, "95.00 nF", "83.3", ".010", 2, -5},
        {&caps, "105.1 nF", "83.3", ".010", 3, 5.1},
        {&caps, "180.0 nF", "83.3", ".010", 3, 80},
        {&caps, "80.00 nF", "83.3", ".010", 3, -20},
        {&caps, "180.1 nF", "83.3", ".010", kResultOut, 80.1},
        {&caps, "79.99 nF", "83.3", ".010", kResultOut, -20.01},
        {&caps, "100.0 nF", "20.0", ".050", 1, 0},              // D on its limit passes
        {&caps, "100.0 nF", "19.6", ".051", kResultAux, 0},     // D above it
        {&caps, "100.0 nF", "---", "---", kResultAux, 0},       // D absent cannot pass
        {&caps, "180.1 nF", "19.6", ".051", kResultOut, 80.1},  // OUT before AUX
        {&caps, "  .OL  nF", "---", "---", kNoResult, 0},
        {&caps, "---", "---", "---", kNoResult, 0},
        {&caps, "Timeout", "", "", kNoResult, 0},
        {&caps, "1.000 kohm", "---", "---", kNoResult, 0},  // another quantity
        {&off, "100.0 nF", "83.3", ".010", kNoResult, 0},
        {&gap, "0.980 kohm", "---", "---", 1, -2},
        {&gap, "1.030 kohm", "---", "---", kResultOut, 3},  // in the gap
        {&gap, "1.050 kohm", "---", "---", 2, 5},
        {&gap, "1.100 kohm", "---", "---", 2, 10},
        {&gap, "1.101 kohm", "---", "---", kResultOut, 10.1},
        {&gap, "0.979 kohm", "---", "---", kResultOut, -2.1},
        {&coils, "10.00 mH", "30.0", ".033", 1, 0},  // Q on its limit passes
        {&coils, "10.00 mH", "29.9", ".033", kResultAux, 0},
        {&coils, "10.00 mH", "---", "---", kResultAux, 0},
        {&coils, "100.0 nF", "30.0", ".033", kNoResult, 0},
        // Edges of nominals that are not round in binary.
        {&odd, "493.5 nF", "", "", 1, 5},
        {&odd, "446.5 nF", "", "", 1, -5},
        {&odd, "493.6 nF", "", "", kResultOut, 5.0212766},
        {&ohms, "4.747 kohm", "", "", 1, 1},
        {&ohms, "4.653 kohm", "", "", 1, -1},
        {&ohms, "4.654 kohm", "", "", 1, -0.9787234},
        {&micro, "3.630 uF", "", "", 1, 10},
        {&micro, "2.970 uF", "", "", 1, -10},
        {&micro, "2.969 uF", "", "", kResultOut, -10.030303},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Several rows share the value text 100.0 nF, so the row number is needed to tell them
        // apart.
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << cases[i].value);
        const Judgement j = JudgeTexts(*cases[i].limits, cases[i].value, cases[i].q, cases[i].df);
        EXPECT_EQ(j.result, cases[i].result);
        // AUX and OUT carry a deviation just as the bins do; in this table it is missing exactly
        // where there is no result.
        EXPECT_EQ(j.has_deviation, cases[i].result != kNoResult);
        if (j.has_deviation) {
            // The table gives endless fractions to seven decimals, such as 23.6 / 470 = 5.0212766
            // %, so the comparison allows a millionth of a percent.
            EXPECT_NEAR(j.deviation, cases[i].deviation, 1e-6);
        }
    }
}

// AUX and OUT are numbered 10 and 11, directly after the nine bins. Numbers outside the known
// range, here -1 and 12, give the empty text just as no result does, so a caller needs no range
// check of its own before showing a result.
TEST(Judge, ResultTexts)
{
    EXPECT_STREQ(ResultText(kNoResult), "");
    EXPECT_STREQ(ResultText(1), "BIN 1");
    EXPECT_STREQ(ResultText(9), "BIN 9");
    EXPECT_STREQ(ResultText(kResultAux), "AUX");
    EXPECT_STREQ(ResultText(kResultOut), "OUT");
    EXPECT_STREQ(ResultText(-1), "");
    EXPECT_STREQ(ResultText(12), "");
}

TEST(Tally, CountsSharesAndYield)
{
    Tally t;
    EXPECT_EQ(t.judged(), 0u);
    // An empty tally would divide zero by zero; the yield must come out as a plain 0 that can be
    // shown.
    EXPECT_EQ(t.yield(), 0.0) << "nothing judged, no yield";
    // Ten results, of which eight are judged: four passes (bin 1 twice, bin 2, bin 9), one AUX and
    // three OUT. The two without a result stay out of the divisor, so the yield is 4 / 8 = 50 %
    // and not 4 / 10.
    for (int r : {1, 1, 2, 9, kResultAux, kResultOut, kResultOut, kResultOut, kNoResult, kNoResult}) t.add(r);
    EXPECT_EQ(t.bin[0], 2u);
    EXPECT_EQ(t.bin[1], 1u);
    EXPECT_EQ(t.bin[8], 1u);
    EXPECT_EQ(t.aux, 1u);
    EXPECT_EQ(t.out, 3u);
    EXPECT_EQ(t.none, 2u);
    EXPECT_EQ(t.passes(), 4u);
    EXPECT_EQ(t.judged(), 8u);
    EXPECT_DOUBLE_EQ(t.yield(), 50.0);
    EXPECT_DOUBLE_EQ(t.share(t.out), 37.5);
    // Judging a record again takes two calls: the old result is taken off with sign -1, then the
    // new one is added. The judged total stays 8 while the passes go from 4 to 5, which gives 62.5
    // %. The counts are unsigned, so only a result that was added before may be taken off.
    t.add(kResultOut, -1);  // a record judged again under other texts
    t.add(1, +1);
    EXPECT_EQ(t.out, 2u);
    EXPECT_DOUBLE_EQ(t.yield(), 62.5);
}

// The whole line is compared, so spacing, the order of the parts and the single decimal are all
// fixed. Bins in use appear even with a count of zero, and the last part appears only when some
// record has no result. In the second row 3 of 8 judged readings are in bin 1, hence 37.5 %.
TEST(Tally, SaidInOneLine)
{
    const struct {
        std::vector<int> results;
        int bins;
        const char *said;
    } cases[] = {
        {{}, 2, "BIN 1 0 (0.0 %), BIN 2 0 (0.0 %), AUX 0 (0.0 %), OUT 0 (0.0 %); yield 0.0 %"},
        {{1, 1, 1, 2, kResultAux, kResultOut, kResultOut, kResultOut},
         2,
         "BIN 1 3 (37.5 %), BIN 2 1 (12.5 %), AUX 1 (12.5 %), OUT 3 (37.5 %); yield 50.0 %"},
        // Readings of another quantity or overloads are counted apart from the yield.
        {{3, kNoResult, kNoResult},
         3,
         "BIN 1 0 (0.0 %), BIN 2 0 (0.0 %), BIN 3 1 (100.0 %), AUX 0 (0.0 %), OUT 0 (0.0 %); yield 100.0 %; "
         "2 without a result"},
    };
    for (const auto &c : cases) {
        Tally t;
        for (int r : c.results) t.add(r);
        // A tally has room for nine bins and does not know how many are in use, so the number is
        // passed beside it.
        EXPECT_EQ(TallyText(t, c.bins), c.said);
    }
}

// A lone number is the half-width of a symmetric band, which is why a minus sign before it is
// refused, even in -0. The slash in +/-10% belongs to the sign and must not split the text into
// two edges. A sign followed by a space does not make a number, so "+ -1" is refused as a whole.
TEST(ReadBand, TypedBands)
{
    // The text is a std::string so that rows can build inputs of 400 zeros, which lie beyond what
    // a double can hold at either end. The plus-minus bytes stand in a literal of their own,
    // because a hex escape would otherwise take the digit 5 after it as part of itself. The error
    // column holds only a fragment of the expected message.
    const struct {
        std::string text;
        bool ok;
        double low, high;
        const char *error;
    } cases[] = {
        {"5", true, -5, 5, ""},
        {"5%", true, -5, 5, ""},
        {" 0.25 % ", true, -0.25, 0.25, ""},
        {"\xC2\xB1"
         "5",
         true, -5, 5, ""},  // UTF-8
        {"\xB1"
         "5",
         true, -5, 5, ""},  // Latin-1, as the panels give it
        {"+-5", true, -5, 5, ""},
        {"+/-10%", true, -10, 10, ""},
        {"-2/+5", true, -2, 5, ""},
        {"-2% / 5%", true, -2, 5, ""},
        {"+5/+10", true, 5, 10, ""},
        {"-10/-5", true, -10, -5, ""},
        {"0", true, 0, 0, ""},
        {"", false, 0, 0, "Enter a band"},
        {"abc", false, 0, 0, "Write a band as"},
        {"-5", false, 0, 0, "must not be negative"},
        {"+5/-2", false, 0, 0, "low edge is above the high edge"},
        {"5/", false, 0, 0, "low/high"},
        {"+-", false, 0, 0, "symmetric band"},
        {"+--5", false, 0, 0, "symmetric band"},
        {"1e2", true, -100, 100, ""},
        {"0.00001", true, -1e-5, 1e-5, ""},
        {"-1e-5/+5e-5%", true, -1e-5, 5e-5, ""},
        {"+-0.1234567", true, -0.1234567, 0.1234567, ""},
        {"-1000000/+1000000", true, -1e6, 1e6, ""},
        {"+ -1", false, 0, 0, "Write a band as"},  // not the band from +1 down to -1
        {"+ 1/+ 2", false, 0, 0, "low/high"},
        {"-0", false, 0, 0, "must not be negative"},
        {"1e17", false, 0, 0,
         "A band edge must lie within \xB1"
         "1000000 %"},
        {"-2000000/+5", false, 0, 0, "within"},
        {"1" + std::string(400, '0'), false, 0, 0, "\"100000000000000000000000...\" is too large."},
        {"5/1e400", false, 0, 0, "\"1e400\" is too large."},
        {"0." + std::string(400, '0') + "1", false, 0, 0, "too small"},
        {"inf", false, 0, 0, "Write a band as"},
        {"nan/5", false, 0, 0, "low/high"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects 99 as an edge, so a band that was not written on success, or was
        // overwritten on refusal, shows up.
        Band b{99, 99};
        std::string error;
        EXPECT_EQ(ReadBand(c.text, &b, &error), c.ok) << error;
        if (c.ok) {
            // Typed decimals must give the same double as the literal in the table, so no
            // tolerance is allowed.
            EXPECT_EQ(b.low, c.low);
            EXPECT_EQ(b.high, c.high);
            // As the popup and the file show it, the band reads back the same.
            Band again{99, 99};
            EXPECT_TRUE(ReadBand(BandText(b), &again, &error)) << BandText(b) << ": " << error;
            EXPECT_EQ(again.low, b.low) << BandText(b);
            EXPECT_EQ(again.high, b.high) << BandText(b);
        } else {
            EXPECT_EQ(b.low, 99) << "a refused band changes nothing";
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

// Both edges carry a sign, zero included. A number gets as many digits as it needs to read back as
// the same double: one third takes sixteen, 5 takes one. Small edges such as 0.00001 are written
// out in decimals, while 2e-7 keeps its exponent, so the band reader has to accept both forms.
TEST(BandText, EveryDigitKept)
{
    const struct {
        Band band;
        const char *text;
    } cases[] = {
        {{-5, 5}, "-5/+5"},
        {{-2, 5}, "-2/+5"},
        {{0, 0}, "+0/+0"},
        {{-0.1234567, 0.1234567}, "-0.1234567/+0.1234567"},
        {{-1e-5, 1e-5}, "-0.00001/+0.00001"},
        {{-2e-7, 1.0 / 3.0}, "-2e-7/+0.3333333333333333"},
        {{-1e6, 1e6}, "-1000000/+1000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BandText(c.band), c.text);
    }
}

// A nominal without a unit takes it from the chosen quantity, so 470n becomes 470e-9 F. The bin
// count comes from the filled texts: five are given, the last two are empty, and three bins
// result.
TEST(CheckLimits, GoodInputBecomesLimits)
{
    LimitsInput in;
    in.on = true;
    in.quantity = C;
    in.nominal = "470n";
    in.bands = {"1", "-2/+5",
                "\xB1"
                "10",
                "", ""};  // empty bins after the last are unused
    in.secondary = ".05";
    Limits l;
    std::vector<LimitsProblem> problems;
    ASSERT_TRUE(CheckLimits(in, &l, &problems));
    EXPECT_TRUE(problems.empty());
    ExpectSameLimits(l, MakeLimits(C, 470e-9, {{-1, 1}, {-2, 5}, {-10, 10}}, true, 0.05));

    // Sorting off keeps whatever is typed correctly, and needs nothing typed.
    LimitsInput none;
    // The limits still hold the three bins of the check above. Finding zero bins afterwards shows
    // that a successful check replaces the old limits instead of merging into them.
    ASSERT_TRUE(CheckLimits(none, &l, &problems));
    EXPECT_FALSE(l.on);
    EXPECT_EQ(l.bins, 0);
}

// The popup shows what was typed again, digit for digit, once it is in force.
TEST(CheckLimits, ThePopupKeepsWhatWasTyped)
{
    // The shown texts may differ from the typed ones in form but not in value: 2.2e-6 comes back
    // as 2.2 uF, and 0.3333333333333333 as 333.3333333333333 mH. The rows with 0.001p and 1000G
    // sit exactly on the smallest and largest nominal, which are still accepted.
    const struct {
        Quantity q;
        const char *nominal, *band, *secondary;
        const char *shown_nominal, *shown_band, *shown_secondary;
    } cases[] = {
        {C, "470n", "1", ".05", "470 nF", "-1/+1", "0.05"},
        {R, "4.7001234 kohm", "0.1234567", "", "4.7001234 kohm", "-0.1234567/+0.1234567", ""},
        {C, "2.2e-6", "-0.00001/+0.00005", "0.00001", "2.2 uF", "-0.00001/+0.00005", "0.00001"},
        {L, "0.3333333333333333", "+-1e-7", "12345.678", "333.3333333333333 mH", "-1e-7/+1e-7", "12345.678"},
        {C, "0.001p", "-100/+1000000", "1000000", "0.001 pF", "-100/+1000000", "1000000"},
        {R, "1000G", "0", "", "1000 Gohm", "+0/+0", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nominal);
        LimitsInput in;
        in.on = true;
        in.quantity = c.q;
        in.nominal = c.nominal;
        in.bands = {c.band};
        in.secondary = c.secondary;
        Limits l;
        std::vector<LimitsProblem> problems;
        // The message after the assertion is evaluated only when the check fails. On success the
        // problem list is empty, and front() must not be called on it.
        ASSERT_TRUE(CheckLimits(in, &l, &problems)) << problems.front().message;
        const LimitsInput shown = InputOf(l);
        EXPECT_EQ(shown.nominal, c.shown_nominal);
        EXPECT_EQ(shown.bands, std::vector<std::string>{c.shown_band});
        EXPECT_EQ(shown.secondary, c.shown_secondary);
        Limits again;
        // Moving the decimal point to suit a unit prefix could cost the last bit. Checking the
        // shown texts again proves that they still lead to the very same limits.
        ASSERT_TRUE(CheckLimits(shown, &again, &problems)) << problems.front().message;
        ExpectSameLimits(again, l);
    }
}

// Expected problems are listed in the order nominal, bins upward, secondary, and are compared by
// position. An empty bin is a fault only when a filled one follows it, and the problem then
// belongs to the gap: with bins 1 and 3 filled, it is field 2. Numbers too large for a double and
// numbers merely outside the permitted range get different messages.
TEST(CheckLimits, BadInputChangesNothingAndSaysWhere)
{
    // Sorting is always on in these inputs, because with it off an empty nominal and a missing bin
    // 1 are accepted.
    const auto input = [](Quantity q, const char *nominal, std::vector<std::string> bands, const char *secondary) {
        LimitsInput in;
        in.on = true;
        in.quantity = q;
        in.nominal = nominal;
        in.bands = std::move(bands);
        in.secondary = secondary;
        return in;
    };
    struct Problem {
        int field;
        const char *message;
    };
    const struct {
        const char *what;
        LimitsInput in;
        std::vector<Problem> problems;
    } cases[] = {
        {"empty nominal", input(C, "", {"5"}, ""), {{kFieldNominal, "Enter a value"}}},
        {"letters", input(C, "abc", {"5"}, ""), {{kFieldNominal, "\"abc\" is not a number"}}},
        {"negative nominal", input(C, "-470n", {"5"}, ""), {{kFieldNominal, "above zero"}}},
        {"zero nominal", input(R, "0", {"5"}, ""), {{kFieldNominal, "above zero"}}},
        {"unit of another quantity", input(C, "10uH", {"5"}, ""), {{kFieldNominal, "H is a unit of inductance"}}},
        {"band low above high", input(C, "470n", {"5", "+5/-2"}, ""), {{2, "low edge is above"}}},
        {"ten bins",
         input(C, "470n", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, ""),
         {{10, "At most 9 bins"}}},
        {"a bin left empty", input(C, "470n", {"5", "", "10"}, ""), {{2, "Fill the bins from bin 1"}}},
        {"no bin", input(C, "470n", {}, ""), {{1, "Give bin 1 a band"}}},
        {"secondary for resistance", input(R, "4k7", {"5"}, "30"), {{kFieldSecondary, "Resistance has no"}}},
        {"secondary not a number", input(C, "470n", {"5"}, "abc"), {{kFieldSecondary, "D max must be"}}},
        {"negative Q min", input(L, "10m", {"5"}, "-3"), {{kFieldSecondary, "Q min must be"}}},
        {"nominal beyond a double", input(C, "1e400", {"5"}, ""), {{kFieldNominal, "\"1e400\" is too large."}}},
        {"nominal below a double", input(C, "1e-400", {"5"}, ""), {{kFieldNominal, "\"1e-400\" is too small."}}},
        {"nominal beyond the bench",
         input(C, "2e12", {"5"}, ""),
         {{kFieldNominal, "The nominal must lie between 0.001 pF and 1000 GF."}}},
        {"nominal below the bench",
         input(R, "1e-16", {"5"}, ""),
         {{kFieldNominal, "The nominal must lie between 0.001 pohm and 1000 Gohm."}}},
        {"band upside down", input(C, "470n", {"+ -1"}, ""), {{1, "Write a band as"}}},
        {"band beyond the edge", input(C, "470n", {"1", "1e17"}, ""), {{2, "A band edge must lie within"}}},
        {"D max beyond a double", input(C, "470n", {"5"}, "1e400"), {{kFieldSecondary, "\"1e400\" is too large."}}},
        {"D max too large", input(C, "470n", {"5"}, "2e6"), {{kFieldSecondary, "D max must be from 0 to 1000000."}}},
        {"D max not finite", input(C, "470n", {"5"}, "inf"), {{kFieldSecondary, "D max must be a number"}}},
        {"every field at once",
         input(L, "abc", {"x", "+5/-2"}, "y"),
         {{kFieldNominal, "not a number"}, {1, "Write a band"}, {2, "low edge"}, {kFieldSecondary, "Q min"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // These limits match none of the inputs, so even a partial write before the refusal would
        // be noticed.
        Limits l = MakeLimits(R, 123, {{-7, 7}});
        const Limits before = l;
        std::vector<LimitsProblem> problems;
        EXPECT_FALSE(CheckLimits(c.in, &l, &problems));
        ExpectSameLimits(l, before);
        // The loop indexes both lists by the same position, so a difference in length has to end
        // the test first.
        ASSERT_EQ(problems.size(), c.problems.size());
        for (size_t i = 0; i < problems.size(); ++i) {
            EXPECT_EQ(problems[i].field, c.problems[i].field);
            EXPECT_NE(problems[i].message.find(c.problems[i].message), std::string::npos) << problems[i].message;
        }
    }
}

// Saved limits load back the same, bit for bit, from the file and from the popup's fields.
TEST(LimitsFile, RoundTripKeepsEveryBit)
{
    // Limits that are switched off but still filled in must keep their nominal and band through
    // the file and the popup, and not collapse into the empty default.
    Limits off_with_bands = MakeLimits(R, 1000, {{-1, 1}});
    off_with_bands.on = false;
    // Several values have no short decimal form, such as a third or 0.1 + 0.2, which is not the
    // same double as 0.3. They fail as soon as the writer gives too few digits or the reader
    // rounds differently.
    const Limits cases[] = {
        MakeLimits(C, 470e-9, {{-1, 1}, {-2, 5}, {-10, 10}}, true, 0.05),
        MakeLimits(L, 1.0 / 3.0 * 1e-3, {{-1.0 / 3.0, 2.0 / 3.0}}, true, 30),
        MakeLimits(R, 4700, {{-1, 1}, {-2, 2}, {-3, 3}, {-4, 4}, {-5, 5}, {-6, 6}, {-7, 7}, {-8, 8}, {-9, 9}}),
        MakeLimits(R, 1000, {{-10, -5}, {5, 10}}),
        // Narrow bands and a small D max, once written with an exponent the reader refused.
        MakeLimits(C, 100e-9, {{-0.00001, 0.00001}, {-0.00005, 0.0001}, {-1e-9, 3e-12}}, true, 0.00001),
        MakeLimits(L, 10e-3, {{-0.1234567, 0.1234567}}, true, 1e-7),
        // The widest reach: the smallest and largest nominals, the widest band.
        MakeLimits(C, kSmallestNominal, {{-kWidestEdge, kWidestEdge}}, true, kLargestSecondary),
        MakeLimits(R, kLargestNominal, {{0, 0}, {-0.0, 0.0}}), MakeLimits(R, 0.1 + 0.2, {{-0.1 - 0.2, 0.1 + 0.2}}),
        off_with_bands, Limits{},  // off, nothing set
    };
    testkit::TempDir dir;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Limits read;
        std::string error;
        ASSERT_TRUE(ReadLimitsText(LimitsFileText(cases[i]), &read, &error)) << error << "\n"
                                                                             << LimitsFileText(cases[i]);
        ExpectSameLimits(read, cases[i]);
        // Writing what was just read must give the same text, so repeated loading and saving does
        // not make the file drift.
        EXPECT_EQ(LimitsFileText(read), LimitsFileText(cases[i]));

        std::vector<LimitsProblem> problems;
        Limits checked;
        ASSERT_TRUE(CheckLimits(InputOf(cases[i]), &checked, &problems)) << problems.front().message;
        ExpectSameLimits(checked, cases[i]);

        // Each row has its own file, so a save that did nothing cannot be hidden by what an
        // earlier row left behind.
        const std::string path = dir / ("limits" + std::to_string(i) + ".txt");
        ASSERT_TRUE(SaveLimitsFile(path, cases[i], &error)) << error;
        Limits loaded;
        ASSERT_TRUE(LoadLimitsFile(path, &loaded, &error)) << error;
        ExpectSameLimits(loaded, cases[i]);
    }
}

// Fixes the exact bytes of the file. Neither the number of bins nor the presence of a secondary
// limit has a line of its own; both follow from which keys are there. Only the comment line tells
// a reader by hand that the nominal is in SI units, so 470 nF stands as 4.7e-7.
TEST(LimitsFile, WrittenPlainly)
{
    EXPECT_EQ(LimitsFileText(MakeLimits(C, 470e-9, {{-1, 1}, {-0.00001, 0.00005}}, true, 0.05)),
              "# Ombrel sorting limits: bands in percent of the nominal, which is in SI units.\n"
              "sorting=on\n"
              "quantity=capacitance\n"
              "nominal=4.7e-7\n"
              "bin1=-1/+1\n"
              "bin2=-0.00001/+0.00005\n"
              "secondary=0.05\n");
}

// The reader takes more than the writer produces: spaces around the equals sign, indented lines,
// CR LF endings, a single letter for the quantity, and typed forms such as 4k7, where the prefix
// stands in place of the decimal point and means 4700. Seventeen significant digits are enough to
// name one double, so the long numbers must equal the short literals exactly.
TEST(LimitsFile, WrittenByHandOrByEarlierVersions)
{
    const struct {
        const char *what;
        const char *text;
        Limits limits;
    } cases[] = {
        {"comments, blanks and CR LF", "# bench 3\r\n\r\nsorting = on\r\nquantity=C\r\nnominal=470n\r\nbin1=5\r\n",
         MakeLimits(C, 470e-9, {{-5, 5}})},
        {"Latin-1 sign",
         "# bench 3\n\n  sorting = on\nquantity=R\nnominal=4k7\nbin1=\xB1"
         "1\n",
         MakeLimits(R, 4700, {{-1, 1}})},
        {"seventeen digits and exponents",
         "sorting=on\nquantity=capacitance\nnominal=4.7000000000000002e-07\n"
         "bin1=-1.0000000000000001e-05/+1.0000000000000001e-05\nsecondary=1.0000000000000001e-05\n",
         MakeLimits(C, 470e-9, {{-1e-5, 1e-5}}, true, 1e-5)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Limits l;
        std::string error;
        ASSERT_TRUE(ReadLimitsText(c.text, &l, &error)) << error;
        ExpectSameLimits(l, c.limits);
    }
}

// Faults in the form of a line are reported with its line number, faults in a value with its key.
// Some rules differ from the popup's: a bin key with nothing after it is refused, while an empty
// popup field is an unused bin. A tenth bin gets the message about the maximum, but bin0 and
// bin99999 are not known as keys.
TEST(LimitsFile, BadFilesChangeNothing)
{
    const struct {
        const char *what;
        std::string text;
        const char *error;
    } cases[] = {
        {"empty", "", "not a limits file"},
        // A message names a long line or key by its start only.
        {"long line", std::string(5000, 'x'), "Line 1: \"xxxxxxxxxxxxxxxxxxxxxxxx...\" is not key=value."},
        {"long key", "sorting=on\n" + std::string(5000, 'k') + "=1\n",
         "Line 2: unknown key \"kkkkkkkkkkkkkkkkkkkkkkkk...\"."},
        {"another file", "Time,Mode,Freq.\n", "Line 1: \"Time,Mode,Freq.\" is not key=value"},
        {"bad switch", "sorting=maybe\n", "Line 1: sorting is on or off"},
        {"bad quantity", "sorting=on\nquantity=water\n", "Line 2: quantity is"},
        {"unknown key", "sorting=on\ncolour=red\n", "Line 2: unknown key \"colour\""},
        {"bin 0", "sorting=on\nbin0=5\n", "unknown key \"bin0\""},
        {"twice", "sorting=on\nsorting=off\n", "Line 2: sorting is given twice"},
        {"bin twice", "sorting=on\nbin1=5\nbin1=6\n", "Line 3: bin1 is given twice"},
        {"bin without band", "sorting=on\nbin1=\n", "Line 2: bin1 has no band"},
        {"bad nominal", "sorting=on\nquantity=capacitance\nnominal=abc\nbin1=5\n", "nominal: \"abc\" is not a number"},
        {"negative nominal", "sorting=on\nquantity=capacitance\nnominal=-1e-9\nbin1=5\n", "nominal: The nominal must"},
        {"bad band", "sorting=on\nquantity=resistance\nnominal=100\nbin1=+5/-5\n", "bin1: The low edge"},
        {"ten bins",
         "sorting=on\nquantity=resistance\nnominal=100\nbin1=1\nbin2=2\nbin3=3\nbin4=4\nbin5=5\nbin6=6\n"
         "bin7=7\nbin8=8\nbin9=9\nbin10=10\n",
         "bin10: At most 9 bins"},
        {"huge bin number", "sorting=on\nquantity=resistance\nbin99999=1\n", "unknown key"},
        {"secondary for resistance", "sorting=on\nquantity=resistance\nnominal=100\nbin1=5\nsecondary=3\n",
         "secondary: Resistance has no"},
        {"infinite nominal", "sorting=on\nquantity=resistance\nnominal=1e400\nbin1=5\n",
         "nominal: \"1e400\" is too large."},
        {"nominal beyond the bench", "sorting=on\nquantity=resistance\nnominal=1e13\nbin1=5\n",
         "nominal: The nominal must lie between"},
        {"band written as infinite", "sorting=on\nquantity=resistance\nnominal=100\nbin1=-inf/+inf\n",
         "bin1: Write a band as low/high"},
        {"band beyond the edge", "sorting=on\nquantity=resistance\nnominal=100\nbin1=1e17\n",
         "bin1: A band edge must lie within"},
        {"upside-down band", "sorting=on\nquantity=resistance\nnominal=100\nbin1=+ -1\n", "bin1: Write a band as"},
        {"secondary not finite", "sorting=on\nquantity=capacitance\nnominal=1e-6\nbin1=5\nsecondary=+inf\n",
         "secondary: D max must be a number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts again from valid limits, so a reader that stored values line by line
        // before meeting the fault would be caught.
        Limits l = MakeLimits(C, 1e-6, {{-3, 3}});
        const Limits before = l;
        std::string error;
        EXPECT_FALSE(ReadLimitsText(c.text, &l, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        ExpectSameLimits(l, before);
    }
}

TEST(LimitsFile, UnreadableFilesSayWhy)
{
    testkit::TempDir dir;
    Limits l = MakeLimits(C, 1e-6, {{-3, 3}});
    const Limits before = l;
    std::string error;
    EXPECT_FALSE(LoadLimitsFile(dir / "missing.txt", &l, &error));
    EXPECT_NE(error.find("Cannot read"), std::string::npos) << error;
    EXPECT_NE(error.find("missing.txt"), std::string::npos) << error;

    {
        std::ofstream big(dir / "big.txt");
        for (int i = 0; i < 20000; ++i) big << "# a long comment line\n";
    }
    EXPECT_FALSE(LoadLimitsFile(dir / "big.txt", &l, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;

    // Saving does not create folders; a missing one is an error here, whereas KeepLimits makes it.
    EXPECT_FALSE(SaveLimitsFile(dir / "no/such/folder.txt", l, &error));
    EXPECT_NE(error.find("Cannot write"), std::string::npos) << error;
    // One comparison at the end covers both failed loads, since they were given the same limits to
    // write to.
    ExpectSameLimits(l, before);
}

// A trailing slash must not be doubled when the path is joined. An empty variable counts as unset,
// and a relative config folder is passed over in favour of the home folder.
TEST(LimitsFile, KeptInTheConfigFolder)
{
    const struct {
        const char *config, *home, *path;
    } cases[] = {
        {"/cfg", "/home/a", "/cfg/ombrel/limits.txt"},
        {"/cfg/", nullptr, "/cfg/ombrel/limits.txt"},
        {"relative", "/home/a", "/home/a/.config/ombrel/limits.txt"},
        {nullptr, "/home/a/", "/home/a/.config/ombrel/limits.txt"},
        {"", "", ""},
        {nullptr, nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LimitsFilePath(c.config, c.home), c.path);
    }

    testkit::TempDir dir;
    // The config folder does not exist yet inside the temporary one, so KeepLimits has to make
    // both it and the ombrel folder below it. The temporary path lives until the call returns, and
    // the result is a string with its own copy.
    const std::string path = LimitsFilePath((dir / "config").c_str(), nullptr);
    const Limits kept = MakeLimits(L, 10e-3, {{-5, 5}}, true, 30);
    std::string error;
    ASSERT_TRUE(KeepLimits(path, kept, &error)) << error;
    Limits loaded;
    ASSERT_TRUE(LoadLimitsFile(path, &loaded, &error)) << error;
    ExpectSameLimits(loaded, kept);
}

// The two edges may come from different bins: the lower from bin 3, 1000 less 20 % = 800, and the
// upper from bin 2, 1000 plus 5 % = 1050. With no bins there is no reach to give, and the function
// returns false.
TEST(OuterEdges, WidestReachOfAllBins)
{
    double lower = 0, upper = 0;
    EXPECT_TRUE(OuterEdges(MakeLimits(R, 1000, {{-1, 1}, {-2, 5}, {-20, 3}}), &lower, &upper));
    EXPECT_DOUBLE_EQ(lower, 800);
    EXPECT_DOUBLE_EQ(upper, 1050);
    EXPECT_FALSE(OuterEdges(MakeLimits(R, 1000, {}), &lower, &upper));
}
