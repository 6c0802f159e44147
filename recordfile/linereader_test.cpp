// The line reader on byte streams: line ends, empty lines, the 49-character limit, CR
// without LF, binary bytes; and the field cutter on short, empty and over-long fields.
#include "recordfile/linereader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "recordfile/recordfile.h"

namespace {

// A real file holding bytes, read the way the loader reads (binary, one byte at a time).
struct ByteFile {
    FILE *f = std::tmpfile();
    explicit ByteFile(const std::string &bytes)
    {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::rewind(f);
    }
    ~ByteFile() { std::fclose(f); }
};

// Every line TokenBreak returns until it returns 0, each checked for its terminating zero.
// The buffer is exactly count + 1 bytes, so a write past it shows under AddressSanitizer.
std::vector<std::string> ReadAll(const std::string &bytes, int count)
{
    ByteFile file(bytes);
    std::vector<std::string> lines;
    auto line = std::make_unique<char[]>(static_cast<size_t>(count) + 1);
    for (int guard = 0; guard < 1000; ++guard) {
        const int n = TokenBreak(count, line.get(), file.f);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, count);
        if (n <= 0) break;
        EXPECT_EQ(line[n], '\0');
        lines.emplace_back(line.get(), static_cast<size_t>(n));
    }
    // The end of the file keeps giving the empty line.
    EXPECT_EQ(TokenBreak(count, line.get(), file.f), 0);
    EXPECT_EQ(line[0], '\0');
    return lines;
}

std::string Repeat(char c, int n)
{
    return std::string(static_cast<size_t>(n), c);
}

// 49 distinct printable characters, so a misplaced cut shows.
std::string Distinct(int n, char first = '!')
{
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(first + i % 90);
    return s;
}

using Lines = std::vector<std::string>;

TEST(TokenBreak, ReadsLinesAsTheFileHoldsThem)
{
    const std::string l49 = Distinct(49), l48 = Distinct(48);
    const std::string lf_text = "Start time,,--:--:--\nEnd time,,--:--:--\nRecords mode,Interval\n";
    const struct {
        const char *what;
        std::string bytes;
        int count;
        Lines lines;
    } cases[] = {
        {"empty file", "", kLineMax, {}},
        {"only line ends", "\r\n\r\n\r\n", kLineMax, {}},
        {"one line", "abc\r\n", kLineMax, {"abc"}},
        {"last line without CR LF", "abc\r\ndef", kLineMax, {"abc", "def"}},
        {"empty lines everywhere", "\r\n\r\nabc\r\n\r\n\r\ndef\r\n\r\n", kLineMax, {"abc", "def"}},
        {"48 characters", l48 + "\r\nx\r\n", kLineMax, {l48, "x"}},
        {"exactly 49, then CR LF", l49 + "\r\nx\r\n", kLineMax, {l49, "x"}},
        {"exactly 49 at the end", l49 + "\r\n", kLineMax, {l49}},
        {"exactly 49 without CR LF", l49, kLineMax, {l49}},
        {"50 characters", l49 + "Z\r\nx\r\n", kLineMax, {l49, "Z", "x"}},
        {"50 characters without CR LF", l49 + "Z", kLineMax, {l49, "Z"}},
        {"98 characters", l49 + l49 + "\r\n", kLineMax, {l49, l49}},
        {"LF alone is a character", "a\nb\r\n", kLineMax, {"a\nb"}},
        {"LF-only file in 49-character pieces", lf_text, kLineMax, {lf_text.substr(0, 49), lf_text.substr(49)}},
        {"a lone LF", "\n", kLineMax, {"\n"}},
        {"CR gives way to the next byte", "a\rb\r\n", kLineMax, {"ab"}},
        {"CR then CR: the second is stored", "a\r\rb\r\n", kLineMax, {"a\rb"}},
        {"CR CR LF: the LF is then ordinary", "a\r\r\nb\r\n", kLineMax, {"a\r\nb"}},
        {"CR as last byte", "abc\r", kLineMax, {"abc\r"}},
        {"CR alone", "\r", kLineMax, {"\r"}},
        {"CR after a line", "abc\r\n\r", kLineMax, {"abc", "\r"}},
        {"CR at the 49th place", l48 + "\rX\r\n", kLineMax, {l48 + "X"}},
        {"CR right after 49 characters", l49 + "\rX\r\n", kLineMax, {l49, "X"}},
        {"binary bytes",
         std::string("\x01\xff\x80,\x7f\x00z\r\n", 9),
         kLineMax,
         {std::string("\x01\xff\x80,\x7f\x00z", 7)}},
        {"a line of NUL bytes", std::string("\0\0\r\n", 4), kLineMax, {std::string("\0\0", 2)}},
        {"limit 5", "abcdefghijk\r\nxy\r\n", 5, {"abcde", "fghij", "k", "xy"}},
        {"limit 1", "ab\r\n\r\nc", 1, {"a", "b", "c"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
        EXPECT_EQ(ReadAll(cases[i].bytes, cases[i].count), cases[i].lines);
    }
}

TEST(TokenBreak, StopsReadingAtTheLimit)
{
    // The rest of a long line stays in the file for the next call.
    ByteFile file(Distinct(60) + "\r\n");
    char line[kLineMax + 1];
    EXPECT_EQ(TokenBreak(kLineMax, line, file.f), kLineMax);
    EXPECT_EQ(std::ftell(file.f), kLineMax);
    EXPECT_EQ(TokenBreak(kLineMax, line, file.f), 11);
    EXPECT_EQ(std::string(line), Distinct(60).substr(49));
}

TEST(TokenBreak, LongBinaryStreamKeepsWithinTheBuffer)
{
    // Every byte value, many times over, with CR, LF and NUL in all positions.
    std::string bytes;
    unsigned x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        bytes += static_cast<char>((x >> 16) & 0xFF);
    }
    bytes += Repeat('\r', 7);
    size_t total = 0;
    for (const std::string &line : ReadAll(bytes, kLineMax)) total += line.size();
    // Only the CR before another byte and the CR LF pairs are dropped.
    EXPECT_LE(total, bytes.size());
    EXPECT_GT(total, bytes.size() / 2);
}

TEST(CsvField, CutsAtCommas)
{
    const struct {
        const char *line;
        int k;
        size_t size;
        bool found;
        const char *field;
    } cases[] = {
        {"a,b,c", 1, 50, true, "a"},
        {"a,b,c", 2, 50, true, "b"},
        {"a,b,c", 3, 50, true, "c"},
        {"a,b,c", 4, 50, false, ""},
        {"a,,c", 2, 50, true, ""},
        {"x,y,", 3, 50, true, ""},
        {",", 1, 50, true, ""},
        {",", 2, 50, true, ""},
        {",", 3, 50, false, ""},
        {"", 1, 50, true, ""},
        {"", 2, 50, false, ""},
        {"Start time", 2, 50, false, ""},
        {"Start time,,--:--:--", 2, 12, true, ""},
        {"Start time,,--:--:--", 3, 50, true, "--:--:--"},
        // Fields longer than the store are cut to fit it.
        {"Start time,2024-05-06-extra-long-date,10:00:00", 2, 12, true, "2024-05-06-"},
        {"End time,2024-05-06-extra-long-date,10:00:00", 2, 11, true, "2024-05-06"},
        {"abcdef", 1, 4, true, "abc"},
        {"abc", 1, 4, true, "abc"},
        {"abc", 1, 1, true, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": \"" << cases[i].line << "\" field " << cases[i].k);
        // Exactly size bytes, so a write past them shows under AddressSanitizer.
        auto to = std::make_unique<char[]>(cases[i].size);
        to[0] = 'Q';
        EXPECT_EQ(CsvField(cases[i].line, cases[i].k, to.get(), cases[i].size), cases[i].found);
        EXPECT_STREQ(to.get(), cases[i].field);
    }
}

}  // namespace
