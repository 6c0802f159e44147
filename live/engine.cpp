/*
 * Holds the window's one capture engine, its record table and the last state taken, in a single
 * object. StartCapture fills it and StopCapture empties the two pointers, so the accessors and
 * CaptureDo may be called only between the two.
 */
#include "live/engine.h"

namespace {

struct WindowCapture {
    std::unique_ptr<CaptureEngine> engine;
    std::shared_ptr<TableOutlet> table;
    CaptureState shown;
};
WindowCapture capture;

}  // namespace

bool StartCapture(std::string *why)
{
    // Ends an earlier run first, so that two engines never run at once.
    StopCapture();
    capture.engine = std::make_unique<CaptureEngine>();
    capture.table = std::make_shared<TableOutlet>();
    capture.shown = CaptureState{};
    if (!capture.engine->Start(why)) return false;
    capture.engine->AddOutlet(capture.table);
    return true;
}

void StopCapture()
{
    if (capture.engine) capture.engine->Stop();
    capture.engine.reset();
    capture.table.reset();
}

CaptureEngine &Capture()
{
    return *capture.engine;
}

TableOutlet &CaptureTable()
{
    return *capture.table;
}

void CaptureDo(const CaptureEngine::Command &command)
{
    capture.engine->Run(command);
}

const CaptureState &Shown()
{
    return capture.shown;
}

void SetShown(const CaptureState &state)
{
    capture.shown = state;
}
