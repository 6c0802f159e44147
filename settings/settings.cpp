#include "settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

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

bool Fail(std::string *error, const std::string &what, const std::string &path)
{
    return Fail(error, what + " " + path + ": " + std::strerror(errno));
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

bool ReadSettings(const std::string &path, Settings *settings, std::string *error)
{
    settings->clear();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (errno == ENOENT) return true;
        return Fail(error, "Cannot read", path);
    }
    std::string text;
    char chunk[4096];
    size_t n;
    while (text.size() <= kLargest && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return Fail(error, "Cannot read", path);
    if (text.size() > kLargest) return Fail(error, path + " is too large to be a settings file.");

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
        if (key.empty() || key.find_first_of("=\r\n") != std::string::npos || key[0] == '#' ||
            value.find_first_of("\r\n") != std::string::npos)
            return Fail(error, "The setting \"" + key + "\" cannot be kept: it holds a line break or \"=\".");
        text.append(key).append("=").append(value).append("\n");
    }
    if (!MakeFoldersAbove(path, error)) return false;

    if (!ReplaceFileText(path, text)) return Fail(error, "Cannot write", path);
    return true;
}
