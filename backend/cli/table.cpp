/*
 * Lays out rows of cells in aligned columns measured in display width rather than bytes. addRow
 * brings every row to the column count, fittedWidths picks each column's width and narrows the
 * shrinkable ones to fit a given width, and render draws the heading and rows with those widths,
 * optionally tinting cells with ANSI escape sequences.
 */
#include "cli/table.h"

#include <algorithm>
#include <numeric>

#include "cli/text_width.h"

namespace talverin::cli {

namespace {

// Spaces between columns, counted in every width total.
constexpr std::size_t kGap = 2;

void appendCell(std::string& line, const Cell& cell, std::size_t width, bool alignRight, bool colour) {
    const std::string text = fitToWidth(cell.text, width);
    // Padding uses the fitted text's display width and the escape sequences wrap only the text, so
    // they never shift alignment; right-aligned cells put the padding first.
    const std::string pad(width - displayWidth(text), ' ');
    if (alignRight) line += pad;
    const bool tinted = colour && cell.tone != Tone::Plain;
    if (tinted) line += toneStart(cell.tone);
    line += text;
    if (tinted) line += kToneEnd;
    if (!alignRight) line += pad;
}

}  // namespace

// Plain gives an empty string, so callers may skip it.
const char* toneStart(Tone tone) {
    switch (tone) {
        case Tone::Good: return "\x1b[32m";
        case Tone::Medium: return "\x1b[33m";
        case Tone::Bad: return "\x1b[31m";
        case Tone::Muted: return "\x1b[90m";
        case Tone::Plain: break;
    }
    return "";
}

Table::Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

void Table::addRow(std::vector<Cell> cells) {
    // Short rows are filled with empty cells and long rows cut, so render can index widths and
    // columns by every cell.
    cells.resize(columns_.size());
    rows_.push_back(std::move(cells));
}

std::vector<std::size_t> Table::fittedWidths(std::size_t maxWidth) const {
    std::vector<std::size_t> widths;
    for (const auto& column : columns_) widths.push_back(displayWidth(column.heading));
    for (const auto& row : rows_)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], displayWidth(row[i].text));
    // A maxWidth of 0 keeps the natural widths.
    if (maxWidth == 0 || widths.empty()) return widths;

    const auto total = [&] { return std::accumulate(widths.begin(), widths.end(), std::size_t{0}) + kGap * (widths.size() - 1); };
    // Each pass takes one column off the widest shrinkable column still wider than its heading,
    // earlier columns winning ties. Example: widths 4, 20, 15, 4, 6 plus 8 gap columns total 57;
    // for 50, with the middle two shrinkable, the second drops to 15, then the second and third
    // lose one each.
    while (total() > maxWidth) {
        std::size_t widest = widths.size();
        for (std::size_t i = 0; i < widths.size(); ++i) {
            if (!columns_[i].shrinks || widths[i] <= displayWidth(columns_[i].heading)) continue;
            if (widest == widths.size() || widths[i] > widths[widest]) widest = i;
        }
        if (widest == widths.size()) break;  // nothing left to give: the lines wrap
        --widths[widest];
    }
    return widths;
}

std::string Table::render(std::size_t maxWidth, bool colour) const {
    const std::vector<std::size_t> widths = fittedWidths(maxWidth);
    const auto renderLine = [&](const std::vector<Cell>& cells) {
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) line.append(kGap, ' ');
            appendCell(line, cells[i], widths[i], columns_[i].alignRight, colour);
        }
        // Trailing spaces are dropped, so a left-aligned last cell leaves no padding at the line's
        // end.
        line.erase(line.find_last_not_of(' ') + 1);
        return line + '\n';
    };
    std::vector<Cell> heading;
    for (const auto& column : columns_) heading.push_back({column.heading, Tone::Plain});
    std::string out = renderLine(heading);
    for (const auto& row : rows_) out += renderLine(row);
    return out;
}

}  // namespace talverin::cli
