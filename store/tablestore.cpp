/*
 * Keeps the texts end to end in one string, with a row-major vector of offset and size pairs
 * pointing into it. Replaced and removed texts stay behind as bytes counted in unused_, until
 * setCell or removeRows finds enough of them to have the string rewritten. A view returned by cell
 * points into that string, so it must be used before the next change to the store.
 */
#include "store/tablestore.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

TableStore::Cell TableStore::Stored(std::string_view text)
{
    if (text.empty()) return {};
    if (text_.size() + text.size() > UINT32_MAX) {
        CompactWhenWasteful();
        if (text_.size() + text.size() > UINT32_MAX) throw std::length_error("a table's texts exceed 4 GiB");
    }
    const Cell cell{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(text.size())};
    text_.append(text);
    return cell;
}

// In a text of 10000 bytes, 4999 unused bytes are left alone and 5000 start the rewrite.
void TableStore::CompactWhenWasteful()
{
    // Rewritten once half the text is waste: each byte is copied a bounded number of times.
    if (unused_ < 4096 || unused_ < text_.size() / 2) return;
    std::string kept;
    kept.reserve(text_.size() - unused_);
    for (Cell &c : cells_) {
        const std::uint32_t at = static_cast<std::uint32_t>(kept.size());
        kept.append(text_, c.at, c.size);
        // A cell emptied by setCell keeps its old offset, which could lie beyond the end of the
        // shorter text.
        c.at = c.size ? at : 0;
    }
    text_.swap(kept);
    unused_ = 0;
}

void TableStore::setColumns(int columns)
{
    // Cell positions are computed from columns_, so a change while rows exist would misplace them;
    // it is silently ignored.
    if (rows_ == 0) columns_ = columns < 0 ? 0 : columns;
}

bool TableStore::insertRows(int at, int count)
{
    if (at < 0 || at > rows_ || count < 0) return false;
    const auto where = cells_.begin() + static_cast<std::ptrdiff_t>(this->at(at, 0));
    cells_.insert(where, static_cast<size_t>(count) * static_cast<size_t>(columns_), Cell{});
    rows_ += count;
    return true;
}

bool TableStore::removeRows(int at, int count)
{
    if (at < 0 || count < 0 || at + count > rows_) return false;
    const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(this->at(at, 0));
    const auto last = first + static_cast<std::ptrdiff_t>(count) * columns_;
    // The sizes must be counted while the cells still exist; compacting after the erase copies
    // only the remaining texts.
    for (auto c = first; c != last; ++c) Forget(*c);
    cells_.erase(first, last);
    rows_ -= count;
    CompactWhenWasteful();
    return true;
}

void TableStore::clear()
{
    cells_.clear();
    text_.clear();
    unused_ = 0;
    rows_ = 0;
}

void TableStore::reserve(int rows)
{
    if (rows <= 0) return;
    const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(columns_);
    cells_.reserve(cells);
    text_.reserve(cells * 6);
}

std::string_view TableStore::cell(int row, int column) const
{
    if (!inside(row, column)) return {};
    const Cell &c = cells_[at(row, column)];
    return {text_.data() + c.at, c.size};
}

bool TableStore::setCell(int row, int column, std::string_view text)
{
    if (!inside(row, column)) return false;
    Cell &c = cells_[at(row, column)];
    if (text.size() <= c.size) {
        // A text no longer than the one it replaces takes its place.
        if (!text.empty()) std::memcpy(text_.data() + c.at, text.data(), text.size());
        // Replacing "abcd" with "xy" leaves 2 bytes unused, and a later "abcd" no longer fits and
        // goes to the end.
        unused_ += c.size - text.size();
        c.size = static_cast<std::uint32_t>(text.size());
    } else {
        Forget(c);
        c = Stored(text);
    }
    CompactWhenWasteful();
    return true;
}

void TableStore::appendRow(const std::string_view *cells, int count)
{
    for (int column = 0; column < columns_; ++column) cells_.push_back(Stored(column < count ? cells[column] : ""));
    ++rows_;
}
