// include/orvane/utrace.h: the tracing engine as the rest of the kernel
// sees it.
#pragma once

extern "C" {
struct seq_file;
struct task_struct;

// The engine's line of /proc/<pid>/status: "Utrace:\t%lx\n".
void utrace_status_show(struct seq_file *m, struct task_struct *task);
}
