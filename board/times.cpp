/*
 * Checks each time text field by field and turns it into seconds since 1970 with integer
 * arithmetic. ReadCivil fills a Civil from the fixed-width part, SecondsOf counts its seconds
 * through DaysFromCivil, and the public functions settle what ReadCivil leaves open: length,
 * fraction and offset. A query time without an offset goes through mktime instead, so its result
 * depends on the local time zone. On failure the caller's output is left as it was.
 */
#include "board/times.h"

#include <ctime>

namespace {

// The largest offset from UTC any place uses, with room: 14:00 (Kiribati), taken up to 23:59.
constexpr int kOffsetHoursMax = 23;

// Reads width digits at text[at]; false when one is no digit.
bool Digits(std::string_view text, size_t at, size_t width, int *value)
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

bool Leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(int year, unsigned month)
{
    // month must be 1 to 12, as anything else would index outside the table; ReadCivil tests the
    // month before it asks.
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && Leap(year) ? 29 : days[month - 1];
}

struct Civil {
    int year = 0;
    unsigned month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
};

// Reads yyyy-mm-ddThh:mm, and :ss when seconds is true, from the start of text; each
// field in its range (a leap second, :60, is taken).
bool ReadCivil(std::string_view text, bool seconds, Civil *c)
{
    int month = 0, day = 0;
    if (!Digits(text, 0, 4, &c->year) || text.size() < 16 || text[4] != '-' || !Digits(text, 5, 2, &month) ||
        text[7] != '-' || !Digits(text, 8, 2, &day) || text[10] != 'T' || !Digits(text, 11, 2, &c->hour) ||
        text[13] != ':' || !Digits(text, 14, 2, &c->minute))
        return false;
    // Text after the fields is not looked at here, so callers compare the length or read the rest
    // themselves.
    if (seconds && (text.size() < 19 || text[16] != ':' || !Digits(text, 17, 2, &c->second))) return false;
    if (month < 1 || month > 12) return false;
    c->month = static_cast<unsigned>(month);
    c->day = static_cast<unsigned>(day);
    return c->year >= 1 && day >= 1 && c->day <= DaysInMonth(c->year, c->month) && c->hour <= 23 && c->minute <= 59 &&
           c->second <= 60;
}

std::int64_t SecondsOf(const Civil &c)
{
    return DaysFromCivil(c.year, c.month, c.day) * 86400 + std::int64_t{c.hour} * 3600 + std::int64_t{c.minute} * 60 +
           c.second;
}

}  // namespace

std::int64_t DaysFromCivil(int year, unsigned month, unsigned day)
{
    // Counted from 1 March, so that the leap day ends the year.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    // Division rounds towards zero, so a negative y is moved down first: y = -1 gives era -1 and
    // year 399 within it.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t of_era = y - era * 400;
    // 1 March is day 0, 1 April is (153 + 2) / 5 = 31 and 1 January is (1530 + 2) / 5 = 306.
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = of_era * 365 + of_era / 4 - of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

bool IsoSeconds(std::string_view text, std::int64_t *at)
{
    Civil c;
    if (!ReadCivil(text, true, &c)) return false;
    size_t i = 19;
    if (i < text.size() && text[i] == '.') {
        const size_t digits = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (i == digits) return false;
    }
    const std::string_view zone = text.substr(i);
    int offset = 0;
    if (zone != "Z") {
        int hours = 0, minutes = 0;
        const bool colon = zone.size() == 6;
        // The size is tested first, so an empty zone fails before zone[0] is read; that is how a
        // time without an offset is refused.
        if ((zone.size() != 6 && zone.size() != 5) || (zone[0] != '+' && zone[0] != '-') ||
            !Digits(zone, 1, 2, &hours) || (colon && zone[3] != ':') || !Digits(zone, colon ? 4 : 3, 2, &minutes) ||
            hours > kOffsetHoursMax || minutes > 59)
            return false;
        // The offset is how far local time is ahead of UTC and is subtracted below: -05:30 gives
        // -19800, which adds 19800 s.
        offset = (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    }
    *at = SecondsOf(c) - offset;
    return true;
}

bool IsRunText(std::string_view text)
{
    Civil c;
    return text.size() == 19 && ReadCivil(text, true, &c);
}

bool RunSeconds(std::string_view text, std::int64_t *at)
{
    Civil c;
    if (text.size() != 19 || !ReadCivil(text, true, &c)) return false;
    *at = SecondsOf(c);
    return true;
}

bool QueryTimeSeconds(std::string_view text, std::int64_t *at)
{
    // An empty text holds no character other than digits and would pass the next test as the
    // number 0.
    if (text.empty()) return false;
    if (text.find_first_not_of("0123456789") == std::string_view::npos) {
        // Up to the year 9999; longer digits are no time.
        if (text.size() > 12) return false;
        std::int64_t v = 0;
        for (const char d : text) v = v * 10 + (d - '0');
        *at = v;
        return true;
    }
    if (IsoSeconds(text, at)) return true;
    Civil c;
    const bool seconds = text.size() == 19;
    if ((text.size() != 16 && !seconds) || !ReadCivil(text, seconds, &c)) return false;
    std::tm local{};
    local.tm_year = c.year - 1900;
    local.tm_mon = static_cast<int>(c.month) - 1;
    local.tm_mday = static_cast<int>(c.day);
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    // A negative value leaves it to mktime whether summer time holds on that date; 0 would read
    // the time as standard time.
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1)) return false;
    *at = t;
    return true;
}
