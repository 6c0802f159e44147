#include "settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A settings file is a few short lines; anything much larger is not one.
constexpr size_t kLargest = size_t{64} * 1024;

std::string WithoutTrailingSlashes(const char *path)
{
    std::string p = path;
    while (!p.empty() && p.back() == '/') p.pop_back();
    return p;
}

bool Fail(std::string *error, const std::string &what)
{
    if (error) *error = what;
    return false;
}

// The reason with the system's; errno stays as it was.
bool Fail(std::string *error, const std::string &what, const std::string &path)
{
    const int why = errno;
    Fail(error, what + " " + path + ": " + std::strerror(why));
    errno = why;
    return false;
}

// What a file that is not a regular file is, in a few words.
const char *KindOf(mode_t mode)
{
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a folder";
    return "something else";
}

// The error for a file that is not a regular file; errno is EINVAL after it.
int Refuse(const std::string &path, mode_t mode, std::string *error)
{
    if (error) *error = path + " is " + KindOf(mode) + ", not a regular file.";
    errno = EINVAL;
    return -1;
}

// The first line of text (from 1) holding a control character other than a tab or the CR
// before a line feed, and that character; 0 when there is none.
int LineWithControl(const std::string &text, unsigned char *found)
{
    int line = 1;
    for (size_t at = 0; at < text.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '\n') {
            ++line;
            continue;
        }
        const bool ends_line = c == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
        if ((c < 0x20 && c != '\t' && !ends_line) || c == 0x7f) {
            *found = c;
            return line;
        }
    }
    return 0;
}

}  // namespace

std::string ConfigFilePath(const char *config_home, const char *home, const char *name)
{
    if (config_home && config_home[0] == '/') return WithoutTrailingSlashes(config_home) + "/ombrel/" + name;
    if (home && home[0] == '/') return WithoutTrailingSlashes(home) + "/.config/ombrel/" + name;
    return "";
}

bool MakeFoldersAbove(const std::string &path, std::string *error)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string folder = path.substr(0, at);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Fail(error, "Cannot make", folder);
    }
    return true;
}

int OpenRegularFile(const std::string &path, std::string *error)
{
    // A look first, so that a FIFO or a device is not even opened; then the file opened is
    // looked at again, in case another took its name meanwhile. Opening without waiting
    // keeps a FIFO put there in between from holding the program.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        Fail(error, "Cannot read", path);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) return Refuse(path, st.st_mode, error);
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        Fail(error, "Cannot read", path);
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Refuse(path, st.st_mode, error);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool ReadRegularFile(const std::string &path, size_t most, std::string *text, std::string *error)
{
    text->clear();
    const int fd = OpenRegularFile(path, error);
    if (fd < 0) return false;
    char chunk[65536];
    ssize_t n = 0;
    while (text->size() <= most && (n = read(fd, chunk, std::min(sizeof chunk, most + 1 - text->size()))) > 0)
        text->append(chunk, static_cast<size_t>(n));
    const int why = errno;
    close(fd);
    errno = why;
    return n >= 0 || Fail(error, "Cannot read", path);
}

bool ReadSettings(const std::string &path, Settings *settings, std::string *error)
{
    settings->clear();
    std::string text, why;
    if (!ReadRegularFile(path, kLargest, &text, &why)) return errno == ENOENT || Fail(error, why);
    if (text.size() > kLargest) return Fail(error, path + " is too large to be a settings file.");
    unsigned char control = 0;
    if (const int line = LineWithControl(text, &control)) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", control);
        return Fail(error, path + ", line " + std::to_string(line) + ": holds the control character " + code +
                               ", which no settings file holds.");
    }

    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        (*settings)[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return true;
}

bool ReplaceFileText(const std::string &path, const std::string &text)
{
    const size_t slash = path.rfind('/');
    std::string temporary = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".ombrel-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int why = errno;
        unlink(temporary.c_str());
        errno = why;
    }
    return ok;
}

bool WriteSettings(const std::string &path, const Settings &settings, std::string *error)
{
    std::string text;
    for (const auto &[key, value] : settings) {
        // What the reader would refuse is never written: a kept file always loads back.
        unsigned char control = 0;
        if (key.empty() || key.find_first_of("=\r\n") != std::string::npos || key[0] == '#' ||
            value.find_first_of("\r\n") != std::string::npos || LineWithControl(key + value, &control) != 0)
            return Fail(error, "The setting \"" + key.substr(0, 24) +
                                   "\" cannot be kept: it holds a line break, a control character or \"=\".");
        text.append(key).append("=").append(value).append("\n");
    }
    if (!MakeFoldersAbove(path, error)) return false;

    if (!ReplaceFileText(path, text)) return Fail(error, "Cannot write", path);
    return true;
}
