// fs/proc/info_private.h: the file operations of the system files that
// live apart from their start-up call.
#pragma once

struct file_operations;

extern const struct file_operations proc_kmsg_operations;
extern const struct file_operations proc_kpagecount_operations;
extern const struct file_operations proc_kpageflags_operations;
