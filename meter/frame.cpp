#include "meter/frame.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "meter/reading.h"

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
    return range <= 3 ? n / std::pow(10.0, 3 - range) : n;
}

}  // namespace

bool DecodeFrame(const char *frame)
{
    const int new_mode = Field(frame, 1, 1);
    if (new_mode > 5) return false;
    mode = new_mode;

    const int new_freq = Field(frame, 3, 1);
    if (new_freq > 3) return false;
    freq = new_freq;

    const int new_range = Field(frame, 4, 1);
    if (new_range > 6) return false;
    m_range = new_range;

    if (frame[5] == '2')
        flag1 |= overload;
    else
        flag1 &= static_cast<unsigned char>(~overload);

    value = Field(frame, 5, 5) / 1.0 / std::pow(10.0, dp[mode / 2][freq][m_range]);

    q_range = Field(frame, 10, 1);
    q = Scaled(Field(frame, 11, 3) / 1.0, q_range);

    df_range = Field(frame, 14, 1);
    df = Scaled(Field(frame, 15, 3) / 1.0, df_range);

    const unsigned char t = static_cast<unsigned char>(frame[18]);
    const char theta_code[2] = {static_cast<char>(t & 0x37), '\0'};
    theta_range = std::atoi(theta_code);
    const double n = Field(frame, 19, 3);
    theta = Scaled((t & 0x08) ? n / -1.0 : n / 1.0, theta_range);
    return true;
}
