// The time texts the board reads: a record's ISO 8601 time with its offset from UTC
// ("2026-12-17T03:32:26+01:00" is 1797474746 s since 1970) and the times a person types in a
// query. A run's start ("2026-12-17T03:32:24", local, no offset) is read by values/civil.h.
#pragma once

#include <cstdint>
#include <string_view>

// Seconds since 1970 (UTC) of an ISO 8601 time with its offset: yyyy-mm-ddThh:mm:ss, an
// optional fraction (dropped), then Z, +hh:mm, -hh:mm, +hhmm or -hhmm. False for anything
// else, a field out of its range (a 31st of April, hour 24) included.
bool IsoSeconds(std::string_view text, std::int64_t *at);

// A time as a query gives it: digits alone are seconds since 1970; an ISO time with its
// offset as IsoSeconds reads it; yyyy-mm-ddThh:mm or yyyy-mm-ddThh:mm:ss without an offset
// is local time here. False for anything else.
bool QueryTimeSeconds(std::string_view text, std::int64_t *at);
