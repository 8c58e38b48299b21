// The waits of the harness: the deadline, the read of several streams as
// their bytes come, the wait for a condition, and the child process waited
// for or killed.
#include "waits.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace {

// A poll wakes at least this often, so that a wait whose condition is no
// event of its streams (a process that has ended) sees it soon.
constexpr std::chrono::milliseconds kLongestPoll{100};

}  // namespace

Deadline::Deadline(std::chrono::seconds allowed, Kind kind)
    : allowed_(allowed), kind_(kind), end_(std::chrono::steady_clock::now() + allowed) {}

bool Deadline::passed() const { return std::chrono::steady_clock::now() >= end_; }

int Deadline::poll_timeout() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      end_ - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), kLongestPoll).count());
}

void Deadline::saw_output() {
  if (kind_ == Kind::kQuiet) end_ = std::chrono::steady_clock::now() + allowed_;
}

Reading read_streams(const std::vector<Stream>& streams, const std::function<bool()>& done,
                     Deadline& deadline) {
  std::vector<pollfd> fds;
  for (const Stream& stream : streams) fds.push_back({stream.fd, POLLIN, 0});
  std::size_t open = fds.size();
  while (open > 0) {
    const bool finishing = done();
    if (!finishing && deadline.passed()) return Reading::kTimedOut;
    const int ready = poll(fds.data(), fds.size(), finishing ? 0 : deadline.poll_timeout());
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Reading::kEnded;  // nothing more can be read
    if (ready == 0) {
      if (finishing) return Reading::kDone;
      continue;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        streams[i].text->append(buffer, static_cast<std::size_t>(n));
        deadline.saw_output();
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The end, or for a terminal that every program has closed, EIO.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return Reading::kEnded;
}

bool eventually(const std::function<bool()>& condition) {
  const Deadline deadline(kEndAllowance);
  // Soon for what holds at once, and without taking a loaded machine's
  // time from the tool for what takes longer.
  useconds_t interval = 1000;
  while (!condition()) {
    if (deadline.passed()) return false;
    usleep(interval);
    interval = std::min<useconds_t>(2 * interval, 16000);
  }
  return true;
}

Child::Child(pid_t pid, std::string what) : pid_(pid), what_(std::move(what)) {
  ended_ = pid_ <= 0;  // no child was started
}

bool Child::ended() {
  if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return ended_;
}

int Child::wait() {
  if (!eventually([this] { return ended(); })) {
    kill_unless_ended();
    ADD_FAILURE() << "hang guard: " << what_ << " did not end by itself within "
                  << kEndAllowance.count() << " s";
  }
  return status_;
}

void Child::kill_unless_ended() {
  if (ended()) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
}
