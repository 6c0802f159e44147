/*
 * Opens the pseudo-terminal before starting the program and closes it only after shutdown; frames
 * go in at its master end.
 */
#include "app/program_fixture.h"

#include <cstdlib>

#include "app/ombrel.h"
#include "tools/frame_encoder.h"

MeterPty ProgramEnvironment::pty;

void ProgramEnvironment::SetUp()
{
    std::string error;
    ASSERT_TRUE(OpenMeterPty(&pty, &error)) << error;
    setenv("OMBREL_COM1", pty.slave_path.c_str(), 1);
    // Static, so argv stays valid after SetUp returns.
    static char name[] = "ombrel-test";
    static char *argv[] = {name, nullptr};
    ASSERT_TRUE(StartUp(argv));
}

void ProgramEnvironment::TearDown()
{
    ShutDown();
    CloseMeterPty(&pty);
}

void SendFrame(const std::string &body)
{
    SendBytes(ProgramEnvironment::pty.master, WireFrame(body), 200);
}
