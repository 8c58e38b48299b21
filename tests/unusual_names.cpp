// The cases of an image with an unusual name: repaired, and named in the
// messages exactly as given.
#include "unusual_names.h"

#include "test_support.h"
#include "tool_on_pipes.h"
#include "tool_texts.h"

// Hands gtest the case's own case_name as the test's name, in the form a parameter-name generator
// takes.
std::string name_case_name(const ::testing::TestParamInfo<NameCase>& info) {
  return info.param.case_name;
}

TEST_P(UnusualName, IsRepaired) {
  TempDir dir;
  const std::string path = dir.file(GetParam().name);
  // The stale image carries kReportCases[0]'s checksums, so that report is what the tool must
  // print.
  const Bytes before = write_stale_image(path, 13);
  const ToolRun run = run_tool({path});
  EXPECT_EQ(run.status, 0);
  expect_output(run, kTitle + kReportCases[0].report);
  EXPECT_EQ(read_file(path), repaired(before));
}

TEST_P(UnusualName, AppearsVerbatimInMessages) {
  TempDir dir;
  const std::string missing = dir.file(GetParam().name);
  // Nothing has been written under this name, so the tool must refuse to open it and echo the path
  // unchanged.
  expect_output(run_tool({missing}), kTitle + open_failure(missing));
  const std::string short_image = dir.file("short-" + GetParam().name);
  // Ten bytes, far below the 6144 that three slots need.
  write_file(short_image, Bytes(10, 0));
  expect_output(run_tool({short_image}), kTitle + too_short(short_image, 10));
}
