/*
 * Turns CSV text, held in memory or read from a stream, into a header, rows of fields and the line
 * each row starts on. Both public readers wrap their input in a ByteSource and pass it to one
 * shared parse, so both kinds of input follow the same rules. Data is pulled: parse asks
 * RecordReader for a record, which takes bytes one at a time, and the source refills its block
 * when it runs dry. The first record fixes the width that later ones must match. Bad input leaves
 * through fail_input, and the code after such a call relies on it not returning.
 */
#include "csv_table.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "text.hpp"

namespace mvmix_fit {

namespace {

constexpr int kEnd = -1;

// The bytes of a text in memory or of an open file, read a block at a time, with a look-ahead of a
// few bytes.
class ByteSource {
public:
    // The text is not copied, so it must outlive the source; file_ stays null, which tells refill
    // that no more bytes can come.
    explicit ByteSource(std::string_view text) : data_(text.data()), size_(text.size()) {}
    ByteSource(std::FILE* f, const std::string& path) : file_(f), path_(path), buffer_(kBlock) {
        data_ = buffer_.data();
    }

    int peek() {
        if (pos_ == size_ && !refill(1)) return kEnd;
        // The cast keeps a byte 0xFF at 255; as a signed char it would be -1 and pass for kEnd.
        return static_cast<unsigned char>(data_[pos_]);
    }
    int get() {
        const int c = peek();
        if (c != kEnd) ++pos_;
        return c;
    }
    // Whether the next bytes are prefix (reading ahead as needed); consumes them when they are.
    bool skip(std::string_view prefix) {
        if (size_ - pos_ < prefix.size() && !refill(prefix.size())) return false;
        if (std::string_view(data_ + pos_, prefix.size()) != prefix) return false;
        pos_ += prefix.size();
        return true;
    }

private:
    static constexpr std::size_t kBlock = 65536;

    // Reads until at least want bytes are buffered after pos_; false at the end of the input first.
    bool refill(std::size_t want) {
        if (file_ == nullptr) return size_ - pos_ >= want;
        // The unread tail moves to the front to make room behind it; the ranges can overlap, hence
        // memmove. With pos_ 65534 and size_ 65536, two bytes move and up to 65534 can follow.
        std::memmove(buffer_.data(), buffer_.data() + pos_, size_ - pos_);
        size_ -= pos_;
        pos_ = 0;
        // want may not exceed the block size: with the buffer full, fread would be asked for 0
        // bytes, and the 0 it returns would look like the end.
        while (size_ < want) {
            const std::size_t got = std::fread(buffer_.data() + size_, 1, buffer_.size() - size_, file_);
            if (got == 0) {
                // fread returns 0 both at the end and on an error; without this test a failed read
                // would pass for a shorter table.
                if (std::ferror(file_))
                    fail_input(format("cannot read %s: %s", quoted(path_).c_str(), std::strerror(errno)));
                return false;
            }
            size_ += got;
        }
        return true;
    }

    std::FILE* file_ = nullptr;
    std::string path_;
    std::vector<char> buffer_;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
};

bool is_line_end(int c) { return c == '\n' || c == '\r'; }

// A cursor over the input that reads one record (a list of fields) at a time and counts lines.
class RecordReader {
public:
    RecordReader(ByteSource& in, const std::string& source, const std::vector<std::string>& header, char separator)
        : in_(in), source_(source), header_(header), separator_(separator) {
        // Left in place, the mark would become part of the first column name and hide an opening
        // quote.
        in_.skip("\xEF\xBB\xBF");
    }

    // Reads the next record that is not a blank line into fields; false at the end of the input.
    bool next(std::vector<std::string>& fields, long& first_line) {
        while (in_.peek() != kEnd) {
            // Taken before reading, since a quoted field can carry line_ past the line the record
            // starts on.
            first_line = line_;
            fields.clear();
            bool blank = true;
            read_record(fields, blank);
            if (!blank) return true;
        }
        return false;
    }

private:
    // Blanks around an unquoted field are dropped; a tab is a blank unless it separates fields.
    // Separated by whitespace, every run of blanks and tabs separates two fields.
    bool whitespace() const { return separator_ == ' '; }
    bool is_blank(int c) const { return (c == ' ' || c == '\t') && c != separator_ && !whitespace(); }
    bool is_separator(int c) const { return whitespace() ? c == ' ' || c == '\t' : c == separator_; }
    void skip_whitespace() {
        if (whitespace())
            while (is_separator(in_.peek())) in_.get();
    }

    // Consumes LF, CRLF or CR.
    void consume_line_end() {
        if (in_.get() == '\r' && in_.peek() == '\n') in_.get();
        ++line_;
    }

    void read_record(std::vector<std::string>& fields, bool& blank) {
        skip_whitespace();
        while (true) {
            // The field is added before it is read, so a separator at the end of a line still
            // yields an empty last field: "a," gives two. Separated by whitespace, the blanks
            // after the last field are skipped first, so "a b " also gives two.
            fields.emplace_back();
            read_field(fields.back(), fields.size() - 1, blank);
            skip_whitespace();
            const int c = in_.peek();
            if (c == kEnd) return;
            if (is_line_end(c)) {
                consume_line_end();
                return;
            }
            if (!whitespace()) in_.get();  // the separator
            // A separator alone makes the record count: "," is a row of two empty fields, not a
            // blank line.
            blank = false;
        }
    }

    // Refuses a field that has grown beyond the limit, quoting its start.
    void check_length(const std::string& field, std::size_t column, long line) const {
        if (field.size() <= kFieldLimit) return;
        // header_ stays empty until the header has been read whole, so its own fields can be named
        // only by number.
        const std::string where = header_.empty() ? format("the header's field %zu", column + 1)
                                  : column < header_.size() && !header_[column].empty()
                                      ? format("column %s", quoted_prefix(header_[column]).c_str())
                                      : format("column %zu", column + 1);
        fail_input(format("%s, line %ld, %s: a field of more than %zu bytes (%s): no field may be longer",
                          source_.c_str(), line, where.c_str(), kFieldLimit, quoted_prefix(field).c_str()));
    }

    void read_field(std::string& field, std::size_t column, bool& blank) {
        while (is_blank(in_.peek())) in_.get();
        if (in_.peek() == '"') {
            blank = false;
            read_quoted(field, column);
            return;
        }
        // A quote that is not the first character is kept as plain text: a"b is read as it stands.
        for (int c = in_.peek(); c != kEnd && !is_separator(c) && !is_line_end(c); c = in_.peek()) {
            field += static_cast<char>(in_.get());
            check_length(field, column, line_);
        }
        while (!field.empty() && is_blank(field.back())) field.pop_back();
        if (!field.empty()) blank = false;
    }

    void read_quoted(std::string& field, std::size_t column) {
        const long opening_line = line_;
        in_.get();
        while (true) {
            const int c = in_.peek();
            if (c == kEnd)
                fail_input(format("%s, line %ld: a quoted field is not closed", source_.c_str(), opening_line));
            if (c == '"') {
                in_.get();
                // A quote followed by another is one literal quote, any other ends the field:
                // "a""b" gives a"b.
                if (in_.peek() != '"') break;
                in_.get();
                field += '"';
            } else if (is_line_end(c)) {
                // A line end inside quotes is kept as one LF.
                consume_line_end();
                field += '\n';
            } else {
                field += static_cast<char>(in_.get());
            }
            // Checked after each character added, so an unclosed quote in a large file stops at
            // the limit instead of collecting the rest.
            check_length(field, column, opening_line);
        }
        while (is_blank(in_.peek())) in_.get();
        const int c = in_.peek();
        if (c != kEnd && !is_separator(c) && !is_line_end(c))
            fail_input(format("%s, line %ld: unexpected text after a closing quote", source_.c_str(), line_));
    }

    ByteSource& in_;
    const std::string& source_;
    const std::vector<std::string>& header_;  // empty while the header itself is read
    // An int from 0 to 255, so it compares directly with what peek returns and cannot equal kEnd.
    const int separator_;
    long line_ = 1;
};

CsvTable parse(ByteSource& in, const std::string& source, char separator) {
    CsvTable table;
    table.separator = separator;
    RecordReader reader(in, source, table.header, static_cast<unsigned char>(separator));
    long line = 0;
    // Read into a local, because the reader refers to table.header and takes an empty one to mean
    // that the header is still being read.
    std::vector<std::string> header;
    if (!reader.next(header, line)) fail_input(format("%s is empty: a header row is needed", source.c_str()));
    table.header = std::move(header);
    std::vector<std::string> fields;
    while (reader.next(fields, line)) {
        if (fields.size() != table.header.size())
            fail_input(format("%s, line %ld: %zu field%s, but the header has %zu%s", source.c_str(), line,
                              fields.size(), fields.size() == 1 ? "" : "s", table.header.size(),
                              separator_hint(table).c_str()));
        table.rows.push_back(std::move(fields));
        fields = {};
        // Pushed together with the row, so row_lines[i] belongs to rows[i].
        table.row_lines.push_back(line);
    }
    if (table.rows.empty()) fail_input(format("%s has a header but no data rows", source.c_str()));
    return table;
}

}  // namespace

CsvTable parse_csv(std::string_view text, const std::string& source, char separator) {
    ByteSource in(text);
    return parse(in, source, separator);
}

std::string separator_name(char separator) {
    if (separator == ' ') return "whitespace";
    return separator == '\t' ? std::string("tab") : format("'%c'", separator);
}

std::string separator_hint(const CsvTable& table) {
    if (table.header.size() != 1) return "";
    static const char kLikely[] = {';', '\t', ',', '|', ' '};
    // The first candidate found wins, with the blank last: a name "a b;c" read with commas
    // suggests ';', not whitespace.
    for (char c : kLikely) {
        if (c == table.separator || table.header[0].find(c) == std::string::npos) continue;
        const std::string name = separator_name(c);
        return format(" (the table has one column: is it separated by %s? try --sep %s)",
                      c == '\t'  ? "tabs"
                      : c == ' ' ? "blanks"
                                 : name.c_str(),
                      name.c_str());
    }
    return "";
}

CsvTable read_csv(const std::string& path, const std::string& source, char separator) {
    const bool from_stdin = path == "-";
    std::FILE* f = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
    if (f == nullptr) fail_input(format("cannot open %s: %s", quoted(path).c_str(), std::strerror(errno)));
    // Standard input was not opened here, so it is left open.
    const auto close = [from_stdin](std::FILE* file) {
        if (!from_stdin) std::fclose(file);
    };
    // Closes the file also when parse throws.
    std::unique_ptr<std::FILE, decltype(close)> owner(f, close);
    ByteSource in(f, path);
    return parse(in, source, separator);
}

}  // namespace mvmix_fit
