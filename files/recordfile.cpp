#include "files/recordfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/handles.h"
#include "app/ids.h"
#include "app/setup.h"
#include "files/journal.h"
#include "files/linereader.h"
#include "meter/reading.h"
#include "recording/run.h"
#include "runtime/userint.h"
#include "store/tablestore.h"

char pathname[PATH_MAX];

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

struct File {
    FILE *f;
    ~File()
    {
        if (f) std::fclose(f);
    }
};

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
        at = link[0] == '/' || slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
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

void ShowProgress(double percent, int *shown)
{
    const int whole = static_cast<int>(percent);
    if (whole == *shown) return;
    *shown = whole;
    SetCtrlVal(progress_panel, PROGRESS_BAR, percent);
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
    File file{OpenLineFile(path)};
    if (!file.f) return false;
    char line[kLineMax + 1];
    char field[kLineMax + 1];

    TokenBreak(kLineMax, line, file.f);
    MessagePopup("Record File Version", line);

    // Fields are cut to what saving can write back on one line of the file.
    TokenBreak(kLineMax, line, file.f);
    CsvField(line, 2, start_date, sizeof start_date);
    CsvField(line, 3, field, TimeRoom(kStartLabel, start_date));
    SetCtrlVal(main_panel, MAIN_START_TIME, field);

    TokenBreak(kLineMax, line, file.f);
    CsvField(line, 2, end_date, sizeof end_date);
    CsvField(line, 3, field, TimeRoom(kEndLabel, end_date));
    SetCtrlVal(main_panel, MAIN_END_TIME, field);

    TokenBreak(kLineMax, line, file.f);
    CsvField(line, 2, field, sizeof field);
    if (const int m = ModeOf(field); m >= 0) {
        ApplyRecordMode(m);
        SelectSetupRecordMode(m);
    }

    TokenBreak(kLineMax, line, file.f);
    char count_text[kLineMax + 1];
    CsvField(line, 2, count_text, sizeof count_text);
    const unsigned count = ReadCount(count_text);

    TokenBreak(kLineMax, line, file.f);
    CsvField(line, 2, field, sizeof field);
    SetCtrlVal(main_panel, MAIN_INTERVAL, field);
    interval = ReadCount(field);

    TokenBreak(kLineMax, line, file.f);  // column header

    HidePanel(main_panel);
    SetCtrlVal(progress_panel, PROGRESS_BAR, 0.0);
    InstallPopup(progress_panel);
    int shown = 0;

    int rows = 0;
    GetNumTableRows(main_panel, MAIN_TABLE, &rows);
    if (rows > 0) DeleteTableRows(main_panel, MAIN_TABLE, 1, rows);

    // The count says how many data lines to take, and the table holds no more than the
    // largest buffer; a file that ends sooner loads what it has.
    const unsigned wanted = std::min(count, kLargestBuffer);
    unsigned loaded = 0;
    while (loaded < wanted && TokenBreak(kLineMax, line, file.f) > 0) {
        ++loaded;
        const int row = static_cast<int>(loaded);
        InsertTableRows(main_panel, MAIN_TABLE, -1, 1, -1);
        // A line with fewer fields saves with more commas: its cells share what is left.
        size_t room = kCellRoom;
        for (int column = 1; column <= kColumns; ++column) {
            CsvField(line, column, field, room + 1);
            room -= std::strlen(field);
            SetTableCellVal(main_panel, MAIN_TABLE, MakePoint(column, row), field);
        }
        ShowProgress(100.0 * loaded / wanted, &shown);
    }
    const bool cut = loaded == kLargestBuffer && count > kLargestBuffer && TokenBreak(kLineMax, line, file.f) > 0;

    record_counter = loaded;
    if (loaded == count) {
        SetCtrlVal(main_panel, MAIN_RECORDS, count_text);
    } else {
        ShowRecordCount();
    }
    if (buffersize < record_counter) {
        buffersize = record_counter;
        std::snprintf(str, sizeof str, "%u", buffersize);
        SetCtrlVal(main_panel, MAIN_BUFFER_SIZE, str);
    }

    if (loaded > 0) SetTableSelection(main_panel, MAIN_TABLE, MakeRect(static_cast<int>(loaded), 1, 1, kColumns));
    RemovePopup(0);
    DisplayPanel(main_panel);
    if (cut) {
        std::string text = "The file\n";
        text += path;
        text += "\nholds more records than the table can hold.\n\nThe first " + std::to_string(kLargestBuffer) +
                " records were loaded; the rest of the file was skipped.";
        MessagePopup("Record File Too Long", text.c_str());
    }
    return true;
}

void OpenFile2Table()
{
    GetProjectDir(pathname);
    if (FileSelectPopup(pathname, "Untitled.csv", "*.csv", "Open data", kFileSelectOpen, 0, 0, 1, 1, pathname) <= 0)
        return;
    if (!LoadRecordFile(pathname)) {
        MessagePopup("File Open Error", "Can't open file.");
        return;
    }
    RestartJournal();
}
