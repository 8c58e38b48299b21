// End-to-end tests: the built tool, run as a user runs it, on images in a
// temporary folder. They hold on every system the tool is built for, and
// run against each build: native, under Wine, under an emulator.
//
// The end-to-end cases are grouped by what the tool meets, in the first
// part of their names:
// - Repair: an image that it repairs; what it prints and what it stores.
// - Refusal: what it refuses of what it was given (the arguments, a path
//   that names no image, an image too short), with its message, leaving
//   the image as it was.
// - SystemRefusal: what the system refuses the tool although the user's
//   request is sound (a write, a path too long, a permission); the tool
//   reports it as it reports its own refusals.
// - OtherProgram: another program at the image or its path while the tool
//   runs (posix_test.cpp, race_test.cpp).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"
#include "tool_on_pipes.h"
#include "tool_texts.h"
#include "unusual_names.h"

namespace {

// "Checksums1234_0512_1205": the case's checksums, as a test's name.
std::string checksums_name(const std::array<std::uint16_t, 3>& checksums) {
  std::string name = "Checksums";
  char word[8];
  for (std::size_t slot = 0; slot < checksums.size(); ++slot) {
    std::snprintf(word, sizeof word, "%s%04X", slot == 0 ? "" : "_", checksums[slot]);
    name += word;
  }
  return name;
}

// The report's text for known checksums, and the bytes stored.
class PrintsAndStores : public ::testing::TestWithParam<ReportCase> {};

TEST_P(PrintsAndStores, Checksums) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = write_stale_image(path, 21, GetParam());

  const ToolRun run = run_tool({path});
  EXPECT_EQ(run.status, 0);
  expect_output(run, kTitle + GetParam().report);
  EXPECT_EQ(read_file(path), repaired(before));
}

INSTANTIATE_TEST_SUITE_P(Repair, PrintsAndStores, ::testing::ValuesIn(kReportCases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) {
                           return checksums_name(info.param.checksums);
                         });

std::string size_name(const ::testing::TestParamInfo<std::size_t>& info) {
  return std::to_string(info.param) + "Bytes";
}

// Random images of several sizes: no byte but the six checksum bytes moves.
class OnlyChecksumBytesChange : public ::testing::TestWithParam<std::size_t> {};

TEST_P(OnlyChecksumBytesChange, WhateverTheSize) {
  const std::size_t size = GetParam();
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = random_bytes(size, static_cast<unsigned>(size));
  write_file(path, before);

  const ToolRun run = run_tool({path});
  EXPECT_EQ(run.status, 0);
  const Bytes after = read_file(path);
  const Bytes expected = repaired(before);
  ASSERT_EQ(after.size(), expected.size());
  // Offsets rather than whole images, which would fill the log.
  std::vector<std::size_t> wrong;
  for (std::size_t i = 0; i < size; ++i) {
    if (after[i] != expected[i]) wrong.push_back(i);
  }
  EXPECT_EQ(wrong, std::vector<std::size_t>{});
}

INSTANTIATE_TEST_SUITE_P(Repair, OnlyChecksumBytesChange,
                         ::testing::Values(kImageMinSize, kImageMinSize + 1,
                                           (kSlotCount + 1) * kSlotSize, std::size_t{1} << 20),
                         size_name);

TEST(Repair, SecondRunPrintsTheSameAndChangesNothing) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  write_file(path, random_bytes((kSlotCount + 1) * kSlotSize + kSlotSize / 2, 33));

  const ToolRun first = run_tool({path});
  const Bytes once = read_file(path);
  const ToolRun second = run_tool({path});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(read_file(path), once);
}

// Images past the sizes that a 32-bit offset holds: past 2 GiB it turns
// negative, and 4 GiB + 100 bytes is 100 bytes in 32 bits; neither may be
// refused or read as short.
class SparseImage : public ::testing::TestWithParam<off_t> {};

TEST_P(SparseImage, IsRepairedInItsFirstSlotsAlone) {
  const off_t size = GetParam();
  TempDir dir;
  const std::string path = dir.file("large.sram");
  const Bytes head = write_stale_image(path, 8);
  ASSERT_NO_FATAL_FAILURE(extend_with_a_hole(path, size));
  const SparseFileView before = view_sparse_file(path, head.size());

  const ToolRun run = run_tool({path});
  EXPECT_EQ(run.status, 0);
  expect_output(run, kTitle + kReportCases[0].report);

  const SparseFileView after = view_sparse_file(path, head.size());
  EXPECT_EQ(after.size, size);
  // Nothing past the three slots was written: the hole is still a hole.
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.end, kSparseFileEnd);
  EXPECT_EQ(after.head, repaired(head));
}

INSTANTIATE_TEST_SUITE_P(Repair, SparseImage,
                         ::testing::Values((2ll << 30) + 100, (4ll << 30) + 100, 5ll << 30),
                         [](const ::testing::TestParamInfo<off_t>& info) {
                           return std::to_string(info.param) + "Bytes";
                         });

// A wrong number of arguments is refused with the usage, and the image that
// an argument names is left alone. Without a terminal on its input, closed
// or not, the tool does not wait for a key: the run ends.
struct UsageCase {
  const char* name;
  int paths;  // how many times the image is named
  Input input;
};

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, IsPrintedForAWrongArgumentCount) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = random_bytes(kImageMinSize, 1);
  write_file(path, before);
  Options options;
  options.input = GetParam().input;

  const ToolRun run = run_tool(std::vector<std::string>(GetParam().paths, path), options);
  EXPECT_EQ(run.status, 1);
  expect_output(run, kTitle + kUsage + kEnding);
  EXPECT_EQ(read_file(path), before);
}

INSTANTIATE_TEST_SUITE_P(Refusal, Usage,
                         ::testing::Values(UsageCase{"NoArguments", 0, Input::kNull},
                                           UsageCase{"NoArgumentsInputClosed", 0, Input::kClosed},
                                           UsageCase{"TwoArguments", 2, Input::kNull},
                                           UsageCase{"ThreeArguments", 3, Input::kNull}),
                         [](const ::testing::TestParamInfo<UsageCase>& info) {
                           return info.param.name;
                         });

// Paths that name no regular file, or nothing: the tool opens none of them
// as an image, and creates no file where nothing was.
struct PathCase {
  const char* name;
  std::string (*path)(const TempDir& dir);
};

class CannotBeOpenedAsAnImage : public ::testing::TestWithParam<PathCase> {};

TEST_P(CannotBeOpenedAsAnImage, Path) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const std::string path = GetParam().path(dir);
  struct stat found;
  const bool existed = stat(path.c_str(), &found) == 0;

  const ToolRun run = run_tool({path});
  EXPECT_EQ(run.status, 1);
  expect_output(run, kTitle + open_failure(path));
  if (!existed) {
    EXPECT_NE(stat(path.c_str(), &found), 0) << "the tool created the image";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusal, CannotBeOpenedAsAnImage,
    ::testing::Values(
        PathCase{"Missing", [](const TempDir& dir) { return dir.file("missing.sram"); }},
        PathCase{"Empty", [](const TempDir&) { return std::string(); }},
        PathCase{"Folder", [](const TempDir& dir) { return dir.path(); }},
        PathCase{"Fifo", [](const TempDir& dir) { return dir.file("fifo"); }},
        PathCase{"DevNull", [](const TempDir&) { return std::string("/dev/null"); }},
        PathCase{"DevZero", [](const TempDir&) { return std::string("/dev/zero"); }}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// Images shorter than three slots, down to none: refused with their size,
// and not a byte read or written.
class TooShortForThreeSlots : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TooShortForThreeSlots, ImageIsLeftAlone) {
  const std::size_t size = GetParam();
  TempDir dir;
  const std::string path = dir.file("short.sram");
  const Bytes before = random_bytes(size, 2);
  write_file(path, before);

  const ToolRun run = run_tool({path});
  EXPECT_EQ(run.status, 1);
  expect_output(run, kTitle + too_short(path, size));
  EXPECT_EQ(read_file(path), before);
}

// Nothing, a byte, one slot, two slots and the third one's header, a byte
// short of three slots.
INSTANTIATE_TEST_SUITE_P(Refusal, TooShortForThreeSlots,
                         ::testing::Values(0, 1, kSlotSize, 2 * kSlotSize + kSlotHeaderSize,
                                           kImageMinSize - 1),
                         size_name);

// A file size limit of none: every write of the image fails.
TEST(SystemRefusal, OfTheWriteIsReportedAndTheImageLeftAlone) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = write_stale_image(path, 5);
  Options no_writes;
  no_writes.file_size_limit = 0;

  const ToolRun run = run_tool({path}, no_writes);
  EXPECT_EQ(run.status, 1);
  expect_output(run, kTitle + kReportCases[0].report + "couldn't write file " +
                         path + "\n\n" + kEnding);
  EXPECT_EQ(read_file(path), before);
}

TEST(SystemRefusal, OfAPathLongerThanItTakesIsTheOpenFailure) {
  TempDir dir;
  const std::string path = dir.path() + "/" + std::string(5000, 'a') + ".sram";
  const ToolRun run = run_tool({path});
  EXPECT_EQ(run.status, 1);
  expect_output(run, kTitle + open_failure(path));
}

// The names that every system allows in a file; unusual_names.h says how
// each is printed.
INSTANTIATE_TEST_SUITE_P(
    EverySystem, UnusualName,
    ::testing::Values(NameCase{"ConversionsInTheName", "100%s%n%x.sram"},
                      NameCase{"Blanks", "with  blanks .sram"},
                      NameCase{"LeadingDash", "-starts-with-a-dash.sram"},
                      NameCase{"AccentedLetters", "caf\u00e9 \u00e0 la cr\u00e8me.sram"},
                      NameCase{"Kanji", "\u65e5\u672c\u8a9e\u306e\u30a4\u30e1\u30fc\u30b8.sram"}),
    name_case_name);

}  // namespace
