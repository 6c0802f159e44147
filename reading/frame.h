// Decoding of one meter frame into a reading.
//
// Frame text, as one read of the line returns it (positions from 0):
//
//   pos  0  1  2  3  4  5....9  10  11.13  14  15.17  18  19.21  22  (23)
//        .  M  .  F  R  counts  Qr  Q      Dr  DF     Tr  theta  .   optional
//
//   M  mode 0..5       F  frequency 0..3      R  main range 0..6
//   counts  five digits; "2" at position 5 marks overload
//   Qr, Dr  range digit of Q and DF: 0..3 digits before the point, 4 absent
//   Tr  theta range and sign: '0'..'7' positive, '8'..'?' negative (code AND 0x37 is the range)
//
//   " 20230470028330012:893 "  ->  Cp 1kHz 470.0 nF, Q 83.3, DF .012, theta -89.3
//
// Only M, F and R are checked; every other field is read as it comes.
#pragma once

#include "reading/reading.h"

// Minimum length of a frame text; shorter texts never reach the decoder.
constexpr int kFrameMinLength = 23;

// Decodes frame (at least kFrameMinLength characters) into *reading, its texts and its SI
// value included. Returns false when the mode, frequency or range code is out of bounds; a
// rejected frame leaves *reading as it was.
bool DecodeFrame(const char *frame, Reading *reading);
