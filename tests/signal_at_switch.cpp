// Linked into a build of the tool of the tests' own, whose calls of
// tcsetattr come here (-Wl,--wrap=tcsetattr): SIGTERM arrives at the one
// moment no other program can pick, just after the wait's switch to one key
// has taken effect and before the call that made it has returned.
#include <signal.h>
#include <termios.h>

extern "C" int __real_tcsetattr(int fd, int when, const termios* settings);

extern "C" int __wrap_tcsetattr(int fd, int when, const termios* settings) {
  const int result = __real_tcsetattr(fd, when, settings);
  static bool raised = false;
  if (result == 0 && (settings->c_lflag & ICANON) == 0 && !raised) {
    raised = true;
    raise(SIGTERM);
  }
  return result;
}
