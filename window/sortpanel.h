// Sorting in the window program: the limits in force and the popup that sets them, the
// result of the live reading beside the main value, the result column of the record table,
// and the counts and yield of the records in the table under the current limits.
#pragma once

#include "capture/state.h"
#include "sorting/sorting.h"

extern Limits sort_limits;  // the limits in force; sorting is off until limits are set
extern int limits_panel;    // 0 until the popup is first opened

// At start-up, once the main panel is loaded: starts with sorting off. The limits popup and the summary page are loaded
// when first needed.
bool StartSorting();
void StopSorting();

// Reads the limits kept in the user's config folder, and keeps limits applied later there.
// A kept file that cannot be read is named in a popup and sorting stays off.
void LoadKeptLimits();

// Puts limits in force: the live result, the result column and the counts follow.
void ApplyLimits(const Limits &limits);

// Judges the record table's rows from firstRow (from 1) to its end; the rows before keep
// theirs. Runs from the record table's watch.
void JudgeRows(int firstRow);

// Shows the judgement of the capture's latest reading beside it, with no result while the
// value field shows none (the meter fell silent); only when it changed.
void ShowLiveResult(const CaptureState &state);

// Counts of the records in the table, and the result of one record (row from 1).
const Tally &SortTally();
int RecordResult(int row);

// The colour of a result on the panel and in the table.
int ResultColor(int result);

// Shows the limits popup with the limits in force.
void OpenLimitsPopup();

int LimitsFieldCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int LimitsOkCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int LimitsCancelCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int LimitsSaveCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int LimitsLoadCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
