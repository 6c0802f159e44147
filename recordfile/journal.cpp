#include "recordfile/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "outlets/journal.h"
#include "recordfile/recordfile.h"
#include "runtime/userint.h"
#include "settings/settings.h"
#include "table/table.h"

namespace {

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

std::string NotSafeText(const std::string &why)
{
    return "Records cannot be kept safe against a crash:\n" + why + "\n\nSave each recording to keep it.";
}

// The question put to the operator about the records found; more when the journal holds
// more than the table can hold.
std::string OfferText(const JournalRecording &found, bool more)
{
    const std::string started = found.started.empty() ? "" : " (started " + found.started + ")";
    const std::string records = std::to_string(found.records);
    if (more)
        return "The program ended without saving the last recording: more records were not saved than the table "
               "can hold" +
               started + ".\n\nRecover the first " + records +
               " records into the table?\n\nYes loads them as Open loads a record file. Either way the whole "
               "journal is kept in\n" +
               InFolder(kDeclinedName);
    return "The program ended without saving the last recording: " + records +
           (found.records == 1 ? " record was" : " records were") + " not saved" + started +
           ".\n\nRecover them into the table?\n\nYes loads them as Open loads a record file. No starts with an "
           "empty table and keeps them in\n" +
           InFolder(kDeclinedName);
}

// The last run left records unsaved: offers what the journal holds of them, or says that
// nothing can be recovered. What is not recovered whole is kept aside as declined. True
// when records were loaded.
bool OfferRecovery()
{
    const std::string path = InFolder(kJournalName);
    const std::string declined = InFolder(kDeclinedName);
    std::string text, why;
    if (!ReadRegularFile(path, kReadMax, &text, &why) && errno == ENOENT) return false;
    const bool whole = text.size() <= kReadMax;
    if (!whole) text.resize(kReadMax);
    const JournalRecording found = ReadJournalText(text);
    if (found.records == 0) {
        std::rename(path.c_str(), declined.c_str());
        const std::string told = "The program ended without saving the last recording, but no record can be "
                                 "recovered from its journal:\n" +
                                 (why.empty() ? "it holds none that the program wrote." : why) +
                                 "\n\nThe journal is kept in\n" + declined;
        MessagePopup("Recover Recording", told.c_str());
        return false;
    }
    const bool more = found.more || !whole;
    const bool yes = ConfirmPopup("Recover Recording", OfferText(found, more).c_str()) == 1;
    if (!yes || more) std::rename(path.c_str(), declined.c_str());
    return yes && LoadJournalText(text);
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

std::string KeepJournal(const std::string &folder)
{
    CloseJournal();
    std::string why = "neither XDG_STATE_HOME nor HOME names a folder for them.";
    if (folder.empty() || !MakeFolders(folder, &why)) return NotSafeText(why);
    for (const char *name : {kJournalName, kUnsavedName}) {
        const std::string path = folder + "/" + name;
        std::string what;
        if (!JournalMayWrite(path, &what)) {
            std::string text = path;
            text.append(" is ").append(what).append(": ").append(kLeftAsItIs);
            return NotSafeText(text);
        }
    }
    journal.folder = folder;
    struct stat st;
    const bool recovered = lstat(InFolder(kUnsavedName).c_str(), &st) == 0 && OfferRecovery();
    // The journal begins with what the table holds: the recovered records, still unsaved,
    // or nothing.
    FollowCapture(nullptr, nullptr);
    const CaptureState &state = Shown();
    journal.outlet = std::make_shared<JournalOutlet>(folder, state.header, GetTableStore(main_panel, MAIN_TABLE),
                                                     state.generation, recovered);
    Capture().AddOutlet(journal.outlet);
    recording_saved_hook = RecordingSaved;
    return "";
}

void OpenJournal(const std::string &folder)
{
    const std::string why = KeepJournal(folder);
    if (!why.empty()) MessagePopup(kRecordingNotSafe, why.c_str());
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
                             status.why + "\n\nSave the recording to keep it. The journal is tried again every second.";
    MessagePopup(kRecordingNotSafe, text.c_str());
}

void FinishJournal()
{
    if (!journal.outlet) return;
    // What the capture handed over so far is with the journal's thread, then written.
    CaptureDo([](CaptureCore &) {});
    journal.outlet->Finish();
}
