// Where a capture's readings and records go: the record table of the window, the journal,
// the publisher, the logger's standard output and record file. Each outlet is a class of
// its own that joins a capture with one registration (CaptureEngine::AddOutlet). Its
// calls come on the capture's thread, in the order things happened, and must return at
// once: an outlet that writes or sends hands the work to a thread of its own.
#pragma once

#include <memory>
#include <string>

#include "capture/moment.h"
#include "capture/state.h"
#include "record/layout.h"
#include "record/record.h"
#include "store/tablestore.h"

// Something the operator should hear of that no record shows.
struct CaptureEvent {
    enum Kind {
        kHeard,       // the first frame since the line opened
        kHeardAgain,  // a frame after the meter fell silent or the line came back
        kSilent,      // the watchdog's time-out
        kLineGone,    // the device vanished; text says why
        kLineBack,    // it is back
        kBytesLost,   // bytes found the input queue full; count says how many so far
        kBufferFull,  // the buffer is full
    };
    Kind kind;
    Moment at;
    std::string text;
    unsigned long count = 0;
};

// The event in a sentence: "the line /dev/ttyUSB0 is gone: hung up".
std::string EventText(const CaptureEvent &event);

class CaptureOutlet {
public:
    virtual ~CaptureOutlet() = default;

    // An accepted reading, judged, at the moment its frame was read.
    virtual void OnReading(const Reading &, const Judgement &, const Moment &) {}
    // A record just taken; header and count are the recording's with it.
    virtual void OnRecord(const Record &, const RecordHeader &, unsigned /*count*/) {}
    // The header changed with no record taken: a run started or ended, another mode or
    // interval, a start or end stamped.
    virtual void OnHeader(const RecordHeader &, unsigned /*count*/) {}
    // A new recording: emptied (rows null) by New or Start, or loaded (rows holds its records).
    virtual void OnRestart(const RecordHeader &, const std::shared_ptr<const TableStore> & /*rows*/) {}
    virtual void OnEvent(const CaptureEvent &) {}
    // The state after each step of the capture that changed it.
    virtual void OnState(const CaptureState &) {}
    // The capture ends: the last call an outlet gets. Finish what was handed over.
    virtual void Close() {}
};
