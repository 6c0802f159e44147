#include "recording/table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/handles.h"
#include "app/ids.h"
#include "meter/format.h"
#include "meter/reading.h"
#include "runtime/userint.h"

int record_timer = 0;
const char kAbsentCell[] = "---";

void InsertRecord()
{
    InsertTableRows(main_panel, MAIN_TABLE, -1, 1, -1);
    int n = 0;
    GetNumTableRows(main_panel, MAIN_TABLE, &n);
    SetTableSelection(main_panel, MAIN_TABLE, MakeRect(n, 1, 1, 7));

    SetTableCellVal(main_panel, MAIN_TABLE, MakePoint(1, n), Sec2Str(&record_timer));
    SetTableCellVal(main_panel, MAIN_TABLE, MakePoint(2, n), mode_string[mode]);
    SetTableCellVal(main_panel, MAIN_TABLE, MakePoint(3, n), freq_string[freq]);

    ValueWithUnit(str, sizeof str);
    SetTableCellVal(main_panel, MAIN_TABLE, MakePoint(4, n), str);

    if (!SecondaryPresent()) {
        for (int column = 5; column <= 7; ++column)
            SetTableCellVal(main_panel, MAIN_TABLE, MakePoint(column, n), kAbsentCell);
        return;
    }
    SetTableCellVal(main_panel, MAIN_TABLE, MakePoint(5, n), DQCadjust(q, str));
    SetTableCellVal(main_panel, MAIN_TABLE, MakePoint(6, n), DQCadjust(df, str));
    SetTableCellVal(main_panel, MAIN_TABLE, MakePoint(7, n),
                    theta_range == kAbsentRange ? kAbsentCell : DQCadjust(theta, str));
}

char *Sec2Str(const int *seconds)
{
    const int s = *seconds;
    const int h = s / 3600;
    const int m = (s - 3600 * h) / 60;
    const int r = s - 3600 * h - 60 * m;
    std::snprintf(str, sizeof str, "%02d:%02d:%02d", h, m, r);
    return str;
}

namespace {

// The decimal value of text from `at` up to the next ':' (or its end when stop is false).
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
    return std::atoi(copy);
}

}  // namespace

int Str2Sec(const char *text)
{
    return TimeField(text, 0, true) * 3600 + TimeField(text, 3, true) * 60 + TimeField(text, 6, false);
}
