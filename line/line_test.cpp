// Frame texts cut from the line's bytes as the window program's receive step cuts them,
// fed whole, in uneven chunks and with junk between.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "line/line.h"

namespace {

// Feeds bytes in chunks of the given sizes (the rest at the end) and collects every text
// the reads return, and whether a read was left waiting.
std::vector<std::string> Texts(const std::string &bytes, std::vector<size_t> chunks, bool *waiting)
{
    FrameQueue queue;
    std::vector<std::string> texts;
    size_t at = 0;
    chunks.push_back(bytes.size());
    *waiting = false;
    for (const size_t size : chunks) {
        const size_t n = std::min(size, bytes.size() - at);
        QueueBytes(&queue, bytes.data() + at, n);
        at += n;
        std::string text;
        FrameStep step;
        while ((step = NextFrameText(&queue, &text)) == FrameStep::kText) texts.push_back(text);
        *waiting = step == FrameStep::kWaiting;
    }
    return texts;
}

const std::string kBody = "20230470028330012:893 ";  // 22 characters, as the meter sends them
const std::string kWire = "\n" + kBody + "\r";

}  // namespace

TEST(FrameQueue, ReadsAsTheWindowProgramsReceiveStep)
{
    const std::string long_body = kBody + "34";  // 24 characters: the read stops at 24
    const struct {
        const char *name;
        std::string bytes;
        std::vector<size_t> chunks;
        std::vector<std::string> texts;
        bool waiting;
    } cases[] = {
        {"one frame", kWire, {}, {"\n" + kBody}, false},
        {"two frames in one chunk", kWire + kWire, {}, {"\n" + kBody, "\n" + kBody}, false},
        {"byte by byte", kWire + kWire, std::vector<size_t>(48, 1), {"\n" + kBody, "\n" + kBody}, false},
        {"uneven chunks", kWire + kWire + kWire, {5, 17, 1, 30}, {"\n" + kBody, "\n" + kBody, "\n" + kBody}, false},
        {"no LF yet: nothing owed", kBody + "\r", {}, {}, false},
        {"LF without its end yet", "\n" + kBody.substr(0, 10), {}, {}, true},
        // Junk before the LF is read with it, from the front of the queue.
        {"junk before a frame", "xy" + kWire, {}, {"xy\n" + kBody.substr(0, 21)}, false},
        // A 24-character read leaves the rest to the next LF's read, and the frame behind
        // waits for an LF of its own.
        {"a body too long", "\n" + long_body + "\r" + kWire, {}, {"\n" + long_body.substr(0, 23), "4"}, false},
        {"a CR alone ends a read short", "\n\r" + kWire, {}, {"\n", "\n" + kBody}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool waiting = false;
        EXPECT_EQ(Texts(c.bytes, c.chunks, &waiting), c.texts);
        EXPECT_EQ(waiting, c.waiting);
    }
}

TEST(FrameQueue, BytesBeyondTheQueueAreLostAndCounted)
{
    const std::string many(kLineQueueMax + 100, 'x');
    const std::string lines = std::string(kLineQueueMax, '\n');
    const struct {
        const char *name;
        std::string first;  // fills the queue
        size_t lost;        // once the frame came after it
        bool read;          // the frame is read
    } cases[] = {
        // Junk that no line feed claims makes room for the frame, and is counted.
        {"junk without a line feed", many, many.size() + 0, true},
        // Line feeds each owe a read: the queue keeps them, and the frame finds it full.
        {"owed reads", lines, kWire.size(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FrameQueue queue;
        QueueBytes(&queue, c.first.data(), c.first.size());
        EXPECT_LE(queue.bytes.size(), kLineQueueMax);
        QueueBytes(&queue, kWire.data(), kWire.size());
        EXPECT_EQ(queue.lost, c.lost);
        std::string text;
        bool found = false;
        for (FrameStep step; (step = NextFrameText(&queue, &text)) == FrameStep::kText;)
            found = found || text == "\n" + kBody;
        EXPECT_EQ(found, c.read);
    }
}

TEST(FrameQueue, AFlushOrADroppedReadForgetsWhatWasOwed)
{
    FrameQueue queue;
    const std::string lines(10, '\n');
    QueueBytes(&queue, lines.data(), lines.size());
    FlushFrameQueue(&queue);
    QueueBytes(&queue, kWire.data(), kWire.size());
    std::string text;
    ASSERT_EQ(NextFrameText(&queue, &text), FrameStep::kText);
    EXPECT_EQ(text, "\n" + kBody);

    // A read that waited too long drops what it would have taken, and the next frame reads whole.
    const std::string cut = "\n" + kBody.substr(0, 5);
    QueueBytes(&queue, cut.data(), cut.size());
    EXPECT_EQ(NextFrameText(&queue, &text), FrameStep::kWaiting);
    DropWaiting(&queue);
    QueueBytes(&queue, kWire.data(), kWire.size());
    ASSERT_EQ(NextFrameText(&queue, &text), FrameStep::kText);
    EXPECT_EQ(text, "\n" + kBody);
}

class ComDevice : public testing::Test {
protected:
    void SetUp() override { unsetenv("OMBREL_COM3"); }
    void TearDown() override { unsetenv("OMBREL_COM3"); }
};

TEST_F(ComDevice, NamesTheMappedDeviceOrTheSystemPort)
{
    EXPECT_EQ(ComDeviceName(3), "/dev/ttyS2");
    setenv("OMBREL_COM3", "", 1);
    EXPECT_EQ(ComDeviceName(3), "/dev/ttyS2");
    setenv("OMBREL_COM3", "/dev/ttyUSB0", 1);
    EXPECT_EQ(ComDeviceName(3), "/dev/ttyUSB0");
}
