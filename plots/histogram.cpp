#include "plots/histogram.h"

#include <algorithm>
#include <cmath>

double RoundWidth(double w, double atLeast)
{
    w = std::max(w, atLeast);
    const double decade = std::pow(10.0, std::floor(std::log10(w)));
    double best = 0;
    for (double step : {1.0, 2.0, 5.0, 10.0}) {
        const double c = step * decade;
        if (c < atLeast * (1 - 1e-12)) continue;
        if (best == 0 || std::fabs(std::log(c / w)) < std::fabs(std::log(best / w))) best = c;
    }
    return best;
}

namespace {

// The q-quantile of sorted values, linear between neighbours.
double Quantile(const std::vector<double> &sorted, double q)
{
    const double at = q * static_cast<double>(sorted.size() - 1);
    const size_t below = static_cast<size_t>(std::floor(at));
    const size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (at - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

}  // namespace

Histogram MakeHistogram(const std::vector<double> &values)
{
    std::vector<double> sorted;
    sorted.reserve(values.size());
    for (double v : values)
        if (std::isfinite(v)) sorted.push_back(v);
    Histogram h;
    if (sorted.empty()) return h;
    std::sort(sorted.begin(), sorted.end());
    const double low = sorted.front();
    const double high = sorted.back();
    const double n = static_cast<double>(sorted.size());

    if (high == low) {
        const double w = low != 0 ? std::fabs(low) * 1e-3 : 1.0;
        h.width = RoundWidth(w, w);
        h.first = low - h.width / 2;
        h.counts.assign(1, static_cast<int>(sorted.size()));
        return h;
    }
    const double iqr = Quantile(sorted, 0.75) - Quantile(sorted, 0.25);
    const double rule = iqr > 0 ? 2 * iqr / std::cbrt(n) : (high - low) / (std::ceil(std::log2(n)) + 1);
    // However the quartiles lie, the whole range fits in kMaxHistogramBins bins, the first
    // of which may start up to one width below the lowest value.
    const double width = RoundWidth(rule, (high - low) / (kMaxHistogramBins - 1));
    h.width = width;
    // The first edge is a whole number of widths; a quotient a hair below a whole number
    // is taken as that number, and the edge never lies above the lowest value.
    h.first = std::floor(low / width + 1e-9) * width;
    if (h.first > low) h.first -= width;
    const int bins = std::max(1, static_cast<int>(std::floor((high - h.first) / width)) + 1);
    h.counts.assign(static_cast<size_t>(std::min(bins, kMaxHistogramBins)), 0);
    for (double v : sorted) {
        int bin = static_cast<int>(std::floor((v - h.first) / width));
        bin = std::clamp(bin, 0, static_cast<int>(h.counts.size()) - 1);
        ++h.counts[static_cast<size_t>(bin)];
    }
    return h;
}
