// Publishing in the window program: the Publishing popup (broker, port, topic prefix, bench
// name, user name and password, TLS, on/off) whose settings are kept in the user's config
// folder as "publishing.txt" (readable by its owner only: it holds a password), the
// publisher started and stopped with them, the indicator beside the port, and the messages
// of readings and records. The capture hands readings and records to the publisher from its
// own thread; the publisher's threads never touch a window: the live display reads a copy
// of its state for the indicator, three times a second.
#pragma once

#include <string>

#include "publishing/publisher.h"
#include "settings/settings.h"

extern int publish_panel;  // 0 until the popup is first opened

// At start-up, once the main panel is loaded: publishing is off and the indicator says so.
void StartPublishingPanel();
// At shutdown: stops the publisher (it says "offline") and discards the popup.
void StopPublishingPanel();

// Title of the popups about publishing.
constexpr char kPublishingTitle[] = "Publishing";

// Reads the settings kept in the user's config folder and starts publishing when they say
// so. Returns what the operator must be told, for a popup titled kPublishingTitle ("" for
// nothing): a kept file that cannot be used is named with the reason, and publishing stays
// off; a publisher that cannot start says why.
std::string ApplyKeptPublishing();
// ApplyKeptPublishing, telling at once what there is to tell.
void LoadKeptPublishing();

// Shows the Publishing popup with the settings in force.
void OpenPublishingPopup();

// While publishing: the publisher's state on the indicator, from the live display's tick. It
// sets texts and colours only; a first connection after OK that fails is told in a popup
// posted to the dispatcher.
void ShowPublishingLive();

// The settings in force, and whether publishing is on.
const PublishSettings &PublishingSettings();
bool PublishingOn();

// The settings as kept in the file, and back; ReadPublishSettings says what is wrong.
Settings PublishSettingsToKeep(const PublishSettings &settings, bool on);
bool ReadPublishSettings(const Settings &kept, PublishSettings *settings, bool *on, std::string *error);

int PublishOkCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int PublishCancelCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
