// Reading a CSV table: a header row, then records of the same number of fields.
//
// Fields are separated by commas. A field may be quoted with double quotes, inside which commas,
// line ends and doubled quotes ("") are literal. Lines may end in LF, CRLF or CR; lines holding only
// blanks are skipped; a UTF-8 byte-order mark at the start is ignored. Unquoted fields lose their
// leading and trailing blanks and tabs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mvmix_fit {

struct CsvTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;   // every row has header.size() fields
    std::vector<long> row_lines;                  // line of the file on which each row starts
};

// Parses the text; a malformed table (no header, a ragged row, an unterminated quote) throws
// Failure with status kExitBadInput, naming source and the line.
CsvTable parse_csv(std::string_view text, const std::string& source);

// The bytes of a file, or of standard input for "-"; an unreadable file throws Failure.
std::string read_file(const std::string& path);

}  // namespace mvmix_fit
