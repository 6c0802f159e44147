#include "files/recordfile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "app/handles.h"
#include "app/ids.h"
#include "app/setup.h"
#include "files/journal.h"
#include "files/linereader.h"
#include "files/progress.h"
#include "meter/reading.h"
#include "recording/run.h"
#include "runtime/userint.h"
#include "store/tablestore.h"

char pathname[PATH_MAX];
unsigned test_hook_records_per_slice = 0;

namespace {

constexpr char kVersionLine[] = "LCR Meter Tessaro Software v1.01";
constexpr char kStartLabel[] = "Start time";
constexpr char kEndLabel[] = "End time";
constexpr int kColumns = 7;
// Characters of the seven cells of one data line, its six commas left out.
constexpr size_t kCellRoom = kLineMax - (kColumns - 1);

// Store size for a start or end time that, behind its label and date, saves as one line.
size_t TimeRoom(const char *label, const char *date)
{
    return kLineMax - std::strlen(label) - std::strlen(date) - 2 + 1;
}

// Reads a number the way the file's count and interval fields are written: leading
// blanks, a sign, digits; no digits read as 0. A minus sign wraps, as for any unsigned.
unsigned ReadCount(const char *field)
{
    return static_cast<unsigned>(std::strtoll(field, nullptr, 10));
}

// Mode field: 0, 1 or 2 by name, -1 for a name that is none of them.
int ModeOf(const char *name)
{
    for (int m = 0; m < 3; ++m)
        if (std::strcmp(name, recmode_string[m]) == 0) return m;
    return -1;
}

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Most symbolic links followed from a chosen path before giving up, as the system does.
constexpr int kMaxLinkHops = 40;

// The file a save replaces: path itself, or the end of its chain of symbolic links, also when
// that end does not exist yet. False with errno set when the chain cannot be followed.
bool FollowLinks(const char *path, std::string *target)
{
    std::string at = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        char next[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), next, sizeof next);
        if (n < 0) {
            if (errno != EINVAL && errno != ENOENT) return false;  // EINVAL: not a link
            *target = at;
            return true;
        }
        if (static_cast<size_t>(n) == sizeof next) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string link(next, static_cast<size_t>(n));
        const size_t slash = at.rfind('/');
        // A relative link is read from the folder that holds it.
        if (link[0] == '/' || slash == std::string::npos) {
            at = link;
        } else {
            at.resize(slash + 1);
            at += link;
        }
    }
    errno = ELOOP;
    return false;
}

// The folder part of path with its final slash, "" for a bare name.
std::string FolderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A temporary file in the folder of path; the new content replaces path only by a rename.
// Its name is short, so that a name as long as the system allows can still be saved.
std::string TemporaryBeside(const std::string &path)
{
    return FolderOf(path) + ".ombrel-XXXXXX";
}

// Whether an existing file may be replaced. Root passes every permission check, so
// access() alone would let it replace a write-protected file: a file without any write
// bit is refused to everyone, as an editor refuses it.
bool MayReplace(const std::string &path, const struct stat &st)
{
    return (st.st_mode & 0222) != 0 && access(path.c_str(), W_OK) == 0;
}

// Makes a finished rename last through a power failure; the file is whole either way.
void SyncFolderOf(const std::string &path)
{
    const std::string folder = FolderOf(path);
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// What a new file gets under the umask.
mode_t NewFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Puts row (from 0) of records into line as a record file's line, ended by CR LF.
void PutLine(const TableStore &records, int row, std::string *line)
{
    line->clear();
    for (int column = 0; column < kColumns; ++column) {
        if (column > 0) *line += ',';
        *line += records.cell(row, column);
    }
    *line += "\r\n";
}

bool WriteLines(FILE *f)
{
    if (std::fputs(RecordFileHeader(record_counter).c_str(), f) == EOF) return false;
    const TableStore *records = GetTableStore(main_panel, MAIN_TABLE);
    if (!records) return false;
    // Each line is put together from the table's cells and written with one call.
    std::string line;
    for (int row = 0; row < records->rows(); ++row) {
        PutLine(*records, row, &line);
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) return false;
    }
    return !std::ferror(f);
}

// A record file being loaded: its header and the records read so far. Nothing of the
// program changes while it is read; PutInPlace applies it all in one step at the end.
struct Load {
    FilePtr file;
    char start_date[sizeof ::start_date] = "";
    char start_time[kLineMax + 1] = "";
    char end_date[sizeof ::end_date] = "";
    char end_time[kLineMax + 1] = "";
    int mode = -1;  // -1 when the file names no mode
    char count_text[kLineMax + 1] = "";
    unsigned count = 0;
    char interval_text[kLineMax + 1] = "";
    unsigned interval = 0;
    unsigned wanted = 0;  // records to read: the count, and no more than the largest buffer
    TableStore records;   // as many columns as the record table
    bool cut = false;     // the file holds records past the largest buffer

    unsigned loaded() const { return static_cast<unsigned>(records.rows()); }
};

// Opens path into load, shows its version line and reads the header. False when the file
// cannot be opened or is a folder.
bool ReadHeader(const char *path, Load *load)
{
    load->file.reset(OpenLineFile(path));
    FILE *f = load->file.get();
    if (!f) return false;
    char line[kLineMax + 1];
    char field[kLineMax + 1];

    TokenBreak(kLineMax, line, f);
    MessagePopup("Record File Version", line);

    // Fields are cut to what saving can write back on one line of the file.
    TokenBreak(kLineMax, line, f);
    CsvField(line, 2, load->start_date, sizeof load->start_date);
    CsvField(line, 3, load->start_time, TimeRoom(kStartLabel, load->start_date));

    TokenBreak(kLineMax, line, f);
    CsvField(line, 2, load->end_date, sizeof load->end_date);
    CsvField(line, 3, load->end_time, TimeRoom(kEndLabel, load->end_date));

    TokenBreak(kLineMax, line, f);
    CsvField(line, 2, field, sizeof field);
    load->mode = ModeOf(field);

    TokenBreak(kLineMax, line, f);
    CsvField(line, 2, load->count_text, sizeof load->count_text);
    load->count = ReadCount(load->count_text);

    TokenBreak(kLineMax, line, f);
    CsvField(line, 2, load->interval_text, sizeof load->interval_text);
    load->interval = ReadCount(load->interval_text);

    TokenBreak(kLineMax, line, f);  // column header

    // The count says how many data lines to take, and the table holds no more than the
    // largest buffer; a file that ends sooner loads what it has.
    load->wanted = std::min(load->count, kLargestBuffer);
    const TableStore *table = GetTableStore(main_panel, MAIN_TABLE);
    load->records = TableStore(table ? table->columns() : kColumns);
    load->records.reserve(static_cast<int>(load->wanted));
    return true;
}

// Records read between two looks at the clock.
constexpr unsigned kRecordsPerLook = 64;

// Reads data lines into load->records, each field cut to what a saved line can hold again.
// True once every wanted record is read or the file has ended; false when end came or most
// records were read first, with more to read.
bool ReadRecords(Load *load, std::chrono::steady_clock::time_point end, unsigned most)
{
    FILE *f = load->file.get();
    char line[kLineMax + 1];
    char fields[kColumns][kLineMax + 1];
    std::string_view cells[kColumns];
    for (unsigned read = 0; load->loaded() < load->wanted; ++read) {
        if (read == most) return false;
        if (read % kRecordsPerLook == 0 && read > 0 && std::chrono::steady_clock::now() >= end) return false;
        if (TokenBreak(kLineMax, line, f) <= 0) return true;
        // A line with fewer fields saves with more commas: its cells share what is left.
        size_t room = kCellRoom;
        for (int column = 0; column < kColumns; ++column) {
            CsvField(line, column + 1, fields[column], room + 1);
            cells[column] = fields[column];
            room -= cells[column].size();
        }
        load->records.appendRow(cells, kColumns);
    }
    load->cut = load->count > kLargestBuffer && load->loaded() == kLargestBuffer && TokenBreak(kLineMax, line, f) > 0;
    return true;
}

// Puts a whole load in place: the header, then the records in the table in one swap, the
// count and a buffer large enough for them, and the last record selected.
void PutInPlace(Load *load)
{
    std::memcpy(start_date, load->start_date, sizeof start_date);
    SetCtrlVal(main_panel, MAIN_START_TIME, load->start_time);
    std::memcpy(end_date, load->end_date, sizeof end_date);
    SetCtrlVal(main_panel, MAIN_END_TIME, load->end_time);
    if (load->mode >= 0) {
        ApplyRecordMode(load->mode);
        SelectSetupRecordMode(load->mode);
    }
    SetCtrlVal(main_panel, MAIN_INTERVAL, load->interval_text);
    interval = load->interval;

    const unsigned loaded = load->loaded();
    SwapTableRows(main_panel, MAIN_TABLE, &load->records);
    load->records = TableStore();  // the rows the table held before
    record_counter = loaded;
    if (loaded == load->count) {
        SetCtrlVal(main_panel, MAIN_RECORDS, load->count_text);
    } else {
        ShowRecordCount();
    }
    if (buffersize < record_counter) {
        buffersize = record_counter;
        std::snprintf(str, sizeof str, "%u", buffersize);
        SetCtrlVal(main_panel, MAIN_BUFFER_SIZE, str);
    }
    if (loaded > 0) SetTableSelection(main_panel, MAIN_TABLE, MakeRect(static_cast<int>(loaded), 1, 1, kColumns));
}

// Tells the operator that the file at path held more records than were loaded.
void TellCut(const char *path)
{
    std::string text = "The file\n";
    text += path;
    text += "\nholds more records than the table can hold.\n\nThe first " + std::to_string(kLargestBuffer) +
            " records were loaded; the rest of the file was skipped.";
    MessagePopup("Record File Too Long", text.c_str());
}

// Open reads the records a slice at a time from the event loop, so that the progress
// popup's Cancel and the meter's frames get through between slices; a slice this long
// answers Cancel well within 0.2 s.
constexpr std::chrono::milliseconds kLoadSlice{50};

// The load of the Open command, from its header to its last slice, and the record file
// named before Open, which a cancelled load gives back.
Load opening;
char pathname_before[PATH_MAX];

// Ends the Open command's load with nothing of it applied.
void DropOpening()
{
    opening = Load();
    std::memcpy(pathname, pathname_before, sizeof pathname);
    EndProgress();
}

void LoadMoreRecords(void *);

void PostNextSlice()
{
    if (PostDeferredCall(LoadMoreRecords, nullptr) == 0) return;
    DropOpening();
    MessagePopup("File Open Error", "The file was not loaded.");
}

// One slice of the Open command's load; the last one puts the whole file in place.
void LoadMoreRecords(void *)
{
    if (ProgressCancelled()) {
        DropOpening();
        return;
    }
    // Set at the start of a slice, the bar is drawn by the event loop once the slice ends.
    if (opening.wanted > 0) ShowProgress(100.0 * opening.loaded() / opening.wanted);
    const unsigned most = test_hook_records_per_slice > 0 ? test_hook_records_per_slice : UINT_MAX;
    if (!ReadRecords(&opening, std::chrono::steady_clock::now() + kLoadSlice, most)) {
        PostNextSlice();
        return;
    }
    PutInPlace(&opening);
    const bool cut = opening.cut;
    opening = Load();
    EndProgress();
    if (cut) TellCut(pathname);
    RestartJournal();
}

}  // namespace

std::string RecordFileHeader(unsigned count)
{
    char time[kLineMax + 1];
    char line[4 * (kLineMax + 1)];
    std::string header = std::string(kVersionLine) + "\r\n\r\n";
    GetCtrlVal(main_panel, MAIN_START_TIME, time);
    std::snprintf(line, sizeof line, "%s,%s,%s\r\n", kStartLabel, start_date, time);
    header += line;
    GetCtrlVal(main_panel, MAIN_END_TIME, time);
    std::snprintf(line, sizeof line, "%s,%s,%s\r\n", kEndLabel, end_date, time);
    header += line;
    std::snprintf(line, sizeof line, "Records mode,%s\r\nRecords,%u\r\nInterval,%u,sec\r\n\r\n",
                  recmode_string[RecordMode], count, interval);
    header += line;
    return header + "Time,Mode,Freq.,Value,Q,DF,Theta\r\n";
}

std::string RecordFileLine(int row)
{
    std::string line;
    if (const TableStore *records = GetTableStore(main_panel, MAIN_TABLE)) PutLine(*records, row - 1, &line);
    return line;
}

SaveResult WriteRecordFile(const char *path, char *why, size_t size)
{
    std::string target;
    if (!FollowLinks(path, &target)) {
        std::snprintf(why, size, "%s", std::strerror(errno));
        return SaveResult::CannotOpen;
    }
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !MayReplace(target, st)) {
        std::snprintf(why, size, "%s is write-protected (%s).", target.c_str(), std::strerror(EACCES));
        return SaveResult::WriteFailed;
    }
    std::string temporary = TemporaryBeside(target);
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        std::snprintf(why, size, "%s", std::strerror(errno));
        return SaveResult::CannotOpen;
    }
    fchmod(fd, exists ? st.st_mode & 07777 : NewFileMode());
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        std::snprintf(why, size, "%s", std::strerror(errno));
        close(fd);
        unlink(temporary.c_str());
        return SaveResult::CannotOpen;
    }
    // The first failure's errno is the reason given.
    errno = 0;
    int error = WriteLines(f) ? 0 : (errno ? errno : EIO);
    if (std::fflush(f) != 0 && !error) error = errno;
    if (!error && fsync(fileno(f)) != 0) error = errno;
    if (std::fclose(f) != 0 && !error) error = errno;
    if (!error) {
        if (std::rename(temporary.c_str(), target.c_str()) == 0) {
            SyncFolderOf(target);
            return SaveResult::Saved;
        }
        error = errno;
    }
    std::snprintf(why, size, "%s", std::strerror(error));
    unlink(temporary.c_str());
    return SaveResult::WriteFailed;
}

void TableSave2File()
{
    GetProjectDir(pathname);
    if (FileSelectPopup(pathname, "Untitled.csv", "*.csv", "Save data", kFileSelectSave, 0, 0, 1, 1, pathname) <= 0)
        return;
    char why[200];
    const SaveResult result = WriteRecordFile(pathname, why, sizeof why);
    if (result == SaveResult::Saved) {
        MarkJournalSaved();
        return;
    }
    if (result == SaveResult::CannotOpen) {
        MessagePopup("File Open Error", "Can't open file.");
        return;
    }
    std::string text = "The file was not saved:\n";
    text += pathname;
    text += "\n\n";
    text += why;
    text += "\n\nAny earlier file of that name is unchanged.";
    MessagePopup("File Write Error", text.c_str());
}

bool LoadRecordFile(const char *path)
{
    Load load;
    if (!ReadHeader(path, &load)) return false;
    ReadRecords(&load, std::chrono::steady_clock::time_point::max(), UINT_MAX);
    PutInPlace(&load);
    if (load.cut) TellCut(path);
    return true;
}

void OpenFile2Table()
{
    if (ProgressRunning()) return;
    char before[sizeof pathname];
    std::memcpy(before, pathname, sizeof before);
    GetProjectDir(pathname);
    if (FileSelectPopup(pathname, "Untitled.csv", "*.csv", "Open data", kFileSelectOpen, 0, 0, 1, 1, pathname) <= 0)
        return;
    if (!ReadHeader(pathname, &opening)) {
        opening = Load();
        MessagePopup("File Open Error", "Can't open file.");
        return;
    }
    std::memcpy(pathname_before, before, sizeof pathname_before);
    BeginProgress("Loading.....");
    PostNextSlice();
}
