// The JSON of readings and records, and times in ISO 8601 with their offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>

#include "publishing/message.h"

namespace {

// Compares the text from MessageJson, RunJson and IsoLocalTime with exact expected strings, mostly
// in tables of input and result. The JSON tests pass filled field structs straight to the
// converters and share no state. The time tests depend on the process-wide TZ variable, so they
// use a fixture that saves it, lets each case choose a zone, and puts it back afterwards. A zone
// has to be set before the conversion it is meant to affect.
TEST(Message, JsonOfReadingsAndRecords)
{
    // The initialisers are positional, so they must follow the member order of MessageFields. A
    // number of 0 and an empty result, run or row leave their keys out, while an empty time, mode,
    // freq or value stays as "".
    const struct {
        MessageFields fields;
        const char *json;
    } cases[] = {
        {{1, "2026-12-16T10:00:05+01:00", "Cp", "1kHz", "470.0 nF", "83.3", ".012", "-89.3", "BIN 1", "", ""},
         R"({"record":1,"time":"2026-12-16T10:00:05+01:00","mode":"Cp","freq":"1kHz","value":"470.0 nF",)"
         R"("si":4.7e-07,"unit":"F","q":83.3,"df":0.012,"theta":-89.3,"result":"BIN 1"})"},
        // A reading: no record number, and no result when sorting gave none.
        {{0, "2026-06-01T23:59:59+02:00", "Ls", "100Hz", "4.7021 mH", "12.5", ".080", "---", "", "", ""},
         R"({"time":"2026-06-01T23:59:59+02:00","mode":"Ls","freq":"100Hz","value":"4.7021 mH",)"
         R"("si":0.0047021,"unit":"H","q":12.5,"df":0.08,"theta":null})"},
        // Resistance shows no Q, DF or theta; an overload has a unit but no number.
        {{30000, "2026-12-16T10:00:05Z", "Rp", "10kHz", "12.345 kohm", "---", "---", "---", "OUT", "", ""},
         R"({"record":30000,"time":"2026-12-16T10:00:05Z","mode":"Rp","freq":"10kHz","value":"12.345 kohm",)"
         R"("si":12345,"unit":"ohm","q":null,"df":null,"theta":null,"result":"OUT"})"},
        // Overloads as the meter pads them: the blanks go, the unit is the mode's.
        {{2, "t", "Rs", "120Hz", "  .OL  Mohm", "", "", "", "", "", ""},
         R"({"record":2,"time":"t","mode":"Rs","freq":"120Hz","value":".OL Mohm","si":null,"unit":"ohm",)"
         R"("q":null,"df":null,"theta":null})"},
        {{3, "t", "Cp", "1kHz", "  .OL  nF", "---", "---", "---", "", "", ""},
         R"({"record":3,"time":"t","mode":"Cp","freq":"1kHz","value":".OL nF","si":null,"unit":"F",)"
         R"("q":null,"df":null,"theta":null})"},
        {{4, "t", "Lp", "120Hz", "  OL . H", "---", "---", "---", "", "", ""},
         R"({"record":4,"time":"t","mode":"Lp","freq":"120Hz","value":"OL . H","si":null,"unit":"H",)"
         R"("q":null,"df":null,"theta":null})"},
        {{0, "t", "Ls", "10kHz", " 12.34  uH ", "", "", "", "", "", ""},
         R"({"time":"t","mode":"Ls","freq":"10kHz","value":"12.34 uH","si":1.234e-05,"unit":"H",)"
         R"("q":null,"df":null,"theta":null})"},
        // What is no reading at all still makes valid JSON, quotes and controls escaped.
        {{0, "", "", "", "Timeout", "", "", "", "", "", ""},
         R"({"time":"","mode":"","freq":"","value":"Timeout","si":null,"unit":null,"q":null,"df":null,"theta":null})"},
        {{0, "", "a\"b\\", "\x01", "", "", "", "", "", "", ""},
         R"({"time":"","mode":"a\"b\\","freq":"\u0001","value":"","si":null,"unit":null,"q":null,"df":null,"theta":null})"},
        // A record names its run and carries its row of the record file.
        {{5, "t", "Cp", "1kHz", "470.0 nF", "83.3", ".012", "-89.3", "", "2026-12-16T09:58:11",
          "10:00:05,Cp,1kHz,470.0 nF,83.3,.012,-89.3"},
         R"({"record":5,"time":"t","mode":"Cp","freq":"1kHz","value":"470.0 nF","si":4.7e-07,"unit":"F","q":83.3,)"
         R"("df":0.012,"theta":-89.3,"run":"2026-12-16T09:58:11","row":"10:00:05,Cp,1kHz,470.0 nF,83.3,.012,-89.3"})"},
        {{6, "t", "Cp", "1kHz", "  .OL  nF", "---", "---", "---", "OUT", "2026-12-16T09:58:11",
          "10:00:06,Cp,1kHz,  .OL  nF,---,---,---"},
         R"({"record":6,"time":"t","mode":"Cp","freq":"1kHz","value":".OL nF","si":null,"unit":"F","q":null,)"
         R"("df":null,"theta":null,"result":"OUT","run":"2026-12-16T09:58:11","row":"10:00:06,Cp,1kHz,  .OL  nF,---,---,---"})"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The index, counted from 0, names the failing row; the trace ends with each pass of the
        // loop.
        SCOPED_TRACE(i);
        // The whole text is compared, so key order and number format count too: "470.0 nF" gives
        // 4.7e-07 and ".012" gives 0.012. Padding is tidied in value, but row keeps its blanks: "
        // .OL  nF" becomes ".OL nF" only in the former.
        EXPECT_EQ(MessageJson(cases[i].fields), cases[i].json);
    }
}

// A run without an end keeps its empty date and "--:--:--" as strings, not null, and a count of 0
// records is still written.
TEST(Message, JsonOfARun)
{
    const struct {
        RunFields fields;
        const char *json;
    } cases[] = {
        {{"2026-12-16T09:58:11", "2026-12-16", "09:58:11", "", "--:--:--", "Interval", 2, 0},
         R"({"run":"2026-12-16T09:58:11","start_date":"2026-12-16","start_time":"09:58:11","end_date":"",)"
         R"("end_time":"--:--:--","mode":"Interval","interval":2,"records":0})"},
        {{"2026-12-16T23:59:58", "2026-12-16", "23:59:58", "2026-12-17", "00:10:00", "Auto", 5, 30000},
         R"({"run":"2026-12-16T23:59:58","start_date":"2026-12-16","start_time":"23:59:58","end_date":"2026-12-17",)"
         R"("end_time":"00:10:00","mode":"Auto","interval":5,"records":30000})"},
    };
    for (const auto &c : cases) EXPECT_EQ(RunJson(c.fields), c.json);
}

class LocalZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = std::getenv("TZ");
        // Unset and empty are different settings of TZ, so the saved string alone could not tell
        // TearDown which to restore.
        had_tz_ = tz != nullptr;
        // Copied, because a later setenv may invalidate the pointer from getenv.
        if (tz) saved_ = tz;
    }
    void TearDown() override
    {
        if (had_tz_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        // Makes the C library take up the restored zone, so that later tests don't run in this
        // one's.
        tzset();
    }
    // Takes a POSIX zone string, whose sign is the reverse of ISO 8601: "CET-1" is +01:00 and
    // "EST5" is -05:00.
    static void Zone(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool had_tz_ = false;
    // Meaningful only when had_tz_ is true.
    std::string saved_;
};

TEST_F(LocalZone, IsoTimeCarriesTheOffsetInForceThatDay)
{
    // The seconds count from midnight: 36005 is 10 * 3600 + 5, so 10:00:05. A malformed date, a
    // month 13 or a negative count gives an empty string.
    const struct {
        const char *zone;
        const char *date;
        int seconds;
        const char *iso;
    } cases[] = {
        {"UTC0", "2026-12-16", 36005, "2026-12-16T10:00:05+00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-12-16", 36005, "2026-12-16T10:00:05+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-07-01", 0, "2026-07-01T00:00:00+02:00"},
        {"EST5EDT,M3.2.0,M11.1.0", "2026-01-31", 86399, "2026-01-31T23:59:59-05:00"},
        {"IST-5:30", "2026-03-01", 45296, "2026-03-01T12:34:56+05:30"},
        // A record stamped past midnight by the interval runs into the next day.
        {"UTC0", "2026-12-31", 86400 + 1, "2027-01-01T00:00:01+00:00"},
        {"UTC0", "2026-13-01", 0, ""},
        {"UTC0", "16.12.2026", 0, ""},
        {"UTC0", "2026-12-16x", 0, ""},
        {"UTC0", "2026-12-16", -1, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Zone(cases[i].zone);
        EXPECT_EQ(IsoLocalTime(cases[i].date, cases[i].seconds), cases[i].iso);
    }
}

TEST_F(LocalZone, IsoTimeOfAMoment)
{
    // 1797411605 is 09:00:05 UTC on that day; winter time adds one hour.
    Zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(IsoLocalTime(std::time_t{1797411605}), "2026-12-16T10:00:05+01:00");
}

}  // namespace
