// The journal's outlet: each record, as it is taken, is appended to a record file in the
// user's state folder, so that a crash, a power failure or a window closed without saving
// loses no record. The writing happens on a thread of the journal's own, never on the
// capture's. The folder holds:
//   recording.csv   the journal: the header and lines Save writes, for the recording held
//   unsaved         present while the journal holds records that are in no saved file
//   declined.csv    the last unsaved recording the operator chose not to recover
//   events.log      what happened to the line and the recording that no record shows
//
// A record is appended and flushed at once, and reaches the disk within a second. When the
// recording starts anew or its header changes (a start or end stamped, another mode or
// interval) the journal is written anew, whole, as Save writes a file. Its count line
// tells the records it held when it was last written whole: recovery takes the records it
// holds. A write that fails is tried again every second. A file in the folder that is not
// a regular file of the journal's own is never written through, replaced or removed: the
// journal fails instead (see JournalMayWrite).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "capture/outlet.h"
#include "outlets/worker.h"

constexpr char kJournalName[] = "recording.csv";
constexpr char kUnsavedName[] = "unsaved";
constexpr char kDeclinedName[] = "declined.csv";
constexpr char kEventsName[] = "events.log";

// Whether the journal may write the file at path: it is absent, or a regular file of this
// user's under this one name. Anything else (a symbolic link, wherever it leads, a FIFO, a
// device, a folder, a file of another user or one with another name too) the journal never
// writes, replaces or removes. False with what it is instead in *what ("a symbolic link").
bool JournalMayWrite(const std::string &path, std::string *what);
// What the journal did with such a file, after what it is.
constexpr char kLeftAsItIs[] = "the journal writes only a regular file of its own, and left it as it is.";

// How the journal fares, for the operator.
struct JournalStatus {
    bool failing = false;        // the last write failed
    std::string why;             // its reason; it names the file only when not the journal
    unsigned long episodes = 0;  // times it began to fail
    bool unsaved = false;        // it holds records in no saved file
};

class JournalOutlet : public CaptureOutlet {
public:
    // Keeps the journal in folder (which exists), beginning with the recording held: its
    // header, its records (null: none), the capture's generation and whether its records
    // are in no saved file.
    JournalOutlet(std::string folder, const RecordHeader &header, const TableStore *rows, unsigned long generation,
                  bool unsaved);
    ~JournalOutlet() override;

    void OnRecord(const Record &record, const RecordHeader &header, unsigned count) override;
    void OnHeader(const RecordHeader &header, unsigned count) override;
    void OnRestart(const RecordHeader &header, const std::shared_ptr<const TableStore> &rows) override;
    void OnEvent(const CaptureEvent &event) override;
    // Syncs, and removes the journal when it holds nothing unsaved, so the next start offers nothing.
    void Close() override;

    // The first count records of recording generation were saved: the journal holds nothing
    // unsaved unless it has more. On the capture's thread, as a command, so that it comes in
    // order with the records.
    void MarkSaved(unsigned long generation, unsigned count);

    JournalStatus Status() const;
    // Returns once everything handed over so far is written (for tests).
    void Finish();

private:
    struct Keeper;
    std::unique_ptr<Keeper> keeper_;
    OutletWorker worker_;
};
