// The state of a capture, as the window shows it and the logger reports it: the line and
// the latest reading, the recording (its mode, count, buffer, interval, header and run),
// the Auto baseline and the sorting limits in force. One copy belongs to the engine; the
// window and the logger read copies of it.
#pragma once

#include <cstdint>

#include "reading/reading.h"
#include "record/layout.h"
#include "record/record.h"
#include "sorting/sorting.h"

// The state of the meter's line as the port field shows it.
enum class LinkState {
    kNotOpen,    // no port opened yet, or its device would not open
    kOpen,       // open, no frame read yet
    kReceiving,  // frames arrive
    kSilent,     // the watchdog's time-out: no frame for two of its ticks
    kGone,       // the device vanished; it is looked for again twice a second
};

// The state of the recording as the record status shows it.
enum class RunState {
    kReady,       // a mode chosen or a recording cleared
    kRecording,   // an Interval run, or a record just taken
    kStopped,     // a run ended by Stop or by the meter's silence
    kBufferFull,  // the buffer holds as many records as it may
};

struct CaptureState {
    // The line.
    LinkState link = LinkState::kNotOpen;
    bool link_alive = false;         // a frame has been accepted since start; never cleared
    int rs232_timeout = 0;           // watchdog: 0 frame seen, 1 one silent tick, 2 time-out shown
    Reading reading;                 // the latest accepted reading
    Judgement live;                  // its judgement under the limits in force
    unsigned long texts = 0;         // frame texts read, accepted or not
    unsigned long frames = 0;        // frames accepted
    unsigned long lost_bytes = 0;    // bytes that found the input queue full
    std::int64_t last_frame_ms = 0;  // monotonic time of the latest accepted frame

    // The recording.
    signed char RecordMode = 0;  // 0 Interval, 1 Auto, 2 Manual
    unsigned int record_counter = 0;
    unsigned int buffersize = kLargestBuffer;
    unsigned int interval = 2;  // seconds between records of an Interval run
    int record_timer = 0;       // time of day of the last record's stamp, seconds
    bool recording = false;     // an Interval run is active
    RecordHeader header;        // what a record file of the recording says
    RunState run = RunState::kReady;
    bool mode_applied = false;       // a record mode was chosen (or loaded) since start
    int status_mode = 0;             // the mode the record status names
    unsigned long generation = 0;    // a new recording (New, Start, a load) counts one on
    unsigned long buffer_fulls = 0;  // buffer-full reports owed to the operator so far
    Limits limits;                   // sorting is off until limits are set

    // The Auto baseline.
    int old_mode = 0;
    int old_freq = 0;
    int old_m_range = 0;
    double old_value = 0.0;  // counts of the baseline frame
    int updat_count = 0;     // settled frames since the baseline or the last capture
    bool captured = false;   // the current settled reading has been recorded
};
