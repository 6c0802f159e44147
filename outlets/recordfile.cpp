#include "outlets/recordfile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "record/layout.h"

namespace {

// Links followed at most, as the system does.
constexpr int kLinkHops = 40;

// The folder part of path without its final slash, "" for a bare name.
std::string FolderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a write of path replaces: path with its links followed, even to a file that is
// not there yet.
std::string TargetOf(const std::string &path)
{
    std::string target = path;
    for (int hop = 0; hop < kLinkHops; ++hop) {
        struct stat st {};
        char link[PATH_MAX];
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        const ssize_t n = readlink(target.c_str(), link, sizeof link);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof link) break;
        const std::string to(link, static_cast<size_t>(n));
        const std::string folder = FolderOf(target);
        if (to[0] == '/' || folder.empty()) {
            target = to;
        } else {
            target = folder;
            target.append("/").append(to);
        }
    }
    return target;
}

}  // namespace

std::string RecordFileWritable(const std::string &path)
{
    const std::string target = TargetOf(path);
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "it is a folder";
        // As the writing does, a file without any write bit is refused to root too.
        if ((st.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0) return "it is write-protected";
    }
    const std::string folder = FolderOf(target);
    const std::string opened = folder.empty() ? "." : folder;
    const std::string named = folder.empty() ? "the current folder" : folder;
    // A file with no name goes with its descriptor; where the file system has none, a
    // named one is removed at once.
    std::string temporary;
    int fd = open(opened.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        temporary = opened + "/.ombrel-XXXXXX";
        fd = mkstemp(temporary.data());
    }
    if (fd < 0) return named + ": " + std::strerror(errno);
    // A byte, so that a full disk shows too.
    const char byte = '\n';
    const int error = write(fd, &byte, 1) == 1 ? 0 : errno;
    close(fd);
    if (!temporary.empty()) unlink(temporary.c_str());
    return error == 0 ? "" : named + ": " + std::strerror(error);
}

struct FileOutlet::Keeper {
    std::string path;
    bool up_to_date = false;
    // The recording; the worker's alone.
    RecordHeader header;
    unsigned rows = 0;
    std::string body;
    bool dirty = false;

    mutable std::mutex lock;  // guards the failures, which other threads read
    std::string failure;
    unsigned long failures = 0;

    std::string Write()
    {
        char why[PATH_MAX + 100];
        std::string said;
        if (WriteRecordText(path.c_str(), RecordHeaderText(header, rows), body, why, sizeof why) != SaveResult::Saved)
            said = why;
        dirty = false;
        const std::lock_guard<std::mutex> hold(lock);
        failure = said;
        if (!said.empty()) failures += 1;
        return said;
    }

    // After a change: written at once when kept up to date, unless more changes wait,
    // which the next write takes along.
    void Changed(size_t waiting)
    {
        dirty = true;
        if (up_to_date && waiting == 0) Write();
    }
};

FileOutlet::FileOutlet(std::string path, bool up_to_date) : keeper_(std::make_unique<Keeper>())
{
    keeper_->path = std::move(path);
    keeper_->up_to_date = up_to_date;
}

FileOutlet::~FileOutlet() = default;

void FileOutlet::OnRecord(const Record &record, const RecordHeader &header, unsigned)
{
    std::string line;
    PutRecordLine(CellsOf(record), &line);
    Keeper *k = keeper_.get();
    OutletWorker *w = &worker_;
    worker_.Hand([k, w, line = std::move(line), header] {
        k->header = header;
        k->body += line;
        k->rows += 1;
        k->Changed(w->Waiting());
    });
}

void FileOutlet::OnHeader(const RecordHeader &header, unsigned)
{
    Keeper *k = keeper_.get();
    OutletWorker *w = &worker_;
    worker_.Hand([k, w, header] {
        k->header = header;
        k->Changed(w->Waiting());
    });
}

void FileOutlet::OnRestart(const RecordHeader &header, const std::shared_ptr<const TableStore> &rows)
{
    Keeper *k = keeper_.get();
    OutletWorker *w = &worker_;
    worker_.Hand([k, w, header, rows] {
        k->header = header;
        k->body.clear();
        k->rows = 0;
        if (rows) {
            std::string line;
            for (int row = 0; row < rows->rows(); ++row) {
                PutRecordLine(*rows, row, &line);
                k->body += line;
            }
            k->rows = static_cast<unsigned>(rows->rows());
        }
        k->Changed(w->Waiting());
    });
}

std::string FileOutlet::SaveNow()
{
    Keeper *k = keeper_.get();
    std::string said;
    worker_.Hand([k, &said] { said = k->Write(); });
    worker_.Finish();
    return said;
}

std::string FileOutlet::LastFailure() const
{
    const std::lock_guard<std::mutex> hold(keeper_->lock);
    return keeper_->failure;
}

unsigned long FileOutlet::Failures() const
{
    const std::lock_guard<std::mutex> hold(keeper_->lock);
    return keeper_->failures;
}
