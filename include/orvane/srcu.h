// include/orvane/srcu.h: sleepable read-copy-update domains. Readers may
// sleep inside their sections; a writer flips the phase and waits for the
// readers of the old phase to leave.
#pragma once
#include <orvane/types.h>
#include <orvane/mutex.h>

extern "C" {
struct srcu_struct {
	u32 phase;          // completed flips; bit 0 picks the new readers' counter
	u32 *reader_counts; // two counters, one per phase; NULL after clean-up
	struct mutex mutex;
};

// 0, or -ENOMEM when the counters cannot be allocated.
[[nodiscard]] int init_srcu_struct(struct srcu_struct *sp);
// Warns and leaves the domain alone while readers are still counted.
void cleanup_srcu_struct(struct srcu_struct *sp);
int srcu_read_lock(struct srcu_struct *sp);
void srcu_read_unlock(struct srcu_struct *sp, int idx);
long srcu_batches_completed(struct srcu_struct *sp);
// Waits until every reader that entered before the call has left. Sleeps.
void synchronize_srcu(struct srcu_struct *sp);
}
