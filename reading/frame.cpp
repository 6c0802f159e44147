#include "reading/frame.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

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
    return range <= 3 ? n / std::pow(10.0, 3 - range) : n;
}

}  // namespace

bool DecodeFrame(const char *frame)
{
    // Decoded into locals and stored only when the whole frame is accepted, so that a
    // rejected frame never leaves a reading that mixes two frames.
    const int new_mode = Field(frame, 1, 1);
    const int new_freq = Field(frame, 3, 1);
    const int new_range = Field(frame, 4, 1);
    if (new_mode > 5 || new_freq > 3 || new_range > 6) return false;

    const double new_value = Field(frame, 5, 5) / 1.0 / std::pow(10.0, dp[new_mode / 2][new_freq][new_range]);
    const int new_q_range = Field(frame, 10, 1);
    const int new_df_range = Field(frame, 14, 1);

    const unsigned char t = static_cast<unsigned char>(frame[18]);
    const char theta_code[2] = {static_cast<char>(t & 0x37), '\0'};
    const int new_theta_range = std::atoi(theta_code);
    const double n = Field(frame, 19, 3);

    mode = new_mode;
    freq = new_freq;
    m_range = new_range;
    if (frame[5] == '2')
        flag1 |= overload;
    else
        flag1 &= static_cast<unsigned char>(~overload);
    value = new_value;
    q_range = new_q_range;
    q = Scaled(Field(frame, 11, 3) / 1.0, q_range);
    df_range = new_df_range;
    df = Scaled(Field(frame, 15, 3) / 1.0, df_range);
    theta_range = new_theta_range;
    theta = Scaled((t & 0x08) ? n / -1.0 : n / 1.0, theta_range);
    return true;
}
