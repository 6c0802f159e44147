#include "outlets/journal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "record/layout.h"

namespace {

constexpr std::chrono::milliseconds kSyncPeriod{1000};

// Opens the file at path to append to it (made when missing with O_CREAT in flags), without
// following a link or waiting on a FIFO, and only when it is one JournalMayWrite allows. Null
// with errno saying why.
FILE *OpenToAppend(const std::string &path, int flags)
{
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    fcntl(fd, F_SETFL, O_APPEND);
    FILE *f = fdopen(fd, "ab");
    if (!f) close(fd);
    return f;
}

}  // namespace

bool JournalMayWrite(const std::string &path, std::string *what)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        *what = std::string("out of reach (") + std::strerror(errno) + ")";
        return false;
    }
    if (S_ISLNK(st.st_mode))
        *what = "a symbolic link";
    else if (!S_ISREG(st.st_mode))
        *what = "not a regular file";
    else if (st.st_uid != geteuid())
        *what = "a file of another user";
    else if (st.st_nlink != 1)
        *what = "a file with another name too";
    else
        return true;
    return false;
}

// The journal's files, kept on the journal's own thread: every member is the worker's.
struct JournalOutlet::Keeper {
    std::string folder;
    FILE *file = nullptr;  // the journal, open for appending
    std::string body;      // the record lines of the recording held
    unsigned rows = 0;     // records in body
    RecordHeader header;   // the header of the recording held
    RecordHeader written;  // the header in the file, with the count of its whole write
    unsigned long generation = 0;
    bool unsaved = false;         // it holds records that are in no saved file
    bool marked = false;          // the unsaved mark is on the disk
    bool appended = false;        // records appended since the last sync
    bool folder_changed = false;  // the mark set or cleared since the last sync
    bool failing = false;         // the last write failed: the tick tries again

    mutable std::mutex lock;  // guards status, which the window reads
    JournalStatus status;

    std::string InFolder(const char *name) const { return folder + "/" + name; }

    void Failed(const std::string &why)
    {
        failing = true;
        const std::lock_guard<std::mutex> hold(lock);
        if (!status.failing) status.episodes += 1;
        status.failing = true;
        status.why = why;
    }

    void Recovered()
    {
        const std::lock_guard<std::mutex> hold(lock);
        status.failing = false;
        status.unsaved = unsaved;
    }

    void SyncFolder() const
    {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        fsync(fd);
        close(fd);
    }

    // Writes the journal whole, the way Save writes a file, and opens it for appending.
    bool WriteWhole()
    {
        if (file) std::fclose(file);
        file = nullptr;
        const std::string path = InFolder(kJournalName);
        // Save follows a link to write the file it ends at; the journal writes only its own.
        std::string what;
        if (!JournalMayWrite(path, &what)) {
            Failed("It is " + what + ": " + kLeftAsItIs);
            return false;
        }
        char why[PATH_MAX + 100];
        if (WriteRecordText(path.c_str(), RecordHeaderText(header, rows), body, why, sizeof why) != SaveResult::Saved) {
            Failed(why);
            return false;
        }
        file = OpenToAppend(path, 0);
        if (!file) {
            Failed(std::strerror(errno));
            return false;
        }
        written = header;
        appended = false;
        failing = false;
        return true;
    }

    // Brings the unsaved mark on the disk in line with what the journal holds.
    void Mark()
    {
        if (marked == unsaved) return;
        const std::string mark = InFolder(kUnsavedName);
        std::string what;
        if (!JournalMayWrite(mark, &what)) {
            Failed(mark + " is " + what + ": " + kLeftAsItIs);
            return;
        }
        if (unsaved) {
            FILE *made = OpenToAppend(mark, O_CREAT);
            if (!made) {
                Failed(mark + ": " + std::strerror(errno));
                return;
            }
            std::fclose(made);
        } else if (unlink(mark.c_str()) != 0 && errno != ENOENT) {
            Failed(mark + ": " + std::strerror(errno));
            return;
        }
        marked = unsaved;
        folder_changed = true;
    }

    void SetUnsaved(bool now)
    {
        unsaved = now;
        Mark();
        const std::lock_guard<std::mutex> hold(lock);
        status.unsaved = unsaved;
    }

    void Sync()
    {
        // The mark goes first: a mark without the newest records offers older ones, while
        // records without their mark would not be offered at all.
        if (folder_changed) {
            SyncFolder();
            folder_changed = false;
        }
        if (!appended || !file) return;
        if (fsync(fileno(file)) != 0) {
            Failed(std::strerror(errno));
            return;
        }
        appended = false;
    }

    // Writes the journal whole when the last write failed; sets the mark again when that failed.
    void CatchUp()
    {
        if (failing || !file) WriteWhole();
        Mark();
        if (!failing) Recovered();
    }

    void Record(const std::string &line, const RecordHeader &now, unsigned count)
    {
        SetUnsaved(true);
        body += line;
        rows += 1;
        header = now;
        if (failing) return;  // the tick writes it whole again
        if (!file || rows != count || !(header == written)) {
            WriteWhole();
            return;
        }
        if (std::fputs(line.c_str(), file) == EOF || std::fflush(file) != 0) {
            Failed(std::strerror(errno));
            return;
        }
        appended = true;
    }

    void Restart(const RecordHeader &now, const TableStore *records, bool now_unsaved)
    {
        header = now;
        body.clear();
        rows = 0;
        if (records) {
            std::string line;
            for (int row = 0; row < records->rows(); ++row) {
                PutRecordLine(*records, row, &line);
                body += line;
            }
            rows = static_cast<unsigned>(records->rows());
        }
        WriteWhole();
        SetUnsaved(now_unsaved);
        Sync();
    }

    void Event(const CaptureEvent &event)
    {
        FILE *log = OpenToAppend(InFolder(kEventsName), O_CREAT);
        if (!log) return;
        char time[kTimeTextRoom];
        std::fprintf(log, "%s %s %s\n", event.at.date, Sec2Str(event.at.seconds, time), EventText(event).c_str());
        std::fclose(log);
    }

    void Close()
    {
        CatchUp();
        Sync();
        if (file) std::fclose(file);
        file = nullptr;
        if (!unsaved || rows == 0) {
            std::string what;
            for (const char *name : {kJournalName, kUnsavedName})
                if (JournalMayWrite(InFolder(name), &what)) unlink(InFolder(name).c_str());
            SyncFolder();
        }
    }
};

JournalOutlet::JournalOutlet(std::string folder, const RecordHeader &header, const TableStore *rows,
                             unsigned long generation, bool unsaved)
    : keeper_(std::make_unique<Keeper>()), worker_(kSyncPeriod, [k = keeper_.get()] {
          k->CatchUp();
          k->Sync();
      })
{
    Keeper *k = keeper_.get();
    k->folder = std::move(folder);
    k->generation = generation;
    struct stat st;
    k->marked = lstat(k->InFolder(kUnsavedName).c_str(), &st) == 0;
    // The first write happens here, before the capture takes a record: the rows are the caller's.
    worker_.Hand([k, header, unsaved, copy = rows ? std::make_shared<TableStore>(*rows) : nullptr] {
        k->Restart(header, copy.get(), unsaved);
    });
}

JournalOutlet::~JournalOutlet() = default;

void JournalOutlet::OnRecord(const ::Record &record, const RecordHeader &header, unsigned count)
{
    std::string line;
    PutRecordLine(CellsOf(record), &line);
    Keeper *k = keeper_.get();
    worker_.Hand([k, line = std::move(line), header, count] { k->Record(line, header, count); });
}

void JournalOutlet::OnHeader(const RecordHeader &header, unsigned)
{
    Keeper *k = keeper_.get();
    worker_.Hand([k, header] {
        k->header = header;
        if (!k->failing) k->WriteWhole();
    });
}

void JournalOutlet::OnRestart(const RecordHeader &header, const std::shared_ptr<const TableStore> &rows)
{
    Keeper *k = keeper_.get();
    worker_.Hand([k, header, rows] {
        k->generation += 1;
        k->Restart(header, rows.get(), false);
    });
}

void JournalOutlet::OnEvent(const CaptureEvent &event)
{
    switch (event.kind) {
    case CaptureEvent::kLineGone:
    case CaptureEvent::kLineBack:
    case CaptureEvent::kBytesLost:
    case CaptureEvent::kBufferFull:
        break;
    default:
        return;
    }
    Keeper *k = keeper_.get();
    worker_.Hand([k, event] { k->Event(event); });
}

void JournalOutlet::Close()
{
    Keeper *k = keeper_.get();
    worker_.Hand([k] { k->Close(); });
    worker_.Finish();
}

void JournalOutlet::MarkSaved(unsigned long generation, unsigned count)
{
    Keeper *k = keeper_.get();
    worker_.Hand([k, generation, count] {
        if (k->generation != generation || k->rows != count) return;
        k->SetUnsaved(false);
        k->Sync();
    });
}

JournalStatus JournalOutlet::Status() const
{
    const std::lock_guard<std::mutex> hold(keeper_->lock);
    return keeper_->status;
}

void JournalOutlet::Finish()
{
    worker_.Finish();
}
