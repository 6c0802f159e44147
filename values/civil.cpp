/*
 * Turns fixed-width date and time text into seconds since 1970. Reading checks the layout and
 * ranges first; the arithmetic after it checks nothing and relies on a valid month.
 */
#include "values/civil.h"

namespace {

bool Leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(int year, unsigned month)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12, which ReadCivilTime ensures before it calls this.
    return month == 2 && Leap(year) ? 29 : days[month - 1];
}

}  // namespace

bool ReadFixedDigits(std::string_view text, size_t at, size_t width, int *value)
{
    if (at + width > text.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

bool ReadCivilTime(std::string_view text, bool seconds, CivilTime *c)
{
    int month = 0, day = 0;
    // The year's read proves only four characters, so the size test must precede text[4]. On
    // failure *c may be partly filled.
    if (!ReadFixedDigits(text, 0, 4, &c->year) || text.size() < 16 || text[4] != '-' ||
        !ReadFixedDigits(text, 5, 2, &month) || text[7] != '-' || !ReadFixedDigits(text, 8, 2, &day) ||
        text[10] != 'T' || !ReadFixedDigits(text, 11, 2, &c->hour) || text[13] != ':' ||
        !ReadFixedDigits(text, 14, 2, &c->minute))
        return false;
    if (seconds && (text.size() < 19 || text[16] != ':' || !ReadFixedDigits(text, 17, 2, &c->second))) return false;
    if (month < 1 || month > 12) return false;
    c->month = static_cast<unsigned>(month);
    c->day = static_cast<unsigned>(day);
    return c->year >= 1 && day >= 1 && c->day <= DaysInMonth(c->year, c->month) && c->hour <= 23 && c->minute <= 59 &&
           c->second <= 60;
}

std::int64_t CivilSeconds(const CivilTime &c)
{
    // A second of 60 gives the same count as :00 of the next minute.
    return DaysFromCivil(c.year, c.month, c.day) * 86400 + std::int64_t{c.hour} * 3600 + std::int64_t{c.minute} * 60 +
           c.second;
}

std::int64_t DaysFromCivil(int year, unsigned month, unsigned day)
{
    // Counted from 1 March, so that the leap day ends the year.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    // Division truncates toward zero, so negative years are shifted first: y = -1 gives era -1 and
    // of_era 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t of_era = y - era * 400;
    // March counts as month 0: 1 April gives (153 * 1 + 2) / 5 + 1 - 1 = 31.
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = of_era * 365 + of_era / 4 - of_era / 100 + day_of_year;
    // 400 years hold 146097 days; subtracting 719468 makes 1970-01-01 day 0.
    return era * 146097 + day_of_era - 719468;
}

bool IsRunText(std::string_view text)
{
    CivilTime c;
    return text.size() == 19 && ReadCivilTime(text, true, &c);
}

bool RunSeconds(std::string_view text, std::int64_t *at)
{
    CivilTime c;
    if (text.size() != 19 || !ReadCivilTime(text, true, &c)) return false;
    *at = CivilSeconds(c);
    return true;
}
