#include "reading/frame.h"

#include <cstdlib>
#include <cstring>

#include "reading/format.h"
#include "reading/reading.h"

namespace {

// Reads `width` characters at `at` the way atoi reads a text of its own.
int Field(const char *frame, int at, int width)
{
    char text[8];
    std::memcpy(text, frame + at, static_cast<size_t>(width));
    text[width] = '\0';
    return std::atoi(text);
}

// A secondary value: n scaled by its range code; codes 4 and above leave n unscaled.
double Scaled(double n, int range)
{
    return range <= 3 ? n / kPowerOfTen[3 - range] : n;
}

}  // namespace

bool DecodeFrame(const char *frame, Reading *reading)
{
    // Decoded into a new reading and stored only when the whole frame is accepted, so that
    // a rejected frame never leaves a reading that mixes two frames.
    Reading r;
    r.mode = Field(frame, 1, 1);
    r.freq = Field(frame, 3, 1);
    r.m_range = Field(frame, 4, 1);
    if (r.mode > 5 || r.freq > 3 || r.m_range > 6) return false;

    r.overload = frame[5] == '2';
    r.value = Field(frame, 5, 5) / 1.0 / kPowerOfTen[dp[r.mode / 2][r.freq][r.m_range]];
    r.q_range = Field(frame, 10, 1);
    r.q = Scaled(Field(frame, 11, 3) / 1.0, r.q_range);
    r.df_range = Field(frame, 14, 1);
    r.df = Scaled(Field(frame, 15, 3) / 1.0, r.df_range);

    const unsigned char t = static_cast<unsigned char>(frame[18]);
    const char theta_code[2] = {static_cast<char>(t & 0x37), '\0'};
    r.theta_range = std::atoi(theta_code);
    const double n = Field(frame, 19, 3);
    r.theta = Scaled((t & 0x08) ? n / -1.0 : n / 1.0, r.theta_range);

    ValueWithUnit(r, r.value_text, sizeof r.value_text);
    if (SecondaryPresent(r)) {
        DQCadjust(r.q, r.q_text);
        DQCadjust(r.df, r.df_text);
        if (r.theta_range != kAbsentRange) DQCadjust(r.theta, r.theta_text);
    }
    r.si = ReadValueText(r.value_text);
    *reading = r;
    return true;
}
