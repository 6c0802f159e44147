// For tests that run the real program: starts it once per test binary on the offscreen
// platform, with COM 1 on a pseudo-terminal that the test writes meter frames on.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tools/sim_pty.h"

class ProgramEnvironment : public testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static MeterPty pty;  // COM 1
};

// Writes one meter frame body (22 characters) as the meter sends it.
void SendFrame(const std::string &body);
