// The engine on its own thread over a real pseudo-terminal: it keeps up with a line far
// faster than the meter's, takes commands in the order given and after the frames that came
// before them, counts what its queue could not hold, and finds a line that went away when
// it comes back.
#include "capture/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/testkit.h"
#include "simulator/frame_encoder.h"
#include "simulator/sim_pty.h"

namespace {

using namespace std::chrono_literals;

const char kCap[] = "20230470028330012:893 ";
const char kRes[] = "402312345400020000000 ";

bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds most = 5s)
{
    const auto end = std::chrono::steady_clock::now() + most;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Collects what the engine tells, from its thread.
struct Collected : CaptureOutlet {
    std::mutex lock;
    std::vector<std::string> values;
    std::vector<CaptureEvent::Kind> events;
    int restarts = 0;
    void OnRecord(const Record &r, const RecordHeader &, unsigned) override
    {
        const std::lock_guard<std::mutex> hold(lock);
        values.push_back(r.reading.value_text);
    }
    void OnRestart(const RecordHeader &, const std::shared_ptr<const TableStore> &) override
    {
        const std::lock_guard<std::mutex> hold(lock);
        restarts += 1;
    }
    void OnEvent(const CaptureEvent &e) override
    {
        const std::lock_guard<std::mutex> hold(lock);
        events.push_back(e.kind);
    }
    bool Heard(CaptureEvent::Kind kind)
    {
        const std::lock_guard<std::mutex> hold(lock);
        for (CaptureEvent::Kind k : events)
            if (k == kind) return true;
        return false;
    }
};

class Engine : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(OpenMeterPty(&pty_, &error)) << error;
        link_ = dir_ / "com1";
        std::filesystem::create_symlink(pty_.slave_path, link_);
        ASSERT_TRUE(engine_.Start(&error)) << error;
        engine_.AddOutlet(heard_);
        ASSERT_TRUE(engine_.OpenLine(link_, &error)) << error;
    }
    void TearDown() override
    {
        engine_.Stop();
        CloseMeterPty(&pty_);
    }

    testkit::TempDir dir_;
    std::string link_;
    MeterPty pty_;
    CaptureEngine engine_;
    std::shared_ptr<Collected> heard_ = std::make_shared<Collected>();
};

}  // namespace

TEST_F(Engine, KeepsUpWithALineNineTimesFasterThanTheMeter)
{
    // 450 frames a second for two seconds, written in bursts of nine every 20 ms.
    constexpr int kFrames = 900;
    std::string burst;
    for (int i = 0; i < 9; ++i) burst += WireFrame(i % 2 ? kCap : kRes);
    for (int sent = 0; sent < kFrames; sent += 9) {
        ASSERT_EQ(SendBytes(pty_.master, burst, 1000), SendResult::kSent);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(WaitFor([&] { return engine_.State().frames == kFrames; })) << engine_.State().frames;
    EXPECT_EQ(engine_.State().texts, static_cast<unsigned long>(kFrames));
    EXPECT_EQ(engine_.State().lost_bytes, 0u);
}

TEST_F(Engine, RunsCommandsInTheOrderGiven)
{
    SendBytes(pty_.master, WireFrame(kCap), 1000);
    ASSERT_TRUE(WaitFor([&] { return engine_.State().frames == 1; }));
    engine_.Post([](CaptureCore &core) { core.ApplyRecordMode(2); });
    engine_.Post([](CaptureCore &core) { core.ManualRecord(MomentNow()); });
    engine_.Post([](CaptureCore &core) { core.NewRecord(); });
    engine_.Run([](CaptureCore &core) { core.ManualRecord(MomentNow()); });
    const CaptureState state = engine_.State();
    EXPECT_EQ(state.record_counter, 1u);
    EXPECT_EQ(state.generation, 1u);
    const std::lock_guard<std::mutex> hold(heard_->lock);
    EXPECT_EQ(heard_->values.size(), 2u);
    EXPECT_EQ(heard_->restarts, 1);
}

TEST_F(Engine, OnABusyLineACommandTakesTheFramesThatCameBeforeIt)
{
    engine_.Run([](CaptureCore &core) { core.ApplyRecordMode(2); });
    // 200 frames a second: the engine reads the line in batches. The last one is another
    // quantity, so that the record tells which frame it took.
    constexpr unsigned long kFramesSent = 61;
    for (unsigned long i = 1; i < kFramesSent; ++i) {
        ASSERT_EQ(SendBytes(pty_.master, WireFrame(kCap), 1000), SendResult::kSent);
        std::this_thread::sleep_for(5ms);
    }
    const std::string last = WireFrame(kRes);
    ASSERT_EQ(SendBytes(pty_.master, last, 1000), SendResult::kSent);
    // The pseudo-terminal hands what was written to the line a moment later. The take is
    // asked for once the last frame is on the line, read by the engine or waiting there.
    ASSERT_TRUE(WaitFor([&] {
        const unsigned long read = engine_.State().frames;
        const auto waiting = static_cast<unsigned long>(PtyUnread(pty_)) / last.size();
        return engine_.State().frames == read && read + waiting >= kFramesSent;
    }));
    engine_.Run([](CaptureCore &core) { core.ManualRecord(MomentNow()); });
    {
        const std::lock_guard<std::mutex> hold(heard_->lock);
        ASSERT_EQ(heard_->values.size(), 1u);
        EXPECT_EQ(heard_->values[0], "12.345 kohm");
    }
    EXPECT_EQ(engine_.State().frames, kFramesSent);
    // A line that goes while it is busy is missed no more than a quiet one.
    for (int i = 0; i < 20; ++i) {
        SendBytes(pty_.master, WireFrame(kCap), 1000);
        std::this_thread::sleep_for(5ms);
    }
    CloseMeterPty(&pty_);
    EXPECT_TRUE(WaitFor([&] { return engine_.State().link == LinkState::kGone; }));
}

// Stopped while a busy line streams: the frames read last change the state, which every
// outlet hears before it closes and never after.
TEST_F(Engine, StoppedOnABusyLineItTellsEachOutletItsLastStateBeforeClosingIt)
{
    struct Closing : CaptureOutlet {
        std::atomic<int> states{0}, after_close{0};
        std::atomic<bool> closed{false};
        void OnState(const CaptureState &) override
        {
            states += 1;
            if (closed) after_close += 1;
        }
        void Close() override { closed = true; }
    };
    auto closing = std::make_shared<Closing>();
    engine_.AddOutlet(closing);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(SendBytes(pty_.master, WireFrame(i % 2 ? kCap : kRes), 1000), SendResult::kSent);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(SendBytes(pty_.master, WireFrame(kRes) + WireFrame(kCap), 1000), SendResult::kSent);
    engine_.Stop();  // the last frames not read yet
    EXPECT_TRUE(closing->closed);
    EXPECT_GT(closing->states, 0);
    EXPECT_EQ(closing->after_close, 0);
}

TEST_F(Engine, CountsTheBytesItsQueueCouldNotHoldAndReadsTheFramesAfterThem)
{
    // No LF: nothing starts a read, and the queue holds 512 bytes of them at most.
    SendBytes(pty_.master, std::string(1000, 'x'), 1000);
    ASSERT_TRUE(WaitFor([&] { return engine_.State().lost_bytes >= 1000 - kLineQueueMax; }))
        << engine_.State().lost_bytes;
    EXPECT_TRUE(heard_->Heard(CaptureEvent::kBytesLost));
    for (int i = 0; i < 3; ++i) SendBytes(pty_.master, WireFrame(kCap), 1000);
    EXPECT_TRUE(WaitFor([&] { return engine_.State().frames > 0; }));
}

TEST_F(Engine, FindsALineThatWentAwayWhenItComesBack)
{
    SendBytes(pty_.master, WireFrame(kCap), 1000);
    ASSERT_TRUE(WaitFor([&] { return engine_.State().frames == 1; }));
    // The adapter pulled: its terminal closes and its name goes.
    CloseMeterPty(&pty_);
    std::filesystem::remove(link_);
    ASSERT_TRUE(WaitFor([&] { return engine_.State().link == LinkState::kGone; }));
    EXPECT_TRUE(heard_->Heard(CaptureEvent::kLineGone));
    // Plugged back: a new terminal under the same name.
    std::string error;
    ASSERT_TRUE(OpenMeterPty(&pty_, &error)) << error;
    std::filesystem::create_symlink(pty_.slave_path, link_);
    ASSERT_TRUE(WaitFor([&] { return heard_->Heard(CaptureEvent::kLineBack); }));
    SendBytes(pty_.master, WireFrame(kRes), 1000);
    ASSERT_TRUE(WaitFor([&] { return engine_.State().frames == 2; }));
    EXPECT_STREQ(engine_.State().reading.value_text, "12.345 kohm");
}
