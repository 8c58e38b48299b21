// End-to-end tests: the built tool, run as a user runs it, on images in a
// temporary folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"
#include "tool_harness.h"
#include "tool_texts.h"

// The Windows build names its object dumper and resource extractor; see
// ImportsOnlyFromSystemDlls and CarriesVersionAndManifest.
#ifndef PELMORA_OBJDUMP
#define PELMORA_OBJDUMP ""
#define PELMORA_WRESTOOL ""
#define PELMORA_VERSION ""
#endif

namespace {

TEST(Repair, PrintsAndStoresChecksums) {
  for (const ReportCase& c : kReportCases) {
    TempDir dir;
    const std::string path = dir.file("image.sram");
    const Bytes before = image_with_checksums(kTestImageMinSize, c.checksums, 21);
    write_file(path, before);

    const ToolRun run = run_tool({path});
    EXPECT_EQ(run.status, 0);
    expect_output(run, kTitle + c.report);
    EXPECT_EQ(read_file(path), repaired(before));
  }
}

TEST(Repair, OnlyChecksumBytesChangeWhateverTheSize) {
  const std::size_t sizes[] = {kTestImageMinSize, kTestImageMinSize + 1, 8192,
                               1 << 20};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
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
}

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

TEST(Repair, SparseImagesPastTwoAndFourGibibytes) {
  // Past 2 GiB a 32-bit offset turns negative; 4 GiB + 100 bytes is 100
  // bytes in 32 bits: neither may be refused or read as short.
  const off_t sizes[] = {(2ll << 30) + 100, (4ll << 30) + 100, 5ll << 30};
  for (off_t size : sizes) {
    SCOPED_TRACE(size);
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
}

TEST(Failure, WrongArgumentCountPrintsUsage) {
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = random_bytes(kTestImageMinSize, 1);
  write_file(path, before);
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {path, path}, {path, path, path}};
  for (const auto& args : argument_lists) {
    SCOPED_TRACE(args.size());
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 1);
    expect_output(run, kTitle + kUsage + kEnding);
  }
  EXPECT_EQ(read_file(path), before);
}

TEST(Failure, PathThatCannotBeOpenedAsAnImage) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string paths[] = {dir.file("missing.sram"), "", dir.path(), fifo,
                               "/dev/null", "/dev/zero"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const ToolRun run = run_tool({path});
    EXPECT_EQ(run.status, 1);
    expect_output(run, kTitle + "couldn't open file " + path + "\n\n" + kEnding);
  }
  struct stat missing;
  EXPECT_NE(stat(dir.file("missing.sram").c_str(), &missing), 0)
      << "the tool created the image";
}

TEST(Failure, ImageTooShortForThreeSlotsIsLeftAlone) {
  const std::size_t sizes[] = {0, 1, 2048, 4104, kTestImageMinSize - 1};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    TempDir dir;
    const std::string path = dir.file("short.sram");
    const Bytes before = random_bytes(size, 2);
    write_file(path, before);

    const ToolRun run = run_tool({path});
    EXPECT_EQ(run.status, 1);
    expect_output(run, kTitle + "file " + path + " is too short: " +
                           std::to_string(size) + " bytes, three slots need 6144\n\n" +
                           kEnding);
    EXPECT_EQ(read_file(path), before);
  }
}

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

TEST(Failure, NoWaitWhenInputIsNotATerminal) {
  for (Input input : {Input::kNull, Input::kClosed}) {
    Options options;
    options.input = input;
    const ToolRun run = run_tool({}, options);
    EXPECT_EQ(run.status, 1);
    expect_output(run, kTitle + kUsage + kEnding);
  }
}

// A FIFO's other end: a child blocked in its open, that then writes
// kFifoData, or reads and exits with 0 when it read exactly kFifoData.
const std::string kFifoData = "bytes on their way through the FIFO";

std::string read_to_end(int fd) {
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  return got;
}

pid_t blocked_fifo_peer(const std::string& fifo, int mode) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int fd = open(fifo.c_str(), mode);
  if (fd < 0) _exit(2);
  if (mode == O_WRONLY) {
    const bool sent = write(fd, kFifoData.data(), kFifoData.size()) ==
                      static_cast<ssize_t>(kFifoData.size());
    _exit(sent ? 0 : 3);
  }
  _exit(read_to_end(fd) == kFifoData ? 0 : 4);
}

bool still_blocked(pid_t pid) {
  int status = 0;
  usleep(100000);  // time for a peer released by mistake to go on
  return waitpid(pid, &status, WNOHANG) == 0;
}

int exit_status_of(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Refused without being opened: whoever waits at the FIFO's other end keeps
// waiting, and what it sends or expects is not lost.
TEST(Failure, FifoIsRefusedWithoutReleasingItsPeer) {
  NATIVE_ONLY("Windows has no FIFOs in its file system");
  for (int peer_mode : {O_WRONLY, O_RDONLY}) {
    SCOPED_TRACE(peer_mode == O_WRONLY ? "blocked writer" : "blocked reader");
    TempDir dir;
    const std::string fifo = dir.file("image.sram");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t peer = blocked_fifo_peer(fifo, peer_mode);

    const ToolRun run = run_tool({fifo});
    EXPECT_EQ(run.status, 1);
    expect_output(run, kTitle + "couldn't open file " + fifo + "\n\n" + kEnding);
    EXPECT_TRUE(still_blocked(peer)) << "the tool released the FIFO's peer";

    // The test takes the tool's place at the other end, without blocking
    // or being killed where the peer is gone.
    if (peer_mode == O_WRONLY) {
      const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
      fcntl(reader, F_SETFL, 0);
      EXPECT_EQ(read_to_end(reader), kFifoData);
      close(reader);
    } else {
      const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      EXPECT_GE(writer, 0) << "the reader is gone";
      signal(SIGPIPE, SIG_IGN);
      EXPECT_EQ(write(writer, kFifoData.data(), kFifoData.size()),
                static_cast<ssize_t>(kFifoData.size()));
      signal(SIGPIPE, SIG_DFL);
      close(writer);
    }
    EXPECT_EQ(exit_status_of(peer), 0);
  }
}

// Another program turns the path from a symbolic link to an image into one
// to a FIFO and back, as fast as it can, while the tool opens it: the tool
// looks the path up once, so whatever it finds, the FIFO's peer keeps
// waiting.
TEST(Failure, PathTurnedIntoAFifoDuringTheOpenIsNeverOpenedAsOne) {
  NATIVE_ONLY("Windows has no FIFOs in its file system");
  TempDir dir;
  const std::string image = dir.file("image.sram");
  const std::string fifo = dir.file("fifo");
  const std::string link = dir.file("link.sram");
  write_file(image, random_bytes(kTestImageMinSize, 14));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
  const pid_t peer = blocked_fifo_peer(fifo, O_WRONLY);

  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    const std::string next = dir.file("next");
    for (bool to_fifo = true; swapping; to_fifo = !to_fifo) {
      if (symlink((to_fifo ? fifo : image).c_str(), next.c_str()) == 0) {
        rename(next.c_str(), link.c_str());
      }
    }
  });
  int status = 0;
  bool released = false;
  for (int attempt = 0; attempt < 200 && !released; ++attempt) {
    const ToolRun run = run_tool({link});
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
    released = waitpid(peer, &status, WNOHANG) != 0;
  }
  swapping = false;
  swapper.join();
  ASSERT_FALSE(released) << "the tool released the FIFO's peer";

  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  fcntl(reader, F_SETFL, 0);
  EXPECT_EQ(read_to_end(reader), kFifoData);
  close(reader);
  EXPECT_EQ(exit_status_of(peer), 0);
}

// A file server or a synchronising program holds a read lease on the
// image, and gives it up when another program opens the file for writing:
// the tool waits for that, as any program that opens the file does.
int leased_image = -1;
void give_up_lease(int) { fcntl(leased_image, F_SETLEASE, F_UNLCK); }

TEST(Fault, ImageUnderAReadLeaseIsRepaired) {
  NATIVE_ONLY("leases are Linux's; Wine's own open of a leased file is refused");
  TempDir dir;
  const std::string path = dir.file("image.sram");
  const Bytes before = image_with_checksums(kTestImageMinSize, {0x1234, 0x0512, 0x1205}, 15);
  write_file(path, before);
  leased_image = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(leased_image, 0);
  struct sigaction lease_broken = {}, previous = {};
  lease_broken.sa_handler = give_up_lease;
  sigaction(SIGIO, &lease_broken, &previous);
  const bool leased = fcntl(leased_image, F_SETLEASE, F_RDLCK) == 0;
  const int lease_error = errno;

  ToolRun run;
  if (leased) run = run_tool({path});
  sigaction(SIGIO, &previous, nullptr);
  close(leased_image);
  if (!leased) GTEST_SKIP() << "no lease on this file system: " << strerror(lease_error);
  EXPECT_EQ(run.status, 0);
  expect_output(run, kTitle + kReportCases[0].report);
  EXPECT_EQ(read_file(path), repaired(before));
}

// A folder that the user "nobody" may enter, for the tests that drop root.
void open_to_everyone(const TempDir& dir) { chmod(dir.path().c_str(), 0755); }

TEST(Fault, ImageTheUserMayNotWriteOrReach) {
  NATIVE_ONLY("Wine refuses a prefix that another user owns");
  TempDir dir;
  open_to_everyone(dir);
  const std::string read_only = dir.file("read-only.sram");
  const std::string locked_dir = dir.file("locked");
  const std::string locked = locked_dir + "/image.sram";
  const Bytes before = random_bytes(kTestImageMinSize, 12);
  write_file(read_only, before);
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  ASSERT_EQ(mkdir(locked_dir.c_str(), 0777), 0);
  write_file(locked, before);
  ASSERT_EQ(chmod(locked.c_str(), 0666), 0);
  ASSERT_EQ(chmod(locked_dir.c_str(), 0666), 0);  // no search permission

  Options unprivileged;
  unprivileged.unprivileged = true;
  // The checkout may lie in a folder that "nobody" cannot enter.
  unprivileged.exe = copy_tool_into(dir.path());
  for (const std::string& path : {read_only, locked}) {
    SCOPED_TRACE(path);
    const ToolRun run = run_tool({path}, unprivileged);
    EXPECT_EQ(run.status, 1);
    expect_output(run, kTitle + "couldn't open file " + path + "\n\n" + kEnding);
  }
  chmod(locked_dir.c_str(), 0755);
  EXPECT_EQ(read_file(read_only), before);
  EXPECT_EQ(read_file(locked), before);
}

TEST(Fault, PathLongerThanTheSystemTakes) {
  TempDir dir;
  const std::string path = dir.path() + "/" + std::string(5000, 'a') + ".sram";
  const ToolRun run = run_tool({path});
  EXPECT_EQ(run.status, 1);
  expect_output(run, kTitle + "couldn't open file " + path + "\n\n" + kEnding);
}

// Names are printed as they were given: a conversion in a name stays text,
// and names beyond ASCII show as the UTF-8 they were typed in.
std::vector<std::string> unusual_names() {
  std::vector<std::string> names = {"100%s%n%x.sram", "with  blanks .sram",
                                    "-starts-with-a-dash.sram", "caf\u00e9 \u00e0 la cr\u00e8me.sram",
                                    "\u65e5\u672c\u8a9e\u306e\u30a4\u30e1\u30fc\u30b8.sram"};
  // Windows allows neither in a file name; POSIX passes the bytes through.
  if (!tool().windows) {
    names.push_back("line\nbreak.sram");
    names.push_back("not-utf8-\xff\xfe\x80.sram");
  }
  return names;
}

TEST(Fault, UnusualNamesAreRepaired) {
  for (const std::string& name : unusual_names()) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = dir.file(name);
    const Bytes before = image_with_checksums(kTestImageMinSize, {0x1234, 0x0512, 0x1205}, 13);
    write_file(path, before);
    const ToolRun run = run_tool({path});
    EXPECT_EQ(run.status, 0);
    expect_output(run, kTitle + kReportCases[0].report);
    EXPECT_EQ(read_file(path), repaired(before));
  }
}

TEST(Fault, UnusualNamesAppearVerbatimInMessages) {
  for (const std::string& name : unusual_names()) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string missing = dir.file(name);
    expect_output(run_tool({missing}), kTitle + "couldn't open file " + missing + "\n\n" + kEnding);
    const std::string short_image = dir.file("short-" + name);
    write_file(short_image, Bytes(10, 0));
    expect_output(run_tool({short_image}), kTitle + "file " + short_image + " is too short: 10 bytes, three slots need 6144\n\n" +
                  kEnding);
  }
}

// On Windows the C runtime, not a shell, expands wildcards, before the
// arguments are counted.
TEST(Windows, WildcardPatternsAreExpandedBeforeCounting) {
  WINDOWS_ONLY("on POSIX systems the shell expands wildcards");
  TempDir dir;
  const Bytes before = image_with_checksums(kTestImageMinSize, {0x1234, 0x0512, 0x1205}, 14);
  write_file(dir.file("one.sram"), before);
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
  expect_output(no_match, kTitle + "couldn't open file " + none + "\n\n" + kEnding);
}

TEST(Windows, StandardOutputEndsLinesWithCrLf) {
  WINDOWS_ONLY("POSIX text streams end lines with LF alone");
  const ToolRun run = run_tool({});
  EXPECT_NE(run.out.find("incorrect number of arguments\r\nto use this tool, type\r\n\r\n"),
            std::string::npos);
  for (std::size_t i = run.out.find('\n'); i != std::string::npos;
       i = run.out.find('\n', i + 1)) {
    EXPECT_EQ(run.out[i - 1], '\r') << "bare LF at " << i;
  }
}

// The executable runs on a bare Windows: it imports only from DLLs that
// Windows itself has, so no compiler runtime has to travel with it.
TEST(Windows, ImportsOnlyFromSystemDlls) {
  WINDOWS_ONLY("a check of the Windows executable");
  const std::string command = std::string(PELMORA_OBJDUMP) + " -p '" + tool().exe + "'";
  std::FILE* listing = popen(command.c_str(), "r");
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> dlls;
  char line[512];
  while (std::fgets(line, sizeof line, listing) != nullptr) {
    const char* name = std::strstr(line, "DLL Name: ");
    if (name != nullptr) dlls.emplace_back(name + 10, std::strcspn(name + 10, "\r\n"));
  }
  EXPECT_EQ(pclose(listing), 0);
  ASSERT_FALSE(dlls.empty());
  for (const std::string& dll : dlls) {
    std::string lower;
    for (char c : dll) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(lower == "kernel32.dll" || lower == "msvcrt.dll") << dll;
  }
}

// The output of `command`, or a failure when it cannot run or fails.
std::string output_of(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return "";
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, n);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

// Explorer's Properties show the version resource; the manifest keeps the
// tool from being elevated or run in a compatibility mode, and lets it open
// paths longer than 260 characters.
TEST(Windows, CarriesVersionAndManifest) {
  WINDOWS_ONLY("a check of the Windows executable");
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
