#include "reading/reading.h"

#include <cmath>

// Decimal places of the main value. One count weighs ten times more from each range to
// the next, except capacitance range 5 to 6, where it weighs a hundred times more.
const int dp[3][4][7] = {
    {
        // inductance
        {3, 2, 1, 3, 2, 1, 0},  // 100Hz: mH mH mH H H H H
        {3, 2, 1, 3, 2, 1, 0},  // 120Hz
        {1, 3, 2, 1, 3, 2, 1},  // 1kHz:  uH mH mH mH H H H
        {2, 1, 3, 2, 1, 3, 2},  // 10kHz: uH uH mH mH mH H H
    },
    {
        // capacitance
        {3, 2, 1, 3, 2, 1, 2},  // 100Hz: nF nF nF uF uF uF mF
        {3, 2, 1, 3, 2, 1, 2},  // 120Hz
        {1, 3, 2, 1, 3, 2, 3},  // 1kHz:  pF nF nF nF uF uF mF
        {2, 1, 3, 2, 1, 3, 1},  // 10kHz: pF pF nF nF nF uF uF
    },
    {
        // resistance, the same at every frequency: ohm ohm ohm kohm kohm kohm Mohm
        {3, 2, 1, 3, 2, 1, 3},
        {3, 2, 1, 3, 2, 1, 3},
        {3, 2, 1, 3, 2, 1, 3},
        {3, 2, 1, 3, 2, 1, 3},
    },
};

const char unit[3][4][7][5] = {
    {
        {"mH", "mH", "mH", "H", "H", "H", "H"},
        {"mH", "mH", "mH", "H", "H", "H", "H"},
        {"uH", "mH", "mH", "mH", "H", "H", "H"},
        {"uH", "uH", "mH", "mH", "mH", "H", "H"},
    },
    {
        {"nF", "nF", "nF", "uF", "uF", "uF", "mF"},
        {"nF", "nF", "nF", "uF", "uF", "uF", "mF"},
        {"pF", "nF", "nF", "nF", "uF", "uF", "mF"},
        {"pF", "pF", "nF", "nF", "nF", "uF", "uF"},
    },
    {
        {"ohm", "ohm", "ohm", "kohm", "kohm", "kohm", "Mohm"},
        {"ohm", "ohm", "ohm", "kohm", "kohm", "kohm", "Mohm"},
        {"ohm", "ohm", "ohm", "kohm", "kohm", "kohm", "Mohm"},
        {"ohm", "ohm", "ohm", "kohm", "kohm", "kohm", "Mohm"},
    },
};

const char mode_string[6][3] = {"Lp", "Ls", "Cp", "Cs", "Rp", "Rs"};
const char freq_string[4][6] = {"100Hz", "120Hz", "1kHz", "10kHz"};

bool SecondaryPresent(const Reading &r)
{
    return r.q_range != kAbsentRange && r.df_range != kAbsentRange && r.mode / 2 != 2 && !r.overload;
}

double MainCounts(const Reading &r)
{
    return std::round(r.value * kPowerOfTen[dp[r.mode / 2][r.freq][r.m_range]]);
}
