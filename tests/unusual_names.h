// The cases of an image whose file name is out of the ordinary. Names are
// printed as they were given: a conversion in a name stays text, and names
// beyond ASCII show as the UTF-8 they were typed in. Each suite that
// includes this instantiates UnusualName with the names its systems allow.
#ifndef TESTS_UNUSUAL_NAMES_H
#define TESTS_UNUSUAL_NAMES_H

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "tool_harness.h"
#include "tool_texts.h"

namespace {

struct NameCase {
  const char* case_name;  // the test's name
  std::string name;       // the file's
};

std::string name_case_name(const ::testing::TestParamInfo<NameCase>& info) {
  return info.param.case_name;
}

class UnusualName : public ::testing::TestWithParam<NameCase> {};

TEST_P(UnusualName, IsRepaired) {
  TempDir dir;
  const std::string path = dir.file(GetParam().name);
  const Bytes before = image_with_checksums(kTestImageMinSize, {0x1234, 0x0512, 0x1205}, 13);
  write_file(path, before);
  const ToolRun run = run_tool({path});
  EXPECT_EQ(run.status, 0);
  expect_output(run, kTitle + kReportCases[0].report);
  EXPECT_EQ(read_file(path), repaired(before));
}

TEST_P(UnusualName, AppearsVerbatimInMessages) {
  TempDir dir;
  const std::string missing = dir.file(GetParam().name);
  expect_output(run_tool({missing}), kTitle + open_failure(missing));
  const std::string short_image = dir.file("short-" + GetParam().name);
  write_file(short_image, Bytes(10, 0));
  expect_output(run_tool({short_image}), kTitle + too_short(short_image, 10));
}

}  // namespace

#endif  // TESTS_UNUSUAL_NAMES_H
