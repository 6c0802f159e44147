// A table of texts kept as compact rows, with no user-interface types: the records of a
// recording as the record table shows them, the pages of a report, or the records of a
// program that has no window at all. Rows and columns count from 0 here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TableStore {
public:
    explicit TableStore(int columns = 0) : columns_(columns < 0 ? 0 : columns) {}

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    // Sets the number of columns of an empty store.
    void setColumns(int columns);

    // Inserts count empty rows before row at (at == rows() appends); false when out of range.
    bool insertRows(int at, int count);
    // Removes count rows from row at; false when out of range.
    bool removeRows(int at, int count);
    void clear();
    void reserve(int rows);

    // The text of a cell, or an empty text outside the table.
    std::string_view cell(int row, int column) const;
    // Sets one cell; false outside the table.
    bool setCell(int row, int column, std::string_view text);

    // Appends a row holding cells in order; missing cells stay empty, extra ones are dropped.
    void appendRow(const std::string_view *cells, int count);

private:
    bool inside(int row, int column) const { return row >= 0 && column >= 0 && row < rows_ && column < columns_; }
    size_t at(int row, int column) const
    {
        return static_cast<size_t>(row) * static_cast<size_t>(columns_) + static_cast<size_t>(column);
    }

    // Where a cell's text lies in text_.
    struct Cell {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };
    Cell Stored(std::string_view text);
    void Forget(const Cell &cell) { unused_ += cell.size; }
    void CompactWhenWasteful();

    int columns_;
    int rows_ = 0;
    // Row after row, each cell a place in one text: a cell of a recording is a few
    // characters, and 30000 records of seven cells cost about 100 bytes a record.
    std::vector<Cell> cells_;
    std::string text_;
    size_t unused_ = 0;  // bytes of text_ that no cell shows any more
};
