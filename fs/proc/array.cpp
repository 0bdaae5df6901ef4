// The text records of /proc/<pid>/stat, statm and status. Numbers of
// processes are shown as the namespace of the /proc mount sees them.
#include "pid_internal.h"
#include <orvane/seq_file.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/cred.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/fdtable.h>
#include <orvane/binfmts.h>
#include <orvane/kernel_stat.h>
#include <orvane/jiffies.h>
#include <orvane/resource.h>
#include <orvane/ptrace.h>
#include <orvane/utrace.h>
#include <orvane/tty.h>
#include <orvane/time.h>
#include <asm/page.h>
#include <asm/ptrace.h>
#include <asm/processor.h>

// Entry 0 stands for no state bit at all and entry n + 1 for bit n. The stat record prints only
// the first letter, status the whole text.
static constinit const char *const task_state_names[] = {
	"R (running)", "M (running-mutex)", "S (sleeping)", "D (disk sleep)", "T (stopped)", "t (tracing stop)",
	"Z (zombie)",  "X (dead)",          "x (dead)",     "K (wakekill)",   "W (waking)",
};
static_assert(sizeof(task_state_names) / sizeof(task_state_names[0]) == 11);

// Sets of the signals a task ignores and catches.
struct sig_sets {
	u32 ign[2], cgt[2];
};

static void collect_sigign_sigcatch(const struct sighand_cache *sh, struct sig_sets *s)
{
	// Signal i + 1 is bit i % 32 of word i / 32: signal 34 has index 33 and lands in word 1, bit
	// 1. Bits are only added, so the caller passes zeroed sets, and it holds siglock. Signals with
	// the default action appear in neither set.
	for (int i = 0; i < _NSIG; i++) {
		u32 h = sh->action[i].handler;
		u32 bit = 1u << (i % 32);
		if (h == SIG_IGN)
			s->ign[i / 32] |= bit;
		else if (h != SIG_DFL)
			s->cgt[i / 32] |= bit;
	}
}

static bool pid_alive(const struct task_struct *t) { return t->pid_links[PIDTYPE_PID].pid != nullptr; }

// The 32-bit device encoding user space sees.
static u32 new_encode_dev(u32 dev)
{
	// The low 8 bits of the minor stay at the bottom, the major starts at bit 8 and the rest of
	// the minor at bit 20. Major 4 with minor 300 (0x12c) gives 0x2c | 0x400 | 0x100000 =
	// 0x10042c.
	u32 major = MAJOR(dev), minor = MINOR(dev);
	return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}

static unsigned long ticks_to_clock(u64 ticks) { return jiffies_to_clock_t((long)ticks); }

extern "C" {

const char *task_state_name(const struct task_struct *task)
{
	u32 state = ((u32)task->run_state & 0x1f) | task->exit_phase;
	// The highest set bit decides. State 4 has 29 leading zeros, so the index is 1 + 2 = 3, "D
	// (disk sleep)". Zero is handled apart because __builtin_clz is undefined for it.
	unsigned idx = state ? 1 + (31 - (unsigned)__builtin_clz(state)) : 0;
	if (idx >= sizeof(task_state_names) / sizeof(task_state_names[0]))
		idx = sizeof(task_state_names) / sizeof(task_state_names[0]) - 1;
	return task_state_names[idx];
}

unsigned long task_vsize(struct mm_struct *mm) { return PAGE_SIZE * mm->total_vm; }

// All results are in pages. Text is widened to whole pages: with 4096-byte pages, code from 0x1100
// to 0x3010 counts as 0x1000 to 0x4000, which is 3. Data still includes the stack here, unlike in
// task_mem_show.
unsigned long task_statm(struct mm_struct *mm, unsigned long *shared, unsigned long *text, unsigned long *data,
			 unsigned long *resident)
{
	*shared = mm->file_rss;
	*text = (PAGE_ALIGN(mm->end_code) - (mm->start_code & PAGE_MASK)) >> PAGE_SHIFT;
	*data = mm->total_vm - mm->shared_vm;
	*resident = *shared + mm->anon_rss;
	return mm->total_vm;
}

void task_mem_show(struct seq_file *m, struct mm_struct *mm)
{
	unsigned long total_rss = mm->file_rss + mm->anon_rss;
	// A stored high-water mark may lie below the present size, so the larger one is taken; VmPeak
	// and VmHWM thus never show less than VmSize and VmRSS.
	unsigned long hiwater_vm = mm->hiwater_vm > mm->total_vm ? mm->hiwater_vm : mm->total_vm;
	unsigned long hiwater_rss = mm->hiwater_rss > total_rss ? mm->hiwater_rss : total_rss;
	unsigned long data = mm->total_vm - mm->shared_vm - mm->stack_vm;
	// Already in kB through the shift by 10, while the page counts are converted by << 2 when
	// printed.
	unsigned long text = (PAGE_ALIGN(mm->end_code) - (mm->start_code & PAGE_MASK)) >> 10;
	// A program whose code range reaches past its executable areas (a
	// read-only header page) would otherwise show a wrapped-around size.
	unsigned long exec_kb = mm->exec_vm << (PAGE_SHIFT - 10);
	unsigned long lib = exec_kb > text ? exec_kb - text : 0;
	seq_printf(m,
		   "VmPeak:\t%8lu kB\nVmSize:\t%8lu kB\nVmLck:\t%8lu kB\nVmHWM:\t%8lu kB\nVmRSS:\t%8lu kB\n"
		   "VmData:\t%8lu kB\nVmStk:\t%8lu kB\nVmExe:\t%8lu kB\nVmLib:\t%8lu kB\nVmPTE:\t%8lu kB\n",
		   hiwater_vm << 2, mm->total_vm << 2, mm->locked_vm << 2, hiwater_rss << 2, total_rss << 2,
		   data << 2, mm->stack_vm << 2, text, lib, mm->nr_ptes << 2);
}

}

// ---- stat ----------------------------------------------------------------

static int proc_stat_show_common(struct seq_file *m, struct pid_ns_record *ns, struct pid *pid,
				 struct task_struct *task, bool whole)
	// task_sighand_lock takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	// Decided once for the whole record. Without permission the number of fields stays the same,
	// but the wait address stays 0xffffffff, the code bounds read 1, and the stack and register
	// fields read 0.
	bool permitted = ptrace_access_allowed(task, PTRACE_MODE_READ);
	struct mm_struct *mm = get_task_mm(task);
	char comm[16];
	task_comm_copy(comm, task);
	const char *state = task_state_name(task);

	// These defaults are what the record shows when the sighand lock cannot be taken.
	s32 ppid = 0, pgid = -1, sid = -1, tty_pgrp = -1;
	u32 tty_nr = 0;
	int num_threads = 0;
	unsigned long min_flt = 0, maj_flt = 0, cmin_flt = 0, cmaj_flt = 0, rsslim = 0;
	u64 cutime = 0, cstime = 0, utime = 0, stime = 0, gtime = 0, cgtime = 0;
	struct sig_sets sets = {};
	u32 flags;
	struct sighand_cache *sh = task_sighand_lock(task, &flags);
	if (sh) {
		struct signal_cache *sig = task->group_signals;
		if (sig->controlling_tty) {
			struct pid *pg = tty_get_pgrp(sig->controlling_tty);
			tty_pgrp = pid_number_in_ns(pg, ns);
			put_pid(pg);
			tty_nr = new_encode_dev(tty_devnum(sig->controlling_tty));
		}
		num_threads = atomic_read(&sig->live_threads);
		collect_sigign_sigcatch(sh, &sets);
		cmin_flt = sig->cmin_flt;
		cmaj_flt = sig->cmaj_flt;
		cutime = sig->cutime;
		cstime = sig->cstime;
		cgtime = sig->cgtime;
		rsslim = sig->rlimits[RLIMIT_RSS].rlim_cur;
		if (whole) {
			struct task_struct *t = task;
			// The threads form a ring that is walked under siglock, beginning and ending at task,
			// so a process with one thread counts itself once. The times are not summed here,
			// since signal_times_scaled delivers them.
			do {
				min_flt += t->acct.min_flt;
				maj_flt += t->acct.maj_flt;
				gtime += t->acct.gtime;
				t = list_entry(t->thread_link.next, struct task_struct, thread_link);
			} while (t != task);
			min_flt += sig->min_flt;
			maj_flt += sig->maj_flt;
			gtime += sig->gtime;
			signal_times_scaled(task, &utime, &stime);
		}
		sid = __task_pid_nr_ns(task, PIDTYPE_SID, ns);
		ppid = task_tgid_nr_ns(task->birth_parent, ns);
		pgid = __task_pid_nr_ns(task, PIDTYPE_PGID, ns);
		spin_unlock_irqrestore(&sh->siglock, flags);
	}
	// A thread's record shows its own counters, with or without the lock. The figures for children
	// and the thread count remain those of the group.
	if (!whole) {
		min_flt = task->acct.min_flt;
		maj_flt = task->acct.maj_flt;
		utime = task->acct.utime;
		stime = task->acct.stime;
		gtime = task->acct.gtime;
	}

	unsigned long wchan = 0xffffffffu;
	// One address cannot stand for several waiting threads, so the record of a process with two or
	// more keeps the default.
	if (permitted && (!whole || num_threads < 2))
		wchan = task_wait_address(task);
	unsigned long vsize = 0, rss = 0, start_code = 0, end_code = 0, start_stack = 0, esp = 0, eip = 0;
	if (mm) {
		vsize = task_vsize(mm);
		rss = mm->file_rss + mm->anon_rss;
		start_code = permitted ? mm->start_code : 1;
		end_code = permitted ? mm->end_code : 1;
		start_stack = permitted ? mm->start_stack : 0;
		// Without a saved user frame there are no registers to show, and both fields stay 0.
		if (permitted && task->thread.user_frame) {
			esp = user_stack_pointer(task->thread.user_frame);
			eip = instruction_pointer(task->thread.user_frame);
		}
	}
	u64 start_time = nsec_to_clock_t((u64)timespec_to_ns(&task->start_boottime));

	// The command name is printed unescaped, so a reader has to look for the last closing
	// parenthesis. The four signal masks hold only signals 1 to 31; the full sets are in status.
	seq_printf(m,
		   "%d (%s) %c %d %d %d %d %d %u %lu %lu %lu %lu %lu %lu %ld %ld %ld %ld %d 0 %llu %lu %ld %lu "
		   "%lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %d %d %u %u %llu %lu %ld\n",
		   pid_number_in_ns(pid, ns), comm, state[0], ppid, pgid, sid, (int)tty_nr, tty_pgrp,
		   task->process_flags, min_flt, cmin_flt, maj_flt, cmaj_flt, ticks_to_clock(utime),
		   ticks_to_clock(stime), (long)ticks_to_clock(cutime), (long)ticks_to_clock(cstime),
		   (long)task_priority_offset(task), (long)task_nice(task), num_threads,
		   (unsigned long long)start_time, vsize, (long)rss, rsslim, start_code, end_code, start_stack, esp,
		   eip, (unsigned long)(task->private_pending.signal[0] & 0x7fffffff),
		   (unsigned long)(task->blocked_set.sig[0] & 0x7fffffff), (unsigned long)(sets.ign[0] & 0x7fffffff),
		   (unsigned long)(sets.cgt[0] & 0x7fffffff), wchan, 0ul, 0ul, task->death_signal, 0,
		   task->rt_priority_value, task->policy, 0ull, ticks_to_clock(gtime), (long)ticks_to_clock(cgtime));
	if (mm)
		mmput(mm);
	return 0;
}

extern "C" {

int proc_tgid_stat_show(struct seq_file *m, struct pid_ns_record *ns, struct pid *pid, struct task_struct *task)
{
	return proc_stat_show_common(m, ns, pid, task, true);
}

int proc_tid_stat_show(struct seq_file *m, struct pid_ns_record *ns, struct pid *pid, struct task_struct *task)
{
	return proc_stat_show_common(m, ns, pid, task, false);
}

// Sizes are in pages. The fifth and seventh columns are fixed at 0, and a task without memory
// shows 0 throughout.
int proc_statm_show(struct seq_file *m, struct pid_ns_record *, struct pid *, struct task_struct *task)
{
	unsigned long size = 0, resident = 0, shared = 0, text = 0, data = 0;
	struct mm_struct *mm = get_task_mm(task);
	if (mm) {
		size = task_statm(mm, &shared, &text, &data, &resident);
		mmput(mm);
	}
	seq_printf(m, "%d %d %d %d %d %d %d\n", (int)size, (int)resident, (int)shared, (int)text, 0, (int)data, 0);
	return 0;
}

}

// ---- status --------------------------------------------------------------

static void task_name_show(struct seq_file *m, struct task_struct *task)
{
	char comm[16];
	task_comm_copy(comm, task);
	seq_puts(m, "Name:\t");
	// Newline and backslash are escaped, because a raw newline in a name would begin a new line of
	// the record. The bound of 16 covers a name that fills the array.
	for (int i = 0; i < 16 && comm[i]; i++) {
		if (comm[i] == '\\')
			seq_puts(m, "\\\\");
		else if (comm[i] == '\n')
			seq_puts(m, "\\n");
		else
			seq_putc(m, comm[i]);
	}
	seq_putc(m, '\n');
}

static void task_ids_show(struct seq_file *m, struct pid_ns_record *ns, struct pid *pid, struct task_struct *task)
{
	rcu_read_lock();
	// The parent and tracer pointers are followed only while the task still has its pid link;
	// otherwise both numbers are shown as 0.
	bool alive = pid_alive(task);
	s32 ppid = alive ? task_tgid_nr_ns(task->birth_parent, ns) : 0;
	s32 tpid = 0;
	if (alive && task_traced(task) && task->report_parent)
		tpid = __task_pid_nr_ns(task->report_parent, PIDTYPE_PID, ns);
	// The reference keeps the credentials valid past the read side, up to put_cred after the group
	// list is printed.
	const struct cred *c = task_cred_get_ref(task);
	rcu_read_unlock();
	seq_printf(m,
		   "State:\t%s\nTgid:\t%d\nPid:\t%d\nPPid:\t%d\nTracerPid:\t%d\nUid:\t%d\t%d\t%d\t%d\n"
		   "Gid:\t%d\t%d\t%d\t%d\n",
		   task_state_name(task), task_tgid_nr_ns(task, ns), pid_number_in_ns(pid, ns), ppid, tpid,
		   (int)c->uid, (int)c->euid, (int)c->suid, (int)c->fsuid, (int)c->gid, (int)c->egid, (int)c->sgid,
		   (int)c->fsgid);
	utrace_status_show(m, task);

	// The lock keeps task->files in place while it is followed, and the read side does the same
	// for the table. The number shown is the table's capacity, not how many descriptors are open.
	spin_lock(&task->alloc_lock);
	int fdsize = 0;
	if (task->files) {
		rcu_read_lock();
		fdsize = (int)rcu_dereference(task->files->table)->size;
		rcu_read_unlock();
	}
	spin_unlock(&task->alloc_lock);
	seq_printf(m, "FDSize:\t%d\nGroups:\t", fdsize);
	const struct group_list *gl = c->group_info;
	int n = gl ? gl->ngroups : 0;
	// Longer lists are cut off after NGROUPS_SMALL entries.
	for (int g = 0; g < n && g < NGROUPS_SMALL; g++)
		seq_printf(m, "%d ", (int)group_at(gl, g));
	seq_putc(m, '\n');
	put_cred(c);
}

// 16 hexadecimal digits, signal 64 in the top bit of the first.
static void sigset_show(struct seq_file *m, const char *header, const u32 set[2])
{
	seq_printf(m, "%s%08x%08x\n", header, set[1], set[0]);
}

static void task_sig_show(struct seq_file *m, struct task_struct *task)
	// task_sighand_lock takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	u32 pending[2] = {}, shpending[2] = {}, blocked[2] = {};
	struct sig_sets sets = {};
	int num_threads = 0;
	unsigned long qsize = 0, qlim = 0;
	u32 flags;
	// Everything is copied under siglock and printed after its release, so no output is formatted
	// with interrupts off. Without the lock all sets and counts show as 0.
	struct sighand_cache *sh = task_sighand_lock(task, &flags);
	if (sh) {
		struct signal_cache *sig = task->group_signals;
		pending[0] = task->private_pending.signal[0];
		pending[1] = task->private_pending.signal[1];
		shpending[0] = sig->group_pending.signal[0];
		shpending[1] = sig->group_pending.signal[1];
		blocked[0] = task->blocked_set.sig[0];
		blocked[1] = task->blocked_set.sig[1];
		collect_sigign_sigcatch(sh, &sets);
		num_threads = atomic_read(&sig->live_threads);
		rcu_read_lock();
		const struct cred *c = rcu_dereference(task->real_cred);
		// This count sits on the user record, so it can include signals queued to the user's other
		// processes, while the limit beside it belongs to this group.
		qsize = c->user ? (unsigned long)atomic_read(&c->user->sigpending) : 0;
		rcu_read_unlock();
		qlim = sig->rlimits[RLIMIT_SIGPENDING].rlim_cur;
		spin_unlock_irqrestore(&sh->siglock, flags);
	}
	seq_printf(m, "Threads:\t%d\n", num_threads);
	seq_printf(m, "SigQ:\t%lu/%lu\n", qsize, qlim);
	sigset_show(m, "SigPnd:\t", pending);
	sigset_show(m, "ShdPnd:\t", shpending);
	sigset_show(m, "SigBlk:\t", blocked);
	sigset_show(m, "SigIgn:\t", sets.ign);
	sigset_show(m, "SigCgt:\t", sets.cgt);
}

static void cap_show(struct seq_file *m, const char *header, const kernel_cap_t *cap)
{
	// The high word goes first, so the 16 digits read as one 64-bit number.
	seq_printf(m, "%s%08x%08x\n", header, cap->cap[1], cap->cap[0]);
}

static void task_cap_show(struct seq_file *m, struct task_struct *task)
{
	rcu_read_lock();
	const struct cred *c = task_cred_get_ref(task);
	rcu_read_unlock();
	cap_show(m, "CapInh:\t", &c->cap_inheritable);
	cap_show(m, "CapPrm:\t", &c->cap_permitted);
	cap_show(m, "CapEff:\t", &c->cap_effective);
	cap_show(m, "CapBnd:\t", &c->cap_bset);
	put_cred(c);
}

// The calls follow the order of the lines in the file. For a task without memory the Vm lines are
// missing altogether, whereas the stat record prints zeros.
extern "C" int proc_status_show(struct seq_file *m, struct pid_ns_record *ns, struct pid *pid,
				struct task_struct *task)
{
	task_name_show(m, task);
	task_ids_show(m, ns, pid, task);
	struct mm_struct *mm = get_task_mm(task);
	if (mm) {
		task_mem_show(m, mm);
		mmput(mm);
	}
	task_sig_show(m, task);
	task_cap_show(m, task);
	seq_printf(m, "voluntary_ctxt_switches:\t%lu\nnonvoluntary_ctxt_switches:\t%lu\n", (unsigned long)task->acct.nvcsw,
		   (unsigned long)task->acct.nivcsw);
	return 0;
}
