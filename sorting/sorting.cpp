/*
 * Sorts measured components into bins by their deviation in percent from a nominal value, and
 * handles the limits, counts and file text that go with it. Limits arrive as text in a
 * LimitsInput, which ReadLimitsText also fills from a file, and CheckLimits turns them into Limits
 * only when no field has a problem. Judge then maps a reading to a result code, which ResultText
 * names and Tally counts. InputOf and LimitsFileText go the other way, from Limits back to text.
 */
#include "sorting/sorting.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "settings/settings.h"

namespace {

// Edges are compared with this much room, relative to the nominal: a value text of five
// digits that lies on an edge must land in the band however the edge rounds in binary.
constexpr double kEdgeRoom = 1e-9;

// Indexed by result code, so the order matters: blank for no result, bin n at index n, then AUX
// and OUT.
const char *const kResultTexts[] = {"",      "BIN 1", "BIN 2", "BIN 3", "BIN 4", "BIN 5",
                                    "BIN 6", "BIN 7", "BIN 8", "BIN 9", "AUX",   "OUT"};

// Returns a view into the caller's text, so that text must outlive it. CR and LF are dropped at
// the end only, which lets lines with CR LF endings read like plain ones.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A percentage: a number as ReadTypedNumber reads it, with an optional "%" after it. False
// with *error saying why for a number beyond a double's range, and empty for no number.
bool ReadPercent(std::string_view text, double *percent, std::string *error)
{
    text = Trim(text);
    // The second Trim removes the space that "5 %" leaves before the sign. One "%" is taken off,
    // so "5%%" still carries one into ReadTypedNumber.
    if (!text.empty() && text.back() == '%') text = Trim(text.substr(0, text.size() - 1));
    return ReadTypedNumber(text, percent, error);
}

// A band edge with its sign: "+5", "-0.25", "-0".
std::string EdgeText(double percent)
{
    const std::string text = ExactNumber(percent);
    return text.front() == '-' ? text : "+" + text;
}

Quantity QuantityNamed(std::string_view name)
{
    for (Quantity q : {Quantity::Inductance, Quantity::Capacitance, Quantity::Resistance})
        if (name == QuantityName(q) || (name.size() == 1 && name[0] == BaseUnit(q)[0]) ||
            (name == "R" && q == Quantity::Resistance) || (name == "L" && q == Quantity::Inductance) ||
            (name == "C" && q == Quantity::Capacitance))
            return q;
    return Quantity::None;
}

// Resistance and None also get "Q min"; CheckLimits asks for the name before it turns resistance
// away.
const char *SecondaryName(Quantity q)
{
    return q == Quantity::Capacitance ? "D max" : "Q min";
}

}  // namespace

// Finds the first band that holds the deviation, then lets the secondary value turn that bin into
// AUX. With 470 nF, bin 1 at -1/+1 and bin 2 at -5/+5, a reading of 479.4 nF deviates by 2 %,
// misses bin 1 and gets bin 2. A reading of 472.35 nF (0.5 %) lies in both bands and gets bin 1,
// so narrow bands belong before wide ones.
Judgement Judge(const Limits &limits, const ValueNumber &primary, bool has_secondary, double secondary)
{
    Judgement j;
    // Written as !(nominal > 0) so that a NaN is refused along with zero, before the division
    // below.
    if (!limits.on || !primary.present || primary.quantity != limits.quantity || !(limits.nominal > 0)) return j;
    j.has_deviation = true;
    j.deviation = (primary.si - limits.nominal) / limits.nominal * 100.0;
    // The deviation is in percent while kEdgeRoom is a fraction, hence the factor of 100.
    const double room = kEdgeRoom * 100.0;
    int bin = 0;
    for (int i = 0; i < limits.bins && bin == 0; ++i)
        if (j.deviation >= limits.band[i].low - room && j.deviation <= limits.band[i].high + room) bin = i + 1;
    // OUT is settled before the secondary value is looked at, so a part outside the bands is OUT
    // and not AUX, whatever its D or Q.
    if (bin == 0) {
        j.result = kResultOut;
        return j;
    }
    j.result = bin;
    if (limits.has_secondary && limits.quantity != Quantity::Resistance) {
        // A limit that is set but has no reading to compare counts as failed. A value equal to the
        // limit passes: D of .05 against a limit of .05 keeps its bin.
        const bool fails = !has_secondary || (limits.quantity == Quantity::Capacitance ? secondary > limits.secondary
                                                                                       : secondary < limits.secondary);
        if (fails) j.result = kResultAux;
    }
    return j;
}

Judgement JudgeTexts(const Limits &limits, std::string_view value, std::string_view q, std::string_view df)
{
    if (!limits.on) return {};
    return JudgeValue(limits, ReadValueText(value), q, df);
}

Judgement JudgeValue(const Limits &limits, const ValueNumber &primary, std::string_view q, std::string_view df)
{
    if (!limits.on) return {};
    double secondary = 0.0;
    bool has_secondary = false;
    // Capacitance is judged by D and inductance by Q. Other quantities leave has_secondary false,
    // which does no harm for resistance because Judge skips the secondary check there.
    if (limits.quantity == Quantity::Capacitance) has_secondary = ReadPlainNumber(df, &secondary);
    if (limits.quantity == Quantity::Inductance) has_secondary = ReadPlainNumber(q, &secondary);
    return Judge(limits, primary, has_secondary, secondary);
}

const char *ResultText(int result)
{
    return result >= 0 && result <= kResultOut ? kResultTexts[result] : "";
}

void Tally::add(int result, int sign)
{
    // Starts at `none`, so a code that is neither a bin, AUX nor OUT is counted there. A sign of 1
    // adds a result and -1 takes it back; the sum is made in int so that the negative step works.
    unsigned *count = &none;
    if (result >= 1 && result <= kMaxBins) count = &bin[result - 1];
    if (result == kResultAux) count = &aux;
    if (result == kResultOut) count = &out;
    *count = static_cast<unsigned>(static_cast<int>(*count) + sign);
}

unsigned Tally::passes() const
{
    unsigned n = 0;
    for (unsigned b : bin) n += b;
    return n;
}

// Readings without a result are left out, so they do not lower the percentages that share works
// out.
unsigned Tally::judged() const
{
    return passes() + aux + out;
}

double Tally::share(unsigned count) const
{
    // With nothing judged yet, the share is 0 rather than a division by zero; 3 out of 12 gives
    // 25.0.
    const unsigned n = judged();
    return n == 0 ? 0.0 : 100.0 * count / n;
}

std::string TallyText(const Tally &tally, int bins)
{
    std::string text;
    const auto add = [&](const std::string &name, unsigned count) {
        char share[32];
        std::snprintf(share, sizeof share, " (%.1f %%)", tally.share(count));
        if (!text.empty()) text += ", ";
        text += name + " " + std::to_string(count) + share;
    };
    // Only the first `bins` bins are listed, but a count in a higher bin still belongs to the
    // total behind each percentage.
    for (int b = 0; b < bins && b < kMaxBins; ++b) add("BIN " + std::to_string(b + 1), tally.bin[b]);
    add("AUX", tally.aux);
    add("OUT", tally.out);
    char yield[40];
    std::snprintf(yield, sizeof yield, "; yield %.1f %%", tally.yield());
    text += yield;
    if (tally.none > 0) text += "; " + std::to_string(tally.none) + " without a result";
    return text;
}

// Accepts a width, alone or after a plus-minus mark, and a low/high pair: "5" gives -5 to 5,
// "-2/+5" gives -2 to 5. `error` may be null; *band is written only when the text passes every
// check.
bool ReadBand(std::string_view text, Band *band, std::string *error)
{
    const auto say = [&](const std::string &message) {
        if (error) *error = message;
        return false;
    };
    text = Trim(text);
    // The literals break off after \xB1 because a hex escape would otherwise take the following 5
    // as another of its digits.
    if (text.empty())
        return say("Enter a band, e.g. 5 for \xB1"
                   "5 % or -2/+5.");
    // The plus-minus sign is known both as its two UTF-8 bytes and as the single Latin-1 byte,
    // besides the two ASCII spellings.
    static const char *const kPlusMinus[] = {"\xC2\xB1", "\xB1", "+/-", "+-"};
    const char *const *mark = std::find_if(std::begin(kPlusMinus), std::end(kPlusMinus),
                                           [&](const char *m) { return text.substr(0, std::strlen(m)) == m; });
    const size_t slash = text.find('/');
    Band b;
    std::string why;  // a number beyond a double's range; empty for no number
    // The mark has to be tested before the slash, since "+/-5" contains a slash and would
    // otherwise be split as a low/high pair.
    if (mark != std::end(kPlusMinus)) {
        double p = 0.0;
        const std::string_view rest = Trim(text.substr(std::strlen(*mark)));
        if (rest.empty() || rest.front() == '-' || rest.front() == '+' || !ReadPercent(rest, &p, &why))
            return say(!why.empty() ? why
                                    : "Write a symmetric band as a width, e.g. \xB1"
                                      "5.");
        b = {0.0 - p, p};  // a width of 0 gives +0, not -0
    } else if (slash == std::string_view::npos) {
        double p = 0.0;
        if (!ReadPercent(text, &p, &why))
            return say(!why.empty() ? why
                                    : "Write a band as 5 (for \xB1"
                                      "5 %) or as -2/+5.");
        // signbit also catches "-0", which a comparison with zero would let through.
        if (std::signbit(p)) return say("A single width must not be negative; write -5/+5 for a band.");
        b = {0.0 - p, p};
    } else if (!ReadPercent(text.substr(0, slash), &b.low, &why) ||
               !ReadPercent(text.substr(slash + 1), &b.high, &why)) {
        return say(!why.empty() ? why : "Write a band as low/high in percent, e.g. -2/+5.");
    }
    // The condition is negated as a whole so that a NaN edge fails it too.
    if (!(std::fabs(b.low) <= kWidestEdge && std::fabs(b.high) <= kWidestEdge))
        return say("A band edge must lie within \xB1" + ExactNumber(kWidestEdge) + " %.");
    // Equal edges are allowed; kEdgeRoom still leaves such a band a little width in Judge.
    if (b.low > b.high) return say("The low edge is above the high edge.");
    *band = b;
    return true;
}

// Writes both edges even for a symmetric band, so -5 to 5 becomes "-5/+5", a form that ReadBand
// takes as a pair.
std::string BandText(const Band &band)
{
    return EdgeText(band.low) + "/" + EdgeText(band.high);
}

// Works on a local copy and gathers the problems of all fields, so a form can show them together;
// *limits changes only when there are none. A problem with a band carries the bin's number,
// counted from 1, as its field. `problems` may be null, and is emptied on success.
bool CheckLimits(const LimitsInput &input, Limits *limits, std::vector<LimitsProblem> *problems)
{
    std::vector<LimitsProblem> found;
    Limits l;
    l.on = input.on;
    l.quantity = input.quantity;
    if (l.quantity == Quantity::None) {
        found.push_back({kFieldNominal, "Choose inductance, capacitance or resistance."});
    } else if (!Trim(input.nominal).empty() || input.on) {
        std::string error;
        if (!ReadNominal(input.nominal, l.quantity, &l.nominal, &error))
            found.push_back({kFieldNominal, error});
        else if (!(l.nominal > 0))
            found.push_back({kFieldNominal, "The nominal must be above zero."});
        else if (l.nominal < kSmallestNominal || l.nominal > kLargestNominal)
            found.push_back({kFieldNominal, "The nominal must lie between " + FormatSi(kSmallestNominal, l.quantity) +
                                                " and " + FormatSi(kLargestNominal, l.quantity) + "."});
    }

    // `last` is the number of the last band that is filled in, so blanks at the end are ignored
    // while gaps are reported: "1", "", "5", "" gives 3 and a problem for bin 2.
    int last = 0;
    for (size_t i = 0; i < input.bands.size(); ++i)
        if (!Trim(input.bands[i]).empty()) last = static_cast<int>(i) + 1;
    // Tested ahead of the loop so that no index into l.band goes past the ninth bin.
    if (last > kMaxBins) {
        found.push_back({last, "At most 9 bins."});
    } else {
        for (int i = 0; i < last; ++i) {
            std::string error;
            if (Trim(input.bands[i]).empty())
                found.push_back({i + 1, "Fill the bins from bin 1 upward."});
            else if (!ReadBand(input.bands[i], &l.band[i], &error))
                found.push_back({i + 1, error});
        }
        l.bins = last;
        // With sorting off, limits without a band are accepted, just as an empty nominal is.
        if (last == 0 && input.on)
            found.push_back({1, "Give bin 1 a band, e.g. 5 for \xB1"
                                "5 %."});
    }

    // An empty text means no secondary limit. A typed 0 is a real limit, which is why
    // has_secondary is kept apart from the number.
    if (!Trim(input.secondary).empty()) {
        const std::string name = SecondaryName(l.quantity);
        std::string why;
        if (l.quantity == Quantity::Resistance) {
            found.push_back({kFieldSecondary, "Resistance has no secondary limit; leave it empty."});
        } else if (!ReadTypedNumber(input.secondary, &l.secondary, &why)) {
            found.push_back({kFieldSecondary, !why.empty()
                                                  ? why
                                                  : name + " must be a number of zero or more, e.g. " +
                                                        (l.quantity == Quantity::Capacitance ? ".05." : "30.")});
        } else if (!(l.secondary >= 0 && l.secondary <= kLargestSecondary)) {
            found.push_back({kFieldSecondary, name + " must be from 0 to " + ExactNumber(kLargestSecondary) + "."});
        } else {
            l.has_secondary = true;
        }
    }
    if (problems) *problems = found;
    if (!found.empty()) return false;
    *limits = l;
    return true;
}

// Turns limits into the texts CheckLimits reads. What is not set stays empty: a nominal of zero,
// or a secondary limit that is off.
LimitsInput InputOf(const Limits &limits)
{
    LimitsInput in;
    in.on = limits.on;
    in.quantity = limits.quantity;
    if (limits.nominal > 0) in.nominal = ExactSi(limits.nominal, limits.quantity);
    for (int i = 0; i < limits.bins; ++i) in.bands.push_back(BandText(limits.band[i]));
    if (limits.has_secondary) in.secondary = ExactNumber(limits.secondary);
    return in;
}

// Leaves out a nominal, bin or secondary limit that is not set, while sorting and quantity are
// written each time because ReadLimitsText insists on them.
std::string LimitsFileText(const Limits &limits)
{
    std::string text = "# Ombrel sorting limits: bands in percent of the nominal, which is in SI units.\n";
    text += std::string("sorting=") + (limits.on ? "on" : "off") + "\n";
    text += std::string("quantity=") + QuantityName(limits.quantity) + "\n";
    if (limits.nominal > 0) text += "nominal=" + ExactNumber(limits.nominal) + "\n";
    for (int i = 0; i < limits.bins; ++i) text += "bin" + std::to_string(i + 1) + "=" + BandText(limits.band[i]) + "\n";
    if (limits.has_secondary) text += "secondary=" + ExactNumber(limits.secondary) + "\n";
    return text;
}

// Collects the lines into a LimitsInput and leaves the judging of values to CheckLimits, so a file
// obeys the same rules as other input. The keys may come in any order, each at most once. On
// failure *limits is unchanged.
bool ReadLimitsText(std::string_view text, Limits *limits, std::string *error)
{
    const auto fail = [&](int line, const std::string &message) {
        if (error) *error = (line > 0 ? "Line " + std::to_string(line) + ": " : std::string()) + message;
        return false;
    };
    LimitsInput in;
    bool seen_sorting = false, seen_quantity = false, seen_nominal = false, seen_secondary = false;
    std::vector<bool> seen_bin;
    int number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before blank lines and comments are skipped, so the number in a message matches
        // the line in the file.
        ++number;
        if (line.empty() || line.front() == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return fail(number, Quoted(line) + " is not key=value.");
        const std::string_view key = Trim(line.substr(0, eq));
        const std::string value(Trim(line.substr(eq + 1)));
        // Each branch for a single key points this at its own flag, and the check after the chain
        // refuses a repeat. Bin keys keep their flags in seen_bin and leave by `continue`.
        bool *seen = nullptr;
        if (key == "sorting") {
            seen = &seen_sorting;
            if (value != "on" && value != "off") return fail(number, "sorting is on or off.");
            in.on = value == "on";
        } else if (key == "quantity") {
            seen = &seen_quantity;
            in.quantity = QuantityNamed(value);
            if (in.quantity == Quantity::None)
                return fail(number, "quantity is inductance, capacitance or resistance.");
        } else if (key == "nominal") {
            seen = &seen_nominal;
            in.nominal = value;
        } else if (key == "secondary") {
            seen = &seen_secondary;
            in.secondary = value;
        } else if (key.substr(0, 3) == "bin" && key.size() > 3 && key.size() <= 5 &&
                   key.find_first_not_of("0123456789", 3) == std::string_view::npos && key[3] != '0') {
            // The key has one or two digits here and no leading zero, so stoi cannot fail and
            // resize stays at 99 entries or fewer. bin10 and above are stored, and CheckLimits
            // then refuses them.
            const size_t bin = static_cast<size_t>(std::stoi(std::string(key.substr(3))));
            // Bins skipped over stay empty: bin1 and bin3 without bin2 end as CheckLimits' problem
            // for bin 2.
            if (bin > in.bands.size()) {
                in.bands.resize(bin);
                seen_bin.resize(bin);
            }
            if (seen_bin[bin - 1]) return fail(number, std::string(key) + " is given twice.");
            seen_bin[bin - 1] = true;
            in.bands[bin - 1] = value;
            // Refused here because CheckLimits would take an empty last band for one that was not
            // given.
            if (value.empty()) return fail(number, std::string(key) + " has no band.");
            continue;
        } else {
            return fail(number, "unknown key " + Quoted(key) + ".");
        }
        if (*seen) return fail(number, std::string(key) + " is given twice.");
        *seen = true;
    }
    if (!seen_sorting || !seen_quantity) return fail(0, "The file is not a limits file (no sorting= or quantity=).");
    std::vector<LimitsProblem> problems;
    if (CheckLimits(in, limits, &problems)) return true;
    // There is a first problem to show, as CheckLimits returns false only when it found one; the
    // others are not reported.
    const LimitsProblem &p = problems.front();
    const std::string field = p.field == kFieldNominal     ? "nominal"
                              : p.field == kFieldSecondary ? "secondary"
                                                           : "bin" + std::to_string(p.field);
    return fail(0, field + ": " + p.message);
}

bool SaveLimitsFile(const std::string &path, const Limits &limits, std::string *error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << LimitsFileText(limits);
    // Closing here flushes the buffer, so a write that fails late, as on a full disk, still shows
    // in the stream's state below.
    if (out) out.close();
    if (!out) {
        if (error) *error = "Cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool LoadLimitsFile(const std::string &path, Limits *limits, std::string *error)
{
    // A limits file is a dozen short lines; anything much larger is not one.
    constexpr size_t kLargest = size_t{64} * 1024;
    std::string text;
    std::string why;
    if (!ReadRegularFile(path, kLargest, &text, &why)) {
        if (error) *error = why;
        return false;
    }
    if (text.size() > kLargest) {
        if (error) *error = path + " is too large to be a limits file.";
        return false;
    }
    if (!ReadLimitsText(text, limits, error)) {
        // ReadLimitsText has already put its message in *error; the path goes in front of it.
        if (error) *error = path + ": " + *error;
        return false;
    }
    return true;
}

std::string LimitsFilePath(const char *config_home, const char *home)
{
    return ConfigFilePath(config_home, home, "limits.txt");
}

bool KeepLimits(const std::string &path, const Limits &limits, std::string *error)
{
    // The folders must exist before the file can be created; if making them fails, nothing is
    // written.
    return MakeFoldersAbove(path, error) && SaveLimitsFile(path, limits, error);
}

// Gives the lowest and highest value that any bin reaches, in SI units. For 470 nF with bands of
// -1/+1 and -5/+5 that is 446.5 nF and 493.5 nF. Gaps between bands are not shown by these two
// numbers. Without a bin or a positive nominal it returns false and leaves both outputs unset.
bool OuterEdges(const Limits &limits, double *lower, double *upper)
{
    if (limits.bins == 0 || !(limits.nominal > 0)) return false;
    double low = limits.band[0].low, high = limits.band[0].high;
    for (int i = 1; i < limits.bins; ++i) {
        low = std::min(low, limits.band[i].low);
        high = std::max(high, limits.band[i].high);
    }
    *lower = limits.nominal * (1 + low / 100.0);
    *upper = limits.nominal * (1 + high / 100.0);
    return true;
}
