/*
 * Runs the path rule, the reader and the writer of the settings files against tables of cases and
 * real files in a temporary folder. SCOPED_TRACE names the case that failed. Several reads start
 * from a map holding a stale entry, so that the comparison also shows that the reader emptied it.
 * The writer's tests read its files back and list the folder, so a temporary file left behind
 * would fail them.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "runtime/testkit.h"
#include "settings/fifo_testing.h"

namespace {

void WriteFile(const std::string &path, const std::string &text)
{
    // Binary mode keeps the bytes as given, and the unnamed stream closes at the end of the
    // statement, so the text is in the file before the caller reads it.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(Settings, ConfigFilePathFollowsXdg)
{
    const struct {
        const char *config, *home, *path;
    } cases[] = {
        {"/cfg", "/home/a", "/cfg/ombrel/view.txt"},
        {"/cfg//", nullptr, "/cfg/ombrel/view.txt"},
        {"relative", "/home/a", "/home/a/.config/ombrel/view.txt"},
        {"", "relative", ""},
        {nullptr, nullptr, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ConfigFilePath(cases[i].config, cases[i].home, "view.txt"), cases[i].path);
    }
}

TEST(Settings, ReadsKeyValueLines)
{
    // Only the first "=" splits a line, so the value in the fourth case keeps its own "x=y". An
    // empty value still makes an entry, and the CR of a CR LF ending is not part of the value.
    const struct {
        const char *text;
        Settings settings;
    } cases[] = {
        {"", {}},
        {"a=1\nb=two words\n", {{"a", "1"}, {"b", "two words"}}},
        {"# note\n\nno equals sign\na=1\r\n", {{"a", "1"}}},
        {"url=mqtt://h:1/x=y\nempty=\n", {{"url", "mqtt://h:1/x=y"}, {"empty", ""}}},
        {"a=1\na=2", {{"a", "2"}}},  // the last line wins; no final line feed
    };
    testkit::TempDir dir;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        WriteFile(dir / "s.txt", cases[i].text);
        Settings read{{"stale", "x"}};
        std::string error;
        ASSERT_TRUE(ReadSettings(dir / "s.txt", &read, &error)) << error;
        EXPECT_EQ(read, cases[i].settings);
    }
}

TEST(Settings, MissingFileIsEmptyAndUnreadableOnesSayWhy)
{
    testkit::TempDir dir;
    Settings read{{"stale", "x"}};
    std::string error;
    EXPECT_TRUE(ReadSettings(dir / "none.txt", &read, &error));
    EXPECT_TRUE(read.empty());

    // 100000 bytes pass the reader's limit of 64 * 1024 = 65536; it stops after 65537, which is
    // enough to tell. The size is judged before the lines are split, so the missing "=" does not
    // matter.
    WriteFile(dir / "big.txt", std::string(100000, 'a'));
    EXPECT_FALSE(ReadSettings(dir / "big.txt", &read, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;

    EXPECT_FALSE(ReadSettings(dir.path(), &read, &error));  // a folder
    EXPECT_NE(error.find(dir.path()), std::string::npos) << error;
}

TEST(Settings, OnlyRegularFilesAreReadAndNothingWaitsOnOthers)
{
    testkit::TempDir dir;
    // The watch's non-blocking open for writing fails while no reader has the FIFO open, so its
    // count stays 0 unless something under test opens it.
    settings_testing::WatchedFifo fifo(dir / "fifo");
    ASSERT_TRUE(fifo.made());
    std::filesystem::create_symlink(dir / "fifo", dir / "link-to-fifo");
    std::filesystem::create_symlink("/dev/null", dir / "link-to-device");
    WriteFile(dir / "plain.txt", "a=1\n");
    std::filesystem::create_symlink(dir / "plain.txt", dir / "link-to-plain");
    const struct {
        std::string path;
        const char *kind;  // null for a file that reads
    } cases[] = {
        {dir / "fifo", "a FIFO"}, {dir / "link-to-fifo", "a FIFO"}, {dir / "link-to-device", "a character device"},
        {dir.path(), "a folder"}, {dir / "link-to-plain", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Settings read{{"stale", "x"}};
        std::string error;
        EXPECT_EQ(ReadSettings(c.path, &read, &error), c.kind == nullptr) << error;
        if (!c.kind) {
            EXPECT_EQ(read, (Settings{{"a", "1"}}));
            continue;
        }
        EXPECT_TRUE(read.empty());
        EXPECT_EQ(error, c.path + " is " + c.kind + ", not a regular file.");
    }
    EXPECT_EQ(fifo.readers(), 0) << "the FIFO was opened to be read";
}

TEST(Settings, ALineHoldingAControlCharacterIsNamed)
{
    // The length 10 in the first case keeps the zero byte, where a plain literal would end the
    // string: 4 bytes for the first line, 6 for the second. The CR in the fourth case has no line
    // feed after it, so it counts as a control character. The last case shows that a tab, CR LF
    // and bytes from 0x80 up pass.
    const struct {
        std::string text;
        const char *error;  // after the path; null when the file reads
    } cases[] = {
        {std::string("a=1\nb=x\0y\n", 10), ", line 2: holds the control character 0x00, which no settings file holds."},
        {"# note\x01\na=1\n", ", line 1: holds the control character 0x01, which no settings file holds."},
        {"a=1\r\n\r\nb=\x1b[2J\r\n", ", line 3: holds the control character 0x1B, which no settings file holds."},
        {"a=1\rb=2\n", ", line 1: holds the control character 0x0D, which no settings file holds."},
        {"a=1\nb=\x7f\n", ", line 2: holds the control character 0x7F, which no settings file holds."},
        {"a=one\ttwo\r\nb=caf\xc3\xa9\n", nullptr},
    };
    testkit::TempDir dir;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const std::string path = dir / "s.txt";
        WriteFile(path, cases[i].text);
        Settings read;
        std::string error;
        EXPECT_EQ(ReadSettings(path, &read, &error), cases[i].error == nullptr) << error;
        if (cases[i].error) {
            EXPECT_EQ(error, path + cases[i].error);
            // The whole text is checked before a line is parsed, so a good line ahead of the bad
            // one is not kept.
            EXPECT_TRUE(read.empty());
        }
    }
}

TEST(Settings, WrittenFileReadsBackPrivateAndFoldersAreMade)
{
    testkit::TempDir dir;
    const std::string path = dir / "config/ombrel/publishing.txt";
    const Settings kept{{"broker", "lab-broker"}, {"password", "s3cret = yes"}, {"port", "1883"}};
    std::string error;
    ASSERT_TRUE(WriteSettings(path, kept, &error)) << error;
    Settings read;
    ASSERT_TRUE(ReadSettings(path, &read, &error)) << error;
    EXPECT_EQ(read, kept);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Replaced whole, and nothing left beside it.
    ASSERT_TRUE(WriteSettings(path, {{"broker", "other"}}, &error)) << error;
    ASSERT_TRUE(ReadSettings(path, &read, &error)) << error;
    EXPECT_EQ(read, (Settings{{"broker", "other"}}));
    std::vector<std::string> beside;
    for (const auto &entry : std::filesystem::directory_iterator(dir / "config/ombrel"))
        beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"publishing.txt"});
}

TEST(Settings, WriteRefusesWhatCannotBeReadBack)
{
    // Written out, key a=b with value 1 would read back as key a with value b=1, and #a as a
    // comment line. The control characters would make the reader refuse the whole file.
    const Settings cases[] = {
        {{"a", "line\nbreak"}},          {{"a=b", "1"}},    {{"", "1"}},     {{"#a", "1"}},
        {{"a", std::string("x\0y", 3)}}, {{"a", "x\x1by"}}, {{"a", "x\ry"}}, {{"a\x7f", "1"}},
    };
    testkit::TempDir dir;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::string error;
        EXPECT_FALSE(WriteSettings(dir / "s.txt", cases[i], &error));
        EXPECT_FALSE(error.empty());
    }
    // The entries are checked before a folder or a temporary file is made, so a refusal leaves the
    // folder untouched.
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(Settings, WriteFailureSaysWhereAndLeavesTheOldFile)
{
    testkit::TempDir dir;
    WriteFile(dir / "file", "x");
    std::string error;
    // A folder above is a file: the folders cannot be made.
    EXPECT_FALSE(WriteSettings(dir / "file/ombrel/s.txt", {{"a", "1"}}, &error));
    // mkdir on the plain file itself gives EEXIST, which passes as already there; the next one,
    // file/ombrel, fails, and its path in the message contains this one.
    EXPECT_NE(error.find(dir / "file"), std::string::npos) << error;
    // The target is a folder: the rename fails, and no temporary file stays behind.
    ASSERT_EQ(mkdir((dir / "s.txt").c_str(), 0700), 0);
    EXPECT_FALSE(WriteSettings(dir / "s.txt", {{"a", "1"}}, &error));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"file", "s.txt"}));
}

}  // namespace
