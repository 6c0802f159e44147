// The current meter reading and the constant tables that give its codes a meaning.
//
// One reading exists: the measurement most recently accepted from the meter. Only the
// frame decoder writes it; the display, the record table and automatic capture read it.
#pragma once

// Codes of the reading.
extern int mode;     // measurement mode, 0..5: Lp Ls Cp Cs Rp Rs
extern int freq;     // test frequency, 0..3: 100Hz 120Hz 1kHz 10kHz
extern int m_range;  // range of the main value, 0..6
extern int q_range;  // range codes of Q, DF and theta: one digit each; 4 means "no value"
extern int df_range;
extern int theta_range;

// Values of the reading.
extern double value;  // main value, in the unit of its range
extern double q;
extern double df;
extern double theta;  // signed

// State bits shared by the whole program.
extern unsigned char flag1;
constexpr unsigned char captured = 0x01;    // Auto capture has taken the current settled reading
constexpr unsigned char overload = 0x02;    // the meter reports overload of the main value
constexpr unsigned char link_alive = 0x08;  // a frame has been accepted since start; never cleared
constexpr unsigned char recording = 0x10;   // an Interval run is active

// Scale tables, indexed [mode / 2][freq][m_range].
extern const int dp[3][4][7];        // decimal places of the main value
extern const char unit[3][4][7][5];  // unit name of the main value

extern const char mode_string[6][3];
extern const char freq_string[4][6];

// Shared text buffer that several formatting operations write and return.
extern char str[52];

// Range code that marks Q, DF or theta as absent.
constexpr int kAbsentRange = 4;

// Whether Q and DF (and theta, unless its own range is absent) are shown for the
// current reading: not for resistance, not on overload, not when Q or DF is absent.
bool SecondaryPresent();

// Counts of the main value: value * 10^d for the current range, rounded to a whole number.
double MainCounts();
