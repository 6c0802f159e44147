// Fuzz target: a field of the limits popup as typed, through the nominal, band and number
// readers, and what they read written back the way the popup and the limits file write it.
//
// The input's first byte picks the nominal's quantity; the rest is the typed text. Checked
// on every input, for each reader: a refused text leaves the number or band as it was and
// says why in a bounded message; a read nominal or number is finite; a read band has finite
// edges within kWidestEdge, the low one not above the high one; and written back (ExactSi,
// ExactNumber, BandText) in a few dozen characters at most, each reads back the same, bit
// for bit. The text's first eight bytes taken as a double, when finite, come back the same
// through ExactNumber and ExactSi too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "sorting/sorting.h"
#include "values/values.h"

namespace {

constexpr Quantity kQuantities[] = {Quantity::None, Quantity::Inductance, Quantity::Capacitance, Quantity::Resistance};

// Longest text a number or band is written in, and longest message about a typed text.
constexpr size_t kLongestNumber = 24;              // "-1.2345678901234567e-308"
constexpr size_t kLongestSi = kLongestNumber + 6;  // a blank, a prefix of two bytes, "ohm"
constexpr size_t kLongestBand = 2 * kLongestNumber + 3;
constexpr size_t kLongestMessage = 160;

// A value none of the readers gives, to tell a number or band left alone.
constexpr double kUntouched = -12345.678;

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void CheckRefusal(const std::string &error)
{
    FUZZ_CHECK(!error.empty() && error.size() <= kLongestMessage);
}

// A finite number written as ExactNumber and as ExactSi reads back the same.
void CheckWrittenBack(double x, Quantity q)
{
    const std::string plain = ExactNumber(x);
    FUZZ_CHECK(plain.size() <= kLongestNumber);
    double typed = kUntouched;
    FUZZ_CHECK(ReadTypedNumber(plain, &typed, nullptr) && SameBits(typed, x));
    double nominal = kUntouched;
    FUZZ_CHECK(ReadNominal(plain, q, &nominal, nullptr) && SameBits(nominal, x));

    const std::string si = ExactSi(x, q);
    FUZZ_CHECK(si.size() <= kLongestSi);
    nominal = kUntouched;
    FUZZ_CHECK(ReadNominal(si, q, &nominal, nullptr) && SameBits(nominal, x));
}

void CheckNominal(std::string_view text, Quantity q)
{
    double si = kUntouched;
    std::string error;
    if (!ReadNominal(text, q, &si, &error)) {
        CheckRefusal(error);
        FUZZ_CHECK(SameBits(si, kUntouched));
        return;
    }
    FUZZ_CHECK(std::isfinite(si));
    CheckWrittenBack(si, q);
}

void CheckNumber(std::string_view text, Quantity q)
{
    double x = kUntouched;
    std::string error = "stale";
    if (!ReadTypedNumber(text, &x, &error)) {
        FUZZ_CHECK(error.size() <= kLongestMessage);
        FUZZ_CHECK(SameBits(x, kUntouched));
        return;
    }
    FUZZ_CHECK(std::isfinite(x));
    CheckWrittenBack(x, q);
}

void CheckBand(std::string_view text)
{
    Band band{kUntouched, kUntouched};
    std::string error;
    if (!ReadBand(text, &band, &error)) {
        CheckRefusal(error);
        FUZZ_CHECK(SameBits(band.low, kUntouched) && SameBits(band.high, kUntouched));
        return;
    }
    FUZZ_CHECK(std::fabs(band.low) <= kWidestEdge && std::fabs(band.high) <= kWidestEdge);
    FUZZ_CHECK(band.low <= band.high);
    const std::string shown = BandText(band);
    FUZZ_CHECK(shown.size() <= kLongestBand);
    Band again{kUntouched, kUntouched};
    FUZZ_CHECK(ReadBand(shown, &again, &error));
    FUZZ_CHECK(SameBits(again.low, band.low) && SameBits(again.high, band.high));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const Quantity q = kQuantities[data[0] % std::size(kQuantities)];
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    CheckNominal(text, q);
    CheckNumber(text, q);
    CheckBand(text);
    if (text.size() >= sizeof(double)) {
        double x = 0;
        std::memcpy(&x, text.data(), sizeof x);
        if (std::isfinite(x)) CheckWrittenBack(x, q);
    }
    return 0;
}
