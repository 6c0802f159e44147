#include "files/journal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "files/linereader.h"
#include "files/recordfile.h"
#include "runtime/userint.h"
#include "settings/settings.h"

namespace {

constexpr char kJournalName[] = "recording.csv";
constexpr char kUnsavedName[] = "unsaved";
constexpr char kDeclinedName[] = "declined.csv";

// Non-empty lines of a record file before its first record, and the place of the count
// line among them.
constexpr int kHeaderLines = 7;
constexpr int kCountLine = 4;
constexpr char kCountLabel[] = "Records,";

// Most bytes of a journal read back: a full table of the longest lines takes 1.5 MB.
constexpr size_t kReadMax = size_t{4} << 20;

// The journal of this run. The folder is empty while none is kept.
struct Journal {
    std::string folder;
    FILE *file = nullptr;         // the journal, open for appending
    int rows = 0;                 // records it holds
    std::string header;           // its header lines, written with the count 0
    bool unsaved = false;         // it holds records that are in no saved file
    bool marked = false;          // the unsaved mark is on the disk
    bool appended = false;        // records appended since the last sync
    bool folder_changed = false;  // the mark set or cleared since the last sync
    bool failing = false;         // the last write failed: the tick tries again
    bool told = false;            // the operator knows, until everything is written again
};
Journal journal;

std::string InFolder(const char *name)
{
    return journal.folder + "/" + name;
}

int TableRows()
{
    int rows = 0;
    GetNumTableRows(main_panel, MAIN_TABLE, &rows);
    return rows;
}

// Tells the operator once that records are not kept safe, until everything is written again.
void Failed(const std::string &why)
{
    journal.failing = true;
    if (journal.told) return;
    journal.told = true;
    const std::string text = "Records cannot be kept safe against a crash in\n" + InFolder(kJournalName) + "\n\n" +
                             why + "\n\nSave the recording to keep it. The journal is tried again every second.";
    MessagePopup("Recording Not Safe", text.c_str());
}

void SyncFolder()
{
    const int fd = open(journal.folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Writes the journal whole, from the table and the header shown, the way Save writes a
// file, and opens it for appending.
bool WriteWhole()
{
    if (journal.file) std::fclose(journal.file);
    journal.file = nullptr;
    const std::string path = InFolder(kJournalName);
    char why[PATH_MAX + 100];
    if (WriteRecordFile(path.c_str(), why, sizeof why) != SaveResult::Saved) {
        Failed(why);
        return false;
    }
    journal.file = std::fopen(path.c_str(), "ab");
    if (!journal.file) {
        Failed(std::strerror(errno));
        return false;
    }
    journal.rows = TableRows();
    journal.header = RecordFileHeader(0);
    journal.appended = false;
    journal.failing = false;
    return true;
}

// Brings the unsaved mark on the disk in line with what the journal holds.
void Mark()
{
    if (journal.marked == journal.unsaved) return;
    const std::string mark = InFolder(kUnsavedName);
    if (journal.unsaved) {
        const int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            Failed(mark + ": " + std::strerror(errno));
            return;
        }
        close(fd);
    } else if (unlink(mark.c_str()) != 0 && errno != ENOENT) {
        Failed(mark + ": " + std::strerror(errno));
        return;
    }
    journal.marked = journal.unsaved;
    journal.folder_changed = true;
}

void SetUnsaved(bool unsaved)
{
    journal.unsaved = unsaved;
    Mark();
}

void Sync()
{
    // The mark goes first: a mark without the newest records offers older ones, while
    // records without their mark would not be offered at all.
    if (journal.folder_changed) {
        SyncFolder();
        journal.folder_changed = false;
    }
    if (!journal.appended || !journal.file) return;
    if (fsync(fileno(journal.file)) != 0) {
        Failed(std::strerror(errno));
        return;
    }
    journal.appended = false;
}

// Writes the journal whole when the table or the header changed in a way appending cannot
// show, or when the last write failed; sets the mark again when that failed.
void CatchUp()
{
    if (journal.failing || !journal.file || TableRows() != journal.rows || RecordFileHeader(0) != journal.header)
        WriteWhole();
    Mark();
    if (!journal.failing) journal.told = false;
}

bool MakeFolders(const std::string &folder, std::string *why)
{
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = part + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st;
    const int error = stat(folder.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (error) *why = folder + ": " + std::strerror(error);
    return error == 0;
}

std::string ReadText(const std::string &path)
{
    std::string text;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char buffer[65536];
    size_t n;
    while (text.size() < kReadMax && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// The question put to the operator about records left unsaved in sealed.
std::string OfferText(int records, const std::string &sealed)
{
    std::string text = "The program ended without saving the last recording: " + std::to_string(records) +
                       (records == 1 ? " record was" : " records were") + " not saved";
    // Its start, from the second line of the header.
    char line[kLineMax + 1];
    char date[kLineMax + 1];
    char time[kLineMax + 1];
    size_t at = sealed.find("\r\n\r\n");
    if (at != std::string::npos) {
        const size_t end = sealed.find("\r\n", at + 4);
        std::snprintf(line, sizeof line, "%s", sealed.substr(at + 4, end - at - 4).c_str());
        CsvField(line, 2, date, sizeof date);
        CsvField(line, 3, time, sizeof time);
        if (date[0]) text += std::string(" (started ") + date + " " + time + ")";
    }
    return text +
           ".\n\nRecover them into the table?\n\nYes loads them as Open loads a record file. No starts with "
           "an empty table and keeps them in\n" +
           InFolder(kDeclinedName);
}

// Loads the unsaved recording, sealed, as Open would.
bool Recover(const std::string &sealed)
{
    const std::string path = InFolder(kJournalName);
    if (!ReplaceFileText(path, sealed)) {
        MessagePopup("File Open Error", "Can't open file.");
        return false;
    }
    if (LoadRecordFile(path.c_str())) return true;
    MessagePopup("File Open Error", "Can't open file.");
    return false;
}

}  // namespace

std::string JournalFolder(const char *state_home, const char *home)
{
    // An absolute path without its final slashes; "" for the root, or for a path that is
    // not absolute.
    const auto base = [](const char *path) {
        std::string p = path && path[0] == '/' ? path : "";
        while (!p.empty() && p.back() == '/') p.pop_back();
        return p;
    };
    if (state_home && state_home[0] == '/') return base(state_home) + "/ombrel";
    if (home && home[0] == '/') return base(home) + "/.local/state/ombrel";
    return "";
}

int SealJournalText(const std::string &text, std::string *sealed)
{
    const size_t last = text.rfind("\r\n");
    *sealed = last == std::string::npos ? std::string() : text.substr(0, last + 2);
    int records = 0;
    int lines = 0;
    size_t count_at = std::string::npos;
    size_t count_length = 0;
    for (size_t at = 0; at < sealed->size();) {
        const size_t end = sealed->find("\r\n", at);
        const size_t length = end - at;
        if (length > 0) {
            if (lines == kCountLine) {
                count_at = at;
                count_length = length;
            }
            // The loader reads a longer line in pieces of the longest line, each a record.
            if (lines >= kHeaderLines) records += static_cast<int>((length + kLineMax - 1) / kLineMax);
            ++lines;
        }
        at = end + 2;
    }
    if (count_at != std::string::npos && sealed->compare(count_at, std::strlen(kCountLabel), kCountLabel) == 0)
        sealed->replace(count_at, count_length, kCountLabel + std::to_string(records));
    return records;
}

void OpenJournal(const std::string &folder)
{
    CloseJournal();
    std::string why = "neither XDG_STATE_HOME nor HOME names a folder for them.";
    if (folder.empty() || !MakeFolders(folder, &why)) {
        const std::string text =
            "Records cannot be kept safe against a crash:\n" + why + "\n\nSave each recording to keep it.";
        MessagePopup("Recording Not Safe", text.c_str());
        return;
    }
    journal.folder = folder;
    journal.unsaved = journal.marked = access(InFolder(kUnsavedName).c_str(), F_OK) == 0;
    std::string sealed;
    const int waiting = journal.unsaved ? SealJournalText(ReadText(InFolder(kJournalName)), &sealed) : 0;
    if (waiting > 0) {
        if (ConfirmPopup("Recover Recording", OfferText(waiting, sealed).c_str()) == 1 && Recover(sealed)) {
            WriteWhole();
            Sync();
            SetCtrlAttribute(main_panel, MAIN_JOURNAL_TIMER, ATTR_ENABLED, 1);
            return;
        }
        std::rename(InFolder(kJournalName).c_str(), InFolder(kDeclinedName).c_str());
    }
    WriteWhole();
    SetUnsaved(false);
    Sync();
    SetCtrlAttribute(main_panel, MAIN_JOURNAL_TIMER, ATTR_ENABLED, 1);
}

void CloseJournal()
{
    if (journal.folder.empty()) return;
    SetCtrlAttribute(main_panel, MAIN_JOURNAL_TIMER, ATTR_ENABLED, 0);
    CatchUp();
    Sync();
    if (journal.file) std::fclose(journal.file);
    journal.file = nullptr;
    if (!journal.unsaved || TableRows() == 0) {
        unlink(InFolder(kJournalName).c_str());
        unlink(InFolder(kUnsavedName).c_str());
        SyncFolder();
    }
    journal = Journal{};
}

void RestartJournal()
{
    if (journal.folder.empty()) return;
    WriteWhole();
    SetUnsaved(false);
    Sync();
}

void JournalRecord()
{
    if (journal.folder.empty()) return;
    SetUnsaved(true);
    const int rows = TableRows();
    if (journal.failing) return;  // the tick writes it whole again
    if (!journal.file || rows != journal.rows + 1 || RecordFileHeader(0) != journal.header) {
        WriteWhole();
        return;
    }
    const std::string line = RecordFileLine(rows);
    if (std::fputs(line.c_str(), journal.file) == EOF || std::fflush(journal.file) != 0) {
        Failed(std::strerror(errno));
        return;
    }
    journal.rows = rows;
    journal.appended = true;
}

void MarkJournalSaved()
{
    if (journal.folder.empty()) return;
    SetUnsaved(false);
    Sync();
}

int JournalTimerCallBack(int, int, int event, void *, int, int)
{
    if (event != EVENT_TIMER_TICK || journal.folder.empty()) return 0;
    CatchUp();
    Sync();
    return 0;
}
