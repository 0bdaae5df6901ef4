// No secure computing: every task stays in mode 0 and no mode can be set.
#include <orvane/seccomp.h>
#include <orvane/sched.h>
#include <orvane/errno.h>

extern "C" {
long seccomp_mode_get(void) { return current->seccomp_mode; }
long seccomp_mode_set(unsigned long) { return -EINVAL; }
}
