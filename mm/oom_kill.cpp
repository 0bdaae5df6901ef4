// The out-of-memory killer: when reclaim found nothing, the notifiers get
// a chance to give memory back, then the user process with the highest
// score (or its worst child) is killed.
#include <orvane/oom.h>
#include "oom_internal.h"
#include <orvane/swap.h>
#include <orvane/mmzone.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/gfp.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/cred.h>
#include <orvane/notifier.h>
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/sysctl.h>
#include <orvane/timekeeping.h>
#include <orvane/timer.h>
#include <orvane/spinlock.h>
#include <orvane/bitops.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/bug.h>
#include <orvane/init.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {
// Any nonzero value panics instead of killing; in oom_panic_check, 2 merely changes the wording of
// the message.
int sysctl_panic_on_oom;
int sysctl_oom_kill_allocating_task;
int sysctl_oom_dump_tasks;
BLOCKING_NOTIFIER_HEAD(oom_notify_list);
// Makes testing and marking the zones of a zonelist one step, so two callers cannot each claim
// part of it.
static DEFINE_SPINLOCK(oom_scan_lock);
}

namespace {

inline bool sigkill_pending(struct task_struct *t)
{
	// Signal numbers start at 1, so a SIGKILL of 9 is bit 8, 0x100. It may be queued for the
	// thread or for its whole group, and a task without group_signals has just its own queue.
	u32 bit = 1u << (SIGKILL - 1);
	return (t->private_pending.signal[0] & bit) ||
	       (t->group_signals && (t->group_signals->group_pending.signal[0] & bit));
}

void dump_tasks(void) REQUIRES_SHARED(tasklist_lock)
{
	printk(KERN_INFO "[ pid ]   uid  tgid total_vm      rss cpu oom_adj name\n");
	struct task_struct *p;
	for_each_process(p) {
		struct task_struct *t = p;
		do {
			if (thread_group_leader(t)) {
				spin_lock(&t->alloc_lock);
				if (struct mm_struct *mm = t->addr_space)
					printk(KERN_INFO "[%5d] %5d %5d %8lu %8lu %3d     %3d %s\n", task_pid_nr(t),
					       t->cred->uid, task_tgid_nr(t), mm->total_vm, mm_rss(mm), 0, task_oom_adj(t),
					       t->comm);
				spin_unlock(&t->alloc_lock);
			}
			t = next_thread(t);
		} while (t != p);
	}
}

// Describes the task that ran out of memory, not the victim: the task argument is unused and
// current is printed. tasklist_lock is needed because dump_tasks walks the process list.
void oom_report_header(struct task_struct *, gfp_t gfp_mask, int order) REQUIRES_SHARED(tasklist_lock)
{
	struct task_struct *cur = current;
	spin_lock(&cur->alloc_lock);
	printk(KERN_WARNING "%s invoked oom-killer: gfp_mask=0x%x, order=%d, oom_adj=%d\n", cur->comm, gfp_mask, order,
	       task_oom_adj(cur));
	spin_unlock(&cur->alloc_lock);
	dump_stack();
	mem_summary_print();
	if (sysctl_oom_dump_tasks)
		dump_tasks();
}

unsigned long uptime_seconds(void)
{
	struct timespec ts;
	ktime_get_ts(&ts);
	return (unsigned long)ts.tv_sec;
}

// 0: a kill was made or is under way; 1: p cannot be killed.
int oom_kill_victim(struct task_struct *p, gfp_t gfp_mask, int order, unsigned long points, const char *message)
	REQUIRES_SHARED(tasklist_lock)
	// task_lock_with_mm takes the lock of the thread it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	// The report is rate-limited; the kill messages further down are not.
	if (printk_ratelimit())
		oom_report_header(p, gfp_mask, order);
	// Already on its way out: let it have the reserves to finish.
	if (p->process_flags & TASK_EXITING) {
		set_tsk_thread_flag(p, TASK_OOM_VICTIM);
		return 0;
	}
	spin_lock(&p->alloc_lock);
	printk(KERN_ERR "%s: Kill process %d (%s) score %lu or sacrifice child\n", message, task_pid_nr(p), p->comm,
	       points);
	spin_unlock(&p->alloc_lock);

	// A child with memory of its own loses less work than the parent.
	struct task_struct *victim = p;
	// best starts at 0, so a child needs a score above 0 to replace p; p's own score is not
	// compared. Children scoring 0, 40 and 40 make the first 40 the victim.
	unsigned long best = 0, uptime = uptime_seconds();
	struct task_struct *t = p;
	do {
		struct task_struct *c;
		list_for_each_entry(c, &t->child_list, sibling_link) {
			// Killing a child that shares p's memory would free none of it while p lives.
			if (!c->addr_space || c->addr_space == p->addr_space)
				continue;
			unsigned long s = oom_task_badness(c, uptime);
			if (s > best) {
				victim = c;
				best = s;
			}
		}
		t = next_thread(t);
	} while (t != p);

	// The caller reads 1 as nothing done and looks for a victim again.
	if (!victim->addr_space || task_oom_adj(victim) == OOM_DISABLE)
		return 1;
	if (task_pid_nr(victim) == 1) {
		WARN_ON(1);
		printk(KERN_WARNING "tried to kill init!\n");
		return 0;
	}
	// The victim's own thread may have dropped its memory while another thread of the group still
	// holds it. If none does, there is nothing left to kill for and 0 ends the search.
	struct task_struct *v = task_lock_with_mm(victim);
	if (!v)
		return 0;
	struct mm_struct *mm = v->addr_space;
	printk(KERN_ERR "Killed process %d (%s) vsz:%lukB, anon-rss:%lukB, file-rss:%lukB\n", task_pid_nr(v), v->comm,
	       mm->total_vm * 4, mm->anon_rss * 4, mm->file_rss * 4);
	oom_kill_record(v);
	spin_unlock(&v->alloc_lock);
	// A quick exit frees the memory: run it soon, and from the reserves.
	v->rt.rt_slice_left = 1000;
	// Set before the signal, so that the thread may use the reserves as soon as it begins to exit.
	set_tsk_thread_flag(v, TASK_OOM_VICTIM);
	force_sig(SIGKILL, v);
	return 0;
}

// tasklist_lock held for reading.
void oom_select_and_kill(gfp_t gfp_mask, int order) REQUIRES_SHARED(tasklist_lock)
{
	if (sysctl_oom_kill_allocating_task &&
	    !oom_kill_victim(current, gfp_mask, order, 0, "Out of memory (oom_kill_allocating_task)"))
		return;
	// Each pass scores afresh, since a chosen process can lose its memory or become exempt before
	// oom_kill_victim gets to it.
	for (;;) {
		unsigned long uptime = uptime_seconds();
		struct task_struct *chosen = nullptr, *p;
		unsigned long points = 0;
		for_each_process(p) {
			// Init and kernel threads are never chosen; a process
			// without an address space has nothing to give back.
			if (task_pid_nr(p) == 1 || (p->process_flags & TASK_KERNEL_THREAD) || !p->addr_space)
				continue;
			// A kill is already under way: wait for its memory.
			if (test_tsk_thread_flag(p, TASK_OOM_VICTIM))
				return;
			// Another process that is exiting will soon give memory back, so nothing is killed. If
			// current is the one, the highest possible score keeps it chosen and oom_kill_victim
			// merely flags it.
			if (p->process_flags & TASK_EXITING) {
				if (p != current)
					return;
				chosen = p;
				points = ~0ul;
			}
			if (task_oom_adj(p) == OOM_DISABLE)
				continue;
			unsigned long s = oom_task_badness(p, uptime);
			// A score of 0 is accepted while nothing is chosen, so a killable process is found
			// even when all score 0. On a tie the first one stays.
			if (s > points || !chosen) {
				chosen = p;
				points = s;
			}
		}
		if (!chosen) {
			oom_report_header(nullptr, gfp_mask, order);
			read_unlock(&tasklist_lock);
			panic("Out of memory and no killable processes...\n");
		}
		if (!oom_kill_victim(chosen, gfp_mask, order, points, "Out of memory"))
			return;
	}
}

// Does not return when the sysctl is set. It takes tasklist_lock itself, so callers run it before
// taking that lock.
void oom_panic_check(gfp_t gfp_mask, int order)
{
	if (!sysctl_panic_on_oom)
		return;
	read_lock(&tasklist_lock);
	oom_report_header(nullptr, gfp_mask, order);
	read_unlock(&tasklist_lock);
	panic("Out of memory: %s panic_on_oom is enabled\n", sysctl_panic_on_oom == 2 ? "compulsory" : "system-wide");
}

struct sysctl_table oom_vm_table[] = {
	{.name = "panic_on_oom", .data = &sysctl_panic_on_oom, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec},
	{.name = "oom_kill_allocating_task", .data = &sysctl_oom_kill_allocating_task, .maxlen = sizeof(int),
	 .mode = 0644, .handler = proc_dointvec},
	{.name = "oom_dump_tasks", .data = &sysctl_oom_dump_tasks, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec},
	{},
};
const struct sysctl_path_entry oom_vm_path[] = {{"vm", 2}, {nullptr, 0}};

} // namespace

extern "C" {

int register_oom_notifier(struct notifier *nb) { return blocking_notifier_chain_register(&oom_notify_list, nb); }
EXPORT_SYMBOL(register_oom_notifier);

int unregister_oom_notifier(struct notifier *nb) { return blocking_notifier_chain_unregister(&oom_notify_list, nb); }
EXPORT_SYMBOL(unregister_oom_notifier);

// Returns 1 with all the zones marked, or 0 with none newly marked: if the second of two zones is
// already locked, the first stays untouched. A caller that got 1 releases them with
// oom_zonelist_unlock and the same arguments.
int oom_zonelist_trylock(struct zonelist *zonelist, gfp_t gfp_mask)
{
	unsigned high = gfp_zone(gfp_mask);
	struct zone *zone;
	int ret = 1;
	spin_lock(&oom_scan_lock);
	for_each_zone_zonelist(zone, z, zonelist, high)
		if (test_bit(ZONE_OOM_LOCKED, &zone->flags)) {
			ret = 0;
			goto out;
		}
	for_each_zone_zonelist(zone, z, zonelist, high)
		set_bit(ZONE_OOM_LOCKED, &zone->flags);
out:
	spin_unlock(&oom_scan_lock);
	return ret;
}

// Clears the marks without asking who set them, so it belongs to the caller whose trylock returned
// 1.
void oom_zonelist_unlock(struct zonelist *zonelist, gfp_t gfp_mask)
{
	struct zone *zone;
	spin_lock(&oom_scan_lock);
	for_each_zone_zonelist(zone, z, zonelist, gfp_zone(gfp_mask))
		clear_bit(ZONE_OOM_LOCKED, &zone->flags);
	spin_unlock(&oom_scan_lock);
}

void oom_handle_shortage(struct zonelist *, gfp_t gfp_mask, int order, void *)
{
	unsigned long freed = 0;
	// Runs before tasklist_lock is taken because the notifiers may sleep. If they report anything
	// freed, no process has to die.
	blocking_notifier_call_chain(&oom_notify_list, 0, &freed);
	if (freed > 0)
		return;
	struct task_struct *cur = current;
	// Already dying: let it exit with the reserves instead of killing more.
	if (task_signal_pending(cur) && sigkill_pending(cur)) {
		set_tsk_thread_flag(cur, TASK_OOM_VICTIM);
		return;
	}
	oom_panic_check(gfp_mask, order);
	read_lock(&tasklist_lock);
	oom_select_and_kill(gfp_mask, order);
	read_unlock(&tasklist_lock);
	// Give the victim a moment to exit before retrying.
	if (!test_tsk_thread_flag(cur, TASK_OOM_VICTIM))
		schedule_timeout_uninterruptible(1);
}

// The same course for a page fault, which has no allocation mask or order to report, so both are
// passed as 0.
void pagefault_oom(void)
{
	unsigned long freed = 0;
	blocking_notifier_call_chain(&oom_notify_list, 0, &freed);
	if (freed > 0)
		return;
	oom_panic_check(0, 0);
	read_lock(&tasklist_lock);
	oom_select_and_kill(0, 0);
	read_unlock(&tasklist_lock);
	if (!test_tsk_thread_flag(current, TASK_OOM_VICTIM))
		schedule_timeout_uninterruptible(1);
}

static int oom_sysctl_init(void)
{
	return register_sysctl_paths(oom_vm_path, oom_vm_table) ? 0 : -ENOMEM;
}
module_init(oom_sysctl_init);
}
