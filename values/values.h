// Numbers behind the texts a technician reads: a shown or recorded value text ("470.12 nF",
// "4.7021 kohm", ".OL Mohm") read back as an SI number with its quantity, nominal values as
// people type them ("470n", "4.7 kΩ", "4k7", "10uH", "2.2e-6"), and the statistics of a set
// of numbers. Sorting and plots share these; nothing here knows the meter or a window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What a value measures, from its unit.
enum class Quantity { None, Inductance, Capacitance, Resistance };

// The quantity a measurement mode measures: modes 0..5 are Lp Ls Cp Cs Rp Rs.
Quantity QuantityOfMode(int mode);
// "inductance", "capacitance", "resistance" (empty for None), and the base unit "H", "F",
// "ohm" (empty for None).
const char *QuantityName(Quantity q);
const char *BaseUnit(Quantity q);

// A value text read back: a number only when the text shows one.
struct ValueNumber {
    bool present = false;  // false for an overload mark, an absent value or any other text
    double si = 0.0;       // in H, F or ohm
    Quantity quantity = Quantity::None;
};

// Reads a value text as the panel, the record table and the record file show it: a number
// (digits with at most one point, an optional minus), blanks, then a prefixed unit
// ("nF", "kohm", "H"). Leading and trailing blanks are allowed. An overload mark (".OL Mohm"),
// "---", "Timeout" and anything malformed give no number; the quantity still comes from a
// readable unit.
ValueNumber ReadValueText(std::string_view text);

// Reads a secondary text (Q, DF or theta: "83.3", ".012", "-89.3"); false for "---" or
// anything that is not a plain decimal number.
bool ReadPlainNumber(std::string_view text, double *number);

// A text in quotes for a message about it, a long one cut after 24 bytes (before a whole
// UTF-8 sign): "abc", "100000000000000000000000...". A message about a field stays readable
// however much the field holds.
std::string Quoted(std::string_view text);

// Reads a number as people type it in a limit: an optional sign, digits with at most one
// point, and an optional exponent ("5", "-0.25", "+.5", "1e-5"), with blanks around it but
// none inside. On success stores it in *number; otherwise leaves it, and *error (when not
// null) says why for a number too large or too small for a double to hold ("1e400",
// "1e-400") and is emptied for text that is no number, for the caller to say what it wants.
bool ReadTypedNumber(std::string_view text, double *number, std::string *error);

// Writes x with the fewest significant digits that read back (ReadTypedNumber, ReadNominal)
// as the same double: plainly from 1e-5 to below 1e21 ("470", "0.00001", "-0"), with an
// exponent outside ("4.7e-7", "1e21"); "inf", "-inf" or "nan" for no finite number.
std::string ExactNumber(double x);

// Reads a nominal value as people write it, in the unit of quantity q unless a unit is typed:
// "470n", "470 nF", "4.7 kΩ", "4k7", "4R7" (resistance), "10uH", "10 µH", "2.2e-6", "1M".
// A typed unit that contradicts q is an error, and so is a number too large or too small
// for a double to hold. On success stores the SI value in *si; otherwise leaves it and says
// why in *error (when not null). The sign is kept: whether a negative nominal makes sense is
// for the caller.
bool ReadNominal(std::string_view text, Quantity q, double *si, std::string *error);

// Writes an SI value with an engineering prefix and q's unit, e.g. 4.7e-7 F -> "470 nF",
// with up to `digits` significant digits.
std::string FormatSi(double si, Quantity q, int digits = 5);
// The same with the prefix FormatSi chooses for `like`, for a figure shown among others:
// 0 like 4.7e-7 F -> "0 nF".
std::string FormatSiAs(double si, double like, Quantity q, int digits = 5);

// Writes a finite SI value as FormatSi does, with every digit it needs to read back
// (ReadNominal) as the same double: 4.7e-7 F -> "470 nF", 1/3 ohm -> "333.3333333333333 mohm";
// a value beyond the prefixes' reach goes without one ("1e-300 F").
std::string ExactSi(double si, Quantity q);

// Statistics of a set of numbers. sd is the sample standard deviation (n - 1); it needs at
// least two numbers, and Cp, Cpk need an sd above zero and a lower limit below the upper.
struct Statistics {
    size_t n = 0;
    double mean = 0.0;
    double min = 0.0;
    double max = 0.0;
    bool has_sd = false;
    double sd = 0.0;
};
struct Capability {
    bool present = false;
    double cp = 0.0;   // (upper - lower) / 6 sd
    double cpk = 0.0;  // min(upper - mean, mean - lower) / 3 sd
};

// Statistics of n numbers at values (none when n is 0).
Statistics Describe(const double *values, size_t n);
Capability CapabilityOf(const Statistics &s, double lower, double upper);

// Running form of Describe, for numbers that come one at a time.
class StatisticsAccumulator {
public:
    void add(double x);
    Statistics result() const;

private:
    size_t n_ = 0;
    double mean_ = 0.0;
    double m2_ = 0.0;  // sum of squared differences from the running mean (Welford)
    double min_ = 0.0;
    double max_ = 0.0;
};
