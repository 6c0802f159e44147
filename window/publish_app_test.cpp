// Publishing in the running program: the Publishing popup from the Setup menu, its settings
// kept between runs, the indicator beside the port following a real broker that stops and
// starts, readings and records arriving, and the reasons a broker cannot be used.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/link.h"
#include "publishing/broker_fixture.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "settings/settings.h"
#include "sorting/example.h"
#include "window/program_fixture.h"
#include "window/publishpanel.h"
#include "window/sortpanel.h"

namespace {

using namespace std::chrono_literals;

// Cp 1kHz 470.0 nF, Q 83.3, DF .012, theta -89.3.
const char kCapacitor[] = "20230470028330012:893 ";

// The indicator as assistive technology announces it: "Broker: <text>, <queue>".
std::string Announced()
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(testkit::Widget(main_panel, MAIN_PUBLISH));
    return face ? face->text(QAccessible::Name).toStdString() : "";
}

// The time of day a record's message bears, as the record table shows it ("10:00:05"); ""
// when the message holds no time in ISO 8601 where a record of one digit has it.
std::string RecordTimeOfDay(const std::string &message)
{
    constexpr size_t kTimeAt = 20;  // after {"record":1,"time":"
    return IsoTimeAt(message, kTimeAt) ? message.substr(kTimeAt + 11, 8) : "";
}

bool IndicatorSays(const std::string &start, int timeoutMs = 15000)
{
    return testkit::PumpUntil([&] { return Text(main_panel, MAIN_PUBLISH).rfind(start, 0) == 0; }, timeoutMs);
}

class Publishing : public ManualProgramTest {
protected:
    // Opens the popup from the menu, fills it in and presses OK.
    void SetUp(const std::string &host, const std::string &port, const std::string &user = "",
               const std::string &password = "", bool publishing = true)
    {
        testkit::ChooseMenuItem(menu_bar, MENU_PUBLISH);
        ASSERT_GT(publish_panel, 0);
        ASSERT_TRUE(testkit::PanelShown(publish_panel));
        SetCtrlVal(publish_panel, PUBLISH_ON, publishing ? 1 : 0);
        SetCtrlVal(publish_panel, PUBLISH_HOST, host.c_str());
        SetCtrlVal(publish_panel, PUBLISH_PORT, port.c_str());
        SetCtrlVal(publish_panel, PUBLISH_PREFIX, "lab/lcr");
        SetCtrlVal(publish_panel, PUBLISH_BENCH, "b2");
        SetCtrlVal(publish_panel, PUBLISH_USER, user.c_str());
        SetCtrlVal(publish_panel, PUBLISH_PASSWORD, password.c_str());
        testkit::Commit(publish_panel, PUBLISH_OK);
    }

    std::string KeptPath() const { return dir_ / "config/ombrel/publishing.txt"; }
};

}  // namespace

TEST_F(Publishing, ThePopupKeepsItsSettingsAndTheIndicatorFollowsTheBroker)
{
    EXPECT_EQ(Text(main_panel, MAIN_PUBLISH), "off");
    TestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Log();
    TestSubscriber watch(broker.port(), "lab/lcr/b2/#");
    ASSERT_TRUE(watch.WaitSubscribed());
    testkit::Operator op;
    SetUp("127.0.0.1", std::to_string(broker.port()), "someone", "pass word");
    EXPECT_FALSE(testkit::PanelShown(publish_panel));
    ASSERT_TRUE(IndicatorSays("connected")) << Text(main_panel, MAIN_PUBLISH);
    EXPECT_EQ(Color(MAIN_PUBLISH), COLOR_GREEN);
    EXPECT_TRUE(testkit::PumpUntil(
        [] { return Announced().find("0 records queued, 0 sent, none dropped") != std::string::npos; }, 2000))
        << Announced();

    // Kept for the next start, readable by the user only: it holds the password.
    struct stat info {};
    ASSERT_EQ(stat(KeptPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    Settings kept;
    std::string error;
    ASSERT_TRUE(ReadSettings(KeptPath(), &kept, &error)) << error;
    EXPECT_EQ(kept["on"], "1");
    EXPECT_EQ(kept["host"], "127.0.0.1");
    EXPECT_EQ(kept["password"], "pass word");

    // A reading and a record, judged by the limits in force.
    ApplyLimits(ExampleCapacitorLimits());
    ASSERT_TRUE(SendFrameAndWait(kCapacitor));
    testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
    ASSERT_EQ(Rows(), 1);
    ASSERT_TRUE(watch.WaitFor([&](const auto &) { return !watch.Payloads("lab/lcr/b2/record").empty(); }, 5000ms));
    const std::string record = watch.Payloads("lab/lcr/b2/record")[0];
    EXPECT_EQ(record.rfind(R"({"record":1,"time":")", 0), 0u) << record;
    EXPECT_EQ(RecordTimeOfDay(record), Cell(1, 1)) << record;
    EXPECT_NE(record.find(R"(","mode":"Cp","freq":"1kHz","value":"470.0 nF","si":4.7e-07,"unit":"F",)"
                          R"("q":83.3,"df":0.012,"theta":-89.3,"result":"BIN 1","run":")"),
              std::string::npos)
        << record;
    // Its run started with it (the first record of a Manual run stamps the start), and its
    // row is the table's.
    EXPECT_TRUE(
        record.ends_with("T" + Cell(1, 1) + R"(","row":")" + Cell(1, 1) + R"(,Cp,1kHz,470.0 nF,83.3,.012,-89.3"})"))
        << record;
    ASSERT_FALSE(watch.Payloads("lab/lcr/b2/reading").empty());
    EXPECT_NE(watch.Payloads("lab/lcr/b2/reading")[0].find("\"value\":\"470.0 nF\""), std::string::npos);

    // The broker goes away: the indicator says so, records wait, and come once it is back.
    broker.Stop();
    ASSERT_TRUE(IndicatorSays("down: connection lost")) << Text(main_panel, MAIN_PUBLISH);
    EXPECT_EQ(Color(MAIN_PUBLISH), COLOR_RED);
    EXPECT_TRUE(testkit::PumpUntil(
        [] { return Announced().find("the connection to the broker was lost") != std::string::npos; }, 2000))
        << Announced();
    testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
    ASSERT_EQ(Rows(), 2);
    EXPECT_TRUE(testkit::PumpUntil([] { return Announced().find("1 records queued") != std::string::npos; }, 2000))
        << Announced();
    ASSERT_TRUE(broker.Start()) << broker.Log();
    ASSERT_TRUE(IndicatorSays("connected", 40000)) << Text(main_panel, MAIN_PUBLISH);
    ASSERT_TRUE(watch.WaitFor([&](const auto &) { return watch.Payloads("lab/lcr/b2/record").size() >= 2; }, 10000ms));
    // Sent late, the record bears the time it was taken.
    const std::string late = watch.Payloads("lab/lcr/b2/record").back();
    EXPECT_EQ(late.rfind(R"({"record":2,"time":")", 0), 0u) << late;
    EXPECT_EQ(RecordTimeOfDay(late), Cell(1, 2)) << late;
    EXPECT_TRUE(op.messages.empty()) << op.messages[0].text;

    // The next start reads the kept settings and publishes again.
    StopPublishingPanel();
    StartPublishingPanel();
    EXPECT_EQ(Text(main_panel, MAIN_PUBLISH), "off");
    LoadKeptPublishing();
    EXPECT_TRUE(PublishingOn());
    EXPECT_EQ(PublishingSettings().user, "someone");
    EXPECT_EQ(PublishingSettings().password, "pass word");
    ASSERT_TRUE(IndicatorSays("connected")) << Text(main_panel, MAIN_PUBLISH);
    testkit::ChooseMenuItem(menu_bar, MENU_PUBLISH);
    EXPECT_EQ(Text(publish_panel, PUBLISH_PREFIX), "lab/lcr");
    EXPECT_EQ(Text(publish_panel, PUBLISH_PORT), std::to_string(broker.port()));

    // Off: the publisher says "offline" and the indicator "off".
    SetCtrlVal(publish_panel, PUBLISH_ON, 0);
    testkit::Commit(publish_panel, PUBLISH_OK);
    EXPECT_EQ(Text(main_panel, MAIN_PUBLISH), "off");
    EXPECT_FALSE(PublishingOn());
    ASSERT_TRUE(
        watch.WaitFor([&](const auto &) { return watch.Payloads("lab/lcr/b2/status").back() == "offline"; }, 5000ms));
}

TEST_F(Publishing, SettingsThatCannotWorkAreToldWhenOkIsPressed)
{
    TestBroker guarded(true);
    ASSERT_TRUE(guarded.Start()) << guarded.Log();
    const struct {
        std::string host, port, user, password;
        bool stays;         // the popup stays up for a correction
        const char *told;   // in the message popup
        const char *shown;  // the indicator's text, "" when it is not checked
    } cases[] = {
        {"127.0.0.1", "0", "", "", true, "The broker's port must be from 1 to 65535, not \"0\".", ""},
        {"127.0.0.1", "http", "", "", true, "not \"http\"", ""},
        {"", "1883", "", "", true, "Name the broker's host.", ""},
        {"nosuch.invalid", "1883", "", "", false, "the broker's host name \"nosuch.invalid\" is not known",
         "down: unknown host"},
        {"127.0.0.1", std::to_string(FreeLocalPort()), "", "", false,
         "refused the connection: is it running, and on that port?\n\nThe recording goes on.", "down: refused"},
        {"127.0.0.1", std::to_string(guarded.port()), kBrokerUser, "wrong", false,
         "the broker refused the user name or password", "down: login refused"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        testkit::Operator op;
        SetUp(cases[i].host, cases[i].port, cases[i].user, cases[i].password);
        EXPECT_EQ(testkit::PanelShown(publish_panel), cases[i].stays);
        EXPECT_TRUE(testkit::PumpUntil([&] { return !op.messages.empty(); }, 15000));
        ASSERT_FALSE(op.messages.empty());
        EXPECT_EQ(op.messages[0].title, "Publishing");
        EXPECT_NE(op.messages[0].text.find(cases[i].told), std::string::npos) << op.messages[0].text;
        if (cases[i].shown[0] != '\0') {
            EXPECT_EQ(Text(main_panel, MAIN_PUBLISH).rfind(cases[i].shown, 0), 0u) << Text(main_panel, MAIN_PUBLISH);
        }
        if (cases[i].stays) testkit::Commit(publish_panel, PUBLISH_CANCEL);
        // The recording goes on whatever the broker does.
        const int rows = Rows();
        ASSERT_TRUE(SendFrameAndWait(kCapacitor));
        testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
        EXPECT_EQ(Rows(), rows + 1);
    }
}

TEST_F(Publishing, AKeptFileThatCannotBeUsedIsNamedAndPublishingStaysOff)
{
    std::string error;
    ASSERT_TRUE(WriteSettings(KeptPath(), {{"on", "1"}, {"host", "broker.lab"}, {"port", "abc"}}, &error)) << error;
    testkit::Operator op;
    LoadKeptPublishing();
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_NE(op.messages[0].text.find("port=abc is not a port from 1 to 65535."), std::string::npos)
        << op.messages[0].text;
    EXPECT_FALSE(PublishingOn());
    EXPECT_EQ(Text(main_panel, MAIN_PUBLISH), "off");
}
