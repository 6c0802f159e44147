// One reading of the meter as a value: its codes, its numbers, the texts the panel and a
// record show, and its value in SI units, all formed once when its frame is decoded. It is
// passed by value from the line to every outlet; nothing here is shared state.
#pragma once

#include "values/values.h"

// Scale tables, indexed [mode / 2][freq][m_range].
extern const int dp[3][4][7];        // decimal places of the main value
extern const char unit[3][4][7][5];  // unit name of the main value

// 10 to the power of a field's decimal places (0 to 3), exact: a frame needs four of them.
constexpr double kPowerOfTen[4] = {1, 10, 100, 1000};

extern const char mode_string[6][3];
extern const char freq_string[4][6];

// Range code that marks Q, DF or theta as absent.
constexpr int kAbsentRange = 4;

// Room for the texts of a reading, their ending zero included.
constexpr int kValueTextRoom = 16;  // "12.345 kohm", "  .OL  Mohm"
constexpr int kSecondaryRoom = 8;   // "-89.3", ".012"

struct Reading {
    // Codes.
    int mode = 0;  // measurement mode, 0..5: Lp Ls Cp Cs Rp Rs
    int freq = 0;  // test frequency, 0..3: 100Hz 120Hz 1kHz 10kHz
    int m_range = 0;
    int q_range = 0;  // range codes of Q, DF and theta: one digit each; 4 means "no value"
    int df_range = 0;
    int theta_range = 0;
    bool overload = false;  // the meter reports overload of the main value

    // Numbers, in the units of their ranges.
    double value = 0.0;
    double q = 0.0;
    double df = 0.0;
    double theta = 0.0;  // signed

    // Texts as the panel and the record table show them: the value with its unit
    // ("470.0 nF"), then Q, DF and theta ("83.3", ".012", "-89.3"), empty when absent.
    char value_text[kValueTextRoom] = "";
    char q_text[kSecondaryRoom] = "";
    char df_text[kSecondaryRoom] = "";
    char theta_text[kSecondaryRoom] = "";

    // The main value in H, F or ohm; no number on overload.
    ValueNumber si;
};

// Whether Q and DF (and theta, unless its own range is absent) are shown for reading:
// not for resistance, not on overload, not when Q or DF is absent.
bool SecondaryPresent(const Reading &reading);

// Counts of the main value: value * 10^d for the reading's range, rounded to a whole number.
double MainCounts(const Reading &reading);
