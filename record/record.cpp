#include "record/record.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

const char *const kRecordColumnNames[kRecordColumns] = {"Time", "Mode", "Freq.", "Value", "Q", "DF", "Theta"};
const char kAbsentCell[] = "---";
const char kNoTime[] = "--:--:--";
const char recmode_string[3][9] = {"Interval", "Auto", "Manual"};

namespace {

// A field beyond this is no time of day; held there, a garbled one (from a damaged record
// file) still gives a number of seconds an int holds.
constexpr long kTimeFieldMost = 99999;

// The decimal value of text from `at` up to the next ':' (or its end when stop is false),
// held within +-kTimeFieldMost.
int TimeField(const char *text, size_t at, bool stop)
{
    char copy[20];
    const size_t length = std::strlen(text);
    if (at >= length) return 0;
    size_t n = length - at;
    if (n >= sizeof copy) n = sizeof copy - 1;
    std::memcpy(copy, text + at, n);
    copy[n] = '\0';
    if (stop) {
        if (char *colon = std::strchr(copy, ':')) *colon = '\0';
    }
    const long value = std::strtol(copy, nullptr, 10);
    return static_cast<int>(std::clamp(value, -kTimeFieldMost, kTimeFieldMost));
}

std::string_view Secondary(const char *text)
{
    return text[0] ? std::string_view(text) : std::string_view(kAbsentCell);
}

}  // namespace

int RecordModeNamed(const char *name)
{
    for (int m = 0; m < 3; ++m)
        if (strcasecmp(name, recmode_string[m]) == 0) return m;
    return -1;
}

char *Sec2Str(int seconds, char *out)
{
    const int h = seconds / 3600;
    const int m = (seconds - 3600 * h) / 60;
    const int r = seconds - 3600 * h - 60 * m;
    std::snprintf(out, kTimeTextRoom, "%02d:%02d:%02d", h, m, r);
    return out;
}

int Str2Sec(const char *text)
{
    // "hh:mm:ss", as the table holds it, read at once; any other text field by field.
    const auto digit = [&](int at) { return text[at] >= '0' && text[at] <= '9'; };
    if (digit(0) && digit(1) && text[2] == ':' && digit(3) && digit(4) && text[5] == ':' && digit(6) && digit(7) &&
        text[8] == '\0') {
        const auto two = [&](int at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
        return two(0) * 3600 + two(3) * 60 + two(6);
    }
    return TimeField(text, 0, true) * 3600 + TimeField(text, 3, true) * 60 + TimeField(text, 6, false);
}

Record FormRecord(const Reading &reading, int seconds, const char *date, unsigned long number, int result)
{
    Record record;
    record.number = number;
    record.seconds = seconds;
    std::snprintf(record.date, sizeof record.date, "%s", date);
    Sec2Str(seconds, record.time_text);
    record.reading = reading;
    record.result = result;
    return record;
}

RecordCells CellsOf(const Record &record)
{
    const Reading &r = record.reading;
    return {record.time_text,    mode_string[r.mode],  freq_string[r.freq],    r.value_text,
            Secondary(r.q_text), Secondary(r.df_text), Secondary(r.theta_text)};
}
