// In-kernel check of the busy-wait locks on the board: the lock text as the
// linker laid it out, the machine state the interrupt forms save and
// restore, a misuse reported once with the operation carried out, the slow
// paths the entry points branch to, and that those entry points are
// leaves.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/spinlock.h>
#include <orvane/hardirq.h>
#include <orvane/sched.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/rcupdate.h>
#include <orvane/fdtable.h>
#include <orvane/signal.h>
#include <orvane/sched_signal.h>
#include <orvane/pid.h>
#include <orvane/fork.h>
#include <asm/processor.h>
#include <asm/mmu_context.h>
#include "../../kernel/exit_core.h"
#include "../../kernel/fastpath/fastpath.h"

extern "C" char __lock_text_start[], __lock_text_end[];

static unsigned long read_msr(void)
{
	unsigned long msr;
	__asm__ __volatile__("mfmsr %0" : "=r"(msr));
	return msr;
}

static int lock_text_check(void)
{
	const unsigned long entry[] = {
		(unsigned long)_raw_write_unlock_irq,  (unsigned long)_raw_write_unlock_irqrestore,
		(unsigned long)_raw_write_unlock,      (unsigned long)_raw_write_unlock_bh,
		(unsigned long)_raw_write_lock_bh,     (unsigned long)_raw_write_lock_irq,
		(unsigned long)_raw_write_lock_irqsave, (unsigned long)_raw_write_lock,
		(unsigned long)_raw_write_trylock,     (unsigned long)_raw_read_unlock_bh,
		(unsigned long)_raw_read_unlock_irq,   (unsigned long)_raw_read_unlock_irqrestore,
		(unsigned long)_raw_read_unlock,       (unsigned long)_raw_read_lock_bh,
		(unsigned long)_raw_read_lock_irq,     (unsigned long)_raw_read_lock_irqsave,
		(unsigned long)_raw_read_lock,         (unsigned long)_raw_read_trylock,
		(unsigned long)_raw_spin_unlock_bh,    (unsigned long)_raw_spin_unlock_irq,
		(unsigned long)_raw_spin_unlock_irqrestore, (unsigned long)_raw_spin_unlock,
		(unsigned long)_raw_spin_lock_bh,      (unsigned long)_raw_spin_lock_irq,
		(unsigned long)_raw_spin_lock_irqsave, (unsigned long)_raw_spin_lock,
		(unsigned long)_raw_spin_trylock_bh,   (unsigned long)_raw_spin_trylock,
	};
	if (entry[0] != (unsigned long)__lock_text_start)
		return -1;
	for (unsigned i = 0; i < sizeof entry / sizeof entry[0]; i++) {
		if (!in_lock_functions(entry[i]) || (i && entry[i] <= entry[i - 1]))
			return -2 - (int)i;
	}
	if (in_lock_functions((unsigned long)__lock_text_start - 4) || in_lock_functions((unsigned long)__lock_text_end) ||
	    in_lock_functions((unsigned long)_atomic_dec_and_lock))
		return -40;
	return 0;
}

// Saves and restores deliberately mismatched interrupt words, so the lock
// pairing is the test's own business.
static int msr_check(void) NO_THREAD_SAFETY_ANALYSIS
{
	DEFINE_SPINLOCK(l);
	local_irq_disable();
	unsigned long before = read_msr();
	unsigned long flags;
	spin_lock_irqsave(&l, flags);
	if (flags != before || (read_msr() & 0x8000))
		return -50;
	// Only EE comes back: a saved machine-check enable that differs from
	// the live one is not written.
	spin_unlock_irqrestore(&l, flags ^ 0x1000);
	if (read_msr() != before)
		return -51;
	spin_lock_irq(&l);
	spin_unlock_irq(&l);
	unsigned long on = read_msr();
	local_irq_disable();
	if (on != (before | 0x8000))
		return -52;
	return 0;
}

// Misuses a lock on purpose.
static int misuse_check(void) NO_THREAD_SAFETY_ANALYSIS
{
	DEFINE_SPINLOCK(l);
	u32 softirqs = softirq_count();
	spin_unlock(&l); // reported
	spin_unlock(&l); // debugging is off now: quiet
	if (lock_debugging_enabled || l.rlock.lock_word != 1 || l.rlock.owner_word != LOCK_OWNER_NONE)
		return -60;
	spin_lock_bh(&l);
	int again = spin_trylock_bh(&l); // fails quietly, bottom halves as they were
	bool held = softirq_count() == softirqs + SOFTIRQ_OFFSET && l.rlock.owner == current;
	spin_unlock_bh(&l);
	if (again || !held || softirq_count() != softirqs)
		return -61;
	return 0;
}

// The entry points branch to their slow paths, which must get the lock
// and the saved flags and return to the entry point's caller. A stale
// processor record sends a sound lock there quietly; with debugging off
// (after the misuse above) the release checks that fail report nothing,
// and every mutex unlock takes its slow path.
static int slow_path_check(void) NO_THREAD_SAFETY_ANALYSIS
{
	DEFINE_SPINLOCK(l);
	local_irq_disable();
	unsigned long before = read_msr();
	l.rlock.owner_cpu = 5;
	unsigned long flags;
	spin_lock_irqsave(&l, flags);
	if (flags != before || l.rlock.owner != current || l.rlock.owner_cpu != 0 || (l.rlock.lock_word & 0xff))
		return -70;
	l.rlock.owner_cpu = 7;
	spin_unlock_irqrestore(&l, flags | 0x8000);
	if (read_msr() != (before | 0x8000) || l.rlock.lock_word != 1 || l.rlock.owner_cpu != -1)
		return -71;
	local_irq_disable();
	l.rlock.owner_cpu = 5;
	spin_lock_irq(&l);
	l.rlock.owner_cpu = 7;
	spin_unlock_irq(&l);
	if (!(read_msr() & 0x8000) || l.rlock.lock_word != 1)
		return -72;
	local_irq_disable();

	DEFINE_MUTEX(m);
	m.self_check = nullptr; // quiet with debugging off: the slow lock path
	mutex_lock(&m);
	if (atomic_read(&m.lock_count) != 0 || m.holder != (struct thread_info *)current->kernel_stack)
		return -73;
	mutex_unlock(&m);
	if (atomic_read(&m.lock_count) != 1 || read_msr() != before)
		return -74;
	return 0;
}

// The entry points that branch to their slow paths (the fast path's and
// the architecture's tail branches) must have no frame:
// a branch out of a function that built one would leave the stack pointer
// and the link register wrong. clang builds a frame on entry, so its
// stack update would come before the fast path's return. Nor may they
// copy the condition register aside: its saved fields would not be put
// back on the branch.
static int leaf_check(void)
{
	static const unsigned long leaves[] = {
		(unsigned long)mutex_lock,           (unsigned long)mutex_lock_interruptible,
		(unsigned long)mutex_lock_killable,  (unsigned long)mutex_unlock,
		(unsigned long)pid_unlink_task_reaped_fast, (unsigned long)parent_notify_death_fast,
		(unsigned long)copy_thread,          (unsigned long)arch_prepare_fork_copy,
		(unsigned long)do_fork_kernel,       (unsigned long)sched_mm_activate,
		(unsigned long)switch_mmu_context,
	};
	constexpr u32 STWU_R1_R1 = 0x94210000, MFLR_R0 = 0x7c0802a6, MFCR = 0x7c000026;
	// Up to the first return (any form of branch to the link register) or
	// plain branch: a frame is set up before either. copy_thread's frame
	// copy comes before its first.
	auto ends = [](u32 w) { return (w & 0xfc0007fe) == 0x4c000020 || (w >> 26) == 18; };
	constexpr unsigned most = 256;
	for (unsigned i = 0; i < sizeof leaves / sizeof leaves[0]; i++) {
		const u32 *insn = (const u32 *)leaves[i];
		unsigned n = 0;
		for (; n < most && !ends(insn[n]); n++) {
			if ((insn[n] & 0xffff0000) == STWU_R1_R1 || insn[n] == MFLR_R0 || (insn[n] & 0xfc0007fe) == MFCR)
				return -80 - (int)i;
		}
		if (n == most)
			return -79;
	}
	return 0;
}

static int locks(void)
{
	int err = lock_text_check();
	if (!err)
		err = msr_check();
	if (!err)
		err = misuse_check();
	if (!err)
		err = slow_path_check();
	if (!err)
		err = leaf_check();
	printk(KERN_INFO "locks: after the checks\n");
	return err;
}
KTEST(locks);
