#include "capture/moment.h"

#include <cstdio>
#include <cstring>
#include <ctime>

Moment MomentNow()
{
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    Moment m;
    m.ms = static_cast<std::int64_t>(mono.tv_sec) * 1000 + mono.tv_nsec / 1000000;
    // The local time changes once a second: the last one is kept for each thread.
    thread_local std::time_t last = -1;
    thread_local int seconds = 0;
    thread_local char date[kDateRoom] = "";
    const std::time_t t = std::time(nullptr);
    if (t != last) {
        std::tm local{};
        localtime_r(&t, &local);
        seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        // Written out by hand: strftime may read the environment (TZ), which this thread
        // must not do while another one could be changing it.
        std::snprintf(date, sizeof date, "%04u-%02u-%02u", static_cast<unsigned>(local.tm_year + 1900) % 10000u,
                      static_cast<unsigned>(local.tm_mon + 1) % 100u, static_cast<unsigned>(local.tm_mday) % 100u);
        last = t;
    }
    m.seconds = seconds;
    std::memcpy(m.date, date, sizeof m.date);
    return m;
}
