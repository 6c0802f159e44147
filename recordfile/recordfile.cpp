#include "recordfile/recordfile.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "record/layout.h"
#include "record/record.h"
#include "recordfile/linereader.h"
#include "recordfile/progress.h"
#include "runtime/userint.h"
#include "store/tablestore.h"
#include "table/run.h"
#include "table/table.h"

char pathname[PATH_MAX];
unsigned test_hook_records_per_slice = 0;
void (*recording_saved_hook)(unsigned long generation, unsigned count) = nullptr;

namespace {

constexpr int kColumns = kRecordColumns;
// The label of a record file's count line.
constexpr char kCountLabel[] = "Records,";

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

// A record file being loaded: its header and the records read so far. Nothing of the
// program changes while it is read; PutInPlace applies it all in one step at the end.
struct Load {
    FilePtr file;
    char version[kLineMax + 1] = "";  // printable, for its popup
    char start_date[kHeaderDateRoom] = "";
    char start_time[kLineMax + 1] = "";
    char end_date[kHeaderDateRoom - 1] = "";
    char end_time[kLineMax + 1] = "";
    int mode = -1;  // -1 when the file names no mode
    char count_text[kLineMax + 1] = "";
    unsigned count = 0;
    char interval_text[kLineMax + 1] = "";
    unsigned interval = 0;
    unsigned wanted = 0;  // records to read: the count, and no more than the largest buffer
    TableStore records;   // as many columns as the record table
    bool cut = false;     // the file holds records past the largest buffer
    // A journal's: every record line is taken, whatever the count line says, and only when
    // that line is one the program writes.
    bool from_lines = false;

    unsigned loaded() const { return static_cast<unsigned>(records.rows()); }
};

// Opens path into load. False with the reason in *why when it cannot be opened or is not a
// regular file.
bool OpenLoad(const char *path, Load *load, std::string *why)
{
    load->file.reset(OpenLineFile(path, why));
    return load->file != nullptr;
}

// Whether a count line is one the program writes: its label, then digits only.
bool WrittenCountLine(const char *line)
{
    const size_t label = std::strlen(kCountLabel);
    return std::strncmp(line, kCountLabel, label) == 0 && line[label] != '\0' &&
           std::strspn(line + label, "0123456789") == std::strlen(line + label);
}

// Reads the header from the open file of load. False when the file holds no line at all:
// it is no record file.
bool ReadHeader(Load *load)
{
    FILE *f = load->file.get();
    const TableStore *table = GetTableStore(main_panel, MAIN_TABLE);
    load->records = TableStore(table ? table->columns() : kColumns);
    char line[kLineMax + 1];
    char field[kLineMax + 1];

    if (TokenBreak(kLineMax, line, f) == 0) return false;
    std::snprintf(load->version, sizeof load->version, "%s", PrintableText(line).c_str());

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
    const bool written_count = WrittenCountLine(line);

    TokenBreak(kLineMax, line, f);
    CsvField(line, 2, load->interval_text, sizeof load->interval_text);
    load->interval = ReadCount(load->interval_text);

    TokenBreak(kLineMax, line, f);  // column header

    // The count says how many data lines to take, and the table holds no more than the
    // largest buffer; a file that ends sooner loads what it has.
    if (load->from_lines)
        load->wanted = written_count ? kLargestBuffer : 0;
    else
        load->wanted = std::min(load->count, kLargestBuffer);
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
    load->cut = (load->from_lines || load->count > kLargestBuffer) && load->loaded() == kLargestBuffer &&
                TokenBreak(kLineMax, line, f) > 0;
    return true;
}

// Reads a journal's text into load: its header, then its records up to the last CR LF.
// False when it holds none.
bool ReadJournal(const std::string &text, Load *load)
{
    const size_t end = text.rfind("\r\n");
    if (end == std::string::npos) return false;
    load->file.reset(fmemopen(const_cast<char *>(text.data()), end + 2, "r"));
    load->from_lines = true;
    if (!load->file || !ReadHeader(load)) return false;
    ReadRecords(load, std::chrono::steady_clock::time_point::max(), UINT_MAX);
    load->count = load->loaded();
    std::snprintf(load->count_text, sizeof load->count_text, "%u", load->count);
    return load->count > 0;
}

// Puts a whole load in place: the capture adopts its header, records and count (with a
// buffer large enough for them), the table shows them with the last one selected. Records
// the capture took before are shown first, then replaced with the rest of the recording.
void PutInPlace(Load *load)
{
    FollowCapture(nullptr, nullptr);
    RecordHeader header;
    std::snprintf(header.start_date, sizeof header.start_date, "%s", load->start_date);
    std::snprintf(header.start_time, sizeof header.start_time, "%s", load->start_time);
    std::snprintf(header.end_date, sizeof header.end_date, "%s", load->end_date);
    std::snprintf(header.end_time, sizeof header.end_time, "%s", load->end_time);
    header.mode = load->mode;
    header.interval = load->interval;
    const unsigned loaded = load->loaded();
    const unsigned buffer_before = Shown().buffersize;
    auto rows = std::make_shared<const TableStore>(std::move(load->records));
    load->records = TableStore();
    CaptureDo([&](CaptureCore &core) { core.Adopt(header, loaded, rows); });
    FollowCapture(nullptr, nullptr);
    if (load->mode >= 0) {
        ApplyRecordMode(load->mode);
        SelectSetupRecordMode(load->mode);
    }
    SetCtrlVal(main_panel, MAIN_INTERVAL, load->interval_text);
    ShowRecording(Shown());
    // The count as the file wrote it, when every record it announced was loaded.
    if (loaded == load->count) SetCtrlVal(main_panel, MAIN_RECORDS, load->count_text);
    if (Shown().buffersize != buffer_before) {
        char size[16];
        std::snprintf(size, sizeof size, "%u", Shown().buffersize);
        SetCtrlVal(main_panel, MAIN_BUFFER_SIZE, size);
    }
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
}

}  // namespace

JournalRecording ReadJournalText(const std::string &text)
{
    Load load;
    JournalRecording found;
    if (!ReadJournal(text, &load)) return found;
    found.records = load.loaded();
    found.more = load.cut;
    if (load.start_date[0]) found.started = PrintableText(load.start_date) + " " + PrintableText(load.start_time);
    return found;
}

bool LoadJournalText(const std::string &text)
{
    Load load;
    if (!ReadJournal(text, &load)) return false;
    MessagePopup("Record File Version", load.version);
    PutInPlace(&load);
    return true;
}

std::string RecordFileHeader(unsigned count)
{
    return RecordHeaderText(Shown().header, count);
}

SaveResult WriteRecordFile(const char *path, char *why, size_t size)
{
    FollowCapture(nullptr, nullptr);
    const CaptureState &state = Shown();
    const SaveResult result =
        WriteRecordText(path, RecordFileHeader(state.record_counter), GetTableStore(main_panel, MAIN_TABLE), why, size);
    if (result == SaveResult::Saved && recording_saved_hook)
        recording_saved_hook(state.generation, state.record_counter);
    return result;
}

void TableSave2File()
{
    GetProjectDir(pathname);
    if (FileSelectPopup(pathname, "Untitled.csv", "*.csv", "Save data", kFileSelectSave, 0, 0, 1, 1, pathname) <= 0)
        return;
    char why[200];
    const SaveResult result = WriteRecordFile(pathname, why, sizeof why);
    if (result == SaveResult::Saved) return;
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
    if (!OpenLoad(path, &load, nullptr)) return false;
    ReadHeader(&load);
    MessagePopup("Record File Version", load.version);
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
    std::string why;
    const bool opened = OpenLoad(pathname, &opening, &why);
    if (opened && !ReadHeader(&opening)) why = std::string(pathname) + " is not a record file: it holds no line.";
    if (!why.empty()) {
        // Nothing changes, not even the record file named.
        opening = Load();
        std::memcpy(pathname, before, sizeof pathname);
        MessagePopup("File Open Error", ("Can't open file.\n\n" + why).c_str());
        return;
    }
    MessagePopup("Record File Version", opening.version);
    std::memcpy(pathname_before, before, sizeof pathname_before);
    BeginProgress("Loading.....");
    PostNextSlice();
}
