// drivers/char/sysrq_ops.h: what the key table, the operations and the
// /proc files of the system-request key share.
#pragma once
#include <orvane/sysrq.h>

extern "C" {
// Each slot's operation or null; changed under sysrq_table_lock.
extern struct sysrq_op *sysrq_key_table[SYSRQ_SLOTS];
int sysrq_key_slot(int key);

// Stores the crash reason from count bytes of user memory (the fixed texts
// for an empty or unreadable request), always terminated.
void sysrq_crash_reason_store(const_io_buf buf, size_t count);
// Crashes the system by a kernel write to address 0, with panic-on-oops
// set so that the oops ends in a panic.
[[noreturn]] void sysrq_crash_now(void);
// The /proc/sysrq-trigger write: the first byte, dispatched without the
// enable check.
ssize_t sysrq_trigger_write(struct file *file, const_io_buf buf, size_t count, loff_t *pos);
}
