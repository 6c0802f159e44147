// A run's start, as a record file's header and the records published of it give it.
#include "values/civil.h"

#include <gtest/gtest.h>

#include <cstdint>

// A run's start is the bench's local time; read as if at UTC, for a range around it.
TEST(CivilTime, ARunsStartReadsAsIfAtUtc)
{
    const struct {
        const char *text;
        bool run;
        std::int64_t at;
    } runs[] = {{"2026-12-17T03:32:24", true, 1797478344},
                {"2026-12-17T03:32", false, 0},
                {"2026-12-17T03:32:24Z", false, 0},
                {"2026-02-30T03:32:24", false, 0},
                {"2026-12-17 03:32:24", false, 0}};
    for (const auto &c : runs) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsRunText(c.text), c.run);
        std::int64_t at = -1;
        EXPECT_EQ(RunSeconds(c.text, &at), c.run);
        if (c.run) {
            EXPECT_EQ(at, c.at);
        }
    }
}
