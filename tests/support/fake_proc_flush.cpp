// The /proc flush at task release, for programs that reap tasks without a
// /proc tree: there are no dentries to drop, and the real flush would pull
// the whole per-process /proc behind it.
#include <orvane/proc_fs.h>

extern "C" void proc_task_dentries_drop(struct task_struct *) {}
