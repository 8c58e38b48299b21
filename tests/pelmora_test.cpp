// End-to-end tests: the built tool, run as a user runs it, on images in a
// temporary folder. They hold on every system the tool is built for, and
// run against each build: native, under Wine, under an emulator.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "tool_harness.h"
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

class PrintsAndStores : public ::testing::TestWithParam<ReportCase> {};

TEST_P(PrintsAndStores, Checksums) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = image_with_checksums(kTestImageMinSize, GetParam().checksums, 21);
  write_file(path, before);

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
                         ::testing::Values(kTestImageMinSize, kTestImageMinSize + 1, 8192,
                                           std::size_t{1} << 20),
                         size_name);

TEST(Repair, SecondRunPrintsTheSameAndChangesNothing) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  write_file(path, random_bytes(10000, 33));

  const ToolRun first = run_tool({path});
  const Bytes once = read_file(path);
  const ToolRun second = run_tool({path});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(read_file(path), once);
}

// Past 2 GiB a 32-bit offset turns negative; 4 GiB + 100 bytes is 100 bytes
// in 32 bits: neither may be refused or read as short.
class SparseImage : public ::testing::TestWithParam<off_t> {};

TEST_P(SparseImage, IsRepairedInItsFirstSlotsAlone) {
  const off_t size = GetParam();
  TempDir dir;
  const std::string path = dir.file("large.sram");
  const Bytes head = image_with_checksums(kTestImageMinSize, {0x1234, 0x0512, 0x1205}, 8);
  write_file(path, head);
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  ASSERT_EQ(pwrite(fd, "end", 3, size - 3), 3);
  close(fd);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  const ToolRun run = run_tool({path});
  EXPECT_EQ(run.status, 0);
  expect_output(run, kTitle + kReportCases[0].report);

  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, size);
  // Nothing past the three slots was written: the hole is still a hole.
  EXPECT_EQ(after.st_blocks, before.st_blocks);
  const int check = open(path.c_str(), O_RDONLY);
  unsigned char tail[3] = {};
  unsigned char head_after[kTestImageMinSize];
  EXPECT_EQ(pread(check, tail, 3, size - 3), 3);
  EXPECT_EQ(pread(check, head_after, sizeof head_after, 0),
            static_cast<ssize_t>(sizeof head_after));
  close(check);
  EXPECT_EQ(std::memcmp(tail, "end", 3), 0);
  EXPECT_EQ(Bytes(head_after, head_after + sizeof head_after), repaired(head));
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
  const Bytes before = random_bytes(kTestImageMinSize, 1);
  write_file(path, before);
  Options options;
  options.input = GetParam().input;

  const ToolRun run = run_tool(std::vector<std::string>(GetParam().paths, path), options);
  EXPECT_EQ(run.status, 1);
  expect_output(run, kTitle + kUsage + kEnding);
  EXPECT_EQ(read_file(path), before);
}

INSTANTIATE_TEST_SUITE_P(Failure, Usage,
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
    Failure, CannotBeOpenedAsAnImage,
    ::testing::Values(
        PathCase{"Missing", [](const TempDir& dir) { return dir.file("missing.sram"); }},
        PathCase{"Empty", [](const TempDir&) { return std::string(); }},
        PathCase{"Folder", [](const TempDir& dir) { return dir.path(); }},
        PathCase{"Fifo", [](const TempDir& dir) { return dir.file("fifo"); }},
        PathCase{"DevNull", [](const TempDir&) { return std::string("/dev/null"); }},
        PathCase{"DevZero", [](const TempDir&) { return std::string("/dev/zero"); }}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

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

INSTANTIATE_TEST_SUITE_P(Failure, TooShortForThreeSlots,
                         ::testing::Values(0, 1, 2048, 4104, kTestImageMinSize - 1),
                         size_name);

TEST(Failure, WriteRefusedBySystemIsReported) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = image_with_checksums(kTestImageMinSize, {0x1234, 0x0512, 0x1205}, 5);
  write_file(path, before);
  Options no_writes;
  no_writes.file_size_limit = 0;

  const ToolRun run = run_tool({path}, no_writes);
  EXPECT_EQ(run.status, 1);
  expect_output(run, kTitle + kReportCases[0].report + "couldn't write file " +
                         path + "\n\n" + kEnding);
  EXPECT_EQ(read_file(path), before);
}

TEST(Fault, PathLongerThanTheSystemTakes) {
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
