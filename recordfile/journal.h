// The journal in the window: at start-up, the offer to recover a recording the last run
// left unsaved; then the journal's outlet (outlets/journal.h) keeps every record the capture
// takes, on its own thread; a journal that cannot be written is told to the operator.
#pragma once

#include <string>

// The journal's folder for these values of XDG_STATE_HOME and HOME (null when unset):
// $XDG_STATE_HOME/ombrel when that is an absolute path, else $HOME/.local/state/ombrel;
// "" when neither gives one.
std::string JournalFolder(const char *state_home, const char *home);

// Title of the popups that tell that records cannot be kept safe against a crash.
constexpr char kRecordingNotSafe[] = "Recording Not Safe";

// Start-up: keeps the journal in folder, made when missing. When the last run left records
// there that were never saved, asks whether to recover them: Yes loads them as Open would
// (as many as the table can hold), No keeps them aside as declined.csv. A journal from which
// nothing can be recovered is kept aside too, and a popup says so. Then the journal holds
// what the table holds. Returns why no journal can be kept, for a popup titled
// kRecordingNotSafe ("" when it is kept): its folder cannot be made, or a file in it is not
// a regular file of the program's own (a symbolic link, a FIFO...), which is left untouched
// and unread. The program runs on without it.
std::string KeepJournal(const std::string &folder);

// KeepJournal, telling at once why no journal can be kept.
void OpenJournal(const std::string &folder);

// Clean end: the journal's outlet syncs and stops keeping it. When it holds no unsaved
// record it is removed, so that the next start offers nothing.
void CloseJournal();

// Tells the operator, once, that the journal cannot be written, with the reason; again only
// after it was written again and failed anew.
void ShowJournalState();

// Returns once the journal holds everything handed to it so far (for tests).
void FinishJournal();
