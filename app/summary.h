// The sorting summary page that ends a printed report while sorting is on: the limits, the
// counts and yield per bin, and the statistics of the recorded primary values with, when
// limits are set, the capability (Cp, Cpk) against the outermost band.
#pragma once

extern int summary_panel;

// Fills the summary page from the record table and the limits in force.
void FillSortingSummary();

// Prints the summary page in the open print job when sorting is on; returns what PrintPanel
// returns, or 0 when sorting is off. The report calls it after its last page.
int PrintSortingSummary();
