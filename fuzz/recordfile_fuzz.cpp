// Fuzz target: a file's bytes through the line reader and the record-file loader of the
// running program (its real panels on the offscreen platform).
//
// Each input is written to a scratch file and read twice. First by the line reader alone,
// into buffers of exactly the size it is promised, with the field cutter on every line.
// Then by LoadRecordFile, which hands the loaded records to the capture engine and makes
// the record table follow it. After it the table holds as many rows as the recording counts,
// in step with the engine, the buffer holds them all, and every start time, end time and
// record still saves as one line of at most kLineMax characters: the loaded recording is
// saved with WriteRecordFile and its lines are measured.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "fuzz/program.h"
#include "live/engine.h"
#include "recordfile/linereader.h"
#include "recordfile/recordfile.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "window/program_reset.h"

namespace {

// The scratch folder, and the input and saved files in it.
std::string scratch;
std::string input_path;
std::string saved_path;

// Answers the loader's version popup for the whole run.
testkit::Operator *operator_ = nullptr;

void RemoveScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

void WriteFile(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
}

std::string ReadFile(const std::string &path)
{
    std::string bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

// Every line the reader gives with the limit count, and every field of each line cut to
// buffers of one to kLineMax + 1 bytes.
void ReadLines(size_t size, int count)
{
    FILE *f = OpenLineFile(input_path.c_str());
    FUZZ_CHECK(f != nullptr);
    auto line = std::make_unique<char[]>(static_cast<size_t>(count) + 1);
    size_t stored = 0;
    for (;;) {
        const int n = TokenBreak(count, line.get(), f);
        FUZZ_CHECK(n >= 0 && n <= count && line[static_cast<size_t>(n)] == '\0');
        if (n == 0) break;
        stored += static_cast<size_t>(n);
        FUZZ_CHECK(stored <= size);
        const size_t room = 1 + static_cast<size_t>(n) % (kLineMax + 1);
        for (int k = 1; k <= kRecordColumns + 1; ++k) {
            auto field = std::make_unique<char[]>(room);
            const bool found = CsvField(line.get(), k, field.get(), room);
            FUZZ_CHECK(std::strlen(field.get()) < room);
            FUZZ_CHECK(found || field[0] == '\0');
        }
    }
    std::fclose(f);
}

// The program as after start-up and New, in Interval mode, with no message kept.
void ResetProgram()
{
    ResetToNewRecording(0);
    operator_->messages.clear();
}

void CheckSavedLines()
{
    char why[200];
    FUZZ_CHECK(WriteRecordFile(saved_path.c_str(), why, sizeof why) == SaveResult::Saved);
    const std::string saved = ReadFile(saved_path);
    size_t from = 0;
    while (from < saved.size()) {
        size_t end = saved.find("\r\n", from);
        if (end == std::string::npos) end = saved.size();
        FUZZ_CHECK(end - from <= static_cast<size_t>(kLineMax));
        from = end + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    StartProgramOffscreen(*argv);
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_recordfile.XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    scratch = pattern;
    input_path = scratch + "/input.csv";
    saved_path = scratch + "/saved.csv";
    std::atexit(RemoveScratch);
    operator_ = new testkit::Operator;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    WriteFile(input_path, data, size);
    ReadLines(size, kLineMax);
    ReadLines(size, 1 + static_cast<int>(size % 64));

    ResetProgram();
    FUZZ_CHECK(LoadRecordFile(input_path.c_str()));
    // Back in the event loop, as the program is after a load: what showing and hiding the
    // panels posted is handled, not piled up input after input.
    FUZZ_CHECK(testkit::PumpUntilIdle(20000));
    CheckRecordTable();
    FUZZ_CHECK(Shown().buffersize >= Shown().record_counter);
    CheckSavedLines();
    return 0;
}
