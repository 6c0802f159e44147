// Dates and times of day as the program writes them (yyyy-mm-ddThh:mm:ss), read into seconds
// counted as if at UTC. A recording's start is written so, from its record file's header, and
// both the charts and the board read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct CivilTime {
    int year = 0;
    unsigned month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
};

// Reads width digits at text[at]; false when one is no digit or the text ends first.
bool ReadFixedDigits(std::string_view text, size_t at, size_t width, int *value);

// Reads yyyy-mm-ddThh:mm, and :ss when seconds is true, from the start of text; each field in
// its range (a 31st of April or hour 24 is none; a leap second, :60, is taken).
bool ReadCivilTime(std::string_view text, bool seconds, CivilTime *c);

// Seconds since 1970 of a civil time read as if it were UTC.
std::int64_t CivilSeconds(const CivilTime &c);

// Days from 1970-01-01 to the date (proleptic Gregorian).
std::int64_t DaysFromCivil(int year, unsigned month, unsigned day);

// Whether text is a run's start: yyyy-mm-ddThh:mm:ss, each field in its range.
bool IsRunText(std::string_view text);
// A run's start in seconds since 1970 as if it were UTC (it is the bench's local time, whose
// offset is not said); false when text is no run's start.
bool RunSeconds(std::string_view text, std::int64_t *at);
