#include "recorder/recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reading/format.h"
#include "reading/reading.h"

signed char RecordMode = 0;
const char recmode_string[3][9] = {"Interval", "Auto", "Manual"};
unsigned int record_counter = 0;
unsigned int buffersize = 30000;
unsigned int interval = 2;
int record_timer = 0;
int old_mode = 0;
int old_freq = 0;
int old_m_range = 0;
double old_value = 0.0;
int updat_count = 0;
RecordSink record_sink = {nullptr};
const char kAbsentCell[] = "---";
const char kNoTime[] = "--:--:--";

namespace {

constexpr double kSettleTolerance = 100.0;  // counts; 99 still settles
constexpr double kSmallCapacitance = 50.0;  // counts; capacitance below this never settles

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

}  // namespace

char *Sec2Str(const int *seconds)
{
    const int s = *seconds;
    const int h = s / 3600;
    const int m = (s - 3600 * h) / 60;
    const int r = s - 3600 * h - 60 * m;
    std::snprintf(str, sizeof str, "%02d:%02d:%02d", h, m, r);
    return str;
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

void ReadingTexts(std::string texts[kRecordColumns])
{
    // The texts are formed in str one after the other, as the display forms them.
    texts[0] = Sec2Str(&record_timer);
    texts[1] = mode_string[mode];
    texts[2] = freq_string[freq];
    texts[3] = ValueWithUnit(str, sizeof str);
    if (!SecondaryPresent()) {
        for (int column = 4; column < kRecordColumns; ++column) texts[column] = kAbsentCell;
    } else {
        texts[4] = DQCadjust(q, str);
        texts[5] = DQCadjust(df, str);
        texts[6] = theta_range == kAbsentRange ? kAbsentCell : DQCadjust(theta, str);
    }
}

void InsertRecord()
{
    std::string texts[kRecordColumns];
    ReadingTexts(texts);
    std::string_view cells[kRecordColumns];
    for (int column = 0; column < kRecordColumns; ++column) cells[column] = texts[column];
    if (record_sink.append) record_sink.append(cells, kRecordColumns);
}

bool Settled()
{
    const double counts = MainCounts();
    return mode == old_mode && freq == old_freq && m_range == old_m_range &&
           std::fabs(std::round(old_value) - counts) < kSettleTolerance &&
           (mode / 2 != 1 || counts >= kSmallCapacitance) && !(flag1 & overload);
}

bool AutoCaptureDue()
{
    if (RecordMode != 1) return false;
    if (BufferFull()) return false;

    if (!Settled()) {
        flag1 &= static_cast<unsigned char>(~captured);
        updat_count = 0;
        old_mode = mode;
        old_freq = freq;
        old_m_range = m_range;
        old_value = MainCounts();
        return false;
    }
    updat_count += 1;
    if (updat_count != 2 || (flag1 & captured)) return false;
    flag1 |= captured;
    updat_count = 0;
    return true;
}

bool ManualRecordAllowed()
{
    return record_counter < buffersize && (flag1 & link_alive);
}

int NextIntervalStamp()
{
    // Unsigned arithmetic wraps where a loaded file carries an absurd interval.
    return static_cast<int>(static_cast<unsigned>(record_timer) + interval);
}

void TakeRecord(int seconds)
{
    record_timer = seconds;
    InsertRecord();
    record_counter += 1;
}

bool BufferFull()
{
    return record_counter >= buffersize;
}
