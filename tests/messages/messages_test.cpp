// Diagnostic message records: the exact bytes of message lines, grouping listings and notes on the
// unit named by store2_(41); destinations by unit number; the file's lifetime within the process.
//
// Units stay connected for the life of the process, so every test writes on units of its own and
// runs in a fresh working directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "messages/messages.hpp"
#include "mvmix.h"
#include "support/engine_fixtures.hpp"

namespace {

using engine_test::message_files;
using engine_test::read_file;
using engine_test::reset_control;
using engine_test::ScopedWorkDir;
using engine_test::slot;
using engine_test::write_file;
namespace fs = std::filesystem;

// The name is relative, so it resolves against the working directory at the moment of use; a
// caller that has since changed directory has to prefix the old path, as the test on unit 61 does.
std::string fort(int unit) { return "fort." + std::to_string(unit); }

// Content of a unit's file after flushing every stream of the process.
std::string file_of(int unit) {
    // A unit's stream stays open between records, so its last bytes may still sit in the stdio
    // buffer. Without this flush the read below could see a short or empty file.
    std::fflush(nullptr);
    // The placeholder keeps a file that was never created distinct from one that exists but is
    // empty.
    return read_file(fort(unit)).value_or("<no file>");
}

// One case of the table: write runs after the loop has set slot(41), so it must not choose a unit
// itself, and want is the entire content of the file, newline included.
struct LineCase {
    const char* name;
    std::function<void()> write;
    std::string want;
};

TEST(MessageLine, ItemsBecomeTheDocumentedBytes) {
    using mvmix::write_message;
    // Reals are formatted with "%.9G", which turns to an exponent once the decimal exponent
    // reaches 9: 123456789.0 stays fixed and gets its stop at the end, while 1e9 becomes "1E+09"
    // and gets the stop before the E. Minus zero prints like zero, although "%.9G" alone would
    // give "-0".
    const std::vector<LineCase> cases = {
        {"R1", [] { write_message({"  This grouping has too few points"}); },
         "   This grouping has too few points\n"},
        {"R2_group_3",
         [] {
             // The three blanks before the 3 have two sources: one ends the text item, and the
             // real item adds its own blank and an empty sign position.
             write_message({"  in group ", 3.0, " points will be re-allocated"});
         },
         "   in group   3. points will be re-allocated\n"},
        {"R2_group_12",
         [] {
             write_message({"  in group ", 12.0, " points will be re-allocated"});
         },
         "   in group   12. points will be re-allocated\n"},
        {"R3", [] { write_message({"  from another group"}); }, "   from another group\n"},
        {"R4", [] { write_message({"  New grouping is:"}); }, "   New grouping is:\n"},
        {"S1", [] { write_message({"  No solution found"}); }, "   No solution found\n"},
        {"S2", [] { write_message({"  This start will be ignored"}); }, "   This start will be ignored\n"},
        {"S3", [] { write_message({"  Log Like set to Zero"}); }, "   Log Like set to Zero\n"},
        {"P1", [] { write_message({"   Problem with Inversion."}); }, "    Problem with Inversion.\n"},
        {"P2_code_21",
         [] {
             write_message({"   CODE ", std::int32_t{21}});
         },
         "    CODE  21\n"},
        {"P2_code_minus_53",
         [] {
             write_message({"   CODE ", std::int32_t{-53}});
         },
         "    CODE  -53\n"},
        {"P3", [] { write_message({"   Log likelihood set to Zero"}); }, "    Log likelihood set to Zero\n"},
        // Integer items: one blank, the sign only when negative, no padding.
        {"integer_zero", [] { write_message({std::int32_t{0}}); }, " 0\n"},
        {"integer_first_then_text",
         [] {
             // The integer's own blank also serves as the blank that opens the line, so only one
             // appears before the 7.
             write_message({std::int32_t{7}, "x"});
         },
         " 7x\n"},
        {"integer_min", [] { write_message({std::int32_t{-2147483647 - 1}}); }, " -2147483648\n"},
        // Text items: the blank only on an empty line, appended directly otherwise.
        {"text_text",
         [] {
             write_message({"ab", "cd"});
         },
         " abcd\n"},
        {"empty_text", [] { write_message({""}); }, " \n"},
        {"mixed",
         [] {
             // Piece by piece: the line's blank with "  a", then " 5", "b" directly after it, "
             // 2." with an empty sign position, and " -1".
             write_message({"  a", std::int32_t{5}, "b", 2.0, std::int32_t{-1}});
         },
         "   a 5b  2. -1\n"},
        // Real items: blank, sign position, "%.9G", a full stop where the text has none.
        {"real_zero", [] { write_message({0.0}); }, "  0.\n"},
        {"real_negative_zero", [] { write_message({-0.0}); }, "  0.\n"},
        {"real_fraction", [] { write_message({2.5}); }, "  2.5\n"},
        {"real_negative", [] { write_message({-2.5}); }, " -2.5\n"},
        {"real_nine_digits", [] { write_message({123456789.0}); }, "  123456789.\n"},
        {"real_rounded_to_nine", [] { write_message({1.0 / 3.0}); }, "  0.333333333\n"},
        {"real_exponent_with_point", [] { write_message({1234567891.0}); }, "  1.23456789E+09\n"},
        {"real_exponent_point_inserted", [] { write_message({1e9}); }, "  1.E+09\n"},
        {"real_small_exponent", [] { write_message({1e-5}); }, "  1.E-05\n"},
        {"real_small_fixed", [] { write_message({0.0001}); }, "  0.0001\n"},
        {"real_negative_large", [] { write_message({-1e100}); }, " -1.E+100\n"},
        {"real_after_text",
         [] {
             write_message({"v=", 1.5});
         },
         " v=  1.5\n"},
    };
    ScopedWorkDir dir;
    reset_control();
    // Each case takes a fresh unit, so its file holds that one record and can be compared whole.
    // Starting at 10 keeps clear of units 0 and 6, the standard streams, and of unit 5, which
    // accepts no records.
    int unit = 10;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        slot(41) = unit;
        c.write();
        EXPECT_EQ(file_of(unit), c.want);
        ++unit;
    }
    // The units from 50 up belong to the tests below, and a shared unit would still be connected
    // to this test's file. The 30 cases use units 10 to 39 and leave unit at 40; the check fails
    // from 40 cases on.
    ASSERT_LT(unit, 50);
}

std::string listing_of(std::vector<std::int32_t> labels, int unit) {
    slot(41) = unit;
    // For an empty vector data() may be null, so the empty listing relies on a count of 0 keeping
    // the callee from reading through the pointer.
    mvmix::write_listing(labels.data(), static_cast<std::int64_t>(labels.size()));
    return file_of(unit);
}

TEST(Listing, TenLabelsALine) {
    ScopedWorkDir dir;
    reset_control();
    // 23 labels: three lines of ten, ten and three fields.
    std::vector<std::int32_t> labels;
    // The cycle 1, 2, 3, 0 is out of step with the ten fields of a line, so a label lost or
    // repeated at a line break would show: the second line has to start with 3 (11 % 4) and the
    // third with 1 (21 % 4).
    for (int j = 1; j <= 23; ++j) labels.push_back(j % 4);
    EXPECT_EQ(listing_of(labels, 50),
              "    1  2  3  0  1  2  3  0  1  2\n"
              "    3  0  1  2  3  0  1  2  3  0\n"
              "    1  2  3\n");
    // Exactly ten labels fill one line and must not leave an empty second one; the eleven labels
    // of the next check put a single field on a new line.
    EXPECT_EQ(listing_of(std::vector<std::int32_t>(10, 1), 51), "    1  1  1  1  1  1  1  1  1  1\n");
    EXPECT_EQ(listing_of(std::vector<std::int32_t>(11, 2), 52),
              "    2  2  2  2  2  2  2  2  2  2\n"
              "    2\n");
    // An empty list is one empty line.
    EXPECT_EQ(listing_of({}, 53), "\n");
    // Fields: right-aligned in three characters, the sign inside; too wide gives three asterisks.
    EXPECT_EQ(listing_of({-5, 1000, 999, -99, -100, 0, 12}, 54), "   -5***999-99***  0 12\n");
}

TEST(Note, RankAndFailureNotesBeginWithAnEmptyLine) {
    ScopedWorkDir dir;
    reset_control();
    slot(41) = 55;
    mvmix::write_rank_note();
    // The blank before the newline in the first line of text belongs to the expected bytes, so an
    // editor that strips trailing blanks from output must not touch it.
    EXPECT_EQ(file_of(55),
              "\n"
              "  Note: Because of possible problems with SYMINV the program will stop \n"
              "        and print results from current cycle estimates.\n");
    slot(41) = 56;
    mvmix::write_failure_note();
    EXPECT_EQ(file_of(56),
              "\n"
              "  Note: Because of problems with SYMINV this program will \n"
              "        print results from current estimates.\n"
              "        New means but old covariance matrices are printed.\n");
}

TEST(Destination, RecordsFollowOneAnotherAndTheSlotIsReadPerRecord) {
    ScopedWorkDir dir;
    reset_control();
    slot(41) = 57;
    mvmix::write_message({"  first"});
    slot(41) = 58;
    mvmix::write_message({"  other"});
    // Returning to unit 57 has to continue after its first record. If a change of unit closed and
    // reopened the file, the listing would overwrite "   first" from the first byte.
    slot(41) = 57;
    const std::int32_t labels[3] = {1, 2, 3};
    mvmix::write_listing(labels, 3);
    mvmix::write_rank_note();
    EXPECT_EQ(file_of(57),
              "   first\n"
              "    1  2  3\n"
              "\n"
              "  Note: Because of possible problems with SYMINV the program will stop \n"
              "        and print results from current cycle estimates.\n");
    EXPECT_EQ(file_of(58), "   other\n");
    // The lowest and highest file units.
    slot(41) = 1;
    mvmix::write_message({"one"});
    slot(41) = 99;
    mvmix::write_message({"ninety-nine"});
    EXPECT_EQ(file_of(1), " one\n");
    EXPECT_EQ(file_of(99), " ninety-nine\n");
}

TEST(Destination, NothingWrittenCreatesNoFile) {
    ScopedWorkDir dir;
    reset_control();
    // Naming a unit does not connect it; the file appears with the first record.
    slot(41) = 59;
    std::fflush(nullptr);
    EXPECT_TRUE(message_files().empty());
}

TEST(Destination, ExistingLongerFileIsOverwrittenFromItsFirstByte) {
    ScopedWorkDir dir;
    reset_control();
    // The run of 200 characters outlasts both records (13 and 21 bytes), so each comparison ends
    // inside old text and would expose a truncation or a wrong offset.
    const std::string old = std::string(200, 'x') + "\nlast line of the old file\n";
    // The old file has to be in place before the first record, because that record is what opens
    // the unit.
    write_file(fort(60), old);
    slot(41) = 60;
    mvmix::write_message({"   CODE ", std::int32_t{21}});
    const std::string line = "    CODE  21\n";
    EXPECT_EQ(file_of(60), line + old.substr(line.size()));
    // The next record follows the first, still over the old bytes.
    mvmix::write_message({"  No solution found"});
    const std::string two = line + "   No solution found\n";
    EXPECT_EQ(file_of(60), two + old.substr(two.size()));
}

TEST(Destination, FileUnitStaysConnectedAcrossWorkingDirectories) {
    reset_control();
    ScopedWorkDir first;
    slot(41) = 61;
    mvmix::write_message({"  in the first directory"});
    // The path is built from the first directory, so it does not depend on which directory is
    // current when the file is read.
    const fs::path first_file = first.path() / fort(61);
    {
        ScopedWorkDir second;
        // Opened by name now, fort.61 would land in the second directory. The record must go to
        // the stream that is already open, so this directory stays empty even after the flush.
        mvmix::write_message({"  still the same file"});
        std::fflush(nullptr);
        EXPECT_TRUE(message_files().empty());
    }
    std::fflush(nullptr);
    EXPECT_EQ(read_file(first_file).value_or("<no file>"), "   in the first directory\n   still the same file\n");
}

// Runs body with standard output and error captured; returns what each received.
std::pair<std::string, std::string> captured(const std::function<void()>& body) {
    // Bytes still buffered from earlier code are pushed out before the redirection, or they would
    // be counted as output of body. The flush after body does the same for its own output before
    // the capture is read.
    std::fflush(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    std::fflush(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    return {out, err};
}

TEST(Destination, UnusableUnitsDropTheRecordSilently) {
    ScopedWorkDir dir;
    reset_control();
    // A directory in the file's place, and a name that cannot be created.
    fs::create_directory(fort(62));
    // The link's target lies in a directory that does not exist, so opening it for writing fails,
    // yet the link itself still counts as an entry in the listing below.
    fs::create_directory_symlink("missing-directory/below", fort(63));
    // The values cover both sides of the file units 1 to 99, unit 5, the two ends of the 32-bit
    // range, and the two blocked names. The minimum is written as a difference because 2147483648
    // does not fit an int.
    for (int unit : {-1, 100, 5, -2147483647 - 1, 2147483647, 62, 63}) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        const auto [out, err] = captured([unit] {
            slot(41) = unit;
            mvmix::write_message({"  dropped"});
            const std::int32_t labels[2] = {1, 2};
            mvmix::write_listing(labels, 2);
            mvmix::write_rank_note();
            mvmix::write_failure_note();
        });
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        EXPECT_EQ(slot(41), unit);
    }
    std::fflush(nullptr);
    std::vector<std::string> files = message_files();
    // Directory entries come in no fixed order, so they are sorted before the comparison. Only the
    // two entries made by the test may be there, which shows that the refused numbers created no
    // file.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{fort(62), fort(63)}));
    EXPECT_TRUE(fs::is_directory(fort(62)));
    EXPECT_FALSE(fs::exists(fort(63)));  // the dangling link still points nowhere

    // The unit stays unconnected, so a later record tries again and succeeds once it can.
    fs::remove(fort(62));
    slot(41) = 62;
    mvmix::write_message({"  second try"});
    // Only the new record is expected: the four dropped earlier on this unit are not kept and
    // written later.
    EXPECT_EQ(file_of(62), "   second try\n");
}

TEST(Destination, UnitsZeroAndSixAreTheStandardStreams) {
    ScopedWorkDir dir;
    reset_control();
    {
        const auto [out, err] = captured([] {
            slot(41) = 0;
            mvmix::write_message({"   CODE ", std::int32_t{5}});
            mvmix::write_failure_note();
        });
        EXPECT_EQ(out, "");
        EXPECT_EQ(err,
                  "    CODE  5\n"
                  "\n"
                  "  Note: Because of problems with SYMINV this program will \n"
                  "        print results from current estimates.\n"
                  "        New means but old covariance matrices are printed.\n");
    }
    {
        const auto [out, err] = captured([] {
            slot(41) = 6;
            // Twelve labels force a second line, so the line break at ten is checked on a standard
            // stream too, followed by a message that must come after the listing.
            const std::int32_t labels[12] = {1, 1, 2, 2, 3, 3, 0, 0, 1, 2, 3, 4};
            mvmix::write_listing(labels, 12);
            mvmix::write_message({"  in group ", 2.0, " points will be re-allocated"});
        });
        EXPECT_EQ(err, "");
        EXPECT_EQ(out,
                  "    1  1  2  2  3  3  0  0  1  2\n"
                  "    3  4\n"
                  "   in group   2. points will be re-allocated\n");
    }
    std::fflush(nullptr);
    // Units 0 and 6 must not leave a fort.0 or fort.6 beside the stream output.
    EXPECT_TRUE(message_files().empty());
}

}  // namespace
