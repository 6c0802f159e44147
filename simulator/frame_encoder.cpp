/*
 * Turns a meter reading into the characters of a serial frame, and physical component values into
 * such a reading. MakeReading picks the main range, ApplyQuality and ScaleSecondary fill in Q, DF
 * and theta, and EncodeFrame lays the fields out at fixed widths. The weight of a count comes from
 * the tables unit and dp, so the codes must be in bounds there; EncodeFrame does not use the
 * tables and takes codes up to 9.
 */
#include "simulator/frame_encoder.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace {

// Unit names of the scale table with their value in henry, farad or ohm.
const struct {
    const char *name;
    double factor;
} kUnitFactors[] = {
    {"uH", 1e-6}, {"mH", 1e-3}, {"H", 1.0},   {"pF", 1e-12}, {"nF", 1e-9},
    {"uF", 1e-6}, {"mF", 1e-3}, {"ohm", 1.0}, {"kohm", 1e3}, {"Mohm", 1e6},
};

// Appends value as exactly width decimal digits.
void AppendDigits(std::string *out, int value, int width, const char *field)
{
    // 10 to the power of width is the first value too long: width 4 gives 10000, so 9999 passes. A
    // longer number would shift the characters after it, hence the throw.
    int limit = 1;
    for (int i = 0; i < width; ++i) limit *= 10;
    if (value < 0 || value >= limit)
        throw std::invalid_argument(std::string(field) + " does not fit " + std::to_string(width) +
                                    " digits: " + std::to_string(value));
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    out->append(text);
}

// Appends the range character and three digits of Q, DF or theta; only theta may be negative.
void AppendSecondary(std::string *out, const SecondaryField &f, bool may_be_negative, const char *field)
{
    if (f.negative && !may_be_negative) throw std::invalid_argument(std::string(field) + " carries no sign");
    if (f.range < 0 || f.range > (may_be_negative ? 7 : 9))
        throw std::invalid_argument(std::string(field) + " range out of bounds: " + std::to_string(f.range));
    // The sign rides in the range character: range 2 gives '2' for a positive theta and, for a
    // negative one, 2 + 8 = 10, the character ':' that follows '9' in ASCII.
    out->push_back(static_cast<char>('0' + f.range + (f.negative ? 8 : 0)));
    AppendDigits(out, f.digits, 3, field);
}

// The value a secondary field decodes to, for Describe.
double SecondaryValue(const SecondaryField &f)
{
    const double n = f.negative ? -f.digits : f.digits;
    return f.range <= 3 ? n / std::pow(10.0, 3 - f.range) : n;
}

// Puts Q, DF and theta of a component with the given quality (see MakeReading) into r.
void ApplyQuality(MeterReading *r, double quality)
{
    const double theta_deg = std::atan(quality) * 180.0 / std::numbers::pi;
    switch (r->mode / 2) {
    case 0:
    case 1:
        r->q = ScaleSecondary(quality);
        // A quality of 0 makes this infinite, which ScaleSecondary turns into its ceiling of 999.
        r->df = ScaleSecondary(1.0 / quality);
        // The mode pair fixes the sign, whatever that of quality: positive for pair 0, negative
        // for pair 1.
        r->theta = ScaleSecondary(r->mode / 2 == 0 ? std::fabs(theta_deg) : -std::fabs(theta_deg));
        break;
    default:
        r->q = SecondaryField{};
        r->df = SecondaryField{};
        r->theta = ScaleSecondary(theta_deg);
        break;
    }
}

}  // namespace

std::string EncodeFrame(const MeterReading &r)
{
    std::string body;
    body.reserve(kFrameBodyLength);
    AppendDigits(&body, r.mode, 1, "mode");
    body.push_back('0');
    AppendDigits(&body, r.freq, 1, "frequency");
    AppendDigits(&body, r.m_range, 1, "range");
    if (r.overload) {
        if (r.counts < 0) throw std::invalid_argument("negative counts");
        body.push_back('2');
        AppendDigits(&body, r.counts % 10000, 4, "counts");
    } else {
        // Of the five-digit fields only 20000 to 29999 start with a 2; 30000 to 99999 still pass,
        // and beyond that AppendDigits throws.
        if (r.counts / 10000 == 2)
            throw std::invalid_argument("counts " + std::to_string(r.counts) + " would read as overload");
        AppendDigits(&body, r.counts, 5, "counts");
    }
    AppendSecondary(&body, r.q, false, "Q");
    AppendSecondary(&body, r.df, false, "DF");
    AppendSecondary(&body, r.theta, true, "theta");
    body.push_back(' ');
    return body;
}

std::string WireFrame(const std::string &body)
{
    return '\n' + body + '\r';
}

std::string LinkText(const std::string &body)
{
    return '\n' + body;
}

int FieldCounts(const MeterReading &r)
{
    return r.overload ? 20000 + r.counts % 10000 : r.counts;
}

bool CodesValid(const MeterReading &r)
{
    return r.mode >= 0 && r.mode <= 5 && r.freq >= 0 && r.freq <= 3 && r.m_range >= 0 && r.m_range <= 6;
}

double UnitFactor(const char *unit_name)
{
    for (const auto &u : kUnitFactors)
        if (std::strcmp(u.name, unit_name) == 0) return u.factor;
    return 0.0;
}

double CountWeight(int mode_code, int freq_code, int range)
{
    // Two neighbouring modes share a table row: 2 and 3 both give 1. With nF and one decimal a
    // count weighs 1e-9 / 10 = 1e-10 F, so 4700 counts are 470.0 nF.
    const int pair = mode_code / 2;
    return UnitFactor(unit[pair][freq_code][range]) / std::pow(10.0, dp[pair][freq_code][range]);
}

int LowestCounts(int mode_code, int freq_code, int range)
{
    if (range == 0) return 0;
    // If a count here weighs ten times one of the range below, that range ends at 19999 and this
    // one starts at 20000 / 10 = 2000.
    const double step = CountWeight(mode_code, freq_code, range) / CountWeight(mode_code, freq_code, range - 1);
    return static_cast<int>(std::lround((kFullScaleCounts + 1) / step));
}

double MainValue(const MeterReading &r)
{
    return r.counts * CountWeight(r.mode, r.freq, r.m_range);
}

SecondaryField ScaleSecondary(double x)
{
    const double magnitude = std::fabs(x);
    for (int range = 0; range <= 3; ++range) {
        const double scaled = magnitude * std::pow(10.0, 3 - range);
        // Below 999.5 the rounding gives at most 999, so three digits suffice. 83.3 scales to
        // 83300, 8330 and then 833, which makes range 2.
        if (scaled < 999.5) {
            const int digits = static_cast<int>(std::lround(scaled));
            // A value that rounds to zero loses its sign, so no negative zero is sent: -0.0004
            // becomes range 0, digits 0.
            return {range, digits, x < 0 && digits != 0};
        }
    }
    return {3, 999, x < 0};
}

MeterReading MakeReading(int mode_code, int freq_code, double value_si, double quality)
{
    MeterReading r;
    r.mode = mode_code;
    r.freq = freq_code;
    const double magnitude = std::fabs(value_si);
    for (int range = 0; range <= 6; ++range) {
        const double counts = magnitude / CountWeight(mode_code, freq_code, range);
        // The first range that fits wins. The half allows for the rounding: 19999.4 still becomes
        // 19999, while 19999.5 would become 20000, which reads as overload.
        if (counts < kFullScaleCounts + 0.5) {
            r.m_range = range;
            r.counts = static_cast<int>(std::lround(counts));
            ApplyQuality(&r, quality);
            return r;
        }
    }
    return OverloadReading(mode_code, freq_code);
}

MeterReading OverloadReading(int mode_code, int freq_code)
{
    MeterReading r;
    r.mode = mode_code;
    r.freq = freq_code;
    // Counts stay 0 and the secondaries keep their absent default, so the frame's count field is
    // 20000.
    r.m_range = 6;
    r.overload = true;
    return r;
}

std::string Describe(const MeterReading &r)
{
    // Checked first because the codes index the tables below.
    if (!CodesValid(r)) return "invalid codes";
    const int pair = r.mode / 2;
    const int decimals = dp[pair][r.freq][r.m_range];
    char text[96];
    int n = std::snprintf(text, sizeof text, "%s %s ", mode_string[r.mode], freq_string[r.freq]);
    if (r.overload)
        n += std::snprintf(text + n, sizeof text - n, "OL");
    else
        n += std::snprintf(text + n, sizeof text - n, "%.*f", decimals, r.counts / std::pow(10.0, decimals));
    n += std::snprintf(text + n, sizeof text - n, " %s", unit[pair][r.freq][r.m_range]);
    const struct {
        const char *name;
        const SecondaryField &field;
    } secondaries[] = {{"Q", r.q}, {"DF", r.df}, {"theta", r.theta}};
    for (const auto &s : secondaries) {
        if (s.field.range == kAbsentRange) continue;
        const int places = s.field.range <= 3 ? 3 - s.field.range : 0;
        n += std::snprintf(text + n, sizeof text - n, " %s %.*f", s.name, places, SecondaryValue(s.field));
    }
    return text;
}
