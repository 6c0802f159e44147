// Histogram of recorded values: bins of one width, chosen from the data the way a
// technician would draw them by hand, on round edges (1, 2 or 5 times a power of ten).
#pragma once

#include <vector>

struct Histogram {
    double first = 0;         // lower edge of the first bin
    double width = 0;         // width of every bin; 0 when there is nothing to show
    std::vector<int> counts;  // values in [first + i * width, first + (i + 1) * width)
};

// The largest number of bins a histogram gets, however spread its values are.
constexpr int kMaxHistogramBins = 60;

// Bins for the finite values (NaN and infinities are left out). The width follows the
// Freedman-Diaconis rule, 2 IQR / cbrt(n), or spreads the range over Sturges' count of bins
// when the quartiles coincide, rounded to a round width, and wide enough that the range
// needs no more than kMaxHistogramBins bins; values that are all the same get one bin.
Histogram MakeHistogram(const std::vector<double> &values);

// The width of 1, 2 or 5 times a power of ten nearest to w, and not below atLeast (both > 0).
double RoundWidth(double w, double atLeast);
