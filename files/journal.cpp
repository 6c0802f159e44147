#include "files/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "files/linereader.h"
#include "files/recordfile.h"
#include "meter/engine.h"
#include "outlets/journal.h"
#include "recording/table.h"
#include "runtime/userint.h"
#include "settings/settings.h"

namespace {

// Non-empty lines of a record file before its first record, and the place of the count
// line among them.
constexpr int kHeaderLines = 7;
constexpr int kCountLine = 4;
constexpr char kCountLabel[] = "Records,";

// Most bytes of a journal read back: a full table of the longest lines takes 1.5 MB.
constexpr size_t kReadMax = size_t{4} << 20;

// The journal of this run: its folder ("" while none is kept) and its outlet.
struct Journal {
    std::string folder;
    std::shared_ptr<JournalOutlet> outlet;
    unsigned long told = 0;  // failures told to the operator
};
Journal journal;

std::string InFolder(const char *name)
{
    return journal.folder + "/" + name;
}

// After a save: nothing the journal holds up to it is unsaved any more. It comes to the
// journal as a command of the capture, in order with the records.
void RecordingSaved(unsigned long generation, unsigned count)
{
    if (!journal.outlet) return;
    JournalOutlet *outlet = journal.outlet.get();
    CaptureDo([outlet, generation, count](CaptureCore &) { outlet->MarkSaved(generation, count); });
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
    const bool unsaved = access(InFolder(kUnsavedName).c_str(), F_OK) == 0;
    std::string sealed;
    const int waiting = unsaved ? SealJournalText(ReadText(InFolder(kJournalName)), &sealed) : 0;
    bool recovered = false;
    if (waiting > 0) {
        recovered = ConfirmPopup("Recover Recording", OfferText(waiting, sealed).c_str()) == 1 && Recover(sealed);
        if (!recovered) std::rename(InFolder(kJournalName).c_str(), InFolder(kDeclinedName).c_str());
    }
    // The journal begins with what the table holds: the recovered records, still unsaved,
    // or nothing.
    FollowCapture(nullptr, nullptr);
    const CaptureState &state = Shown();
    journal.outlet = std::make_shared<JournalOutlet>(folder, state.header, GetTableStore(main_panel, MAIN_TABLE),
                                                     state.generation, recovered);
    Capture().AddOutlet(journal.outlet);
    recording_saved_hook = RecordingSaved;
}

void CloseJournal()
{
    if (journal.folder.empty()) return;
    recording_saved_hook = nullptr;
    if (journal.outlet) Capture().RemoveOutlet(journal.outlet);
    journal = Journal{};
}

void ShowJournalState()
{
    if (!journal.outlet) return;
    const JournalStatus status = journal.outlet->Status();
    if (!status.failing || status.episodes == journal.told) return;
    journal.told = status.episodes;
    const std::string text = "Records cannot be kept safe against a crash in\n" + InFolder(kJournalName) + "\n\n" +
                             status.why +
                             "\n\nSave the recording to keep it. The journal is tried again every second.";
    MessagePopup("Recording Not Safe", text.c_str());
}

void FinishJournal()
{
    if (!journal.outlet) return;
    // What the capture handed over so far is with the journal's thread, then written.
    CaptureDo([](CaptureCore &) {});
    journal.outlet->Finish();
}
