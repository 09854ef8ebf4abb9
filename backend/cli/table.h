// A table of text for the terminal: columns lined up by display width, cut to fit a
// given width, cells coloured by tone when the output is a terminal that wants colour.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace talverin::cli {

// How a value reads: the page's good, medium and bad, and muted for no answer.
enum class Tone { Plain, Good, Medium, Bad, Muted };

struct Cell {
    std::string text;
    Tone tone = Tone::Plain;
};

struct Column {
    std::string heading;
    bool alignRight = false;
    bool shrinks = false;  // may be cut (with "..") when the table is too wide
};

// The escape sequence that starts `tone` on an ANSI terminal ("" for Plain).
const char* toneStart(Tone tone);
inline constexpr const char* kToneEnd = "\x1b[0m";

class Table {
public:
    explicit Table(std::vector<Column> columns);

    // Missing cells are empty; extra cells are dropped.
    void addRow(std::vector<Cell> cells);

    // The heading and every row, one per line, columns two blanks apart, no trailing
    // blanks. With `maxWidth` (0: no limit) the shrinking columns give up columns,
    // widest first, down to their heading's width, until the lines fit.
    std::string render(std::size_t maxWidth, bool colour) const;

private:
    std::vector<std::size_t> fittedWidths(std::size_t maxWidth) const;

    std::vector<Column> columns_;
    std::vector<std::vector<Cell>> rows_;
};

}  // namespace talverin::cli
