// The limits that the tests, the benchmark and the screenshots sort by: 470 nF capacitors,
// bin 1 within 1 %, bin 2 within 5 %, D at most .05. One definition, so they all agree.
#pragma once

#include "sorting/sorting.h"

inline Limits ExampleCapacitorLimits()
{
    Limits l;
    l.on = true;
    l.quantity = Quantity::Capacitance;
    l.nominal = 470e-9;
    l.bins = 2;
    l.band[0] = {-1, 1};
    l.band[1] = {-5, 5};
    l.has_secondary = true;
    l.secondary = 0.05;
    return l;
}
