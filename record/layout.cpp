#include "record/layout.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kVersionLine[] = "LCR Meter Tessaro Software v1.01";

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

bool WriteLines(FILE *f, const std::string &header, const TableStore *records, const std::string *body)
{
    if (std::fputs(header.c_str(), f) == EOF) return false;
    if (body) return std::fwrite(body->data(), 1, body->size(), f) == body->size() && !std::ferror(f);
    if (!records) return false;
    // Each line is put together from the table's cells and written with one call.
    std::string line;
    for (int row = 0; row < records->rows(); ++row) {
        PutRecordLine(*records, row, &line);
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) return false;
    }
    return !std::ferror(f);
}

}  // namespace

bool RecordHeader::operator==(const RecordHeader &other) const
{
    return std::strcmp(start_date, other.start_date) == 0 && std::strcmp(start_time, other.start_time) == 0 &&
           std::strcmp(end_date, other.end_date) == 0 && std::strcmp(end_time, other.end_time) == 0 &&
           mode == other.mode && interval == other.interval;
}

std::string RecordHeaderText(const RecordHeader &header, unsigned count)
{
    char line[4 * (kLineMax + 1)];
    std::string text = std::string(kVersionLine) + "\r\n\r\n";
    std::snprintf(line, sizeof line, "%s,%s,%s\r\n", kStartLabel, header.start_date, header.start_time);
    text += line;
    std::snprintf(line, sizeof line, "%s,%s,%s\r\n", kEndLabel, header.end_date, header.end_time);
    text += line;
    // A mode from outside (a file, a message) may be anything: none but the three is named.
    const int mode = header.mode >= 0 && header.mode < 3 ? header.mode : 0;
    std::snprintf(line, sizeof line, "Records mode,%s\r\nRecords,%u\r\nInterval,%u,sec\r\n\r\n", recmode_string[mode],
                  count, header.interval);
    text += line;
    for (int column = 0; column < kRecordColumns; ++column) {
        if (column > 0) text += ',';
        text += kRecordColumnNames[column];
    }
    return text + "\r\n";
}

void PutRecordLine(const TableStore &records, int row, std::string *line)
{
    line->clear();
    for (int column = 0; column < kRecordColumns; ++column) {
        if (column > 0) *line += ',';
        *line += records.cell(row, column);
    }
    *line += "\r\n";
}

void PutRecordLine(const RecordCells &cells, std::string *line)
{
    line->clear();
    for (int column = 0; column < kRecordColumns; ++column) {
        if (column > 0) *line += ',';
        *line += cells[static_cast<size_t>(column)];
    }
    *line += "\r\n";
}

namespace {

SaveResult WriteWhole(const char *path, const std::string &header, const TableStore *records, const std::string *body,
                      char *why, size_t size)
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
    int error = WriteLines(f, header, records, body) ? 0 : (errno ? errno : EIO);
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

}  // namespace

SaveResult WriteRecordText(const char *path, const std::string &header, const TableStore *records, char *why,
                           size_t size)
{
    return WriteWhole(path, header, records, nullptr, why, size);
}

SaveResult WriteRecordText(const char *path, const std::string &header, const std::string &body, char *why, size_t size)
{
    return WriteWhole(path, header, nullptr, &body, why, size);
}
