// No per-task time accounting of ticks.
#include <orvane/kernel_stat.h>

extern "C" void tick_account_process_time(struct task_struct *, int) {}
