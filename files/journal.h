// The journal in the window: at start-up, the offer to recover a recording the last run
// left unsaved; then the journal's outlet (outlets/journal.h) keeps every record the capture
// takes, on its own thread; a journal that cannot be written is told to the operator.
#pragma once

#include <string>

// The journal's folder for these values of XDG_STATE_HOME and HOME (null when unset):
// $XDG_STATE_HOME/ombrel when that is an absolute path, else $HOME/.local/state/ombrel;
// "" when neither gives one.
std::string JournalFolder(const char *state_home, const char *home);

// The text of a journal made a record file that loads whole, in *sealed: a last line cut
// short (without CR LF) is dropped, and the count line gives the records that follow the
// header. Returns that number.
int SealJournalText(const std::string &text, std::string *sealed);

// Start-up: keeps the journal in folder, made when missing. When the last run left records
// there that were never saved, asks whether to recover them: Yes loads them as Open would,
// No keeps them aside as declined.csv. Then the journal holds what the table holds. When no
// journal can be kept a popup says so, and the program runs on without it.
void OpenJournal(const std::string &folder);

// Clean end: the journal's outlet syncs and stops keeping it. When it holds no unsaved
// record it is removed, so that the next start offers nothing.
void CloseJournal();

// Tells the operator, once, that the journal cannot be written, with the reason; again only
// after it was written again and failed anew.
void ShowJournalState();

// Returns once the journal holds everything handed to it so far (for tests).
void FinishJournal();
