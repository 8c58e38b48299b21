// What the tool prints, as the end-to-end tests expect it, and the images
// that it prints each report for.
#ifndef TESTS_TOOL_TEXTS_H
#define TESTS_TOOL_TEXTS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "test_support.h"

inline const std::string kTitle =
    "Tavek-Pelmora v1.0 by the Tavek-Pelmora developers"
    "          SRAM checksum repair" +
    std::string(80, '-');
inline const std::string kUsage =
    "incorrect number of arguments\n"
    "to use this tool, type\n\n"
    "\tPelmora.exe <sram-file>\n\n";
inline const std::string kEnding = "terminating...\n";
inline const std::string kPrompt = "Press any key to continue . . . ";

// The refusal of a path that cannot be opened as an image, and of an image
// too short for three slots.
inline std::string open_failure(const std::string& path) {
  return "couldn't open file " + path + "\n\n" + kEnding;
}
inline std::string too_short(const std::string& path, std::size_t size) {
  return "file " + path + " is too short: " + std::to_string(size) +
         " bytes, three slots need 6144\n\n" + kEnding;
}

inline std::string report_line_pair(int slot, const char* first, const char* second) {
  return std::to_string(slot) + ". " + first + "\n   " + second + "\n\n";
}

// The report for slots whose checksums are 0x1234, 0x0512 and 0x1205, then
// 0x1200, 0x6502 and 0x6106: each byte in file order, zeros dropped per word
// on the first line and per byte on the second.
struct ReportCase {
  std::array<std::uint16_t, 3> checksums;
  std::string report;
};

inline const ReportCase kReportCases[] = {
    {{0x1234, 0x0512, 0x1205},
     "\nChecksums:\n" + report_line_pair(1, "3412", "3412") +
         report_line_pair(2, "1205", "125") + report_line_pair(3, "512", "512")},
    {{0x1200, 0x6502, 0x6106},
     "\nChecksums:\n" + report_line_pair(1, "12", "012") +
         report_line_pair(2, "265", "265") + report_line_pair(3, "661", "661")},
    {{0x0000, 0x00FF, 0xFF00},
     "\nChecksums:\n" + report_line_pair(1, "0", "00") +
         report_line_pair(2, "ff00", "ff0") + report_line_pair(3, "ff", "0ff")},
};

// Writes at `path` an image of three slots whose stored checksums are stale
// and whose slots ought to carry `report`'s checksums, so that the tool
// prints `report` for it; returns the image as written.
inline Bytes write_stale_image(const std::string& path, unsigned seed,
                               const ReportCase& report = kReportCases[0]) {
  const Bytes image = image_with_checksums(kImageMinSize, report.checksums, seed);
  write_file(path, image);
  return image;
}

#endif  // TESTS_TOOL_TEXTS_H
