// Sleepable RCU. One processor and no kernel preemption: a read-side lock
// or unlock cannot be cut in half by a writer, so plain counters suffice.
#include <orvane/srcu.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/compiler.h>
#include <orvane/startup.h>
#include <orvane/rcupdate.h>
#include <orvane/vmalloc.h>
#include <orvane/timer.h>
#include <orvane/completion.h>
#include <orvane/nsproxy.h>
#include <orvane/cred.h>
#include <orvane/jiffies.h>

extern "C" {

int init_srcu_struct(struct srcu_struct *sp)
{
	sp->phase = 0;
	mutex_init(&sp->mutex, "&sp->mutex");
	sp->reader_counts = (u32 *)kzalloc(2 * sizeof(u32), GFP_KERNEL);
	return sp->reader_counts ? 0 : -ENOMEM;
}
EXPORT_SYMBOL_GPL(init_srcu_struct);

void cleanup_srcu_struct(struct srcu_struct *sp)
{
	if (!sp->reader_counts)
		return;
	u32 readers = sp->reader_counts[0] + sp->reader_counts[1];
	if (readers) {
		printk(KERN_WARNING "cleanup_srcu_struct: %u readers still active\n", readers);
		return;
	}
	kfree(sp->reader_counts);
	sp->reader_counts = nullptr;
}
EXPORT_SYMBOL_GPL(cleanup_srcu_struct);

int srcu_read_lock(struct srcu_struct *sp)
{
	int idx = READ_ONCE(sp->phase) & 1;
	sp->reader_counts[idx]++;
	barrier();
	return idx;
}
EXPORT_SYMBOL_GPL(srcu_read_lock);

void srcu_read_unlock(struct srcu_struct *sp, int idx)
{
	barrier();
	sp->reader_counts[idx]--;
}
EXPORT_SYMBOL_GPL(srcu_read_unlock);

long srcu_batches_completed(struct srcu_struct *sp) { return sp->phase; }
EXPORT_SYMBOL_GPL(srcu_batches_completed);

void synchronize_srcu(struct srcu_struct *sp)
{
	u32 start = READ_ONCE(sp->phase);

	mutex_lock(&sp->mutex);
	// Two flips since we came in: the readers we had to wait for are gone.
	if (READ_ONCE(sp->phase) - start >= 2) {
		mutex_unlock(&sp->mutex);
		return;
	}
	synchronize_sched();
	int idx = sp->phase & 1;
	WRITE_ONCE(sp->phase, sp->phase + 1);
	synchronize_sched();
	while (READ_ONCE(sp->reader_counts[idx]) != 0)
		schedule_timeout_interruptible(1);
	synchronize_sched();
	mutex_unlock(&sp->mutex);
}
EXPORT_SYMBOL_GPL(synchronize_srcu);

}
