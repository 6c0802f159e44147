// CloseRunTime leaves a clean layer: no panel, popup, registered callback or pending call of
// the run before reaches the next one. In a binary of its own, since it resets the layer
// that other tests build their fixtures on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/testkit.h"
#include "runtime/userint.h"

namespace {

constexpr int kControlsPanel = 10;  // a panel of testdata/panels.ui

std::vector<int> deferredRuns;

int ControlEvent(int, int, int, void *, int, int)
{
    return 0;
}
int PanelEvent(int, int, void *, int, int)
{
    return 0;
}
void MenuEvent(int, int, void *, int) {}
void Deferred(void *data)
{
    deferredRuns.push_back(*static_cast<int *>(data));
}

const CallbackEntry kCallbacks[] = {
    {"ControlEvent", ControlEvent, nullptr, nullptr},
    {"PanelEvent", nullptr, PanelEvent, nullptr},
    {"MenuEvent", nullptr, nullptr, MenuEvent},
};

std::string PanelsFile()
{
    return (std::filesystem::path(__FILE__).parent_path() / "testdata" / "panels.ui").string();
}

TEST(CloseRunTime, LeavesACleanLayer)
{
    RegisterCallbacks(kCallbacks, std::size(kCallbacks));
    const int first = LoadPanel(0, PanelsFile().c_str(), kControlsPanel);
    ASSERT_GT(first, 0);
    ASSERT_EQ(DisplayPanel(first), 0);
    ASSERT_EQ(InstallPopup(first), 0);
    static int before = 1;
    ASSERT_EQ(PostDeferredCall(Deferred, &before), 0);

    CloseRunTime();

    EXPECT_EQ(DisplayPanel(first), kUiBadHandle);
    EXPECT_NE(RemovePopup(0), 0) << "a popup of the old layer is still installed";
    // The callbacks' names are forgotten: the panel that binds them no longer loads.
    EXPECT_EQ(LoadPanel(0, PanelsFile().c_str(), kControlsPanel), kUiBadResource);

    // Registered again, the panel loads with the handle the first run gave it; the old
    // deferred call never runs: the new one, posted after it, runs alone.
    RegisterCallbacks(kCallbacks, std::size(kCallbacks));
    EXPECT_EQ(LoadPanel(0, PanelsFile().c_str(), kControlsPanel), first);
    static int after = 2;
    ASSERT_EQ(PostDeferredCall(Deferred, &after), 0);
    for (int i = 0; i < 100 && deferredRuns.empty(); ++i) testkit::Pump(10);
    EXPECT_EQ(deferredRuns, std::vector<int>{2});
}

}  // namespace
