/*
 * Turns the bytes of a file or of standard input into a header and rows of text fields, leaving
 * numbers to later code. A cursor walks once over the text, building records out of fields, and
 * shares its position and line count among its methods. Those methods stop on a comma or line end
 * without consuming it, and the record loop then steps over it. Problems are raised through
 * fail_input, and those within a record carry a line number.
 */
#include "csv_table.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text.hpp"

namespace mvmix_fit {

std::string read_file(const std::string& path) {
    const bool from_stdin = path == "-";
    // Binary mode leaves CR and LF as they are in the file, for the parser to interpret.
    std::FILE* f = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        fail_input(format("cannot open %s: %s", quoted(path).c_str(), std::strerror(errno)));
    std::string bytes;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
    // A zero count from fread means either end of file or an error, and only ferror tells them
    // apart. errno is saved next because fclose may overwrite it.
    const bool failed = std::ferror(f) != 0;
    const int saved_errno = errno;
    if (!from_stdin) std::fclose(f);
    if (failed)
        fail_input(format("cannot read %s: %s", quoted(path).c_str(), std::strerror(saved_errno)));
    return bytes;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// A cursor over the text that reads one record (a list of fields) at a time and counts lines.
class RecordReader {
public:
    // Keeps a view and a reference, not copies, so both arguments must outlive the reader.
    // Removing the byte-order mark keeps it out of the first header name.
    RecordReader(std::string_view text, const std::string& source) : text_(text), source_(source) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
    }

    // Reads the next record that is not a blank line into fields; false at the end of the text.
    bool next(std::vector<std::string>& fields, long& first_line) {
        while (pos_ < text_.size()) {
            first_line = line_;
            fields.clear();
            bool blank = true;
            read_record(fields, blank);
            if (!blank) return true;
        }
        return false;
    }

private:
    // Reads text_[pos_] directly, so callers must first check that pos_ is inside the text.
    bool at_line_end() const { return text_[pos_] == '\n' || text_[pos_] == '\r'; }

    // Consumes LF, CRLF or CR.
    void consume_line_end() {
        // CRLF advances two characters but counts as one line.
        if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        ++line_;
    }

    void read_record(std::vector<std::string>& fields, bool& blank) {
        while (true) {
            // A field is read after every comma, even at the end of the text, so "a,b," gives
            // three fields, the last one empty.
            fields.push_back(read_field(blank));
            if (pos_ >= text_.size()) return;
            if (at_line_end()) { consume_line_end(); return; }
            ++pos_;  // the comma
            // A comma alone makes the record count: a line holding just "," is two empty fields,
            // not a blank line.
            blank = false;
        }
    }

    std::string read_field(bool& blank) {
        std::size_t start = pos_;
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '"') {
            // Even an empty quoted field makes the line non-blank.
            blank = false;
            return read_quoted();
        }
        pos_ = start;
        while (pos_ < text_.size() && text_[pos_] != ',' && !at_line_end()) ++pos_;
        std::string_view field = trim_blanks(text_.substr(start, pos_ - start));
        if (!field.empty()) blank = false;
        return std::string(field);
    }

    // Entered with pos_ on the opening quote. That line is remembered because an unclosed quote
    // runs to the end of the text, far from where it began.
    std::string read_quoted() {
        const long opening_line = line_;
        ++pos_;
        std::string field;
        while (true) {
            if (pos_ >= text_.size())
                fail_input(format("%s, line %ld: a quoted field is not closed", source_.c_str(),
                                  opening_line));
            const char c = text_[pos_];
            if (c == '"') {
                // A doubled quote stands for one, so "a""b" yields a"b; a single quote ends the
                // field.
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                    field += '"';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            if (at_line_end()) {
                // A line end inside quotes is kept as one LF.
                consume_line_end();
                field += '\n';
                continue;
            }
            field += c;
            ++pos_;
        }
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
        // After the closing quote and any blanks, only a comma, a line end or the end of the text
        // may follow.
        if (pos_ < text_.size() && text_[pos_] != ',' && !at_line_end())
            fail_input(format("%s, line %ld: unexpected text after a closing quote", source_.c_str(),
                              line_));
        return field;
    }

    std::string_view text_;
    const std::string& source_;
    std::size_t pos_ = 0;
    long line_ = 1;
};

}  // namespace

CsvTable parse_csv(std::string_view text, const std::string& source) {
    CsvTable table;
    RecordReader reader(text, source);
    long line = 0;
    // Also fails for a text made up of blank lines, since next() skips them.
    if (!reader.next(table.header, line))
        fail_input(format("%s is empty: a header row is needed", source.c_str()));
    std::vector<std::string> fields;
    while (reader.next(fields, line)) {
        if (fields.size() != table.header.size())
            fail_input(format("%s, line %ld: %zu field%s, but the header has %zu", source.c_str(),
                              line, fields.size(), fields.size() == 1 ? "" : "s",
                              table.header.size()));
        table.rows.push_back(fields);
        // Pushed together with the row, so both vectors keep the same index.
        table.row_lines.push_back(line);
    }
    if (table.rows.empty())
        fail_input(format("%s has a header but no data rows", source.c_str()));
    return table;
}

}  // namespace mvmix_fit
