// For tests that run the real program on the offscreen platform. Each test starts it afresh,
// in the state of a program just started, and shuts it down after. COM 1 is a symbolic link,
// in a temporary folder, to a pseudo-terminal the test writes meter frames on, so a test can
// pull the meter's cable (the terminal closes) and plug it back (a new terminal under the
// same name).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/testkit.h"

class ProgramTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs just before the program starts, with the ports set: the place to change the
    // environment, which must not change while the program's threads may read it.
    virtual void BeforeStart() {}
};

// The program running with COM 1 open in Manual mode, and the user's config folder
// ($XDG_CONFIG_HOME) in the scratch folder dir_, put back after: for the features that keep
// settings between runs.
class ManualProgramTest : public ProgramTest {
protected:
    void SetUp() override;
    void TearDown() override;

    testkit::TempDir dir_;

private:
    bool had_config_ = false;
    std::string old_config_;
};

// The whole content of a file; "" when it cannot be read.
std::string FileText(const std::string &path);

// Writes one meter frame body (22 characters) as the meter sends it.
void SendFrame(const std::string &body);

// Writes one frame, waits until the capture has read it and shows what it did. False when
// the capture did not read it.
bool SendFrameAndWait(const std::string &body);

// Waits, without running the window, until done() holds of the capture; false after
// timeoutMs.
bool WaitForCapture(const std::function<bool()> &done, int timeoutMs = 3000);

// Takes the capture's latest reading as the recording's next record n times, stamped now,
// as a run would, and shows the result.
void TakeRecords(int n);

// The meter's cable pulled: the pseudo-terminal behind COM 1 closes and the name of COM 1
// vanishes, as a USB adapter's device does. (A name left pointing at the closed terminal
// could meet another program's new terminal of the same number.)
void UnplugMeter();

// The meter plugged back: a new pseudo-terminal under the name of COM 1. False with the
// reason in *error.
bool PlugMeterIn(std::string *error);

// What the running program shows, read the way it reads it: a control's text (up to 511
// characters), the colour of a main panel control's text, the record table's rows, and one
// cell of it (columns and rows from 1).
std::string Text(int panel, int control);
int Color(int control);
int Rows();
std::string Cell(int column, int row);
