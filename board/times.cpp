/*
 * Turns time texts into seconds since 1970, writing *at only on success. IsoSeconds does its own
 * arithmetic from the stated offset; QueryTimeSeconds tries plain digits, then IsoSeconds, then
 * local time through mktime.
 */
#include "board/times.h"

#include <ctime>

#include "values/civil.h"

namespace {

// The largest offset from UTC any place uses, with room: 14:00 (Kiribati), taken up to 23:59.
constexpr int kOffsetHoursMax = 23;

}  // namespace

bool IsoSeconds(std::string_view text, std::int64_t *at)
{
    CivilTime c;
    if (!ReadCivilTime(text, true, &c)) return false;
    // The date and time fill 19 characters, so i stands at the fraction or the zone.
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
        // The size is tested first, so an empty zone is refused before zone[0] is read.
        if ((zone.size() != 6 && zone.size() != 5) || (zone[0] != '+' && zone[0] != '-') ||
            !ReadFixedDigits(zone, 1, 2, &hours) || (colon && zone[3] != ':') ||
            !ReadFixedDigits(zone, colon ? 4 : 3, 2, &minutes) || hours > kOffsetHoursMax || minutes > 59)
            return false;
        // East is positive and is subtracted below: +01:00 gives 3600, -0330 gives -12600.
        offset = (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    }
    *at = CivilSeconds(c) - offset;
    return true;
}

bool QueryTimeSeconds(std::string_view text, std::int64_t *at)
{
    if (text.empty()) return false;
    if (text.find_first_not_of("0123456789") == std::string_view::npos) {
        // Up to the year 9999; longer digits are no time.
        if (text.size() > 12) return false;
        // At most 12 digits get here, so v cannot overflow.
        std::int64_t v = 0;
        for (const char d : text) v = v * 10 + (d - '0');
        *at = v;
        return true;
    }
    if (IsoSeconds(text, at)) return true;
    CivilTime c;
    const bool seconds = text.size() == 19;
    // Exact lengths refuse trailing text, such as an offset IsoSeconds rejected.
    if ((text.size() != 16 && !seconds) || !ReadCivilTime(text, seconds, &c)) return false;
    std::tm local{};
    local.tm_year = c.year - 1900;
    local.tm_mon = static_cast<int>(c.month) - 1;
    local.tm_mday = static_cast<int>(c.day);
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    // Negative makes mktime work out whether summer time applies on that date.
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1)) return false;
    *at = t;
    return true;
}
