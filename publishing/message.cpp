#include "publishing/message.h"

#include <charconv>
#include <cstdio>

#include "values/values.h"

namespace {

// text as a JSON string with its quotes.
std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

// The shortest text that reads back as x; JSON has no leading point (".012").
std::string JsonNumber(double x)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, x).ptr;
    return std::string(text, end);
}

// A secondary value (Q, DF, theta) as a number, or null when absent.
std::string SecondaryJson(const std::string &text)
{
    double number = 0.0;
    return ReadPlainNumber(text, &number) ? JsonNumber(number) : "null";
}

// The quantity each measurement mode measures, by its name.
const struct {
    const char *mode;
    Quantity quantity;
} kModeQuantities[] = {
    {"Lp", Quantity::Inductance},  {"Ls", Quantity::Inductance}, {"Cp", Quantity::Capacitance},
    {"Cs", Quantity::Capacitance}, {"Rp", Quantity::Resistance}, {"Rs", Quantity::Resistance},
};

Quantity QuantityOfModeName(const std::string &mode)
{
    for (const auto &m : kModeQuantities)
        if (mode == m.mode) return m.quantity;
    return Quantity::None;
}

// The value text without the meter's padding: blanks trimmed, runs of blanks made one
// ("  .OL  nF" -> ".OL nF").
std::string Collapsed(const std::string &text)
{
    std::string out;
    bool blank = false;
    for (const char c : text) {
        if (c == ' ') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

void Add(std::string *out, const char *name, const std::string &json)
{
    if (out->size() > 1) *out += ',';
    *out += '"';
    *out += name;
    *out += "\":";
    *out += json;
}

}  // namespace

MessageFields MessageOfCells(const std::string_view *cells, int count, unsigned long record,
                             const std::string &iso_time, const std::string &result)
{
    std::string texts[7];
    for (int column = 1; column < count && column < 7; ++column) texts[column] = cells[column];
    return {record, iso_time, texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], result, "", ""};
}

std::string MessageJson(const MessageFields &fields)
{
    // The unit is the mode's: an overload's text may not show it whole ("  OL . H").
    const Quantity quantity = QuantityOfModeName(fields.mode);
    const char *unit = BaseUnit(quantity);
    const std::string value = Collapsed(fields.value);
    const ValueNumber number = ReadValueText(value);
    const bool si = number.present && number.quantity == quantity;
    std::string out = "{";
    if (fields.record > 0) Add(&out, "record", std::to_string(fields.record));
    Add(&out, "time", JsonString(fields.time));
    Add(&out, "mode", JsonString(fields.mode));
    Add(&out, "freq", JsonString(fields.freq));
    Add(&out, "value", JsonString(value));
    Add(&out, "si", si ? JsonNumber(number.si) : "null");
    Add(&out, "unit", unit[0] != '\0' ? JsonString(unit) : "null");
    Add(&out, "q", SecondaryJson(fields.q));
    Add(&out, "df", SecondaryJson(fields.df));
    Add(&out, "theta", SecondaryJson(fields.theta));
    if (!fields.result.empty()) Add(&out, "result", JsonString(fields.result));
    if (!fields.run.empty()) Add(&out, "run", JsonString(fields.run));
    if (!fields.row.empty()) Add(&out, "row", JsonString(fields.row));
    return out + '}';
}

std::string RunJson(const RunFields &fields)
{
    std::string out = "{";
    Add(&out, "run", JsonString(fields.run));
    Add(&out, "start_date", JsonString(fields.start_date));
    Add(&out, "start_time", JsonString(fields.start_time));
    Add(&out, "end_date", JsonString(fields.end_date));
    Add(&out, "end_time", JsonString(fields.end_time));
    Add(&out, "mode", JsonString(fields.mode));
    Add(&out, "interval", std::to_string(fields.interval));
    Add(&out, "records", std::to_string(fields.records));
    return out + '}';
}

namespace {

// Local times are worked out with localtime_r and timegm alone, and written out by hand:
// mktime and strftime read the environment (TZ) at each call, and these run on the
// capture's thread for every published reading, where reading the environment is slow and
// unsafe while another thread might be changing it.
std::string IsoOf(const std::tm &local)
{
    const long offset = local.tm_gmtoff;
    const unsigned minutes = static_cast<unsigned>((offset < 0 ? -offset : offset) / 60 % 6000);  // under 100 h
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02u:%02u", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

}  // namespace

std::string IsoLocalTime(const std::string &date, int seconds)
{
    int year = 0, month = 0, day = 0;
    char tail = 0;
    if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3) return "";
    if (month < 1 || month > 12 || day < 1 || day > 31 || seconds < 0) return "";
    std::tm named{};
    named.tm_year = year - 1900;
    named.tm_mon = month - 1;
    named.tm_mday = day;
    named.tm_hour = seconds / 3600;
    named.tm_min = seconds / 60 % 60;
    named.tm_sec = seconds % 60;
    // The local time as if it were UTC, less the offset in force then; the offset is looked
    // up again at the moment found, which may fall on the other side of a change of offset.
    const std::time_t asUtc = timegm(&named);
    if (asUtc == static_cast<std::time_t>(-1)) return "";
    std::time_t t = asUtc;
    std::tm local{};
    for (int pass = 0; pass < 2; ++pass) {
        if (!localtime_r(&t, &local)) return "";
        t = asUtc - local.tm_gmtoff;
    }
    return IsoLocalTime(t);
}

std::string IsoLocalTime(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    return IsoOf(local);
}
