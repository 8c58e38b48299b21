// Every wait of the harness: the deadline that guards it, the one loop that
// reads streams as their bytes come, the wait for a condition and the wait
// for a child process to end. Each wait ends as soon as what it waits for
// holds; its deadline is one that only a hang reaches, even for a tool under
// an emulator on a loaded 2-core machine, and a wait that reaches it says so.
#ifndef TESTS_WAITS_H
#define TESTS_WAITS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What a hang guard allows: for output to come (an emulated tool on a loaded
// machine prints within a fraction of a second), and for a process to end or
// a condition to hold.
constexpr std::chrono::seconds kOutputAllowance{60};
constexpr std::chrono::seconds kEndAllowance{30};

class Deadline {
 public:
  // kWhole allows the time in all; kQuiet allows it between two reads of
  // new bytes, for a wait that fails on "nothing new for so long".
  enum class Kind { kWhole, kQuiet };
  explicit Deadline(std::chrono::seconds allowed, Kind kind = Kind::kWhole);
  bool passed() const;
  // How long one poll may wait before the deadline and the wait's own
  // condition are looked at again, in milliseconds.
  int poll_timeout() const;
  // New bytes came: a quiet deadline starts again.
  void saw_output();
  long long seconds() const { return allowed_.count(); }

 private:
  std::chrono::seconds allowed_;
  Kind kind_;
  std::chrono::steady_clock::time_point end_;
};

// A stream that read_streams reads, and the text it adds the bytes to.
struct Stream {
  int fd;
  std::string* text;
};

enum class Reading {
  kEnded,     // every stream reached its end
  kDone,      // `done` held, and what the streams held then has been read
  kTimedOut,  // the deadline passed first
};

// Reads each stream into its text as bytes come, until every stream has
// ended (a pipe or FIFO whose writers have all closed it, a terminal that
// every program on it has closed) or `done` holds. `done` is asked before
// each wait; once it holds, what the streams already hold is read too, and
// nothing more is waited for: a writer that has ended has left all of its
// bytes there. Needs no test framework, so that a child can use it.
Reading read_streams(const std::vector<Stream>& streams, const std::function<bool()>& done,
                     Deadline& deadline);

// What comes before the end of one stream.
inline bool never() { return false; }

// Asks `condition` again every few milliseconds until it holds, for as long
// as kEndAllowance; false when it never did.
bool eventually(const std::function<bool()>& condition);

// A child process of the test, reaped once.
class Child {
 public:
  // `what` names the child in the failure of a hang guard.
  Child(pid_t pid, std::string what);
  pid_t pid() const { return pid_; }
  // Whether it has ended, without waiting.
  bool ended();
  // Waits for it to end and returns its wait status; a failure of the test,
  // and the child killed, when it has not ended within kEndAllowance.
  int wait();
  // Kills it unless it has ended, and reaps it.
  void kill_unless_ended();

 private:
  pid_t pid_;
  std::string what_;
  bool ended_ = false;
  int status_ = 0;
};

#endif  // TESTS_WAITS_H
