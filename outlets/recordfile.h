// The record file outlet of ombrel-log: the recording as Save writes it, kept in memory and
// written to its file when asked (the buffer full, the end of the run, a signal) and, when
// kept up to date, after records as fast as the disk allows. The writing happens on the
// outlet's own thread; records that come while a write runs are in the next one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "capture/outlet.h"
#include "outlets/worker.h"

// Whether a record file can be written at path, checked by writing a file no one sees in
// its folder (through links, as the writing follows them), which leaves nothing behind.
// "" when it can, else why not: "it is a folder", "it is write-protected", or the folder
// with the system's reason ("/data/run: No such file or directory").
std::string RecordFileWritable(const std::string &path);

class FileOutlet : public CaptureOutlet {
public:
    // Writes to path; after every record too when up_to_date.
    FileOutlet(std::string path, bool up_to_date);
    ~FileOutlet() override;

    void OnRecord(const Record &record, const RecordHeader &header, unsigned count) override;
    void OnHeader(const RecordHeader &header, unsigned count) override;
    void OnRestart(const RecordHeader &header, const std::shared_ptr<const TableStore> &rows) override;

    // Writes the file now with what was handed over so far, and returns once it is written:
    // "" when saved, else the reason. From any thread but the capture's.
    std::string SaveNow();
    // The reason the last write failed, "" after one that did not; a write after every
    // record reports here.
    std::string LastFailure() const;
    // Writes that failed so far.
    unsigned long Failures() const;

private:
    struct Keeper;
    std::unique_ptr<Keeper> keeper_;
    OutletWorker worker_;
};
