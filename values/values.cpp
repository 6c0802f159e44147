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

// The number of a token NumberLength accepted.
double ToNumber(std::string_view token)
{
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    double x = 0.0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), x);
    // Out of range leaves x alone: too large is infinite, too small is zero.
    if (ec == std::errc::result_out_of_range)
        x = token.find("e-") != std::string_view::npos || token.find("E-") != std::string_view::npos ? 0.0 : HUGE_VAL;
    return x;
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

bool ReadNominal(std::string_view text, Quantity q, double *si, std::string *error)
{
    const std::string_view all = Trim(text);
    if (all.empty()) {
        Say(error, "Enter a value, e.g. 470n.");
        return false;
    }
    const size_t length = NumberLength(all, true);
    if (length == 0) {
        Say(error, "\"" + std::string(all) + "\" is not a number.");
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
            const double x = Scaled(joined, exponent);
            rest = rest.substr(mark + digits);
            const std::string_view unit = Trim(rest);
            Quantity typed = Quantity::None;
            if (!unit.empty()) {
                const Unit *u = UnitOf(unit);
                if (!u) {
                    Say(error, "\"" + std::string(unit) + "\" is not a unit.");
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
        Say(error, "\"" + std::string(unit) + "\" is not a unit.");
        return false;
    }
    if (typed != Quantity::None && q != Quantity::None && typed != q) {
        Say(error, std::string(BaseUnit(typed)) + " is a unit of " + QuantityName(typed) + "; the nominal is a " +
                       QuantityName(q) + ".");
        return false;
    }
    const double x = Scaled(number, exponent);
    if (!std::isfinite(x)) {
        Say(error, "\"" + std::string(all) + "\" is too large.");
        return false;
    }
    *si = x;
    return true;
}

std::string FormatSi(double si, Quantity q, int digits)
{
    const Prefix *chosen = &kShownPrefixes[4];
    const double size = std::fabs(si);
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
