// Component sorting: limits around a nominal value (up to nine bins, each a band in percent,
// and a secondary limit: D max for capacitors, Q min for inductors), the judgement of one
// reading as a bin, AUX, OUT or no result, the counts of a set of judgements, the checking of
// limits as typed, and the limits file. Plain inputs only; the window program shows the
// results and keeps the counts of its record table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "values/values.h"

constexpr int kMaxBins = 9;

// A bin's band, in percent of the nominal: from low to high, both edges inside the band.
struct Band {
    double low = 0.0;
    double high = 0.0;
};

struct Limits {
    bool on = false;
    Quantity quantity = Quantity::Capacitance;
    double nominal = 0.0;  // SI, above zero when on
    int bins = 0;          // bands in use, band[0] is bin 1
    Band band[kMaxBins];
    bool has_secondary = false;
    double secondary = 0.0;  // D max for capacitance, Q min for inductance
};

// Results of a judgement: a bin 1..9, or one of these.
constexpr int kNoResult = 0;  // overload, absent value, other quantity, sorting off
constexpr int kResultAux = 10;
constexpr int kResultOut = 11;

struct Judgement {
    int result = kNoResult;
    bool has_deviation = false;
    double deviation = 0.0;  // percent from nominal
};

// Judges a reading the way a comparator does: bins are tried from 1 upward and the first
// whose band holds the value wins; a value in no band is OUT; a value in a band whose
// secondary value fails the secondary limit (or is absent) is AUX. No number, or a
// quantity other than the nominal's, gives no result. The deviation comes with every
// number of the nominal's quantity.
Judgement Judge(const Limits &limits, const ValueNumber &primary, bool has_secondary, double secondary);

// Judges the texts a reading shows or a record holds: the value text ("470.0 nF"), and the
// Q and DF texts ("83.3", ".012", "---").
Judgement JudgeTexts(const Limits &limits, std::string_view value, std::string_view q, std::string_view df);
// The same with the value already read as a number (a reading's SI value).
Judgement JudgeValue(const Limits &limits, const ValueNumber &primary, std::string_view q, std::string_view df);

// "BIN 3", "AUX", "OUT", or "" for no result.
const char *ResultText(int result);

// Counts of judgements.
struct Tally {
    unsigned bin[kMaxBins] = {};
    unsigned aux = 0;
    unsigned out = 0;
    unsigned none = 0;

    void add(int result, int sign = 1);
    unsigned passes() const;
    unsigned judged() const;  // passes, AUX and OUT; no result is apart
    // Percent of the judged readings; 0 when none was judged.
    double share(unsigned count) const;
    double yield() const { return share(passes()); }
};

// The counts in a line, for the end of a run: each bin in use, AUX and OUT with their count
// and share of the judged, then the yield, and the records without a result when any:
// "BIN 1 30 (75.0 %), BIN 2 5 (12.5 %), AUX 2 (5.0 %), OUT 3 (7.5 %); yield 87.5 %; 1 without a result".
std::string TallyText(const Tally &tally, int bins);

// The limits popup's fields as typed, before checking.
struct LimitsInput {
    bool on = false;
    Quantity quantity = Quantity::Capacitance;
    std::string nominal;
    std::vector<std::string> bands;  // bin 1 first; empty texts are unused bins
    std::string secondary;
};

// Limits beyond these are refused as mistakes: no bench measures a nominal outside them, and
// a band edge or a secondary limit beyond them limits nothing.
constexpr double kSmallestNominal = 1e-15;  // SI: 0.001 pF
constexpr double kLargestNominal = 1e12;    // SI: 1000 GF
constexpr double kWidestEdge = 1e6;         // percent, either side of the nominal
constexpr double kLargestSecondary = 1e6;

// Fields a problem belongs to.
constexpr int kFieldNominal = 0;  // bins are 1..9 (and above, for a file with too many)
constexpr int kFieldSecondary = 100;

struct LimitsProblem {
    int field;
    std::string message;
};

// Checks input; on success stores the limits in *limits and returns true. Otherwise leaves
// *limits as it was and lists every problem, one per field, in *problems: a field that is
// no number, or a number that is not finite or lies beyond the limits above.
bool CheckLimits(const LimitsInput &input, Limits *limits, std::vector<LimitsProblem> *problems);

// Reads a band as typed: "5", "5%", "±5", "+-5" (symmetric), "-2/+5", "-2% / 5%" (from -2 to +5);
// numbers as ReadTypedNumber reads them ("1e-5"). A low edge above the high edge, or an edge
// beyond kWidestEdge either way, is refused.
bool ReadBand(std::string_view text, Band *band, std::string *error);

// The band as the popup and the file show it, with every digit that reads it back the same:
// "±5" is written "-5/+5", a band of 0.00001 % "-0.00001/+0.00001".
std::string BandText(const Band &band);

// The limits as input fields, to fill the popup: checked, they give the same limits again.
LimitsInput InputOf(const Limits &limits);

// The limits file: text lines "key=value" (sorting, quantity, nominal, bin1..bin9,
// secondary); blank lines and lines starting with # are skipped. Numbers are written with
// every digit they need, so limits that CheckLimits gave read back the same.
std::string LimitsFileText(const Limits &limits);
// Reads a limits file's text; on success stores the limits; otherwise leaves them and says
// what is wrong, with its line where it has one.
bool ReadLimitsText(std::string_view text, Limits *limits, std::string *error);
bool SaveLimitsFile(const std::string &path, const Limits &limits, std::string *error);
bool LoadLimitsFile(const std::string &path, Limits *limits, std::string *error);

// The file that keeps the limits between runs, for these values of XDG_CONFIG_HOME and HOME
// (null when unset): $XDG_CONFIG_HOME/ombrel/limits.txt when that is an absolute path, else
// $HOME/.config/ombrel/limits.txt; "" when neither gives one.
std::string LimitsFilePath(const char *config_home, const char *home);
// Saves limits there, making its folder when missing.
bool KeepLimits(const std::string &path, const Limits &limits, std::string *error);

// The outermost band's edges in SI: the lowest low edge and the highest high edge of all bins.
bool OuterEdges(const Limits &limits, double *lower, double *upper);
