// The limit on Unix98 pseudo-terminal indexes, set through kernel/pty/max.
// It lives apart from the driver so that devpts, which applies it, does
// not pull the whole driver in.
#include <orvane/tty.h>

extern "C" {
int pty_count_limit = 4096;
}
