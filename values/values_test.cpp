/*
 * Checks that value texts, typed numbers and formatted numbers convert both ways without loss, and
 * that the statistics match sets worked out by hand. Most tests walk a table of cases and name the
 * current row with SCOPED_TRACE, so a failure shows the text that caused it. The meter tests fill
 * a Reading, let ValueWithUnit write its text and read that back with ReadValueText, taking the
 * expected unit and decimals from the tables unit and dp. The round-trip tests for ExactNumber and
 * ExactSi add doubles generated from a fixed seed and compare bit patterns, so an error in the
 * last bit or a lost minus sign on zero fails. Tolerances are used where the expected value is
 * itself computed with rounding.
 */
#include "values/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "reading/format.h"
#include "reading/reading.h"

namespace {

// What each unit the meter shows weighs in SI, written out here rather than derived.
struct UnitWeight {
    // The whole unit as shown, prefix included, so a lookup needs no prefix parsing and does not
    // lean on the code under test.
    const char *unit;
    double factor;
    Quantity quantity;
};
// A unit that appears in the meter's tables but not here stops EveryShownUnitAndRangeReadsBack at
// its null check, so a new range unit needs a row here.
const UnitWeight kMeterUnits[] = {
    {"uH", 1e-6, Quantity::Inductance},   {"mH", 1e-3, Quantity::Inductance},  {"H", 1.0, Quantity::Inductance},
    {"pF", 1e-12, Quantity::Capacitance}, {"nF", 1e-9, Quantity::Capacitance}, {"uF", 1e-6, Quantity::Capacitance},
    {"mF", 1e-3, Quantity::Capacitance},  {"ohm", 1.0, Quantity::Resistance},  {"kohm", 1e3, Quantity::Resistance},
    {"Mohm", 1e6, Quantity::Resistance},
};

// Finds a unit by comparing contents, since equal texts may sit at different addresses. The result
// points into the static table and stays valid; it is null for an unknown unit, which the caller
// must rule out before using it.
const UnitWeight *WeightOf(const char *unit_text)
{
    for (const UnitWeight &w : kMeterUnits)
        if (std::string(w.unit) == unit_text) return &w;
    return nullptr;
}

// Relative comparison: the allowed gap is 1e-12 of the larger magnitude, so 470e-9 tolerates about
// 4.7e-19. A fixed gap would either accept any picofarad value or refuse megohms. Zero matches
// nothing but zero, because the allowance shrinks with the other number, and a NaN on either side
// gives false.
bool Near(double a, double b)
{
    return std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b));
}

}  // namespace

// Every mode, frequency and range of the meter's tables, with a few counts each: the text the
// program shows reads back as the number and quantity it stands for.
TEST(MeterText, EveryShownUnitAndRangeReadsBack)
{
    // Raw display counts before the decimal point is placed: zero, a single digit, a round number,
    // and five digits up to the largest that fit.
    const int counts[] = {0, 7, 4700, 12345, 99999};
    // The step of two visits one mode from each pair; m / 2 then picks the pair's row in the
    // tables, in the same way as QuantityOfMode picks its quantity.
    for (int m = 0; m < 6; m += 2) {
        for (int f = 0; f < 4; ++f) {
            for (int r = 0; r < 7; ++r) {
                Reading reading;
                reading.mode = m;
                reading.freq = f;
                reading.m_range = r;
                const UnitWeight *w = WeightOf(unit[m / 2][f][r]);
                // An assertion that ends the test, because w is dereferenced below.
                ASSERT_NE(w, nullptr) << "a unit the test does not know: " << unit[m / 2][f][r];
                for (int c : counts) {
                    // The table's decimals turn counts into the displayed number: 12345 counts
                    // with 2 decimals is 123.45, still in the prefixed unit and not yet in SI.
                    const double value = c / std::pow(10.0, dp[m / 2][f][r]);
                    reading.value = value;
                    char text[32];
                    ValueWithUnit(reading, text, sizeof text);
                    SCOPED_TRACE(text);
                    const ValueNumber v = ReadValueText(text);
                    ASSERT_TRUE(v.present);
                    EXPECT_EQ(v.quantity, w->quantity);
                    EXPECT_EQ(v.quantity, QuantityOfMode(m));
                    // Compared with a tolerance since the expected product is rounded at the
                    // division and again at the multiplication, while the reader rounds once from
                    // the text.
                    EXPECT_TRUE(Near(v.si, value * w->factor)) << v.si << " vs " << value * w->factor;
                }
            }
        }
    }
}

// ReadValueText settles the quantity from the unit before it looks at the number, so a refused
// overload mark must still report what was being measured. Sorting by quantity would otherwise
// lose these rows.
TEST(MeterText, OverloadMarksOfEveryRangeGiveNoNumber)
{
    for (int m = 0; m < 6; m += 2) {
        for (int r = 0; r < 7; ++r) {
            Reading reading;
            reading.overload = true;
            reading.mode = m;
            reading.freq = 2;
            reading.m_range = r;
            char text[32];
            ValueWithUnit(reading, text, sizeof text);
            SCOPED_TRACE(text);
            const ValueNumber v = ReadValueText(text);
            EXPECT_FALSE(v.present);
            EXPECT_EQ(v.quantity, QuantityOfMode(m));
        }
    }
}

TEST(ReadValueText, WrittenTexts)
{
    // The refused rows differ in how much survives. Text without a blank, such as "470.0nF",
    // cannot be split into number and unit, so it loses the quantity too, and so does an unknown
    // unit such as "nX". Where the unit is readable but the number is malformed ("4.7.1", "1e3",
    // "+5", "."), the quantity stays and present is false. Exponents and a plus sign are refused
    // here although ReadNominal takes both.
    const struct {
        const char *text;
        bool present;
        double si;
        Quantity quantity;
    } cases[] = {
        {"470.12 nF", true, 470.12e-9, Quantity::Capacitance},
        {"4.7021 kohm", true, 4702.1, Quantity::Resistance},
        {"  01.23 mH ", true, 1.23e-3, Quantity::Inductance},
        {"1234. H", true, 1234.0, Quantity::Inductance},
        {".5 pF", true, 0.5e-12, Quantity::Capacitance},
        {"-9.999 Mohm", true, -9.999e6, Quantity::Resistance},
        {".OL Mohm", false, 0, Quantity::Resistance},
        {"  O.L  uF", false, 0, Quantity::Capacitance},
        {"---", false, 0, Quantity::None},
        {"", false, 0, Quantity::None},
        {"Timeout", false, 0, Quantity::None},
        {"- - - -", false, 0, Quantity::None},
        {"470.0 nX", false, 0, Quantity::None},
        {"470.0nF", false, 0, Quantity::None},
        {"4.7.1 nF", false, 0, Quantity::Capacitance},
        {"1e3 ohm", false, 0, Quantity::Resistance},
        {"+5 ohm", false, 0, Quantity::Resistance},
        {". nF", false, 0, Quantity::Capacitance},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        const ValueNumber v = ReadValueText(cases[i].text);
        EXPECT_EQ(v.present, cases[i].present);
        EXPECT_EQ(v.quantity, cases[i].quantity);
        if (cases[i].present) {
            EXPECT_TRUE(Near(v.si, cases[i].si)) << v.si;
        }
    }
}

// A value is the double nearest its text, as if the prefix were written as an exponent:
// a limit typed as 475n and a record shown as 475.0 nF are the same number, exactly.
TEST(ReadValueText, SameDoubleAsTheWholeTextRead)
{
    // An empty prefix gives a bare "F" and the exponent 0, which covers the branch of Scaled that
    // appends no exponent.
    const struct {
        const char *prefix;
        int exponent;
    } prefixes[] = {{"p", -12}, {"n", -9}, {"u", -6}, {"m", -3}, {"", 0}, {"k", 3}, {"M", 6}};
    // The lengths straddle the limit of ExactlyScaled: 15 digits still go through the single
    // multiplication or division, while 16 fall back to reading the text with its exponent. Both
    // routes must give the same double as strtod.
    std::vector<std::string> numbers = {
        "470.0", "0.1", "-0.3", "999.99", "1.0001", "0.000", "12345678.9", "123456789012345", "1234567890123456",
        ".7",    "2."};
    // Adds numbers with varied fractions, for example k = 29 gives 29 * 37 % 1000 = 73 and so
    // "29.73".
    for (int k = 1; k < 1000; k += 7) numbers.push_back(std::to_string(k) + "." + std::to_string(k * 37 % 1000));
    for (const auto &p : prefixes) {
        for (const std::string &number : numbers) {
            const std::string text = number + " " + p.prefix + "F";
            SCOPED_TRACE(text);
            const ValueNumber v = ReadValueText(text);
            ASSERT_TRUE(v.present);
            // The reference is the C library reading one text with the exponent attached,
            // "470.0e-9" for "470.0 nF". Comparing bytes instead of using Near catches a result
            // one step away from the nearest double, which is what scaling after reading could
            // produce.
            const double whole = std::strtod((number + "e" + std::to_string(p.exponent)).c_str(), nullptr);
            EXPECT_EQ(std::memcmp(&v.si, &whole, sizeof whole), 0) << v.si << " against " << whole;
        }
    }
}

TEST(ReadPlainNumber, SecondaryTexts)
{
    // The text is a std::string so that rows can be built from long runs of zeros. "1e3" is
    // refused because secondary texts carry no exponent.
    const struct {
        std::string text;
        bool ok;
        double number;
    } cases[] = {
        {"83.3", true, 83.3},
        {".012", true, 0.012},
        {"-89.3", true, -89.3},
        {"1234", true, 1234},
        {"---", false, 0},
        {"- - - ", false, 0},
        {"", false, 0},
        {"1e3", false, 0},
        {"nan", false, 0},
        {"1.2.3", false, 0},
        {"0." + std::string(400, '0') + "1", true, 0},  // below a double's range: zero, not infinite
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a value that no row expects, so returning true without storing a number would
        // fail.
        double x = -1;
        EXPECT_EQ(ReadPlainNumber(c.text, &x), c.ok);
        if (c.ok) {
            EXPECT_TRUE(Near(x, c.number));
        }
    }
}

TEST(ReadNominal, AsPeopleWriteThem)
{
    const auto L = Quantity::Inductance, C = Quantity::Capacitance, R = Quantity::Resistance;
    // 400 digits: beyond any double.
    const std::string kLong = std::string(399, '0').insert(0, "1");
    // The rows cover the plain form and the form with a mark in place of the point. Case matters
    // for M and m (mega and milli) but not for k and K. "470 n F" fails because nothing may stand
    // between prefix and unit. "1e-320p" is a number a double can hold until the prefix takes it
    // down to zero, so the range check has to come after scaling. "0e5" is accepted, since a zero
    // with no significant digit has not underflowed.
    const struct {
        std::string text;
        Quantity q;
        bool ok;
        double si;
        const char *error;  // a part of the message
    } cases[] = {
        {"470n", C, true, 470e-9, ""},
        {"470 nF", C, true, 470e-9, ""},
        {" 470nF ", C, true, 470e-9, ""},
        {"4.7 k\xCE\xA9", R, true, 4700, ""},
        {"4.7 k\xE2\x84\xA6", R, true, 4700, ""},
        {"4.7kohm", R, true, 4700, ""},
        {"4k7", R, true, 4700, ""},
        {"4K7", R, true, 4700, ""},
        {"4R7", R, true, 4.7, ""},
        {"4M7", R, true, 4.7e6, ""},
        {"2n2", C, true, 2.2e-9, ""},
        {"4u7F", C, true, 4.7e-6, ""},
        {"10uH", L, true, 10e-6, ""},
        {"10 \xC2\xB5H", L, true, 10e-6, ""},
        {"10 \xCE\xBCH", L, true, 10e-6, ""},
        {"10 \xB5H", L, true, 10e-6, ""},
        {"2.2e-6", C, true, 2.2e-6, ""},
        {"2.2E3", R, true, 2200, ""},
        {"1M", R, true, 1e6, ""},
        {"1m", L, true, 1e-3, ""},
        {"100", R, true, 100, ""},
        {"100 ohms", R, true, 100, ""},
        {"1 H", L, true, 1, ""},
        {"-5", R, true, -5, ""},
        {"", C, false, 0, "Enter a value"},
        {"   ", C, false, 0, "Enter a value"},
        {"abc", C, false, 0, "\"abc\" is not a number"},
        {"10uH", C, false, 0, "H is a unit of inductance; the nominal is a capacitance"},
        {"4.7 kohm", L, false, 0, "ohm is a unit of resistance"},
        {"4R7", C, false, 0, "R stands for ohms"},
        {"4k7 H", R, false, 0, "H is a unit of inductance"},
        {"470 nX", C, false, 0, "\"nX\" is not a unit"},
        {"470 n F", C, false, 0, "is not a unit"},
        {"4k7x", R, false, 0, "\"x\" is not a unit"},
        {"1e400", R, false, 0, "too large"},
        {"1e-400", C, false, 0, "too small"},
        {"1e-320p", C, false, 0, "too small"},
        {kLong + "0", R, false, 0, "too large"},
        {kLong + "k7", R, false, 0, "too large"},  // the prefix in place of the point
        {"0." + std::string(400, '0') + "1", C, false, 0, "too small"},
        {"0e5", R, true, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A marker no row expects, used below to see that a refused text leaves the output alone.
        double si = 12345.0;
        std::string error;
        EXPECT_EQ(ReadNominal(c.text, c.q, &si, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_TRUE(Near(si, c.si)) << si;
        } else {
            EXPECT_EQ(si, 12345.0) << "a refused text leaves the number";
            // Looks for a fragment of the message, so its wording can grow around the part that
            // tells the user what went wrong.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(Quoted, LongTextsAreCutBeforeAWholeSign)
{
    // Exactly 24 bytes pass whole and 25 are cut. In the last row the first omega fills bytes 23
    // and 24 counted from zero; the cut at 24 would land on its second byte, so it moves back to
    // 23 and the sign is dropped whole.
    const struct {
        std::string text, quoted;
    } cases[] = {
        {"abc", "\"abc\""},
        {std::string(24, 'x'), "\"" + std::string(24, 'x') + "\""},
        {std::string(25, 'x'), "\"" + std::string(24, 'x') + "...\""},
        {std::string(23, 'x') + "\xCE\xA9\xCE\xA9", "\"" + std::string(23, 'x') + "...\""},  // omega straddles the cut
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Quoted(c.text), c.quoted);
    }
}

TEST(ReadTypedNumber, NumbersAsTyped)
{
    // Rows with an empty error are texts that are not numbers; the others are numbers outside a
    // double's range and need a reason. "1e" fails because an exponent without digits is not
    // counted as part of the number, which leaves the "e" over. The exponent of twenty digits
    // checks that it is capped while being read and does not overflow.
    const struct {
        std::string text;
        bool ok;
        double number;
        const char *error;  // "" for text that is no number
    } cases[] = {
        {"5", true, 5, ""},
        {" -0.25 ", true, -0.25, ""},
        {"+.5", true, 0.5, ""},
        {"2.", true, 2, ""},
        {"1e-5", true, 1e-5, ""},
        {"2.5E+3", true, 2500, ""},
        {"4.9406564584124654e-324", true, 4.9406564584124654e-324, ""},  // the smallest double
        {"-0", true, -0.0, ""},
        {"1e400", false, 0, "\"1e400\" is too large."},
        {"-1" + std::string(400, '0'), false, 0, "too large"},
        {"1e-400", false, 0, "\"1e-400\" is too small."},
        {"-0." + std::string(400, '0') + "1", false, 0, "too small"},
        {"0." + std::string(400, '0'), true, 0, ""},
        {"1e99999999999999999999", false, 0, "too large"},
        {"", false, 0, ""},
        {"+ -1", false, 0, ""},
        {"+-1", false, 0, ""},
        {"- 1", false, 0, ""},
        {"1 e5", false, 0, ""},
        {"1e", false, 0, ""},
        {"e5", false, 0, ""},
        {".", false, 0, ""},
        {"1.2.3", false, 0, ""},
        {"5%", false, 0, ""},
        {"inf", false, 0, ""},
        {"nan", false, 0, ""},
        {"0x10", false, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        double x = 12345.0;
        // Begins with text so that the check for an empty error proves ReadTypedNumber clears it,
        // rather than finding it empty from the start.
        std::string error = "stale";
        EXPECT_EQ(ReadTypedNumber(c.text, &x, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(x, c.number);
            // 0.0 and -0.0 compare equal, so the sign of zero needs a check of its own.
            EXPECT_EQ(std::signbit(x), std::signbit(c.number));
        } else {
            EXPECT_EQ(x, 12345.0) << "a refused text leaves the number";
            if (*c.error) {
                EXPECT_NE(error.find(c.error), std::string::npos) << error;
            } else {
                EXPECT_EQ(error, "");
            }
        }
    }
}

// The fewest digits that read back as the same double: what the limits file and the popup
// write reads back bit for bit, through the number reader and the nominal reader alike.
TEST(ExactNumber, ShortestTextReadsBackTheSameDouble)
{
    // The neighbours 1e-5 and 4.7e-7, and 1e20 and 1e21, sit on either side of the switch between
    // plain and exponent form. 123456789012345678 needs 17 digits to read back, so its 18th place
    // is filled with a zero: "123456789012345680".
    const struct {
        double x;
        const char *text;
    } cases[] = {
        {470, "470"},
        {0.05, "0.05"},
        {1e-5, "0.00001"},
        {-2.5e-5, "-0.000025"},
        {0.1234567, "0.1234567"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.0, "0"},
        {-0.0, "-0"},
        {4.7e-7, "4.7e-7"},
        {1e20, "100000000000000000000"},
        {1e21, "1e21"},
        {1e17, "100000000000000000"},
        {123456789012345678.0, "123456789012345680"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExactNumber(c.x), c.text);
    }
    EXPECT_EQ(ExactNumber(HUGE_VAL), "inf");
    EXPECT_EQ(ExactNumber(-HUGE_VAL), "-inf");
    EXPECT_EQ(ExactNumber(std::nan("")), "nan");

    // Doubles of every magnitude, from their bits: each reads back as itself.
    std::vector<double> doubles;
    for (const auto &c : cases) doubles.push_back(c.x);
    // A fixed seed makes each run test the same doubles, so a failure can be repeated. The
    // multiplication below relies on unsigned overflow wrapping around.
    std::uint64_t bits = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20000; ++i) {
        bits = bits * 6364136223846793005u + 1442695040888963407u;
        double x = 0;
        std::memcpy(&x, &bits, sizeof x);
        // Arbitrary bits can also form an infinity or a NaN, whose texts the readers refuse.
        if (std::isfinite(x)) doubles.push_back(x);
    }
    for (const double x : doubles) {
        const std::string text = ExactNumber(x);
        SCOPED_TRACE(text);
        double typed = 0, nominal = 0;
        ASSERT_TRUE(ReadTypedNumber(text, &typed, nullptr));
        // With no unit typed, the quantity passed in does not change the number, so ReadNominal
        // must agree with ReadTypedNumber bit for bit.
        ASSERT_TRUE(ReadNominal(text, Quantity::Capacitance, &nominal, nullptr));
        EXPECT_EQ(std::memcmp(&typed, &x, sizeof x), 0) << typed;
        EXPECT_EQ(std::memcmp(&nominal, &x, sizeof x), 0) << nominal;
        // The longest form is a sign, 17 digits, a point and a four-character exponent after the
        // "e", as in "-1.7976931348623157e-308", which is 24 characters. It is also the length
        // Quoted shows uncut.
        EXPECT_LE(text.size(), 24u);
    }
}

TEST(ExactSi, EveryDigitWithAPrefixReadsBack)
{
    // 1e-15 is three places below pico and still becomes "0.001 pF", while 1e-16 is four below and
    // is written without a prefix. At the top, 1e12 is "1000 Gohm", but 1e30 would need a leading
    // power of 21 over giga, one past the limit of 20.
    const struct {
        double si;
        Quantity q;
        const char *text;
    } cases[] = {
        {470e-9, Quantity::Capacitance, "470 nF"},
        {4700, Quantity::Resistance, "4.7 kohm"},
        {10e-3, Quantity::Inductance, "10 mH"},
        {1.0 / 3.0, Quantity::Resistance, "333.3333333333333 mohm"},
        {0.1e-12, Quantity::Capacitance, "0.1 pF"},
        {1e-15, Quantity::Capacitance, "0.001 pF"},
        {1e12, Quantity::Resistance, "1000 Gohm"},
        {-2.2e-6, Quantity::Capacitance, "-2.2 uF"},
        {0, Quantity::Inductance, "0 H"},
        {1e-300, Quantity::Capacitance, "1e-300 F"},  // beyond the prefixes' reach
        {1e30, Quantity::Resistance, "1e30 ohm"},
        {1e-16, Quantity::Capacitance, "1e-16 F"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExactSi(c.si, c.q), c.text);
    }
    std::uint64_t bits = 0x2545F4914F6CDD1Du;
    for (int i = 0; i < 20000; ++i) {
        bits = bits * 6364136223846793005u + 1442695040888963407u;
        double x = 0;
        std::memcpy(&x, &bits, sizeof x);
        if (!std::isfinite(x)) continue;
        // Mostly within the prefixes' reach, where the digits are placed around a prefix.
        if (i % 4 != 0) {
            // frexp keeps the sign and digits as a fraction from 0.5 to below 1, and its exponent
            // is thrown away. ldexp then sets a new one from -60 to 39, which gives magnitudes
            // from about 4e-19 to 5e11. Each fourth value skips this and keeps its full range,
            // which mostly exercises the form without a prefix.
            int power = 0;
            x = std::ldexp(std::frexp(x, &power), static_cast<int>(bits % 100) - 60);
        }
        const std::string text = ExactSi(x, Quantity::Resistance);
        SCOPED_TRACE(text);
        double read = 0;
        ASSERT_TRUE(ReadNominal(text, Quantity::Resistance, &read, nullptr));
        // Equal bits show that moving the point for the prefix and back costs nothing, because the
        // reader joins the prefix to the digits as an exponent and rounds once.
        EXPECT_EQ(std::memcmp(&read, &x, sizeof x), 0) << read;
    }
}

TEST(FormatSi, EngineeringPrefixes)
{
    // These use the default of 5 significant digits: 1.23456e6 rounds to "1.2346 Mohm", and
    // trailing zeros are dropped. A negative value gets its prefix from its magnitude, and a value
    // below one pico keeps "p".
    const struct {
        double si;
        Quantity q;
        const char *text;
    } cases[] = {
        {470e-9, Quantity::Capacitance, "470 nF"},  {4700, Quantity::Resistance, "4.7 kohm"},
        {1e-3, Quantity::Inductance, "1 mH"},       {0, Quantity::Resistance, "0 ohm"},
        {2.2e-12, Quantity::Capacitance, "2.2 pF"}, {0.1e-12, Quantity::Capacitance, "0.1 pF"},
        {-5, Quantity::Resistance, "-5 ohm"},       {1.23456e6, Quantity::Resistance, "1.2346 Mohm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatSi(c.si, c.q), c.text);
    }
    // A figure among others takes their prefix.
    EXPECT_EQ(FormatSiAs(0, 470e-9, Quantity::Capacitance), "0 nF");
    // On its own 50e-12 would be written "50 pF"; beside 4.7e-7 it takes that number's nano
    // prefix, so figures in one group can be compared by eye.
    EXPECT_EQ(FormatSiAs(13.9880953e-9, 4.7e-7, Quantity::Capacitance), "13.988 nF");
    EXPECT_EQ(FormatSiAs(50e-12, 4.7e-7, Quantity::Capacitance, 3), "0.05 nF");
    EXPECT_EQ(FormatSiAs(0, 0, Quantity::Resistance), "0 ohm");
}

TEST(Statistics, KnownSetsSingleValueAndNone)
{
    // For {1, 3} the running mean goes from 1 to 2 and the squared differences add up to 2 * (3 -
    // 2) = 2, so the sample sd is sqrt(2 / 1). Equal numbers have an sd of zero that is present,
    // whereas a single value has none, since n - 1 would be zero.
    const struct {
        const char *what;
        std::vector<double> values;
        size_t n;
        double mean, sd, min, max;
        bool has_sd;
    } cases[] = {
        // 2, 4, 4, 4, 5, 5, 7, 9: mean 5, sum of squares 32, sample sd sqrt(32/7).
        {"eight numbers", {2, 4, 4, 4, 5, 5, 7, 9}, 8, 5.0, std::sqrt(32.0 / 7.0), 2, 9, true},
        {"two numbers", {1, 3}, 2, 2.0, std::sqrt(2.0), 1, 3, true},
        {"equal numbers", {4.7e-7, 4.7e-7, 4.7e-7}, 3, 4.7e-7, 0.0, 4.7e-7, 4.7e-7, true},
        // A large offset with a small spread loses nothing to cancellation.
        {"offset", {1e9 + 1, 1e9 + 2, 1e9 + 3}, 3, 1e9 + 2, 1.0, 1e9 + 1, 1e9 + 3, true},
        {"single value", {470e-9}, 1, 470e-9, 0.0, 470e-9, 470e-9, false},
        {"none", {}, 0, 0, 0, 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // For the empty set data() may be null; Describe reads nothing when the count is 0.
        const Statistics s = Describe(c.values.data(), c.values.size());
        EXPECT_EQ(s.n, c.n);
        EXPECT_EQ(s.has_sd, c.has_sd);
        if (c.n == 0) continue;
        EXPECT_DOUBLE_EQ(s.mean, c.mean);
        EXPECT_DOUBLE_EQ(s.min, c.min);
        EXPECT_DOUBLE_EQ(s.max, c.max);
        if (c.has_sd) {
            // The tolerance is 1e-9 absolute for an sd up to 1 and relative above that, so an
            // expected sd of zero still has some room.
            EXPECT_NEAR(s.sd, c.sd, 1e-9 * std::max(1.0, c.sd));
        }
    }
}

TEST(Statistics, CapabilityAgainstLimits)
{
    const std::vector<double> set = {2, 4, 4, 4, 5, 5, 7, 9};  // mean 5, sd sqrt(32/7)
    const Statistics s = Describe(set.data(), set.size());
    const double sd = std::sqrt(32.0 / 7.0);
    // Cp depends on the width between the limits alone, Cpk on the nearer limit. With the mean at
    // 5, limits -1 and 11 are both 6 away and the two figures agree; limits 0 and 8 leave 3 on the
    // upper side, so Cpk is lower; limits 6 and 12 put the mean 1 below the lower limit, and Cpk
    // turns negative while Cp stays positive.
    const struct {
        const char *what;
        const Statistics *stats;
        double lower, upper;
        bool present;
        double cp, cpk;
    } cases[] = {
        {"centred", &s, -1, 11, true, 12 / (6 * sd), 6 / (3 * sd)},
        {"off centre", &s, 0, 8, true, 8 / (6 * sd), 3 / (3 * sd)},
        {"mean outside", &s, 6, 12, true, 6 / (6 * sd), -1 / (3 * sd)},
        {"limits reversed", &s, 11, -1, false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Capability k = CapabilityOf(*c.stats, c.lower, c.upper);
        EXPECT_EQ(k.present, c.present);
        if (!c.present) continue;
        EXPECT_NEAR(k.cp, c.cp, 1e-12);
        EXPECT_NEAR(k.cpk, c.cpk, 1e-12);
    }
    // Two ways to have no usable spread: one value has no sd at all, and two equal values have an
    // sd of zero, by which the formulas would divide.
    const double one = 5.0;
    const double same[] = {3.0, 3.0};
    EXPECT_FALSE(CapabilityOf(Describe(&one, 1), 0, 10).present) << "one value has no spread";
    EXPECT_FALSE(CapabilityOf(Describe(same, 2), 0, 10).present) << "no spread, no capability";
}
