/*
 * Checks the store through its public calls, by comparing whole tables flattened to one text per
 * row. Small fixed tables cover the edges of row and cell ranges, where a refused call must return
 * false and change nothing. A long deterministic run then applies the same edits to the store and
 * to a vector of strings, which must agree even after the store has moved its texts.
 */
#include "store/tablestore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The store's rows as "a|b" texts, to compare whole tables at once.
std::vector<std::string> Rows(const TableStore &t)
{
    std::vector<std::string> rows;
    for (int r = 0; r < t.rows(); ++r) {
        std::string row;
        // The separator comes before every column but the first, so an empty row of two columns
        // reads "|".
        for (int c = 0; c < t.columns(); ++c) row += (c ? "|" : "") + std::string(t.cell(r, c));
        rows.push_back(row);
    }
    return rows;
}

TableStore ThreeRows()
{
    TableStore t(2);
    for (const char *name : {"a", "b", "c"}) {
        const std::string_view cells[] = {name, "1"};
        t.appendRow(cells, 2);
    }
    return t;
}

TEST(TableStore, InsertAndRemoveRowsKeepTheOthersInPlace)
{
    struct {
        const char *what;
        bool insert;
        int at, count;
        bool ok;
        std::vector<std::string> rows;
    } cases[] = {
        {"insert before the first", true, 0, 1, true, {"|", "a|1", "b|1", "c|1"}},
        {"insert in the middle", true, 1, 2, true, {"a|1", "|", "|", "b|1", "c|1"}},
        {"append", true, 3, 1, true, {"a|1", "b|1", "c|1", "|"}},
        {"insert past the end", true, 4, 1, false, {"a|1", "b|1", "c|1"}},
        {"insert a negative count", true, 0, -1, false, {"a|1", "b|1", "c|1"}},
        {"remove the middle", false, 1, 1, true, {"a|1", "c|1"}},
        {"remove to the end", false, 1, 2, true, {"a|1"}},
        {"remove past the end", false, 2, 2, false, {"a|1", "b|1", "c|1"}},
        {"remove from a negative row", false, -1, 1, false, {"a|1", "b|1", "c|1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh table, so an earlier insertion or removal cannot shift its
        // row numbers.
        TableStore t = ThreeRows();
        EXPECT_EQ(c.insert ? t.insertRows(c.at, c.count) : t.removeRows(c.at, c.count), c.ok);
        EXPECT_EQ(Rows(t), c.rows);
    }
}

TEST(TableStore, CellsOutsideTheTableAreRefusedAndReadEmpty)
{
    TableStore t = ThreeRows();
    EXPECT_TRUE(t.setCell(2, 1, "a longer text than fits a small string"));
    EXPECT_EQ(t.cell(2, 1), "a longer text than fits a small string");
    // Each pair breaks one bound only: the row or column just past the end, or just before 0.
    for (auto [row, column] : {std::pair{3, 0}, {0, 2}, {-1, 0}, {0, -1}}) {
        EXPECT_FALSE(t.setCell(row, column, "x")) << row << "," << column;
        EXPECT_EQ(t.cell(row, column), "") << row << "," << column;
    }
    // One text for two columns: the second cell must exist and be empty, hence the trailing
    // separator.
    const std::string_view one[] = {"only"};
    t.appendRow(one, 1);
    EXPECT_EQ(Rows(t).back(), "only|");
    t.clear();
    EXPECT_EQ(t.rows(), 0);
}

TEST(TableStore, TextsStayRightThroughRewritesRemovalsAndCompaction)
{
    // Against a plain model: texts that grow, shrink and empty, rows removed and inserted,
    // enough of them that the store compacts its text many times over.
    TableStore t(3);
    std::vector<std::vector<std::string>> model;
    const auto expected = [&] {
        std::vector<std::string> rows;
        for (const auto &row : model) rows.push_back(row[0] + "|" + row[1] + "|" + row[2]);
        return rows;
    };
    for (int i = 0; i < 20000; ++i) {
        // Appending below 40 rows also fills the empty model at step 0, so the modulo by its size
        // further down never divides by zero.
        if (model.size() < 40 || i % 7 == 0) {
            const std::string text(static_cast<size_t>(i % 23), static_cast<char>('a' + i % 26));
            const std::string number = std::to_string(i);
            const std::string_view cells[] = {text, "x", number};
            t.appendRow(cells, 3);
            model.push_back({text, "x", number});
        }
        const int row = i * 31 % static_cast<int>(model.size());
        const int column = i % 3;
        // Lengths run from 0 to 40, so a cell is sometimes overwritten in place, sometimes moved
        // to the end of the text and sometimes emptied.
        const std::string text(static_cast<size_t>(i * 13 % 41), static_cast<char>('A' + i % 26));
        ASSERT_TRUE(t.setCell(row, column, text));
        model[static_cast<size_t>(row)][static_cast<size_t>(column)] = text;
        if (i % 11 == 0) {
            ASSERT_TRUE(t.removeRows(row, 1));
            model.erase(model.begin() + row);
        }
        // When a step also removed the last row, row now equals the row count and this insertion
        // appends; step 0 does so on an empty table.
        if (i % 13 == 0) {
            ASSERT_TRUE(t.insertRows(row, 1));
            model.insert(model.begin() + row, {"", "", ""});
        }
        // Comparing whole tables is slow, so it is done at 21 of the 20000 steps and once more at
        // the end.
        if (i % 997 == 0) {
            ASSERT_EQ(Rows(t), expected()) << "after step " << i;
        }
    }
    EXPECT_EQ(Rows(t), expected());
}

}  // namespace
