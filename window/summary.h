// The sorting summary page that ends a printed report while sorting is on: the limits, the
// counts and yield per bin, and the statistics of the recorded primary values with, when
// limits are set, the capability (Cp, Cpk) against the outermost band.
#pragma once

extern int summary_panel;  // 0 until a summary is first printed

// At shutdown: discards the page when it was loaded.
void StopSummary();

// Fills the summary page (loaded) from the record table and the limits in force.
void FillSortingSummary();

// Prints the summary page in the open print job when sorting is on; returns what PrintPanel
// returns, or 0 when sorting is off; a page that cannot be loaded gives kUiBadResource.
// The report calls it after its last page.
int PrintSortingSummary();
