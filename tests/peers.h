// The other programs that the end-to-end cases set around the tool, each
// doing to the image or its path what a real one does: a file server's
// read lease, a FIFO's other end, a program that swaps a path's target,
// and one that floods the tool with stop and continue signals.
#ifndef TESTS_PEERS_H
#define TESTS_PEERS_H

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "waits.h"

// SIGPIPE ignored while it lives, so that a write to a FIFO or pipe whose
// reader is gone fails instead of killing the test.
class SigpipeIgnored : NotCopyable {
 public:
  SigpipeIgnored();
  ~SigpipeIgnored();

 private:
  struct sigaction previous_;
};

// A read lease on a file, as a file server or a synchronising program holds
// one: given up, from a handler of SIGIO, as soon as another program opens
// the file for writing. Only one lives at a time.
class ReadLease : NotCopyable {
 public:
  explicit ReadLease(const std::string& path);
  ~ReadLease();
  // Why no lease is held, or "" when one is: not every file system grants
  // them.
  const std::string& refusal() const { return refusal_; }

 private:
  struct sigaction previous_;
  std::string refusal_;
};

// A FIFO's other end: a child blocked in its open of the FIFO, that then
// writes kFifoData (a writer) or reads and ends with 0 when it read exactly
// kFifoData (a reader). Whatever opens the FIFO in its place is seen at
// once, so that a peer released by mistake needs no time to show it.
extern const std::string kFifoData;

class FifoPeer : NotCopyable {
 public:
  // `mode` is O_WRONLY for a writer, O_RDONLY for a reader.
  FifoPeer(const std::string& fifo, int mode);
  ~FifoPeer();
  // Nothing has opened the FIFO since the peer started, the peer's own open
  // included, and the peer has not ended.
  bool still_blocked();
  // Takes the other end as the tool would have, without blocking or being
  // killed where the peer is gone: what the writer sent, or whether all of
  // kFifoData went to the reader.
  std::string receive();
  bool send();
  // Waits for the peer to end: its exit status, or 128 + N for signal N.
  int exit_status();

 private:
  std::string fifo_;
  int opens_ = -1;
  bool opened_ = false;
  Child child_{-1, "the FIFO's peer"};
};

// Another program that makes `link` a symbolic link to `first`, then to
// `second`, then to `first` again, as fast as it can, each time in one
// rename, for as long as this lives.
class AlternatingLink {
 public:
  AlternatingLink(const std::string& link, const std::string& first, const std::string& second);
  ~AlternatingLink();

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// A CPU limiter or a supervisor: sends `signals` to `pid`, in that order,
// round after round, with `pause` microseconds between rounds (none for 0),
// until stopped, the process is gone or the flood has lasted `lasting`;
// then continues the process whenever it is stopped, until it has ended.
// The pause sets the flood's pace; no case waits for it. The bound matters
// on a loaded machine, where a flood without pause can keep the process in
// its handlers for as long as it lasts.
class SignalFlood {
 public:
  SignalFlood(pid_t pid, std::vector<int> signals, useconds_t pause,
              std::chrono::milliseconds lasting);
  ~SignalFlood();
  // Ends the flood once its round is over, and returns once the process
  // has ended (or, if it does not, after a while).
  void stop();

 private:
  void continue_until_ended(pid_t pid);

  std::atomic<bool> running_{true};
  std::thread thread_;
};

#endif  // TESTS_PEERS_H
