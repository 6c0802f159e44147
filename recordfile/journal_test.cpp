// The journal on the running program: what it holds after each record and each command,
// the unsaved mark, the offer to recover at the next start, and a journal that cannot be
// written. The journal's folder is a scratch folder of each test.
#include "recordfile/journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "recordfile/program_testing.h"
#include "settings/fifo_testing.h"
#include "window/dispatch.h"

namespace {

using namespace files_testing;

// access follows symbolic links, so a link to nowhere counts as missing here.
bool Exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// What Save would write for the recording the capture holds now. The journal does not hear
// of this write: it is no save of the operator's.
std::string SavedBytes(const TempDir &dir)
{
    FollowCapture(nullptr, nullptr);
    char why[200];
    const std::string path = dir / "reference.csv";
    // The header's count comes from the capture's counter and the lines come from the table, so a
    // comparison with these bytes also catches the two drifting apart.
    EXPECT_EQ(WriteRecordText(path.c_str(), RecordFileHeader(Shown().record_counter),
                              GetTableStore(main_panel, MAIN_TABLE), why, sizeof why),
              SaveResult::Saved)
        << why;
    const std::string bytes = ReadBytes(path);
    std::remove(path.c_str());
    return bytes;
}

// Row (from 1) of the record table as Save writes it, ended by CR LF.
std::string SavedLine(int row)
{
    std::string line;
    PutRecordLine(*GetTableStore(main_panel, MAIN_TABLE), row - 1, &line);
    return line;
}

// A journal's text as Save writes the same recording: its count line brought up to the
// record lines that follow the header, and a last line cut short left out.
std::string Sealed(const std::string &text)
{
    // The text must hold at least one line end, as well as the count line and the column titles
    // that the searches below look for.
    const std::string whole = text.substr(0, text.rfind("\r\n") + 2);
    // The CR LF in front ties the search to the start of a line. Stepping over it puts count_at on
    // the R of Records, and count_end is the CR that ends that line, so the new count may have
    // more or fewer digits than the old one.
    const size_t count_at = whole.find("\r\nRecords,") + 2;
    const size_t count_end = whole.find("\r\n", count_at);
    // The inner search stops at the CR LF before the column titles. Stepping over it lets the
    // outer one find the titles' own line end, and 2 more bytes reach the first record. With no
    // record, records_at is the size of the text and the count stays 0.
    const size_t records_at = whole.find("\r\n", whole.find("\r\nTime,Mode,") + 2) + 2;
    size_t records = 0;
    for (size_t at = records_at; (at = whole.find("\r\n", at)) != std::string::npos; at += 2) ++records;
    return whole.substr(0, count_at) + "Records," + std::to_string(records) + whole.substr(count_end);
}

// The capture reads one frame text, as from the meter's line.
void GiveReading(const char *text)
{
    CaptureDo([text](CaptureCore &core) { core.FrameText(text, MomentNow()); });
}

// Waits until done() holds, looking again every few milliseconds; false after timeoutMs.
bool WaitUntil(const std::function<bool()> &done, int timeoutMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tried before the clock, so one that already holds passes even with a
    // timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A run resumed (or started anew) and stopped at one moment: it stamps the end (and the
// start) of the recording, and its clock takes no record between.
void RunAndStop(bool anew)
{
    CaptureDo([anew](CaptureCore &core) {
        const Moment now = MomentNow();
        if (anew)
            core.StartRecord(now);
        else
            core.ResumeRecord(now);
        core.StopRecord(now);
    });
}

// Drives the program through its commands, with op in the operator's place: files and answers are
// queued before a command asks for them, and messages and questions collect what was shown. The
// journal writes on its own thread, so a test reads its files after FinishJournal, or polls them
// when it waits for a retry.
class Journal : public testing::Test {
protected:
    void SetUp() override
    {
        ResetProgram();
        ApplyRecordMode(2);
        SelectSetupRecordMode(2);
        GiveReading(kFrameTexts[0]);
        // The journal opens last, so that it starts from the header of mode 2. Its folder lies two
        // levels below the scratch folder and neither level is made here, so the tests depend on
        // the journal making both.
        OpenJournal(folder);
    }
    void TearDown() override
    {
        // The journal's thread has to stop before the scratch folder goes with the fixture's
        // members. A test may have closed the journal already, so a second close must do no harm.
        CloseJournal();
        ForgetReading();
    }

    // Takes n records with the Manual command, as the operator does, each of a new reading.
    static void Take(int n)
    {
        for (int i = 0; i < n; ++i) {
            // The counter, not i, picks the text, so the cycle goes on across calls: on an empty
            // table, Take(2) and then Take(1) use texts 0, 1 and 2.
            GiveReading(kFrameTexts[Shown().record_counter % 3]);
            MenuCallBack(menu_bar, MENU_MANUAL, nullptr, main_panel);
        }
    }

    // The journal and its mark once the journal's thread has written what it was handed.
    std::string JournalBytes() const
    {
        FinishJournal();
        return ReadBytes(folder + "/recording.csv");
    }
    bool Unsaved() const
    {
        FinishJournal();
        return Exists(folder + "/unsaved");
    }

    // Ends this run of the journal cleanly and opens it again as the next start does, with
    // the operator answering the offer to recover (if one comes) with yes.
    void EndAndStartAgain(bool yes)
    {
        // The journal closes before the reset, so that emptying the program is not journaled as a
        // change to the recording. Old messages and questions are dropped so that index 0 is the
        // first one of the new start.
        CloseJournal();
        ResetProgram();
        op.messages.clear();
        op.questions.clear();
        op.answers = {yes};
        OpenJournal(folder);
    }

    // dir stands before folder, which is built from it: members are made in the order of their
    // declaration.
    TempDir dir;
    const std::string folder = dir / "state/ombrel";
    testkit::Operator op;
};

TEST_F(Journal, HoldsWhatSaveWritesAfterEveryRecord)
{
    EXPECT_EQ(JournalBytes(), SavedBytes(dir));
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(testing::Message() << "record " << n);
        Take(1);
        // On the disk as soon as the journal's thread has it, and whole once its count is set.
        const std::string bytes = JournalBytes();
        // The tail is compared as it stands in the file, because Sealed would silently drop an
        // unfinished line. The count line may lag behind the appended records, so the whole text
        // is compared only after sealing.
        const std::string line = SavedLine(n);
        EXPECT_EQ(bytes.substr(bytes.size() - line.size()), line);
        EXPECT_EQ(Sealed(bytes), SavedBytes(dir));
    }
    EXPECT_TRUE(Unsaved());
    EXPECT_TRUE(op.messages.empty());
}

// Here the count line must be right in the file itself, so the comparison goes without Sealed. The
// cases share one running program, and each takes two records on top of what the case before it
// left.
TEST_F(Journal, HeaderChangesAndAnEmptiedTableAreWrittenWhole)
{
    struct Case {
        const char *what;
        void (*change)();
    } cases[] = {
        {"record mode", [] { ApplyRecordMode(1); }},
        {"interval", [] { ChangeInterval(17); }},
        {"end stamped by a run that stops", [] { RunAndStop(false); }},
        {"table emptied", [] { NewRecord(); }},
        {"a run started anew and stopped", [] { RunAndStop(true); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Take(2);
        c.change();
        // Written anew with its count, without waiting for the journal's sync.
        EXPECT_EQ(JournalBytes(), SavedBytes(dir));
        // The first case leaves mode 1; the next one takes its records by hand in mode 2.
        ApplyRecordMode(2);
    }
}

TEST_F(Journal, TheUnsavedMarkFollowsRecordsSaveNewAndOpen)
{
    EXPECT_FALSE(Unsaved());
    Take(2);
    EXPECT_TRUE(Unsaved());

    const std::string saved = dir / "saved.csv";
    op.files.push_back(saved);
    MenuCallBack(menu_bar, MENU_SAVE, nullptr, main_panel);
    EXPECT_FALSE(Unsaved());
    Take(1);
    EXPECT_TRUE(Unsaved());
    EXPECT_EQ(Sealed(JournalBytes()), SavedBytes(dir));

    MenuCallBack(menu_bar, MENU_NEW, nullptr, main_panel);
    EXPECT_FALSE(Unsaved());
    EXPECT_EQ(JournalBytes(), SavedBytes(dir));
    EXPECT_EQ(Rows(), 0);

    // Open gives this record up and brings back the saved file. That holds two rows, as the third
    // was taken after Save and then cleared by New.
    Take(1);
    op.files.push_back(saved);
    MenuCallBack(menu_bar, MENU_OPEN, nullptr, main_panel);
    ASSERT_TRUE(WaitForTheProgress());
    EXPECT_FALSE(Unsaved());
    EXPECT_EQ(Rows(), 2);
    // After Open the journal equals the file byte for byte, count line included, so neither side
    // is sealed.
    EXPECT_EQ(JournalBytes(), ReadBytes(saved));
}

TEST_F(Journal, NextStartOffersExactlyWhatWasLeftUnsaved)
{
    const std::string saved = dir / "saved.csv";
    const auto save = [&] {
        op.files.push_back(saved);
        MenuCallBack(menu_bar, MENU_SAVE, nullptr, main_panel);
    };
    const auto open = [&] {
        op.files.push_back(saved);
        MenuCallBack(menu_bar, MENU_OPEN, nullptr, main_panel);
        // Loading may outlast the command, so without this wait the next step could meet a table
        // that is not yet filled.
        ASSERT_TRUE(WaitForTheProgress());
    };
    const auto clear = [] { MenuCallBack(menu_bar, MENU_NEW, nullptr, main_panel); };
    const struct {
        const char *what;
        std::function<void()> run;
        int offered;  // records offered at the next start, 0 for no offer
    } cases[] = {
        {"records taken, window closed without saving", [&] { Take(3); }, 3},
        {"records saved",
         [&] {
             Take(3);
             save();
         },
         0},
        {"records saved, more taken",
         [&] {
             // The offer counts the whole recording, 3 + 2 = 5, and not just the 2 records that
             // Save has missed.
             Take(3);
             save();
             Take(2);
         },
         5},
        {"records, then New",
         [&] {
             Take(3);
             clear();
         },
         0},
        {"a file opened",
         [&] {
             Take(4);
             save();
             clear();
             open();
         },
         0},
        {"a file opened, one more taken",
         [&] {
             // The 4 records come back from the file already saved; the one taken on top makes all
             // 5 unsaved again.
             Take(4);
             save();
             clear();
             open();
             Take(1);
         },
         5},
        {"records, then an Interval run started and stopped",
         [&] {
             // Starting a run begins the recording anew, so the two records are given up and
             // nothing is left to offer.
             Take(2);
             StartRecord();
             StopRecord();
         },
         0},
        {"nothing taken", [] {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The journal is closed before its folder is deleted, as its thread could still write
        // there. The saved file lies outside that folder, and the next Save writes over it.
        CloseJournal();
        ResetProgram();
        ApplyRecordMode(2);  // the recovered recording's mode, which the start below resets
        std::filesystem::remove_all(folder);
        OpenJournal(folder);

        c.run();
        // Copied now, because the next start resets the table that recovery has to fill again with
        // the same rows.
        const std::vector<Row> rows = TableRows();
        EndAndStartAgain(true);
        if (c.offered == 0) {
            // Yes was ready as an answer, so an empty list of questions shows that nothing was
            // asked.
            EXPECT_TRUE(op.questions.empty());
            EXPECT_EQ(Rows(), 0);
            continue;
        }
        ASSERT_EQ(op.questions.size(), 1u);
        EXPECT_EQ(op.questions[0].title, "Recover Recording");
        const std::string &text = op.questions[0].text;
        EXPECT_NE(text.find(std::to_string(c.offered) + " records were not saved"), std::string::npos) << text;
        EXPECT_NE(text.find("Recover them"), std::string::npos) << text;
        // Loaded as Open loads a file, and still unsaved.
        ASSERT_FALSE(op.messages.empty());
        EXPECT_EQ(op.messages[0].title, "Record File Version");
        EXPECT_EQ(TableRows(), rows);
        EXPECT_EQ(Shown().record_counter, static_cast<unsigned>(c.offered));
        EXPECT_EQ(CtrlText(main_panel, MAIN_RECORDS), std::to_string(c.offered));
        EXPECT_EQ(Shown().RecordMode, 2);
        // Recovering is not saving: the mark has to stay, or a second run that ends without a save
        // would lose the records.
        EXPECT_TRUE(Unsaved());
        EXPECT_EQ(Sealed(JournalBytes()), SavedBytes(dir));
    }
}

TEST_F(Journal, ADeclinedRecordingIsKeptAsideAndNotOfferedAgain)
{
    Take(3);
    // Taken before the restart empties the table. The file kept aside is sealed for the comparison
    // below, since the journal it comes from may carry a count that is behind.
    const std::string bytes = SavedBytes(dir);
    EndAndStartAgain(false);
    ASSERT_EQ(op.questions.size(), 1u);
    const std::string declined = folder + "/declined.csv";
    EXPECT_NE(op.questions[0].text.find(declined), std::string::npos) << op.questions[0].text;
    EXPECT_EQ(Rows(), 0);
    EXPECT_FALSE(Unsaved());
    EXPECT_EQ(Sealed(ReadBytes(declined)), bytes);
    // With Yes ready this time, an offer of the declined recording would bring its three rows
    // back, which the checks below would notice.
    EndAndStartAgain(true);
    EXPECT_TRUE(op.questions.empty());
    EXPECT_EQ(Rows(), 0);
}

TEST_F(Journal, AJournalThatCannotBeWrittenIsReportedOnceAndWrittenWholeLater)
{
    // Writes fail with EFBIG under a file size limit; SIGXFSZ would end the test.
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Only the soft limit is lowered: a process may raise it again up to the hard limit without
    // privileges.
    small.rlim_cur = 1024;
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // The journal's thread writes under the limit too; the view tells of the failure before
    // the limit is lifted and the journal can be written again.
    const auto limited = [&](int records) {
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        Take(records);
        // The failure must have happened before ShowCapture looks for it, hence the wait between
        // taking and showing.
        FinishJournal();
        ShowCapture();
        setrlimit(RLIMIT_FSIZE, &old_limit);
    };
    // The journal tries again every second, and then holds what Save writes.
    const auto written_whole_again = [&] {
        // The reference file is larger than 1024 bytes as well, so it can be made only with the
        // limit lifted. The journal's retry comes with time and not with a new record, so the file
        // is polled instead of calling FinishJournal.
        const std::string want = SavedBytes(dir);
        const std::string journal = folder + "/recording.csv";
        return WaitUntil([&] { return Sealed(ReadBytes(journal)) == want; });
    };
    const auto told = [&] {
        int n = 0;
        for (const testkit::Message &m : op.messages) {
            if (m.title != "Recording Not Safe") continue;
            ++n;
            // The journal is named once, then the reason.
            const std::string journal = folder + "/recording.csv";
            EXPECT_NE(m.text.find(journal), std::string::npos) << m.text;
            EXPECT_EQ(m.text.find(journal), m.text.rfind(journal)) << m.text;
            EXPECT_NE(m.text.find(std::strerror(EFBIG)), std::string::npos) << m.text;
        }
        return n;
    };

    limited(30);  // passes the limit after about 18 records
    EXPECT_EQ(told(), 1);
    EXPECT_TRUE(Unsaved());
    EXPECT_TRUE(written_whole_again());
    EXPECT_EQ(Rows(), 30);

    // Once written again, a new failure is reported again.
    op.messages.clear();
    // The view looks once while the journal is whole and has nothing to tell; the failure that
    // follows is then a new one.
    ShowCapture();
    EXPECT_EQ(told(), 0);
    // The journal already holds 30 records, more than the limit allows, so even two more cannot be
    // written.
    limited(2);
    EXPECT_EQ(told(), 1);
    EXPECT_TRUE(written_whole_again());
    std::signal(SIGXFSZ, old_handler);
}

// A folder below a plain file cannot be made, and the empty name is what JournalFolder returns
// when neither variable gives one. Both are told at the start, and the records taken afterwards
// must not bring a second popup.
TEST_F(Journal, NoFolderForItIsReportedAndRecordingGoesOn)
{
    WriteBytes(dir / "plain", "a file where a folder should be");
    const struct {
        std::string folder;
        std::string reason;
    } cases[] = {
        {dir / "plain/ombrel", dir / "plain/ombrel: " + std::strerror(ENOTDIR)},
        {"", "neither XDG_STATE_HOME nor HOME"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        CloseJournal();
        ResetProgram();
        op.messages.clear();
        OpenJournal(c.folder);
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].title, "Recording Not Safe");
        EXPECT_NE(op.messages[0].text.find(c.reason), std::string::npos) << op.messages[0].text;
        Take(2);
        ShowCapture();
        EXPECT_EQ(Rows(), 2);
        EXPECT_EQ(op.messages.size(), 1u);
    }
}

TEST_F(Journal, TheOfferCountsWhatRecoveryLoadsAndNoRecordMeansNoOffer)
{
    RecordHeader header;
    std::snprintf(header.start_date, sizeof header.start_date, "2024-05-06");
    std::snprintf(header.start_time, sizeof header.start_time, "10:00:00");
    header.mode = 2;
    const std::string written = RecordHeaderText(header, 0);
    // The header's count stays 0 however many lines follow, as in a journal whose count was not
    // brought up to date, so the number offered has to come from the lines.
    const auto records = [&written](int n) {
        std::string text = written;
        for (int i = 0; i < n; ++i) text += "10:00:00,Cp,1kHz,470.0 nF,83.3,.012,-89.3\r\n";
        return text;
    };
    std::string noise;
    // A fixed seed gives the same noise in each run. The unsigned product wraps, and the top 8
    // bits of x are used because the low bits of such a generator repeat after short periods.
    unsigned x = 11;
    while (noise.size() < (size_t{10} << 20)) {
        x = x * 1664525u + 1013904223u;
        noise += static_cast<char>(x >> 24);
    }
    const std::string declined = folder + "/declined.csv";
    const struct {
        const char *what;
        std::string journal;
        int offered;         // records offered and loaded; 0 for no offer
        const char *phrase;  // in the question or the message
    } cases[] = {
        {"12 records", records(12), 12, "12 records were not saved (started 2024-05-06 10:00:00)"},
        {"300000 records", records(300000), 30000,
         "more records were not saved than the table can hold (started 2024-05-06 10:00:00).\n\nRecover the first "
         "30000 records"},
        {"10 MB of noise", noise, 0, "no record can be recovered from its journal"},
        {"a header and no record", records(0), 0, "no record can be recovered from its journal"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CloseJournal();
        ResetProgram();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        WriteBytes(folder + "/recording.csv", c.journal);
        // Journal and mark are placed by hand to stand for a run that ended with unsaved records.
        // The mark is empty: its existence is what counts.
        WriteBytes(folder + "/unsaved", "");
        op.messages.clear();
        op.questions.clear();
        op.answers = {true};
        OpenJournal(folder);
        if (c.offered == 0) {
            EXPECT_TRUE(op.questions.empty());
            ASSERT_EQ(op.messages.size(), 1u);
            EXPECT_EQ(op.messages[0].title, "Recover Recording");
            EXPECT_NE(op.messages[0].text.find(c.phrase), std::string::npos) << op.messages[0].text;
            EXPECT_NE(op.messages[0].text.find(declined), std::string::npos) << op.messages[0].text;
            EXPECT_EQ(Rows(), 0);
            EXPECT_FALSE(Unsaved());
            // The unreadable journal must be kept as it was, so it is compared with the raw input
            // and not sealed.
            EXPECT_EQ(ReadBytes(declined), c.journal);
            continue;
        }
        ASSERT_EQ(op.questions.size(), 1u);
        EXPECT_NE(op.questions[0].text.find(c.phrase), std::string::npos) << op.questions[0].text;
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].title, "Record File Version");
        // The popup shows the version line, which is the journal's text up to its first line end.
        EXPECT_EQ(op.messages[0].text, written.substr(0, written.find("\r\n")));
        EXPECT_EQ(Rows(), c.offered);
        EXPECT_EQ(Shown().record_counter, static_cast<unsigned>(c.offered));
        EXPECT_EQ(CtrlText(main_panel, MAIN_RECORDS), std::to_string(c.offered));
        EXPECT_TRUE(Unsaved());
        // What the table cannot hold is not lost: the whole journal is kept aside.
        if (c.journal.size() > records(c.offered).size()) {
            // Among the cases that load records, the one with 300000 gets here: the table takes
            // 30000 and the other 270000 remain in this file. With 12 records the sizes are equal
            // and no copy is asked for.
            EXPECT_EQ(ReadBytes(declined), c.journal);
        }
    }
}

// Each case puts something foreign in the place of the journal or its mark, then runs a start, two
// records and a clean end over it. The second name of a file is the subtle case: by its type it is
// a regular file, yet writing to it would change precious.csv.
TEST_F(Journal, FilesItDidNotMakeAreLeftUntouchedAndNoJournalIsKept)
{
    const std::string target = dir / "precious.csv";
    const std::string journal = folder + "/recording.csv";
    const std::string mark = folder + "/unsaved";
    std::unique_ptr<settings_testing::WatchedFifo> fifo;
    const auto link = [](const std::string &to, const std::string &name) { std::filesystem::create_symlink(to, name); };
    const struct {
        const char *what;
        std::function<void()> make;
        std::string named;  // the file the popup names
        const char *is;     // what it says the file is
    } cases[] = {
        {"the journal a link to a file, with the unsaved mark",
         [&] {
             link(target, journal);
             WriteBytes(mark, "");
         },
         journal, "a symbolic link"},
        {"the journal a link to nowhere", [&] { link(dir / "nowhere.csv", journal); }, journal, "a symbolic link"},
        {"the journal a FIFO, with the unsaved mark",
         [&] {
             fifo = std::make_unique<settings_testing::WatchedFifo>(journal);
             WriteBytes(mark, "");
         },
         journal, "not a regular file"},
        {"the journal a second name of a file", [&] { std::filesystem::create_hard_link(target, journal); }, journal,
         "a file with another name too"},
        {"the unsaved mark a link to a file", [&] { link(target, mark); }, mark, "a symbolic link"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CloseJournal();
        ResetProgram();
        // The watcher lets go of the FIFO before its folder is removed, and nowhere.csv is removed
        // too, so that its absence at the end speaks for this case alone.
        fifo.reset();
        std::filesystem::remove_all(folder);
        std::filesystem::remove(dir / "nowhere.csv");
        std::filesystem::create_directories(folder);
        WriteBytes(target, "precious bytes");
        c.make();
        // symlink_status looks at the name itself, where status would follow a link and report its
        // target.
        const auto before = std::filesystem::symlink_status(c.named).type();
        op.messages.clear();
        op.questions.clear();
        OpenJournal(folder);

        EXPECT_TRUE(op.questions.empty());
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].title, "Recording Not Safe");
        EXPECT_NE(op.messages[0].text.find(c.named + " is " + c.is), std::string::npos) << op.messages[0].text;
        // Recording goes on without a journal, and nothing more is said.
        Take(2);
        ShowCapture();
        EXPECT_EQ(Rows(), 2);
        EXPECT_EQ(op.messages.size(), 1u);
        // The end is part of the test: a clean close removes a journal without unsaved records,
        // and must not do that to a file it never took over.
        CloseJournal();
        EXPECT_EQ(std::filesystem::symlink_status(c.named).type(), before);
        EXPECT_EQ(ReadBytes(target), "precious bytes");
        EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.csv"));
        // Opening a FIFO to read can block until a writer comes, which would hang the start of the
        // program.
        if (fifo) {
            EXPECT_EQ(fifo->readers(), 0) << "the FIFO was opened to be read";
        }
    }
}

TEST_F(Journal, AJournalTurnedIntoALinkIsNotWrittenThroughAndIsToldOnce)
{
    Take(1);
    // The thread has to be done with the record before the file is swapped, or it could write
    // between the steps below.
    FinishJournal();
    const std::string journal = folder + "/recording.csv";
    const std::string target = dir / "precious.csv";
    WriteBytes(target, "precious bytes");
    std::filesystem::remove(journal);
    std::filesystem::create_symlink(target, journal);
    // The messages are not cleared in this test, so this counts all shown so far: 1 after the
    // first failure and still 1 after two more records means that the same failure was not told
    // again.
    const auto told = [&] {
        FinishJournal();
        ShowCapture();
        int n = 0;
        for (const testkit::Message &m : op.messages) {
            if (m.title != "Recording Not Safe") continue;
            ++n;
            EXPECT_NE(m.text.find("It is a symbolic link"), std::string::npos) << m.text;
        }
        return n;
    };
    ChangeInterval(17);  // the header changes: the journal is written whole
    EXPECT_EQ(told(), 1);
    Take(2);
    EXPECT_EQ(told(), 1);
    EXPECT_EQ(Rows(), 3);
    // The record is still unsaved at this close, which must neither replace the link nor write to
    // its target.
    CloseJournal();
    EXPECT_TRUE(std::filesystem::is_symlink(journal));
    EXPECT_EQ(ReadBytes(target), "precious bytes");
}

TEST(JournalText, RecoveryCountsExactlyWhatItLoads)
{
    // This text stops right after the comma of the count line and rest begins with that line's
    // end, so each case puts its own count between them: header + "9" + rest + line claims nine
    // records and holds one.
    const std::string header = "LCR Meter Tessaro Software v1.01\r\n\r\nStart time,2024-05-06,10:00:00\r\nEnd "
                               "time,,--:--:--\r\nRecords mode,Manual\r\nRecords,";
    const std::string rest = "\r\nInterval,2,sec\r\n\r\nTime,Mode,Freq.,Value,Q,DF,Theta\r\n";
    // A record counts once its CR LF is complete: a last line cut in the middle, or lacking just
    // its LF, is left out.
    const std::string line = "10:00:00,Cp,1kHz,470.0 nF,83.3,.012,-89.3\r\n";
    const std::string long_line = std::string(60, 'x') + "\r\n";
    std::string lines_30000, noise;
    for (int i = 0; i < 30000; ++i) lines_30000 += line;
    unsigned x = 7;
    for (int i = 0; i < 65536; ++i) {
        x = x * 1664525u + 1013904223u;
        noise += static_cast<char>(x >> 24);
    }
    const struct {
        const char *what;
        std::string text;
        // The count's value is ignored but its form is not: 0, 2 or 9 give way to the lines that
        // are there, while "many", " 1" or no digits give 0 although a record follows.
        unsigned records;
        // Exactly 30000 lines give false; one more gives 30000 records and true.
        bool more;
        const char *started;
    } cases[] = {
        {"count right", header + "2" + rest + line + line, 2, false, "2024-05-06 10:00:00"},
        {"count behind", header + "0" + rest + line + line + line, 3, false, "2024-05-06 10:00:00"},
        {"count ahead", header + "9" + rest + line, 1, false, "2024-05-06 10:00:00"},
        {"last line cut", header + "1" + rest + line + "10:00:01,Cp,1k", 1, false, "2024-05-06 10:00:00"},
        {"last line without its LF", header + "1" + rest + line + line.substr(0, line.size() - 1), 1, false,
         "2024-05-06 10:00:00"},
        {"empty lines between records", header + "0" + rest + line + "\r\n\r\n" + line, 2, false,
         "2024-05-06 10:00:00"},
        {"a line longer than a record line counts as its pieces", header + "0" + rest + long_line, 2, false,
         "2024-05-06 10:00:00"},
        {"as many as the table holds", header + "0" + rest + lines_30000, 30000, false, "2024-05-06 10:00:00"},
        {"more than the table holds", header + "0" + rest + lines_30000 + line, 30000, true, "2024-05-06 10:00:00"},
        {"no start stamped",
         header.substr(0, header.find("Start")) + "Start time,,--:--:--\r\nEnd time,,\r\n" +
             "Records mode,Manual\r\nRecords,1" + rest + line,
         1, false, ""},
        {"a start that is no text",
         header.substr(0, header.find("Start")) +
             "Start time,\x01\x80"
             "date,\x1b[2J\r\n" +
             "End time,,\r\nRecords mode,Manual\r\nRecords,1" + rest + line,
         1, false, "??date ?[2J"},
        {"header alone", header + "0" + rest, 0, false, ""},
        {"header cut", header + "0\r\nInterv", 0, false, ""},
        {"a count line the program never writes", header + "many" + rest + line, 0, false, ""},
        {"a count line with a blank", header + " 1" + rest + line, 0, false, ""},
        {"a count line without digits", header + rest + line, 0, false, ""},
        {"not a record file", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\n", 0, false, ""},
        {"binary noise", noise, 0, false, ""},
        {"no line end at all", "LCR Meter", 0, false, ""},
        {"empty", "", 0, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const JournalRecording found = ReadJournalText(c.text);
        EXPECT_EQ(found.records, c.records);
        EXPECT_EQ(found.more, c.more);
        if (c.records > 0) {
            EXPECT_EQ(found.started, c.started);
        }
    }
}

TEST(JournalText, FolderFromTheEnvironment)
{
    // The same rule holds for both variables: an empty or relative value does not count, so
    // "state" falls back to HOME and "home/ann" gives no folder at all. A slash at the end is not
    // doubled, and "/" alone gives "/ombrel".
    const struct {
        const char *state_home, *home, *folder;
    } cases[] = {
        {"/data/state", "/home/ann", "/data/state/ombrel"},
        {"/data/state/", "/home/ann", "/data/state/ombrel"},
        {nullptr, "/home/ann", "/home/ann/.local/state/ombrel"},
        {"", "/home/ann", "/home/ann/.local/state/ombrel"},
        {"state", "/home/ann", "/home/ann/.local/state/ombrel"},  // relative: ignored
        {"/", nullptr, "/ombrel"},
        {nullptr, "/", "/.local/state/ombrel"},
        {nullptr, nullptr, ""},
        {nullptr, "home/ann", ""},
    };
    for (const auto &c : cases) {
        // A null char pointer must not be streamed, so an unset variable gets a text of its own.
        SCOPED_TRACE(testing::Message() << (c.state_home ? c.state_home : "(unset)") << " "
                                        << (c.home ? c.home : "(unset)"));
        EXPECT_EQ(JournalFolder(c.state_home, c.home), c.folder);
    }
}

}  // namespace
