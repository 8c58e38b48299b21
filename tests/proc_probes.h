// What Linux shows of a process in /proc: the probes by which a case sees
// that the tool sleeps, has stopped or has taken a signal.
#ifndef TESTS_PROC_PROBES_H
#define TESTS_PROC_PROBES_H

#include <sys/types.h>

// The state in which Linux shows the process: 'S' asleep, 'T' stopped, '?'
// once it is gone.
char process_state(pid_t pid);

// Whether `signal_number` waits to be delivered to the process.
bool signal_pending(pid_t pid, int signal_number);

#endif  // TESTS_PROC_PROBES_H
