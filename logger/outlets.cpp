#include "logger/outlets.h"

#include <cstdio>

namespace {

// JSON names of the record's cells, in column order.
const char *const kJsonNames[] = {"time", "mode", "freq", "value", "q", "df", "theta"};
// Labels of the readable line, in column order; "" for a cell printed bare.
const char *const kLineLabels[] = {"", "", "", "", "Q ", "DF ", "Theta "};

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

}  // namespace

std::string RecordLineText(const TableStore &records, int row)
{
    std::string line = std::to_string(row + 1);
    for (int column = 0; column < records.columns() && column < 7; ++column) {
        line += ' ';
        line += kLineLabels[column];
        line += records.cell(row, column);
    }
    return line;
}

std::string RecordJsonText(const TableStore &records, int row, const std::string &date)
{
    std::string line = "{\"record\":" + std::to_string(row + 1) + ",\"date\":" + JsonString(date);
    for (int column = 0; column < records.columns() && column < 7; ++column) {
        line += ",\"";
        line += kJsonNames[column];
        line += "\":";
        line += JsonString(records.cell(row, column));
    }
    return line + '}';
}
