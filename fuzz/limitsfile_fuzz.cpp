// Fuzz target: a limits file's text through ReadLimitsText, and the limits it gives saved
// and loaded again, through the file and through the popup's fields.
//
// Checked on every input: a refused file says why in a bounded message and leaves the limits
// as they were; limits read are possible ones (at most nine bins, a quantity, finite edges
// within kWidestEdge with the low edge not above the high one, a nominal within its bounds
// when there is one, and it is there when sorting is on, a secondary limit within its bounds
// and never for resistance); saved, they take a few hundred characters at most and load back
// the same, bit for bit; and the popup's fields filled with them are short and check back to
// the same limits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "sorting/sorting.h"

namespace {

// A limits file holds at most eleven short lines; a field of the popup one number or band.
constexpr size_t kLongestFile = 1024;
constexpr size_t kLongestField = 64;
constexpr size_t kLongestMessage = 200;

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool Same(const Limits &a, const Limits &b)
{
    bool same = a.on == b.on && a.quantity == b.quantity && SameBits(a.nominal, b.nominal) && a.bins == b.bins &&
                a.has_secondary == b.has_secondary && SameBits(a.secondary, b.secondary);
    for (int i = 0; i < kMaxBins; ++i)
        same = same && SameBits(a.band[i].low, b.band[i].low) && SameBits(a.band[i].high, b.band[i].high);
    return same;
}

// Limits that nothing here would refuse.
Limits Before()
{
    Limits l;
    l.on = true;
    l.quantity = Quantity::Capacitance;
    l.nominal = 1e-6;
    l.bins = 1;
    l.band[0] = {-3, 3};
    return l;
}

void CheckPossible(const Limits &l)
{
    FUZZ_CHECK(l.bins >= 0 && l.bins <= kMaxBins);
    FUZZ_CHECK(l.quantity != Quantity::None);
    for (int i = 0; i < l.bins; ++i) {
        const Band &b = l.band[i];
        FUZZ_CHECK(std::fabs(b.low) <= kWidestEdge && std::fabs(b.high) <= kWidestEdge);
        FUZZ_CHECK(b.low <= b.high);
    }
    FUZZ_CHECK(l.nominal == 0 || (l.nominal >= kSmallestNominal && l.nominal <= kLargestNominal));
    if (l.on) FUZZ_CHECK(l.nominal > 0 && l.bins >= 1);
    if (l.has_secondary) {
        FUZZ_CHECK(l.quantity != Quantity::Resistance);
        FUZZ_CHECK(l.secondary >= 0 && l.secondary <= kLargestSecondary);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const Limits before = Before();
    Limits read = before;
    std::string error;
    if (!ReadLimitsText(text, &read, &error)) {
        FUZZ_CHECK(!error.empty() && error.size() <= kLongestMessage);
        FUZZ_CHECK(Same(read, before));
        return 0;
    }
    CheckPossible(read);

    const std::string saved = LimitsFileText(read);
    FUZZ_CHECK(saved.size() <= kLongestFile);
    Limits loaded = before;
    FUZZ_CHECK(ReadLimitsText(saved, &loaded, &error));
    FUZZ_CHECK(Same(loaded, read));

    const LimitsInput fields = InputOf(read);
    FUZZ_CHECK(fields.nominal.size() <= kLongestField && fields.secondary.size() <= kLongestField);
    for (const std::string &band : fields.bands) FUZZ_CHECK(band.size() <= kLongestField);
    Limits checked = before;
    std::vector<LimitsProblem> problems;
    FUZZ_CHECK(CheckLimits(fields, &checked, &problems));
    FUZZ_CHECK(problems.empty());
    FUZZ_CHECK(Same(checked, read));
    return 0;
}
