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

std::string IsoOf(const std::tm &local)
{
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    // strftime writes the offset as +0100; ISO 8601's extended form wants +01:00.
    std::string iso = text;
    if (iso.size() < 5) return iso;
    return iso.substr(0, iso.size() - 2) + ":" + iso.substr(iso.size() - 2);
}

}  // namespace

std::string IsoLocalTime(const std::string &date, int seconds)
{
    int year = 0, month = 0, day = 0;
    char tail = 0;
    if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3) return "";
    if (month < 1 || month > 12 || day < 1 || day > 31 || seconds < 0) return "";
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = seconds / 3600;
    local.tm_min = seconds / 60 % 60;
    local.tm_sec = seconds % 60;
    local.tm_isdst = -1;  // the offset in force on that day
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1)) return "";
    return IsoLocalTime(t);
}

std::string IsoLocalTime(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    return IsoOf(local);
}
