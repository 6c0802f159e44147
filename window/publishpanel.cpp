#include "window/publishpanel.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "outlets/publish.h"
#include "runtime/userint.h"

int publish_panel = 0;

namespace {

const char *const kTitle = kPublishingTitle;
const char kKeptName[] = "publishing.txt";
// The indicator's look per state, in the order of PublishState.
struct StateLook {
    const char *word;
    int color;
};
const StateLook kLooks[] = {
    {"off", COLOR_GREY},
    {"connecting", COLOR_AMBER},
    {"connected", COLOR_GREEN},
    {"down", COLOR_RED},
};

PublishSettings settings;  // in force, whether on or off
bool on = false;
std::string kept_path;  // where the settings are kept; "" when there is no such folder
// The first connection after OK is told in a popup when it fails.
bool tell_failure = false;
std::string shown;  // the indicator's text and spoken state as last set

std::string HostName()
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host[0] != '\0' ? host : "bench";
}

PublishSettings DefaultSettings()
{
    PublishSettings s;
    s.prefix = "ombrel";
    s.bench = HostName();
    return s;
}

std::string FieldText(int control)
{
    char text[512] = {};
    GetCtrlTextUtf8(publish_panel, control, text, sizeof text);
    return text;
}

bool Ticked(int control)
{
    int ticked = 0;
    GetCtrlVal(publish_panel, control, &ticked);
    return ticked == 1;
}

// A port as typed: digits only, 1 to 65535; 0 for anything else.
int PortOf(const std::string &text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int port = std::atoi(text.c_str());
    return port <= 65535 ? port : 0;
}

void ShowFields(const PublishSettings &s, bool publishing)
{
    SetCtrlVal(publish_panel, PUBLISH_ON, publishing ? 1 : 0);
    SetCtrlVal(publish_panel, PUBLISH_HOST, s.host.c_str());
    SetCtrlVal(publish_panel, PUBLISH_PORT, std::to_string(s.port).c_str());
    SetCtrlVal(publish_panel, PUBLISH_PREFIX, s.prefix.c_str());
    SetCtrlVal(publish_panel, PUBLISH_BENCH, s.bench.c_str());
    SetCtrlVal(publish_panel, PUBLISH_USER, s.user.c_str());
    SetCtrlVal(publish_panel, PUBLISH_PASSWORD, s.password.c_str());
    SetCtrlVal(publish_panel, PUBLISH_TLS, s.tls ? 1 : 0);
}

// Shows the publisher's state under the port: the state and its reason in a few words as
// text; the reason in full, the queue and what was dropped in the spoken state and the
// tooltip. Only what changed is set.
void ShowState(const PublishStatus &status)
{
    const StateLook &look = kLooks[static_cast<int>(status.state)];
    std::string text = look.word;
    if (status.state == PublishState::kDown) text += ": " + status.brief;
    if (status.dropped > 0) text += ", " + std::to_string(status.dropped) + " dropped";
    std::string spoken = status.state == PublishState::kDown ? status.reason + "; " : "";
    spoken += std::to_string(status.queued) + " records queued, " + std::to_string(status.sent) + " sent";
    const std::string dropped = PublishDroppedText(status, settings.queue_max);
    spoken += dropped.empty() ? ", none dropped" : "; " + dropped;
    if (text + '\n' + spoken == shown) return;
    shown = text + '\n' + spoken;
    const std::string tip = PublishStateText(status) + "\n" + spoken;
    SetCtrlVal(main_panel, MAIN_PUBLISH, text.c_str());
    SetCtrlAttribute(main_panel, MAIN_PUBLISH, ATTR_TEXT_COLOR, look.color);
    SetCtrlAttribute(main_panel, MAIN_PUBLISH, ATTR_SPOKEN_STATE, spoken.c_str());
    SetCtrlAttribute(main_panel, MAIN_PUBLISH, ATTR_TOOLTIP_TEXT, tip.c_str());
}

// Puts settings in force: the publisher restarts with them, or stops. False with the reason
// in *error when they cannot be used.
bool Apply(const PublishSettings &s, bool publishing, std::string *error)
{
    RetirePublisher();  // a slow broker takes its last records on another thread
    settings = s;
    on = false;
    if (publishing && !StartPublisher(s, error)) {
        ShowState(PublisherStatus());
        return false;
    }
    on = publishing;
    ShowState(PublisherStatus());
    return true;
}

}  // namespace

Settings PublishSettingsToKeep(const PublishSettings &s, bool publishing)
{
    return {{"on", publishing ? "1" : "0"}, {"host", s.host},          {"port", std::to_string(s.port)},
            {"prefix", s.prefix},           {"bench", s.bench},        {"user", s.user},
            {"password", s.password},       {"tls", s.tls ? "1" : "0"}};
}

bool ReadPublishSettings(const Settings &kept, PublishSettings *s, bool *publishing, std::string *error)
{
    PublishSettings read = DefaultSettings();
    const auto text = [&kept](const char *key, std::string *to) {
        const auto found = kept.find(key);
        if (found != kept.end()) *to = found->second;
    };
    text("host", &read.host);
    text("prefix", &read.prefix);
    text("bench", &read.bench);
    text("user", &read.user);
    text("password", &read.password);
    std::string port = std::to_string(read.port), tls = "0", state = "0";
    text("port", &port);
    text("tls", &tls);
    text("on", &state);
    read.port = PortOf(port);
    if (read.port == 0) {
        *error = "port=" + port + " is not a port from 1 to 65535.";
        return false;
    }
    read.tls = tls == "1";
    *publishing = state == "1";
    if (*publishing) {
        const std::string problem = CheckPublishSettings(read);
        if (!problem.empty()) {
            *error = problem;
            return false;
        }
    }
    *s = read;
    return true;
}

void StartPublishingPanel()
{
    // Readings and records go to the publisher from the capture's thread, whatever the window does.
    Capture().AddOutlet(std::make_shared<PublishOutlet>());
    settings = DefaultSettings();
    on = false;
    tell_failure = false;
    shown.clear();
    kept_path.clear();
    ShowState(PublisherStatus());
}

void StopPublishingPanel()
{
    StopPublisher();
    on = false;
    if (publish_panel > 0) DiscardPanel(publish_panel);
    publish_panel = 0;
}

std::string ApplyKeptPublishing()
{
    kept_path = ConfigFilePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), kKeptName);
    if (kept_path.empty()) return "";
    Settings kept;
    std::string error;
    PublishSettings s;
    bool publishing = false;
    if (!ReadSettings(kept_path, &kept, &error) || !ReadPublishSettings(kept, &s, &publishing, &error))
        return "The publishing settings kept in " + kept_path + " were not used:\n" + error +
               "\n\nPublishing is off until it is set up again (Setup > Publishing).";
    return Apply(s, publishing, &error) ? "" : error;
}

void LoadKeptPublishing()
{
    const std::string told = ApplyKeptPublishing();
    if (!told.empty()) MessagePopup(kTitle, told.c_str());
}

void OpenPublishingPopup()
{
    // Loaded when first asked for: every panel loaded at start-up reads the resource file.
    if (publish_panel <= 0) publish_panel = LoadPanel(0, kResourceFile, PUBLISH);
    if (publish_panel <= 0) {
        publish_panel = 0;
        MessagePopup(kTitle, "The Publishing popup cannot be loaded from the resource file.");
        return;
    }
    ShowFields(settings, on);
    InstallPopup(publish_panel);
}

const PublishSettings &PublishingSettings()
{
    return settings;
}

bool PublishingOn()
{
    return on;
}

int PublishOkCallBack(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    PublishSettings s = settings;
    s.host = FieldText(PUBLISH_HOST);
    const std::string port = FieldText(PUBLISH_PORT);
    s.prefix = FieldText(PUBLISH_PREFIX);
    s.bench = FieldText(PUBLISH_BENCH);
    s.user = FieldText(PUBLISH_USER);
    s.password = FieldText(PUBLISH_PASSWORD);
    s.tls = Ticked(PUBLISH_TLS);
    const bool publishing = Ticked(PUBLISH_ON);
    s.port = PortOf(port);
    std::string problem = s.port == 0 ? "The broker's port must be from 1 to 65535, not \"" + port + "\"." : "";
    if (problem.empty() && publishing) problem = CheckPublishSettings(s);
    if (!problem.empty()) {
        MessagePopup(kTitle, problem.c_str());  // the popup stays up for a correction
        return 0;
    }
    std::string error;
    if (kept_path.empty()) kept_path = ConfigFilePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), kKeptName);
    if (kept_path.empty())
        MessagePopup(kTitle,
                     "The settings cannot be kept for the next start: neither $XDG_CONFIG_HOME nor $HOME is set.");
    else if (!WriteSettings(kept_path, PublishSettingsToKeep(s, publishing), &error))
        MessagePopup(kTitle, ("The settings cannot be kept for the next start:\n" + error).c_str());
    if (!Apply(s, publishing, &error)) {
        MessagePopup(kTitle, error.c_str());
        return 0;
    }
    tell_failure = publishing;
    RemovePopup(0);
    return 0;
}

int PublishCancelCallBack(int, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT) RemovePopup(0);
    return 0;
}

namespace {

std::string failure_told;  // the popup's text, set when it is posted

void TellFailure(void *)
{
    MessagePopup(kTitle, failure_told.c_str());
}

}  // namespace

void ShowPublishingLive()
{
    if (!on) return;
    const PublishStatus status = PublisherStatus();
    ShowState(status);
    if (tell_failure && status.state == PublishState::kConnected) tell_failure = false;
    if (tell_failure && status.state == PublishState::kDown) {
        tell_failure = false;
        // A reason that asks a question ends in its own mark.
        const char *stop = !status.reason.empty() && status.reason.back() == '?' ? "" : ".";
        failure_told = "Publishing to " + status.where + " does not work: " + status.reason + stop +
                       "\n\nThe recording goes on. Publishing tries again, and the records wait "
                       "for the broker; change the settings in Setup > Publishing.";
        // Told at a later tick when it cannot be posted now.
        if (PostDeferredCall(TellFailure, nullptr) != 0) tell_failure = true;
    }
}
