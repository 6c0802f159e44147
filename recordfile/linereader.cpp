/*
 * Reads CSV text files a line at a time. A file opened by OpenLineFile goes to TokenBreak, which
 * fills the caller's buffer with the next line, and CsvField then copies single fields out of it.
 * The file position is the only state between calls, so lines come in file order.
 */
#include "recordfile/linereader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "settings/settings.h"

FILE *OpenLineFile(const char *path, std::string *why)
{
    std::string reason;
    const int fd = OpenRegularFile(path, &reason);
    FILE *file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        if (fd >= 0) {
            reason = std::string("Cannot read ") + path + ": " + std::strerror(errno);
            close(fd);
        }
        if (why) *why = reason;
        return nullptr;
    }
    // A 30000-record file is about 1.3 MB: read it in large blocks.
    std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
    return file;
}

std::string PrintableText(const char *line)
{
    std::string text = line;
    for (char &c : text)
        if (c < 0x20 || c > 0x7e) c = '?';
    return text;
}

// Needs room for count + 1 bytes and returns 0 at the end of the file. A longer line comes in
// pieces; one of exactly count bytes leaves its CR LF to the next call, which skips it as empty.
int TokenBreak(int count, char *line, FILE *file)
{
    int n = 0;
    for (;;) {
        if (n == count) break;
        const int c = getc_unlocked(file);  // the reader is the file's only user
        if (c == EOF) break;
        if (c == '\r') {
            const int next = getc_unlocked(file);
            if (next == '\n') {
                if (n == 0) continue;  // an empty line: skipped
                break;
            }
            // A CR not followed by LF gives way to the byte after it, unexamined.
            line[n++] = static_cast<char>(next == EOF ? '\r' : next);
            if (next == EOF) break;
            continue;
        }
        line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    return n;
}

// Fields count from 1, and size must be at least 1. A missing field leaves to empty and gives
// false.
bool CsvField(const char *line, int k, char *to, size_t size)
{
    to[0] = '\0';
    const char *start = line;
    for (int field = 1; field < k; ++field) {
        start = std::strchr(start, ',');
        if (!start) return false;
        ++start;
    }
    const char *end = std::strchr(start, ',');
    size_t n = end ? static_cast<size_t>(end - start) : std::strlen(start);
    if (n >= size) n = size - 1;
    std::memcpy(to, start, n);
    to[n] = '\0';
    return true;
}
