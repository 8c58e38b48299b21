// The wait for a key on a POSIX terminal. The terminal outlives the tool and
// belongs to whoever started it, so whatever ends or stops the tool during
// the wait, the settings it found are put back first.
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "system.h"

namespace {

termios found_settings;
termios one_key_settings;
// Set before the terminal is switched, so that a signal that arrives at any
// moment of the switch puts the settings back.
volatile std::sig_atomic_t settings_switched = 0;

// The catchable signals whose default action ends the process. The real-time
// signals, which end it as well, are caught in a loop of their own.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,
    SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};
constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

struct sigaction previous_actions[NSIG];
bool caught[NSIG];
// Every signal the wait handles, caught or not: blocked while the wait ends,
// so that no handler switches the terminal again once it is put back.
sigset_t handled_signals;

// The tool's process group is the terminal's foreground one: not so for a
// background job, nor for a process whose controlling terminal is another
// one or none, as tcgetpgrp then fails.
bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Standard input and output on two terminals would show the prompt on one
// and wait for the key on the other.
bool same_terminal() {
  struct stat input, output;
  return fstat(STDIN_FILENO, &input) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
         input.st_rdev == output.st_rdev;
}

// A background job, a process without a controlling terminal or one whose
// output goes elsewhere would change a terminal that another process is
// using, or wait for a key that nobody knows is wanted.
bool owns_terminal() {
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && same_terminal() &&
         in_foreground();
}

// Echo and line editing off, so that one key ends the wait unseen; signal
// keys, the literal-next and discard keys and flow control off, so that
// Ctrl-C, Ctrl-Z, Ctrl-V, Ctrl-S and Ctrl-Q count as keys like any other.
termios settings_for_one_key(termios settings) {
  settings.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  settings.c_iflag &= ~IXON;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

bool switch_to_one_key() {
  settings_switched = 1;
  return tcsetattr(STDIN_FILENO, TCSANOW, &one_key_settings) == 0;
}

void put_settings_back() {
  if (settings_switched) tcsetattr(STDIN_FILENO, TCSANOW, &found_settings);
  settings_switched = 0;
}

// Delivers `signal_number` again with its default action, which ends or
// stops the process before this returns, or returns once it is continued.
// The signal is blocked again before the handler that called this goes on,
// so that a flood of it waits for the handler to end instead of nesting
// handlers until the stack runs out.
void raise_with_default_action(int signal_number) {
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  sigset_t only_this;
  sigemptyset(&only_this);
  sigaddset(&only_this, signal_number);
  std::raise(signal_number);
  sigprocmask(SIG_UNBLOCK, &only_this, nullptr);
  sigprocmask(SIG_BLOCK, &only_this, nullptr);
}

void end_as_signalled(int signal_number) {
  put_settings_back();
  raise_with_default_action(signal_number);
}

void catch_signal(int signal_number, void (*handler)(int));

// The shell gets its terminal back while the tool is stopped. Continued in
// the foreground, the wait goes on with one key; continued in the
// background, the terminal stays as its owner set it, and the next read
// stops the tool until it is brought back. An orphaned process group is not
// stopped at all, and goes on waiting at once.
void stop_as_signalled(int signal_number) {
  const int saved_errno = errno;
  put_settings_back();
  raise_with_default_action(signal_number);
  catch_signal(signal_number, stop_as_signalled);
  if (in_foreground()) switch_to_one_key();
  errno = saved_errno;
}

// Also after SIGSTOP, which cannot be caught, and a shell that reset the
// terminal meanwhile.
void resume_wait(int) {
  const int saved_errno = errno;
  if (in_foreground()) switch_to_one_key();
  errno = saved_errno;
}

void catch_signal(int signal_number, void (*handler)(int)) {
  sigaddset(&handled_signals, signal_number);
  struct sigaction action = {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  struct sigaction current;
  // A signal ignored by whoever started the tool stays ignored.
  if (sigaction(signal_number, nullptr, &current) != 0 ||
      current.sa_handler == SIG_IGN) {
    return;
  }
  if (!caught[signal_number]) previous_actions[signal_number] = current;
  caught[signal_number] = sigaction(signal_number, &action, nullptr) == 0;
}

void catch_signals() {
  sigemptyset(&handled_signals);
  for (int signal_number : kEndingSignals) catch_signal(signal_number, end_as_signalled);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    catch_signal(signal_number, end_as_signalled);
  }
#endif
  for (int signal_number : kStoppingSignals) catch_signal(signal_number, stop_as_signalled);
  catch_signal(SIGCONT, resume_wait);
}

void release_signals() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (caught[signal_number]) sigaction(signal_number, &previous_actions[signal_number], nullptr);
    caught[signal_number] = false;
  }
}

constexpr int kForever = -1;
// The bytes of one key arrive together; a gap this long in milliseconds
// means that the key has ended, as it does after a lone Escape.
constexpr int kKeyByteGap = 100;
// No key sends more; a longer sequence is pasted text, whose rest stays.
constexpr int kLongestEscapeSequence = 16;
constexpr int kEscape = 0x1b;

// The next byte typed on the terminal, or -1 when none comes within
// `timeout` milliseconds or the input has ended. It waits in poll rather
// than in read, so that a terminal left non-blocking by an earlier program
// waits all the same, and without changing that terminal's flags.
int next_key_byte(int timeout) {
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  for (;;) {
    const int ready = poll(&input, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    unsigned char byte;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return -1;
  }
}

// A UTF-8 lead byte says how many continuation bytes follow it.
void read_rest_of_character(int lead) {
  const int rest = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  for (int i = 0; i < rest; ++i) next_key_byte(kKeyByteGap);
}

// After Escape: a control sequence (ESC [ ... final byte, as the arrows and
// most function keys send), ESC O and one byte (F1 to F4, the keypad), or
// Alt with a key (ESC and that key's character).
void read_rest_of_escape() {
  const int second = next_key_byte(kKeyByteGap);
  if (second == '[') {
    for (int i = 0; i < kLongestEscapeSequence; ++i) {
      const int byte = next_key_byte(kKeyByteGap);
      if (byte < 0 || (byte >= 0x40 && byte <= 0x7E)) return;
    }
  } else if (second == 'O') {
    next_key_byte(kKeyByteGap);
  } else {
    read_rest_of_character(second);
  }
}

// One key, whatever its length in bytes: what is typed after it is left for
// whoever reads the terminal next.
void read_one_key() {
  const int first = next_key_byte(kForever);
  if (first == kEscape) {
    read_rest_of_escape();
  } else {
    read_rest_of_character(first);
  }
}

}  // namespace

void wait_for_key() {
  if (!owns_terminal() || tcgetattr(STDIN_FILENO, &found_settings) != 0) return;
  one_key_settings = settings_for_one_key(found_settings);
  catch_signals();
  // Signals blocked by whoever started the tool would leave the terminal
  // switched; they are let through during the wait only.
  sigset_t inherited_mask;
  sigprocmask(SIG_UNBLOCK, &handled_signals, &inherited_mask);
  // The prompt follows the switch, so that a key pressed as soon as it shows
  // is neither echoed nor held back until Enter.
  const bool switched = switch_to_one_key();
  if (switched) {
    std::fputs("Press any key to continue . . . ", stdout);
    std::fflush(stdout);
    read_one_key();
  }
  // A signal that arrives from here on waits until the settings are back
  // and the actions the tool found are in place again, then takes them.
  sigprocmask(SIG_BLOCK, &handled_signals, nullptr);
  put_settings_back();
  release_signals();
  sigprocmask(SIG_SETMASK, &inherited_mask, nullptr);
  if (switched) std::fputs("\n", stdout);
}
