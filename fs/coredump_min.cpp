// No core-file writer yet: a process killed by a core-dump signal leaves
// none behind.
#include <orvane/fs.h>

extern "C" int do_coredump(long, int, struct trap_frame *) { return 0; }
