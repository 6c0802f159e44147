// The journal: each record, as it is taken, is appended to a record file in the user's
// state folder, so that a crash, a power failure or a window closed without saving loses
// no record. The next start offers to recover a recording that was never saved.
//
// The folder ($XDG_STATE_HOME/ombrel, by default ~/.local/state/ombrel) holds:
//   recording.csv   the journal: the header and lines Save writes, for what the table holds
//   unsaved         present while the journal holds records that are in no saved file
//   declined.csv    the last unsaved recording the operator chose not to recover
//
// A record is appended and flushed at once, and reaches the disk within a second, when the
// journal timer ticks. When the table is emptied or the header changes (a start or end
// stamped, another mode or interval), the journal is written anew, whole, as Save writes a
// file. Its count line tells the records it held when it was last written whole: recovery
// first sets it to the records it holds.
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

// Clean end: syncs the journal and stops keeping it. When it holds no unsaved record it is
// removed, so that the next start offers nothing.
void CloseJournal();

// The journal begins again from what the table holds, with nothing unsaved: after New and
// after a record file was loaded.
void RestartJournal();

// Appends the table's last row, the record just taken: the program's record_taken_hook.
void JournalRecord();

// After the table was saved: nothing in the journal is unsaved.
void MarkJournalSaved();

// Tick of the journal timer, once a second: brings an emptied table or a changed header
// into the journal, and syncs to the disk what was written since the last tick.
int JournalTimerCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
