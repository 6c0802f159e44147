#include "store/tablestore.h"

#include <algorithm>
#include <iterator>

void TableStore::setColumns(int columns)
{
    if (rows_ == 0) columns_ = columns < 0 ? 0 : columns;
}

bool TableStore::insertRows(int at, int count)
{
    if (at < 0 || at > rows_ || count < 0) return false;
    const auto where = cells_.begin() + static_cast<std::ptrdiff_t>(this->at(at, 0));
    cells_.insert(where, static_cast<size_t>(count) * static_cast<size_t>(columns_), std::string());
    rows_ += count;
    return true;
}

bool TableStore::removeRows(int at, int count)
{
    if (at < 0 || count < 0 || at + count > rows_) return false;
    const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(this->at(at, 0));
    cells_.erase(first, first + static_cast<std::ptrdiff_t>(count) * columns_);
    rows_ -= count;
    return true;
}

void TableStore::clear()
{
    cells_.clear();
    rows_ = 0;
}

void TableStore::reserve(int rows)
{
    if (rows > 0) cells_.reserve(static_cast<size_t>(rows) * static_cast<size_t>(columns_));
}

std::string_view TableStore::cell(int row, int column) const
{
    return inside(row, column) ? std::string_view(cells_[at(row, column)]) : std::string_view();
}

bool TableStore::setCell(int row, int column, std::string_view text)
{
    if (!inside(row, column)) return false;
    cells_[at(row, column)].assign(text);
    return true;
}

void TableStore::appendRow(const std::string_view *cells, int count)
{
    for (int column = 0; column < columns_; ++column)
        cells_.emplace_back(column < count ? cells[column] : std::string_view());
    ++rows_;
}
