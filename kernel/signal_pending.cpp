// Whether a task has a signal to take: its pending work flag.
#include <orvane/sched.h>
#include <orvane/signal.h>

extern "C" bool task_signal_pending(struct task_struct *p) { return test_tsk_thread_flag(p, TIF_SIGPENDING); }
