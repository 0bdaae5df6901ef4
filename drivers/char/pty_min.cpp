// The pseudo-terminal limit before the pty driver and its sysctl exist.
#include <orvane/tty.h>

extern "C" {
int pty_count_limit = 4096;
}
