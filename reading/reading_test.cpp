/*
 * Checks the scale tables and the rule for showing secondary values. The first test walks every
 * pair, frequency and range and compares the weight of one count with that of the range before,
 * which ties dp and unit to each other. Fixed cells and names are then checked directly, and
 * SecondaryPresent is run on hand-set readings without decoding a frame.
 */
#include "reading/reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

// One count of each range weighs ten times the one before, except capacitance range 6,
// which weighs a hundred times range 5. Unit steps (u->m, m->1, p->n ...) are 1000.
TEST(ScaleTables, CountWeightStepsTenfoldExceptCapacitanceRangeSix)
{
    auto exponent = [](const char *u) {
        static const struct {
            const char *name;
            int exp;
        } units[] = {
            {"pF", -12}, {"nF", -9}, {"uF", -6}, {"mF", -3},  {"uH", -6},
            {"mH", -3},  {"H", 0},   {"ohm", 0}, {"kohm", 3}, {"Mohm", 6},
        };
        for (const auto &e : units)
            if (std::strcmp(e.name, u) == 0) return e.exp;
        // Records a failure without ending the test, so the loops go on with exponent 0 and may
        // report wrong steps for the same cell.
        ADD_FAILURE() << "unknown unit " << u;
        return 0;
    };
    for (int pair = 0; pair < 3; ++pair) {
        for (int f = 0; f < 4; ++f) {
            // Starts at 1 because each range is compared with the one below it.
            for (int r = 1; r < 7; ++r) {
                SCOPED_TRACE(testing::Message() << "pair " << pair << " freq " << f << " range " << r);
                // Power of ten of one count in the base unit: "mH" with 3 places is -3 - 3 = -6,
                // and the next range with 2 places is -5, one step up.
                const int weight = exponent(unit[pair][f][r]) - dp[pair][f][r];
                const int before = exponent(unit[pair][f][r - 1]) - dp[pair][f][r - 1];
                // Capacitance at 100Hz goes from uF with 1 place (-7) to mF with 2 places (-5),
                // hence a step of 2.
                const int step = (pair == 1 && r == 6) ? 2 : 1;
                EXPECT_EQ(weight - before, step);
            }
        }
    }
}

// The step test sees only differences, so a row shifted as a whole would pass it; these cells pin
// absolute values and the order of the names.
TEST(ScaleTables, NamesAndWorkedCells)
{
    EXPECT_STREQ(mode_string[2], "Cp");
    EXPECT_STREQ(mode_string[5], "Rs");
    EXPECT_STREQ(freq_string[0], "100Hz");
    EXPECT_STREQ(freq_string[3], "10kHz");
    EXPECT_EQ(dp[1][0][6], 2);
    EXPECT_STREQ(unit[1][0][6], "mF");
    EXPECT_EQ(dp[2][3][6], 3);
    EXPECT_STREQ(unit[2][3][6], "Mohm");
    EXPECT_EQ(dp[0][1][6], 0);
    EXPECT_STREQ(unit[0][1][6], "H");
    EXPECT_STREQ(unit[1][3][6], "uF");
}

TEST(PresenceRule, SecondaryValuesByModeRangeAndOverload)
{
    // Frequency and theta range stay at their defaults because SecondaryPresent does not read
    // them; DecodeFrame tests the theta range separately.
    const struct {
        int mode, q_range, df_range;
        bool overload;
        bool present;
    } cases[] = {
        {0, 2, 0, false, true},  {2, 3, 1, false, true}, {3, 4, 0, false, false},  // Q absent hides DF and theta too
        {1, 0, 4, false, false},                                                   // DF absent hides all three
        {4, 2, 0, false, false},                                                   // resistance never has them
        {5, 2, 0, false, false}, {2, 2, 0, true, false},                           // overload hides them
        {0, 5, 9, false, true},                                                    // codes 5..9 count as present
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Reading r;
        r.mode = cases[i].mode;
        r.q_range = cases[i].q_range;
        r.df_range = cases[i].df_range;
        r.overload = cases[i].overload;
        EXPECT_EQ(SecondaryPresent(r), cases[i].present);
    }
}
