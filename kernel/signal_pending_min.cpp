// No signal queueing: no task ever has a signal waiting for delivery.
#include <orvane/signal.h>

extern "C" bool task_signal_pending(struct task_struct *) { return false; }
