// The meter's side of the serial line: one measurement turned into the characters the
// meter sends, and readings built from physical values the way an autoranging meter shows them.
//
// Line bytes of one frame, and the text one read of the program's link makes of them. The
// link starts reading on the LF and takes the queue from its front, so the LF itself becomes
// position 0 of the text; the 22 characters after it fill positions 1 to 22; the CR ends
// the read and is not stored:
//
//   line   LF  M  0  F  R  c c c c c  Qr q q q  Dr d d d  Tr t t t  ' '  CR
//   text   0   1  2  3  4  5.......9  10 11.13  14 15.17  18 19.21  22
//
//   M  mode 0..5       F  frequency 0..3      R  main range 0..6
//   c  counts, five digits; "2" first marks overload (normal counts stay within 0..19999)
//   Qr, Dr  range of Q and DF: 0..3 digits before the point, 4 no value
//   Tr  theta range 0..7, plus 8 when theta is negative ('0'..'7' positive, '8'..'?' negative)
//   positions 2 and 22 carry nothing: the meter sends "0" and a blank there
//
//   Cp 1kHz 470.0 nF, Q 83.3, DF .012, theta -89.3
//     body  "20230470028330012:893 "   (22 characters)
//     line  "\n20230470028330012:893 \r"  ->  text "\n20230470028330012:893 " (23 characters)
//
// So 22 characters between LF and CR are exactly what the link's 23-character minimum asks
// for; a 23rd character would make a 24-character read that leaves the CR in the queue.
#pragma once

#include <string>

#include "reading/reading.h"

// Largest counts of a normal reading; a count field starting with "2" means overload.
constexpr int kFullScaleCounts = 19999;

// Characters between the LF and the CR of one frame.
constexpr int kFrameBodyLength = 22;

// One of Q, DF and theta as the frame carries it.
struct SecondaryField {
    int range = kAbsentRange;  // 0..3 digits before the point; 4 no value; theta up to 7
    int digits = 0;            // the three digits, 0..999
    bool negative = false;     // theta only: its sign travels in the range character

    bool operator==(const SecondaryField &) const = default;
};

// One measurement in the meter's own terms. Codes above their bounds (mode 6..9, frequency
// 4..9, range 7..9) are allowed so that malformed frames come from the same encoder.
struct MeterReading {
    int mode = 0;     // 0..5: Lp Ls Cp Cs Rp Rs
    int freq = 0;     // 0..3: 100Hz 120Hz 1kHz 10kHz
    int m_range = 0;  // 0..6
    int counts = 0;   // the main reading; with overload only its last four digits are sent
    bool overload = false;
    SecondaryField q;
    SecondaryField df;
    SecondaryField theta;

    bool operator==(const MeterReading &) const = default;
};

// The 22 characters the meter sends between LF and CR for r (text positions 1 to 22).
// Throws std::invalid_argument when a field does not fit its characters, or when counts
// 20000..29999 are to be sent without overload (their leading "2" would mean overload).
std::string EncodeFrame(const MeterReading &r);

// The line bytes of one frame body: LF, the body, CR.
std::string WireFrame(const std::string &body);

// The text one read of the link returns for WireFrame(body): the LF that started the read,
// then the body; this is what DecodeFrame takes.
std::string LinkText(const std::string &body);

// The number the five count characters of r's frame carry (20000 + last four digits on overload).
int FieldCounts(const MeterReading &r);

// Whether mode, frequency and range are within the bounds the program accepts.
bool CodesValid(const MeterReading &r);

// Value of one of the scale table's unit names in henry, farad or ohm; 0 for an unknown name.
double UnitFactor(const char *unit_name);

// What one count weighs at mode, frequency and range, in henry, farad or ohm.
double CountWeight(int mode_code, int freq_code, int range);

// Smallest counts an autoranging meter shows on range: below them the next lower range holds
// the value. 0 for range 0.
int LowestCounts(int mode_code, int freq_code, int range);

// The main value of a valid, not overloaded reading in henry, farad or ohm.
double MainValue(const MeterReading &r);

// A secondary value in the meter's form: the range that keeps the most of its three digits,
// rounded; beyond 999 it stays at 999.
SecondaryField ScaleSecondary(double x);

// The reading an autoranging meter shows for a component: value in henry, farad or ohm as
// the mode measures. For inductance and capacitance quality is Q, DF is 1/Q and theta is
// atan(Q) in degrees, positive for inductance and negative for capacitance. For resistance
// Q and DF are absent and quality is the small ratio of reactance to resistance that sets
// theta. A value beyond range 6 gives an overload reading.
MeterReading MakeReading(int mode_code, int freq_code, double value_si, double quality);

// The frame of an open probe: overload on range 6, no Q, DF or theta.
MeterReading OverloadReading(int mode_code, int freq_code);

// A short text of a valid reading, e.g. "Cp 1kHz 470.0 nF Q 83.3 DF 0.012 theta -89.3".
std::string Describe(const MeterReading &r);
