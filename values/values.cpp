#include "values/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <system_error>

namespace {

// A prefix weighs 10^exponent; numbers are scaled by writing the exponent into their text,
// so "470n" is exactly the double nearest 470e-9.
// Texts are views, so comparing them needs no strlen: a load reads 30000 value texts.
struct Prefix {
    std::string_view text;
    int exponent;
};
const Prefix kPrefixes[] = {
    {"p", -12},       {"n", -9}, {"u", -6}, {"\xC2\xB5", -6},  // micro sign in UTF-8
    {"\xCE\xBC", -6},                                          // Greek mu in UTF-8
    {"\xB5", -6},                                              // micro sign in Latin-1, as the panels' texts carry it
    {"m", -3},        {"k", 3},  {"K", 3},  {"M", 6},         {"G", 9},
};

struct Unit {
    std::string_view text;
    Quantity quantity;
};
// Longer spellings first, so "ohms" is not read as "ohm" and a stray "s".
const Unit kUnits[] = {
    {"ohms", Quantity::Resistance},
    {"Ohms", Quantity::Resistance},
    {"ohm", Quantity::Resistance},
    {"Ohm", Quantity::Resistance},
    {"\xCE\xA9", Quantity::Resistance},      // Greek capital omega
    {"\xE2\x84\xA6", Quantity::Resistance},  // ohm sign
    {"H", Quantity::Inductance},
    {"F", Quantity::Capacitance},
};

// Prefixes of FormatSi, from the smallest.
const Prefix kShownPrefixes[] = {{"p", -12}, {"n", -9}, {"u", -6}, {"m", -3}, {"", 0}, {"k", 3}, {"M", 6}, {"G", 9}};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of the decimal number at the start of s: optional sign, digits with at most one
// point and at least one digit, and an exponent when allowed. 0 when none is there.
size_t NumberLength(std::string_view s, bool exponent)
{
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (exponent && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
        const size_t first = j;
        while (j < s.size() && IsDigit(s[j])) ++j;
        if (j > first) i = j;
    }
    return i;
}

// The digits of a token NumberLength accepted, without its sign and exponent.
std::string_view Mantissa(std::string_view token)
{
    if (!token.empty() && (token.front() == '-' || token.front() == '+')) token.remove_prefix(1);
    return token.substr(0, token.find_first_of("eE"));
}

// Whether a token NumberLength accepted stands for a number other than zero.
bool Significant(std::string_view token)
{
    return Mantissa(token).find_first_of("123456789") != std::string_view::npos;
}

// The power of ten of the first significant digit of a token NumberLength accepted: 2 for
// "470", -3 for "0.001", 9 for "1e9". The exponent is read up to a million either way, far
// beyond a double's range, so any length of digits is safe.
long LeadingPower(std::string_view token)
{
    const std::string_view mantissa = Mantissa(token);
    const size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return 0;
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    long power = first < point ? static_cast<long>(point - first) - 1 : -static_cast<long>(first - point);
    const size_t e = token.find_first_of("eE");
    if (e == std::string_view::npos) return power;
    size_t i = e + 1;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
    long exponent = 0;
    for (; i < token.size(); ++i) exponent = std::min(exponent * 10 + (token[i] - '0'), 1000000L);
    return power + (negative ? -exponent : exponent);
}

// The number of a token NumberLength accepted. Beyond a double's range, a number too large
// is infinite and one too small is zero, each with its sign.
double ToNumber(std::string_view token)
{
    const bool negative = !token.empty() && token.front() == '-';
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    double x = 0.0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), x);
    // Out of range leaves x alone; the two ends lie hundreds of powers of ten from 1.
    if (ec == std::errc::result_out_of_range) {
        x = LeadingPower(token) > 0 ? HUGE_VAL : 0.0;
        if (negative) x = -x;
    }
    return x;
}

// Stores x, read from a number token of text, unless it fell beyond a double's range.
bool StoreInRange(std::string_view text, std::string_view token, double x, double *number, std::string *error)
{
    const char *why = std::isinf(x) ? " is too large." : x == 0 && Significant(token) ? " is too small." : nullptr;
    if (why) {
        if (error) *error = Quoted(text) + why;
        return false;
    }
    *number = x;
    return true;
}

// The fewest significant digits that read back as |x| (finite), and the power of ten of
// the first: 4.7e-7 gives "47" and -7; zero gives "0" and 0.
void ShortestDigits(double x, std::string *digits, int *power)
{
    char text[40];
    const char *end = std::to_chars(text, text + sizeof text, std::fabs(x), std::chars_format::scientific).ptr;
    const std::string_view written(text, static_cast<size_t>(end - text));  // "4.7e-07", "1e+21"
    const size_t e = written.find('e');
    digits->clear();
    for (const char c : written.substr(0, e))
        if (c != '.') digits->push_back(c);
    std::string_view exponent = written.substr(e + 1);
    if (exponent.front() == '+') exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), *power);
}

// Digits whose first stands for 10^power, written without an exponent: ("47", -7) gives
// "0.00000047", ("47", 3) "4700", ("47", 0) "4.7".
std::string Plain(const std::string &digits, int power)
{
    const int n = static_cast<int>(digits.size());
    if (power < 0) return "0." + std::string(static_cast<size_t>(-power - 1), '0') + digits;
    if (power + 1 >= n) return digits + std::string(static_cast<size_t>(power + 1 - n), '0');
    return digits.substr(0, static_cast<size_t>(power) + 1) + "." + digits.substr(static_cast<size_t>(power) + 1);
}

// A number of at most 15 digits times a power of ten of at most 22 is two exact doubles,
// and one multiplication or division rounds their product once: the same double as
// reading the whole text. The meter's texts ("470.0 nF") all take this path.
bool ExactlyScaled(std::string_view token, int exponent, double *x)
{
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    size_t i = 0;
    const bool negative = !token.empty() && token[0] == '-';
    if (!token.empty() && (token[0] == '-' || token[0] == '+')) ++i;
    std::uint64_t mantissa = 0;
    int digits = 0;
    int decimals = 0;
    bool point = false;
    for (; i < token.size(); ++i) {
        const char c = token[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!IsDigit(c) || ++digits > 15) return false;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        if (point) ++decimals;
    }
    const int power = exponent - decimals;
    if (digits == 0 || power > 22 || power < -22) return false;
    const double m = static_cast<double>(mantissa);
    const double r = power >= 0 ? m * kPowers[power] : m / kPowers[-power];
    *x = negative ? -r : r;
    return true;
}

// The number of a token NumberLength accepted, times 10^exponent, rounded once.
double Scaled(std::string_view token, int exponent)
{
    if (double x = 0; ExactlyScaled(token, exponent, &x)) return x;
    if (exponent == 0) return ToNumber(token);
    if (token.find_first_of("eE") != std::string_view::npos) return ToNumber(token) * std::pow(10.0, exponent);
    // The prefix joins the number as its exponent, so the result is rounded once, as the
    // meter's own text would be read; built on the stack, since a load reads 30000 of them.
    char joined[80];
    if (token.size() + 8 > sizeof joined) return ToNumber(std::string(token) + "e" + std::to_string(exponent));
    std::memcpy(joined, token.data(), token.size());
    joined[token.size()] = 'e';
    const auto end = std::to_chars(joined + token.size() + 1, joined + sizeof joined, exponent).ptr;
    return ToNumber(std::string_view(joined, static_cast<size_t>(end - joined)));
}

const Prefix *PrefixAt(std::string_view s)
{
    for (const Prefix &p : kPrefixes)
        if (s.substr(0, p.text.size()) == p.text) return &p;
    return nullptr;
}

// The unit that s is, whole; null when s is none.
const Unit *UnitOf(std::string_view s)
{
    for (const Unit &u : kUnits)
        if (s == u.text) return &u;
    return nullptr;
}

// Reads s as an optional prefix and an optional unit, whole: "nF", "k", "ohm", "".
bool ReadPrefixedUnit(std::string_view s, int *exponent, Quantity *quantity)
{
    *exponent = 0;
    *quantity = Quantity::None;
    if (s.empty()) return true;
    if (const Unit *u = UnitOf(s)) {
        *quantity = u->quantity;
        return true;
    }
    const Prefix *p = PrefixAt(s);
    if (!p) return false;
    const std::string_view rest = s.substr(p->text.size());
    const Unit *u = UnitOf(rest);
    if (!rest.empty() && !u) return false;
    *exponent = p->exponent;
    if (u) *quantity = u->quantity;
    return true;
}

void Say(std::string *error, std::string text)
{
    if (error) *error = std::move(text);
}

}  // namespace

Quantity QuantityOfMode(int mode)
{
    static const Quantity kByPair[3] = {Quantity::Inductance, Quantity::Capacitance, Quantity::Resistance};
    return mode >= 0 && mode <= 5 ? kByPair[mode / 2] : Quantity::None;
}

const char *QuantityName(Quantity q)
{
    switch (q) {
    case Quantity::Inductance:
        return "inductance";
    case Quantity::Capacitance:
        return "capacitance";
    case Quantity::Resistance:
        return "resistance";
    case Quantity::None:
        break;
    }
    return "";
}

const char *BaseUnit(Quantity q)
{
    switch (q) {
    case Quantity::Inductance:
        return "H";
    case Quantity::Capacitance:
        return "F";
    case Quantity::Resistance:
        return "ohm";
    case Quantity::None:
        break;
    }
    return "";
}

ValueNumber ReadValueText(std::string_view text)
{
    ValueNumber v;
    text = Trim(text);
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return v;
    const std::string_view number = text.substr(0, blank);
    const std::string_view unit = Trim(text.substr(blank));
    int exponent = 0;
    if (!ReadPrefixedUnit(unit, &exponent, &v.quantity) || v.quantity == Quantity::None) {
        v.quantity = Quantity::None;
        return v;
    }
    if (NumberLength(number, false) != number.size() || number.front() == '+') return v;
    v.si = Scaled(number, exponent);
    v.present = true;
    return v;
}

bool ReadPlainNumber(std::string_view text, double *number)
{
    text = Trim(text);
    if (text.empty() || NumberLength(text, false) != text.size()) return false;
    *number = ToNumber(text);
    return true;
}

std::string Quoted(std::string_view text)
{
    size_t shown = 24;
    if (text.size() <= shown) return "\"" + std::string(text) + "\"";
    while (shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) --shown;
    return "\"" + std::string(text.substr(0, shown)) + "...\"";
}

bool ReadTypedNumber(std::string_view text, double *number, std::string *error)
{
    const std::string_view t = Trim(text);
    if (t.empty() || NumberLength(t, true) != t.size()) {
        Say(error, "");
        return false;
    }
    return StoreInRange(t, t, ToNumber(t), number, error);
}

std::string ExactNumber(double x)
{
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    std::string digits;
    int power = 0;
    ShortestDigits(x, &digits, &power);
    const std::string sign = std::signbit(x) ? "-" : "";
    if (power >= -5 && power <= 20) return sign + Plain(digits, power);
    const std::string rest = digits.size() > 1 ? "." + digits.substr(1) : "";
    return sign + digits.substr(0, 1) + rest + "e" + std::to_string(power);
}

bool ReadNominal(std::string_view text, Quantity q, double *si, std::string *error)
{
    const std::string_view all = Trim(text);
    if (all.empty()) {
        Say(error, "Enter a value, e.g. 470n.");
        return false;
    }
    const size_t length = NumberLength(all, true);
    if (length == 0) {
        Say(error, Quoted(all) + " is not a number.");
        return false;
    }
    const std::string_view number = all.substr(0, length);
    std::string_view rest = all.substr(length);

    // "4k7" and "4R7": a prefix (or R for ohms) in place of the point, between digits.
    const bool whole = number.find_first_of(".eE") == std::string_view::npos;
    if (whole && !rest.empty() && (rest.front() == 'R' || PrefixAt(rest))) {
        const size_t mark = rest.front() == 'R' ? 1 : PrefixAt(rest)->text.size();
        size_t digits = 0;
        while (mark + digits < rest.size() && IsDigit(rest[mark + digits])) ++digits;
        if (digits > 0) {
            const int exponent = rest.front() == 'R' ? 0 : PrefixAt(rest)->exponent;
            if (rest.front() == 'R' && q != Quantity::Resistance && q != Quantity::None) {
                Say(error, "R stands for ohms; the nominal is a " + std::string(QuantityName(q)) + ".");
                return false;
            }
            const std::string joined = std::string(number) + "." + std::string(rest.substr(mark, digits));
            double x = 0.0;
            if (!StoreInRange(all, joined, Scaled(joined, exponent), &x, error)) return false;
            rest = rest.substr(mark + digits);
            const std::string_view unit = Trim(rest);
            Quantity typed = Quantity::None;
            if (!unit.empty()) {
                const Unit *u = UnitOf(unit);
                if (!u) {
                    Say(error, Quoted(unit) + " is not a unit.");
                    return false;
                }
                typed = u->quantity;
            }
            if (typed != Quantity::None && q != Quantity::None && typed != q) {
                Say(error, std::string(BaseUnit(typed)) + " is a unit of " + QuantityName(typed) +
                               "; the nominal is a " + QuantityName(q) + ".");
                return false;
            }
            *si = x;
            return true;
        }
    }

    const std::string_view unit = Trim(rest);
    int exponent = 0;
    Quantity typed = Quantity::None;
    if (!ReadPrefixedUnit(unit, &exponent, &typed)) {
        Say(error, Quoted(unit) + " is not a unit.");
        return false;
    }
    if (typed != Quantity::None && q != Quantity::None && typed != q) {
        Say(error, std::string(BaseUnit(typed)) + " is a unit of " + QuantityName(typed) + "; the nominal is a " +
                       QuantityName(q) + ".");
        return false;
    }
    return StoreInRange(all, number, Scaled(number, exponent), si, error);
}

std::string FormatSi(double si, Quantity q, int digits)
{
    return FormatSiAs(si, si, q, digits);
}

std::string FormatSiAs(double si, double like, Quantity q, int digits)
{
    const Prefix *chosen = &kShownPrefixes[4];
    const double size = std::fabs(like);
    if (size > 0 && std::isfinite(size)) {
        chosen = &kShownPrefixes[0];
        for (const Prefix &p : kShownPrefixes)
            if (size >= std::pow(10.0, p.exponent) * (1 - 1e-12)) chosen = &p;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*g %.*s%s", digits, si / std::pow(10.0, chosen->exponent),
                  static_cast<int>(chosen->text.size()), chosen->text.data(), BaseUnit(q));
    return text;
}

std::string ExactSi(double si, Quantity q)
{
    const std::string unit = std::string(" ") + BaseUnit(q);
    if (si == 0 || !std::isfinite(si)) return ExactNumber(si) + unit;
    std::string digits;
    int power = 0;
    ShortestDigits(si, &digits, &power);
    // The largest prefix whose weight is not above the value, as FormatSi chooses.
    const Prefix *chosen = &kShownPrefixes[0];
    for (const Prefix &p : kShownPrefixes)
        if (power >= p.exponent) chosen = &p;
    const int shown = power - chosen->exponent;
    if (shown < -3 || shown > 20) return ExactNumber(si) + unit;
    return (std::signbit(si) ? "-" : "") + Plain(digits, shown) + " " + std::string(chosen->text) + BaseUnit(q);
}

void StatisticsAccumulator::add(double x)
{
    if (n_ == 0) min_ = max_ = x;
    min_ = std::min(min_, x);
    max_ = std::max(max_, x);
    ++n_;
    const double delta = x - mean_;
    mean_ += delta / static_cast<double>(n_);
    m2_ += delta * (x - mean_);
}

Statistics StatisticsAccumulator::result() const
{
    Statistics s;
    s.n = n_;
    if (n_ == 0) return s;
    s.mean = mean_;
    s.min = min_;
    s.max = max_;
    if (n_ >= 2) {
        s.has_sd = true;
        s.sd = std::sqrt(std::max(0.0, m2_ / static_cast<double>(n_ - 1)));
    }
    return s;
}

Statistics Describe(const double *values, size_t n)
{
    StatisticsAccumulator a;
    for (size_t i = 0; i < n; ++i) a.add(values[i]);
    return a.result();
}

Capability CapabilityOf(const Statistics &s, double lower, double upper)
{
    Capability c;
    if (!s.has_sd || !(s.sd > 0) || !(lower < upper)) return c;
    c.present = true;
    c.cp = (upper - lower) / (6 * s.sd);
    c.cpk = std::min(upper - s.mean, s.mean - lower) / (3 * s.sd);
    return c;
}
