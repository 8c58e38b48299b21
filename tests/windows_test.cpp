// End-to-end tests of what only the Windows executable does, under Wine:
// wildcards expanded by the C runtime, CR LF line ends, names that Win32
// would trim, the DLLs it imports, its version resource and manifest. Run
// with PELMORA_TOOL=windows.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "tool_on_pipes.h"
#include "tool_texts.h"

namespace {

// The cases check the Windows executable, and nothing else.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tool().windows) << "a case of the Windows executable: run with PELMORA_TOOL=windows";
  }
};

// On Windows the C runtime, not a shell, expands wildcards, before the
// arguments are counted.
TEST_F(Windows, WildcardPatternsAreExpandedBeforeCounting) {
  TempDir dir;
  const Bytes before = write_stale_image(dir.file("one.sram"), 14);
  write_file(dir.file("two.img"), before);
  write_file(dir.file("three.img"), before);

  const ToolRun one = run_tool({dir.path() + "/*.sram"});
  EXPECT_EQ(one.status, 0);
  expect_output(one, kTitle + kReportCases[0].report);
  EXPECT_EQ(read_file(dir.file("one.sram")), repaired(before));

  const ToolRun two = run_tool({dir.path() + "/*.img"});
  EXPECT_EQ(two.status, 1);
  expect_output(two, kTitle + kUsage + kEnding);
  EXPECT_EQ(read_file(dir.file("two.img")), before);
  EXPECT_EQ(read_file(dir.file("three.img")), before);

  const std::string none = dir.path() + "/*.none";
  const ToolRun no_match = run_tool({none});
  EXPECT_EQ(no_match.status, 1);
  expect_output(no_match, kTitle + open_failure(none));
}

TEST_F(Windows, StandardOutputEndsLinesWithCrLf) {
  const ToolRun run = run_tool({});
  EXPECT_NE(run.out.find("incorrect number of arguments\r\nto use this tool, type\r\n\r\n"),
            std::string::npos);
  for (std::size_t i = run.out.find('\n'); i != std::string::npos;
       i = run.out.find('\n', i + 1)) {
    EXPECT_EQ(run.out[i - 1], '\r') << "bare LF at " << i;
  }
}

// `pattern` with the test's folder for each %F, and for each %W the same
// with backslashes.
std::string path_in(const std::string& pattern, const std::string& folder) {
  std::string backslashed = folder;
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  std::string path;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      path += pattern[++i] == 'F' ? folder : backslashed;
    } else {
      path += pattern[i];
    }
  }
  return path;
}

// Win32 drops the dots and blanks that end the last part of a path, so the
// name would reach its neighbour without them. Wine shows a Linux file under
// its own name, trailing dot or blank and all, so both lie side by side: the
// image named is the one repaired, and its neighbour keeps every byte; with
// the image named gone, the name is refused, and still the neighbour is left
// alone. Wine maps Z: to the Linux root, and the current Linux folder to a
// folder on Z:.
struct TrimmedNameCase {
  const char* title;
  const char* name;
  const char* neighbour;
  // The path given, %F standing for the test's folder (%W: the same with
  // backslashes); a path without either is relative to the test's folder,
  // where the tool then starts.
  const char* path;
};

class NameWin32WouldTrim : public Windows, public ::testing::WithParamInterface<TrimmedNameCase> {};

TEST_P(NameWin32WouldTrim, RepairsThatImageNotItsNeighbour) {
  const TrimmedNameCase& row = GetParam();
  TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  const Bytes named = write_stale_image(dir.file(row.name), 31);
  const Bytes neighbour = random_bytes(kImageMinSize, 32);
  write_file(dir.file(row.neighbour), neighbour);
  const std::string path = path_in(row.path, dir.path());
  Options options;
  if (std::string(row.path).find('%') == std::string::npos) options.folder = dir.path();

  const ToolRun repair = run_tool({path}, options);
  EXPECT_EQ(repair.status, 0);
  expect_output(repair, kTitle + kReportCases[0].report);
  EXPECT_EQ(read_file(dir.file(row.name)), repaired(named));
  EXPECT_EQ(read_file(dir.file(row.neighbour)), neighbour) << "the neighbour was written";

  std::filesystem::remove(dir.file(row.name));
  const ToolRun refusal = run_tool({path}, options);
  EXPECT_EQ(refusal.status, 1);
  expect_output(refusal, kTitle + open_failure(path));
  EXPECT_EQ(read_file(dir.file(row.neighbour)), neighbour) << "the neighbour was written";
}

INSTANTIATE_TEST_SUITE_P(
    Windows, NameWin32WouldTrim,
    ::testing::Values(
        TrimmedNameCase{"TrailingDotRelative", "dot.sram.", "dot.sram", "dot.sram."},
        TrimmedNameCase{"TrailingDotAbsolute", "dot.sram.", "dot.sram", "%F/dot.sram."},
        TrimmedNameCase{"TrailingBlankRelative", "blank.sram ", "blank.sram", "blank.sram "},
        TrimmedNameCase{"TrailingBlankAbsolute", "blank.sram ", "blank.sram", "%F/blank.sram "},
        TrimmedNameCase{"DotsAndBlanksThroughAFolderAndBack", "dots and blanks.sram. .",
                        "dots and blanks.sram", "sub/../dots and blanks.sram. ."},
        TrimmedNameCase{"TrailingDotWithBackslashes", "dot.sram.", "dot.sram",
                        "%W\\sub\\..\\.\\dot.sram."},
        TrimmedNameCase{"TrailingBlankOnADrive", "blank.sram ", "blank.sram",
                        "Z:%F/sub/../blank.sram "},
        TrimmedNameCase{"TrailingDotDriveRelative", "dot.sram.", "dot.sram", "Z:dot.sram."},
        TrimmedNameCase{"TrailingDotVerbatim", "dot.sram.", "dot.sram",
                        "\\\\?\\Z:%W\\dot.sram."}),
    [](const ::testing::TestParamInfo<TrimmedNameCase>& info) { return info.param.title; });

// The executable runs on a bare Windows: it imports only from DLLs that
// Windows itself has, so no compiler runtime has to travel with it.
TEST_F(Windows, ImportsOnlyFromSystemDlls) {
  const std::string headers = output_of(std::string(PELMORA_OBJDUMP) + " -p '" + tool().exe + "'");
  std::vector<std::string> dlls;
  for (std::size_t at = headers.find("DLL Name: "); at != std::string::npos;
       at = headers.find("DLL Name: ", at + 1)) {
    const std::size_t name = at + 10;
    dlls.push_back(headers.substr(name, headers.find_first_of("\r\n", name) - name));
  }
  ASSERT_FALSE(dlls.empty());
  for (const std::string& dll : dlls) {
    std::string lower;
    for (char c : dll) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(lower == "kernel32.dll" || lower == "msvcrt.dll") << dll;
  }
}

// Explorer's Properties show the version resource; the manifest keeps the
// tool from being elevated or run in a compatibility mode, and lets it open
// paths longer than 260 characters.
TEST_F(Windows, CarriesVersionAndManifest) {
  const std::string extract = std::string(PELMORA_WRESTOOL) + " -x -R '" + tool().exe + "'";
  std::string version;  // the UTF-16 strings of the resource, as ASCII
  for (char c : output_of(extract + " --type=16")) {
    if (c != '\0') version += c;
  }
  const std::string file_version = std::string(PELMORA_VERSION) + ".0";
  const std::pair<const char*, std::string> strings[] = {
      {"ProductName", "Tavek-Pelmora"},
      {"FileDescription", "Tavek-Pelmora SRAM checksum repair"},
      {"FileVersion", file_version},
      {"ProductVersion", file_version},
      {"LegalCopyright", "Copyright (c) 2026 the Tavek-Pelmora developers"},
  };
  for (const auto& [key, value] : strings) {
    EXPECT_NE(version.find(std::string(key) + value), std::string::npos)
        << key << " is not " << value;
  }

  const std::string manifest = output_of(extract + " --type=24");
  const char* wanted[] = {
      "level=\"asInvoker\"",
      "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
  };
  for (const char* text : wanted) {
    EXPECT_NE(manifest.find(text), std::string::npos) << "the manifest lacks " << text;
  }
}

}  // namespace
