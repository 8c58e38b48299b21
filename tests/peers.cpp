// The peers that the end-to-end cases set around the tool: a read lease
// held by a process of the test's own, a FIFO's other end in a thread,
// a path swapped between a file and a FIFO, and a flood of stop and
// continue signals.
#include "peers.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "proc_probes.h"

SigpipeIgnored::SigpipeIgnored() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous_);
}

SigpipeIgnored::~SigpipeIgnored() { sigaction(SIGPIPE, &previous_, nullptr); }

namespace {

// The leased file, for the handler of SIGIO that gives its lease up.
int leased_file = -1;
void give_up_lease(int) { fcntl(leased_file, F_SETLEASE, F_UNLCK); }

}  // namespace

ReadLease::ReadLease(const std::string& path) {
  leased_file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct sigaction lease_broken = {};
  lease_broken.sa_handler = give_up_lease;
  sigemptyset(&lease_broken.sa_mask);
  sigaction(SIGIO, &lease_broken, &previous_);
  if (leased_file < 0 || fcntl(leased_file, F_SETLEASE, F_RDLCK) != 0) {
    refusal_ = std::string("no lease on ") + path + ": " + std::strerror(errno);
  }
}

ReadLease::~ReadLease() {
  sigaction(SIGIO, &previous_, nullptr);
  if (leased_file >= 0) close(leased_file);
  leased_file = -1;
}

const std::string kFifoData = "bytes on their way through the FIFO";

// Every open of the FIFO is an event on this watch once it has succeeded,
// whoever made it; an open that only names the FIFO (O_PATH) is none.
FifoPeer::FifoPeer(const std::string& fifo, int mode) : fifo_(fifo) {
  opens_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(opens_, 0) << "inotify: " << std::strerror(errno);
  EXPECT_GE(inotify_add_watch(opens_, fifo.c_str(), IN_OPEN), 0)
      << "inotify on " << fifo << ": " << std::strerror(errno);
  const pid_t pid = fork();
  if (pid != 0) {
    EXPECT_GT(pid, 0) << "fork";
    child_ = Child(pid, "the FIFO's peer");
    return;
  }
  const int fd = open(fifo.c_str(), mode);
  if (fd < 0) _exit(2);
  if (mode == O_WRONLY) {
    const bool sent = write(fd, kFifoData.data(), kFifoData.size()) ==
                      static_cast<ssize_t>(kFifoData.size());
    _exit(sent ? 0 : 3);
  }
  std::string got;
  Deadline deadline(kOutputAllowance);
  read_streams({{fd, &got}}, never, deadline);
  _exit(got == kFifoData ? 0 : 4);
}

FifoPeer::~FifoPeer() {
  child_.kill_unless_ended();
  if (opens_ >= 0) close(opens_);
}

bool FifoPeer::still_blocked() {
  alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
  if (read(opens_, events, sizeof events) > 0) opened_ = true;
  return !opened_ && !child_.ended();
}

std::string FifoPeer::receive() {
  const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_GE(reader, 0) << "cannot open " << fifo_ << " for reading";
  if (reader < 0) return "";
  std::string got;
  Deadline deadline(kOutputAllowance);
  // A writer that has ended has left all it sent; one that is gone sends
  // nothing more.
  read_streams({{reader, &got}}, [this] { return child_.ended(); }, deadline);
  close(reader);
  return got;
}

bool FifoPeer::send() {
  const int writer = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer < 0) return false;  // the reader is gone
  SigpipeIgnored sigpipe_ignored;
  const bool sent = write(writer, kFifoData.data(), kFifoData.size()) ==
                    static_cast<ssize_t>(kFifoData.size());
  close(writer);
  return sent;
}

int FifoPeer::exit_status() {
  const int status = child_.wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

AlternatingLink::AlternatingLink(const std::string& link, const std::string& first,
                                 const std::string& second)
    : thread_([this, link, first, second] {
        const std::string next = link + ".next";
        for (bool to_first = true; running_; to_first = !to_first) {
          if (symlink((to_first ? first : second).c_str(), next.c_str()) == 0) {
            rename(next.c_str(), link.c_str());
          }
        }
      }) {}

AlternatingLink::~AlternatingLink() {
  running_ = false;
  thread_.join();
}

SignalFlood::SignalFlood(pid_t pid, std::vector<int> signals, useconds_t pause,
                         std::chrono::milliseconds lasting)
    : thread_([this, pid, signals, pause, lasting] {
        const auto end = std::chrono::steady_clock::now() + lasting;
        while (running_ && std::chrono::steady_clock::now() < end) {
          for (int signal_number : signals) {
            if (kill(pid, signal_number) != 0) return;
          }
          if (pause > 0) usleep(pause);
        }
        continue_until_ended(pid);
      }) {}

// A caught stop signal stops the process only once its handler has run,
// which can be after the last round's SIGCONT (and under qemu-user, whose
// own queue of signals SIGCONT does not empty, a stop signal of an earlier
// round can be taken then): so the process is continued whenever it is
// seen stopped, until it has ended, or for a while once the flood is
// stopped, whose case then finds the process as it is.
void SignalFlood::continue_until_ended(pid_t pid) {
  constexpr std::chrono::seconds kSettling{30};
  std::chrono::steady_clock::time_point stopped_at{};
  for (;;) {
    const char state = process_state(pid);
    if (state == 'Z' || state == 'X' || state == '?') return;
    if (state == 'T') kill(pid, SIGCONT);
    const auto now = std::chrono::steady_clock::now();
    if (!running_ && stopped_at == std::chrono::steady_clock::time_point{}) stopped_at = now;
    if (!running_ && now - stopped_at > kSettling) return;
    usleep(1000);
  }
}

SignalFlood::~SignalFlood() { stop(); }

void SignalFlood::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}
