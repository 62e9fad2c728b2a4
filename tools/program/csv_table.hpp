// Reading a CSV table: a header row, then records of the same number of fields.
//
// Fields are separated by commas (or by another separator character; the separator ' ' stands for
// whitespace: runs of blanks and tabs separate fields, and blanks at the start and end of a line
// are dropped). A field may be quoted with double quotes, inside which commas,
// line ends and doubled quotes ("") are literal. Lines may end in LF, CRLF or CR; lines holding only
// blanks are skipped; a UTF-8 byte-order mark at the start is ignored. Unquoted fields lose their
// leading and trailing blanks and tabs (but a tab
// that separates fields is no blank).
//
// A file is read as a stream, a block at a time, and no field may be longer than kFieldLimit bytes:
// the reader stops at the first byte beyond it, so a huge field costs neither its size in memory nor
// the time to read it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mvmix_fit {

// The longest field (or column name) the reader takes, in bytes: 1 MiB.
inline constexpr std::size_t kFieldLimit = std::size_t{1} << 20;

struct CsvTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;  // every row has header.size() fields
    std::vector<long> row_lines;                 // line of the file on which each row starts
    char separator = ',';                        // the one it was read with
};

// Parses the text; a malformed table (no header, a ragged row, an unterminated quote, a field
// longer than kFieldLimit) throws Failure with status kExitBadInput, naming source and the line.
CsvTable parse_csv(std::string_view text, const std::string& source, char separator = ',');

// Reads and parses a file, or standard input for "-", as parse_csv does; an unreadable file throws
// Failure too.
CsvTable read_csv(const std::string& path, const std::string& source, char separator = ',');

// For a message about a table read as one column whose name holds another likely separator
// (; tab , | blank): " (the table has one column: is it separated by ';'? try --sep ';')"; else "".
std::string separator_hint(const CsvTable& table);

// "tab", "whitespace" or "';'", as --sep takes it.
std::string separator_name(char separator);

}  // namespace mvmix_fit
