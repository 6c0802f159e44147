/*
 * Turns the topic and payload of a broker message into a bench name, a leaf and a checked status,
 * reading, record or run. ReadTopic yields the leaf, which tells the reader that fits the payload,
 * and the bench name that ReadRecord and ReadRun take as an argument. The JSON readers parse the
 * object, pass each field through Text, Number or Whole and let Fits turn the outcome into a
 * verdict and a reason. They fill a local and move it to the caller only at the end, so a refused
 * payload leaves the caller's object as it was. No state is kept between calls.
 */
#include "board/message.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "board/times.h"
#include "publishing/publisher.h"
#include "record/layout.h"
#include "record/record.h"
#include "sorting/sorting.h"
#include "values/civil.h"

using nlohmann::json;

namespace {

// A message longer than this is no message of a bench (a record is some 300 bytes).
constexpr size_t kPayloadMax = 4096;
// Longest text of a reading's field: "value" is the longest, "OL . Mohm".
constexpr size_t kFieldMax = 32;
// Bounds both "time" and "run", in bytes, before their form is checked.
constexpr size_t kIsoTimeMax = 40;
// Longest header text of a run: a record file's line.
constexpr size_t kHeaderFieldMax = kLineMax;
constexpr unsigned long kIntervalMax = 999;

// ReadTopic casts an index in this array to Leaf, so the order here must stay that of the enum.
const char *const kLeaves[] = {"status", "reading", "record", "run"};

bool HasControlCharacter(std::string_view text)
{
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would count as
    // below 0x20 and every non-ASCII text would be refused.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t more = 0;
        unsigned long code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte's high bits tell how many continuation bytes follow, and its low bits
        // start the code point. A continuation byte in the lead's place, or one from 0xf8 up,
        // matches none of the masks.
        if ((c & 0xe0) == 0xc0) {
            more = 1;
            code = c & 0x1fU;
        } else if ((c & 0xf0) == 0xe0) {
            more = 2;
            code = c & 0x0fU;
        } else if ((c & 0xf8) == 0xf0) {
            more = 3;
            code = c & 0x07U;
        } else {
            return false;
        }
        // The lead byte is among the size - i bytes left, so equality already means a cut
        // sequence: e2 82 at the end has more = 2 and 2 bytes left, and is refused before text[i +
        // k] could run past the end.
        if (more >= text.size() - i) return false;
        for (size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            // Each continuation byte adds six bits: e2 82 ac gives 0x2, then 0x82, then 0x20ac.
            code = (code << 6) | (next & 0x3fU);
        }
        // Indexed by the number of continuation bytes, which is at least 1 here. c0 af decodes to
        // 0x2f, below 0x80, so it is refused as overlong.
        static const unsigned long smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[more] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += more + 1;
    }
    return true;
}

// The payload as a JSON object; false with the reason.
bool ReadObject(std::string_view payload, json *object, std::string *why)
{
    // The size is checked before parsing, so an oversized payload costs no parse.
    if (payload.size() > kPayloadMax) {
        *why = "a message of " + std::to_string(payload.size()) + " bytes, longer than any a bench sends";
        return false;
    }
    *object = json::parse(payload, nullptr, false);
    // With exceptions turned off in the call above, malformed JSON comes back as a discarded
    // value; arrays and bare values parse but are refused here as well.
    if (object->is_discarded() || !object->is_object()) {
        *why = "not a JSON object";
        return false;
    }
    return true;
}

// A field read from a message: absent (or null), there, or of the wrong kind.
enum class Got { kAbsent, kThere, kWrong };

// A text of at most max bytes without control characters.
Got Text(const json &object, const char *key, size_t max, std::string *out)
{
    // The output is written only for kThere, so a default set by the caller survives an absent
    // field or null.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return Got::kAbsent;
    if (!it->is_string()) return Got::kWrong;
    const std::string &text = it->get_ref<const std::string &>();
    if (text.size() > max || HasControlCharacter(text)) return Got::kWrong;
    *out = text;
    return Got::kThere;
}

Got Number(const json &object, const char *key, std::optional<double> *out)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return Got::kAbsent;
    if (!it->is_number()) return Got::kWrong;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return Got::kWrong;
    *out = v;
    return Got::kThere;
}

// A whole number from low to high.
Got Whole(const json &object, const char *key, unsigned long low, unsigned long high, unsigned long *out)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return Got::kAbsent;
    // A negative number or one written with a fraction, such as 5.0, is not of the unsigned kind
    // and is refused, not rounded.
    if (!it->is_number_unsigned()) return Got::kWrong;
    const auto v = it->get<std::uint64_t>();
    if (v < low || v > high) return Got::kWrong;
    *out = static_cast<unsigned long>(v);
    return Got::kThere;
}

// Whether got is acceptable for a field (needed ones must be there); else the reason.
bool Fits(Got got, const char *key, bool needed, const char *kind, std::string *why)
{
    if (got == Got::kThere || (got == Got::kAbsent && !needed)) return true;
    *why = got == Got::kAbsent ? std::string("no \"") + key + "\"" : std::string("\"") + key + "\" is not " + kind;
    return false;
}

// The fields a reading and a record share.
bool ReadShared(const json &object, LiveReading *r, std::string *why)
{
    static const char kShortText[] = "a short text";
    // The && chain stops at the first field that does not fit, so *why names that one. No field is
    // required here; a caller that needs one checks it afterwards.
    return Fits(Text(object, "time", kIsoTimeMax, &r->time), "time", false, "a time text", why) &&
           Fits(Text(object, "mode", kFieldMax, &r->mode), "mode", false, kShortText, why) &&
           Fits(Text(object, "freq", kFieldMax, &r->freq), "freq", false, kShortText, why) &&
           Fits(Text(object, "value", kFieldMax, &r->value), "value", false, kShortText, why) &&
           Fits(Text(object, "unit", kFieldMax, &r->unit), "unit", false, kShortText, why) &&
           Fits(Text(object, "result", kFieldMax, &r->result), "result", false, kShortText, why) &&
           Fits(Number(object, "si", &r->si), "si", false, "a number", why) &&
           Fits(Number(object, "q", &r->q), "q", false, "a number", why) &&
           Fits(Number(object, "df", &r->df), "df", false, "a number", why) &&
           Fits(Number(object, "theta", &r->theta), "theta", false, "a number", why);
}

}  // namespace

bool ReadTopic(std::string_view prefix, std::string_view topic, BenchTopic *out, std::string *why)
{
    while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
    // The length test comes first, so that topic[prefix.size()] exists and something follows it.
    // Requiring the slash there keeps prefix "a/b" from matching the topic "a/bc/x/run".
    if (topic.size() <= prefix.size() + 1 || topic.substr(0, prefix.size()) != prefix || topic[prefix.size()] != '/') {
        *why = "a topic outside the prefix";
        return false;
    }
    const std::string_view rest = topic.substr(prefix.size() + 1);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        *why = "a topic without a leaf";
        return false;
    }
    const std::string_view bench = rest.substr(0, slash);
    // The leaf is everything after the bench's slash, so a deeper topic such as "b1/x/run" gives
    // the leaf "x/run" and is refused as unknown.
    const std::string_view leaf = rest.substr(slash + 1);
    bool known = false;
    for (size_t i = 0; i < std::size(kLeaves); ++i) {
        if (leaf == kLeaves[i]) {
            out->leaf = static_cast<Leaf>(i);
            known = true;
        }
    }
    if (!known) {
        *why = "an unknown topic " + std::string(leaf);
        return false;
    }
    // The name comes from the raw topic, which no JSON parser has checked, hence the UTF-8 test.
    // The leaf is already stored at this point, so *out counts only when true is returned.
    if (bench.empty() || bench.size() > kBenchNameMax || !IsUtf8(bench) || HasControlCharacter(bench)) {
        *why = "a bench name that is empty, longer than " + std::to_string(kBenchNameMax) +
               " bytes, not UTF-8 or holds control characters";
        return false;
    }
    out->bench = std::string(bench);
    return true;
}

// The payload is the bare word, not JSON, and must match exactly: other case or surrounding spaces
// are refused.
bool ReadStatus(std::string_view payload, bool *online, std::string *why)
{
    if (payload == "online" || payload == "offline") {
        *online = payload == "online";
        return true;
    }
    *why = "a status that is neither online nor offline";
    return false;
}

// Every field is optional, so an empty object is accepted and gives a reading with nothing filled
// in.
bool ReadReading(std::string_view payload, LiveReading *reading, std::string *why)
{
    json object;
    if (!ReadObject(payload, &object, why)) return false;
    LiveReading r;
    if (!ReadShared(object, &r, why)) return false;
    *reading = std::move(r);
    return true;
}

bool ReadRecord(std::string_view payload, const std::string &bench, ArchivedRecord *record, std::string *why)
{
    json object;
    if (!ReadObject(payload, &object, why)) return false;
    LiveReading shared;
    ArchivedRecord r;
    std::string row;
    if (!ReadShared(object, &shared, why) ||
        !Fits(Whole(object, "record", 1, kLargestBuffer, &r.number), "record", true, "a record number from 1 to 30000",
              why) ||
        !Fits(Text(object, "run", kIsoTimeMax, &r.run), "run", true, "a run's start", why) ||
        !Fits(Text(object, "row", kLineMax, &row), "row", true, "a record file's row", why))
        return false;
    if (!IsRunText(r.run)) {
        *why = "\"run\" is not a run's start (yyyy-mm-ddThh:mm:ss)";
        return false;
    }
    // ReadShared lets "time" be absent, but a record needs it: IsoSeconds derives r.at from it.
    if (shared.time.empty() || !IsoSeconds(shared.time, &r.at)) {
        *why = shared.time.empty() ? "no \"time\"" : "\"time\" is not an ISO 8601 time with its offset";
        return false;
    }
    std::string cells[kRecordColumns];
    size_t start = 0;
    for (int c = 0; c < kRecordColumns; ++c) {
        const size_t comma = row.find(',', start);
        const bool last = c == kRecordColumns - 1;
        // A comma must be found for every cell but the last, and none for the last. A row with too
        // few cells fails when a comma is missing early; one with too many fails at the last cell,
        // where a comma is still found. Quotes have no special meaning, so a comma always splits.
        if (last != (comma == std::string::npos)) {
            *why = "\"row\" does not have the record file's seven cells";
            return false;
        }
        cells[c] = row.substr(start, last ? std::string::npos : comma - start);
        start = comma + 1;
    }
    if (cells[kTimeColumn].empty()) {
        *why = "\"row\" has no time";
        return false;
    }
    // The displayed cells come from the row, not from the JSON fields of the same name; only the
    // ISO time, si, unit and result are taken from those. So "mode" or "freq" of the wrong kind
    // still refuses the record although its text is not used.
    r.bench = bench;
    r.time = shared.time;
    r.row_time = cells[kTimeColumn];
    r.mode = cells[kModeColumn];
    r.freq = cells[kFreqColumn];
    r.value = cells[kValueColumn];
    r.q = cells[kQColumn];
    r.df = cells[kDfColumn];
    r.theta = cells[kThetaColumn];
    r.si = shared.si;
    r.unit = shared.unit;
    r.result = shared.result;
    *record = std::move(r);
    return true;
}

bool ReadRun(std::string_view payload, const std::string &bench, ArchivedRun *run, std::string *why)
{
    json object;
    if (!ReadObject(payload, &object, why)) return false;
    ArchivedRun r;
    // Set before the fields are read, so it stays when "end_time" is absent or null.
    r.end_time = kNoTime;
    std::string mode;
    unsigned long interval = 0;
    static const char kHeaderText[] = "a header's text";
    if (!Fits(Text(object, "run", kIsoTimeMax, &r.run), "run", true, "a run's start", why) ||
        !Fits(Text(object, "start_date", kHeaderFieldMax, &r.start_date), "start_date", false, kHeaderText, why) ||
        !Fits(Text(object, "start_time", kHeaderFieldMax, &r.start_time), "start_time", false, kHeaderText, why) ||
        !Fits(Text(object, "end_date", kHeaderFieldMax, &r.end_date), "end_date", false, kHeaderText, why) ||
        !Fits(Text(object, "end_time", kHeaderFieldMax, &r.end_time), "end_time", false, kHeaderText, why) ||
        !Fits(Text(object, "mode", kFieldMax, &mode), "mode", false, "Interval, Auto or Manual", why) ||
        !Fits(Whole(object, "interval", 0, kIntervalMax, &interval), "interval", false, "seconds from 0 to 999", why) ||
        !Fits(Whole(object, "records", 0, kLargestBuffer, &r.records), "records", false,
              "a number of records from 0 to 30000", why))
        return false;
    if (!IsRunText(r.run)) {
        *why = "\"run\" is not a run's start (yyyy-mm-ddThh:mm:ss)";
        return false;
    }
    // An absent or empty mode leaves the run's default mode in place; only a name that
    // RecordModeNamed answers with a negative number is refused.
    if (!mode.empty()) {
        r.mode = RecordModeNamed(mode.c_str());
        if (r.mode < 0) {
            *why = "\"mode\" is not Interval, Auto or Manual";
            return false;
        }
    }
    r.interval = static_cast<unsigned>(interval);
    r.bench = bench;
    *run = std::move(r);
    return true;
}

// Finds the number by comparing text with ResultText of each result from 1 to kResultOut, so the
// two cannot drift apart. Text that matches none gives kNoResult.
int ResultNumber(std::string_view text)
{
    for (int result = 1; result <= kResultOut; ++result)
        if (text == ResultText(result)) return result;
    return kNoResult;
}
