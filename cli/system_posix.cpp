#include "system.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

std::FILE* open_for_update(const PathChar* path) { return std::fopen(path, "r+b"); }

const char* printable_path(const PathChar* path) { return path; }

void prepare_console() {}

bool regular_file_size(std::FILE* image, unsigned long long* size) {
  struct stat status;
  if (fstat(fileno(image), &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  *size = static_cast<unsigned long long>(status.st_size);
  return true;
}

namespace {

termios saved_terminal;

// A signal from outside during the wait must not leave the terminal without
// echo: put the settings back, then let the signal end the tool as usual.
void restore_terminal_and_reraise(int signal_number) {
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void read_one_key() {
  char key;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Only where standard input is a terminal: a pipe or a file has nobody to
// press a key, and a closed input none to read.
void wait_for_key() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
    return;
  }
  termios one_key = saved_terminal;
  // Without ISIG, Ctrl-C and its kin arrive as keys instead of signals.
  one_key.c_lflag &= ~(ICANON | ECHO | ISIG);
  one_key.c_cc[VMIN] = 1;
  one_key.c_cc[VTIME] = 0;
  std::signal(SIGHUP, restore_terminal_and_reraise);
  std::signal(SIGTERM, restore_terminal_and_reraise);
  // The prompt follows the switch, so that a key pressed as soon as it shows
  // is neither echoed nor held back until Enter.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &one_key) == 0) {
    std::fputs("Press any key to continue . . . ", stdout);
    std::fflush(stdout);
    read_one_key();
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    std::fputs("\n", stdout);
  }
  std::signal(SIGHUP, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}
