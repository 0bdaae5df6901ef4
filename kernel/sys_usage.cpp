// Resource usage and process times of a task and its children, for
// getrusage, times and the reports of wait.
#include <orvane/cred.h>
#include <orvane/kernel_stat.h>
#include <orvane/capability.h>
#include <orvane/resource.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/pid.h>
#include <orvane/fs.h>
#include <orvane/binfmts.h>
#include <orvane/fs_struct.h>
#include <orvane/fdtable.h>
#include <orvane/mm_types.h>
#include <orvane/posix-timers.h>
#include <orvane/jiffies.h>
#include <orvane/rwsem.h>
#include <orvane/utsname.h>
#include <orvane/nsproxy.h>
#include <orvane/mm.h>
#include <orvane/reboot.h>
#include <orvane/seccomp.h>
#include <orvane/syspage.h>
#include <orvane/perf_event.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <asm/processor.h>
#include <asm/syscall.h>

// Usage and times. Task times are kept in jiffies.

static void jiffies_to_user_time(u64 j, s32 *sec, s32 *usec)
{
	*sec = (s32)(j / HZ);
	*usec = (s32)((j % HZ) * (1000000 / HZ));
}

namespace {
// Times are in jiffies and maxrss in pages. All fields are sums except maxrss, which is a maximum,
// so the helpers below can run one after the other on the same record.
struct usage_sums {
	u64 utime, stime;
	u32 nvcsw, nivcsw, minflt, majflt, inblock, oublock, maxrss;
};
} // namespace

// The group's times split by the precise run time (live and exited
// threads), with the switch and fault counts of every thread.
static void usage_add_self(struct task_struct *p, usage_sums *s)
{
	struct signal_cache *sig = p->group_signals;
	u64 ut, st;
	// Goes through locals because signal_times_scaled stores its results, while s may already hold
	// other usage.
	signal_times_scaled(p, &ut, &st);
	s->utime += ut;
	s->stime += st;
	s->nvcsw += sig->nvcsw;
	s->nivcsw += sig->nivcsw;
	s->minflt += sig->min_flt;
	s->majflt += sig->maj_flt;
	s->inblock += sig->inblock;
	s->oublock += sig->oublock;
	if (s->maxrss < sig->maxrss)
		s->maxrss = sig->maxrss;
	// The signal record and the live threads keep separate counts, so both are added. The thread
	// ring may be entered at any thread; the walk ends when it is back at p.
	struct task_struct *t = p;
	do {
		s->nvcsw += t->acct.nvcsw;
		s->nivcsw += t->acct.nivcsw;
		s->minflt += t->acct.min_flt;
		s->majflt += t->acct.maj_flt;
		t = list_entry(t->thread_link.next, struct task_struct, thread_link);
	} while (t != p);
}

static void usage_add_children(struct task_struct *p, usage_sums *s)
{
	struct signal_cache *sig = p->group_signals;
	s->utime += sig->cutime;
	s->stime += sig->cstime;
	s->nvcsw += sig->cnvcsw;
	s->nivcsw += sig->cnivcsw;
	s->minflt += sig->cmin_flt;
	s->majflt += sig->cmaj_flt;
	s->inblock += sig->cinblock;
	s->oublock += sig->coublock;
	// This is the largest single value, not a total: children of 200 and 300 pages give 300.
	if (s->maxrss < sig->cmaxrss)
		s->maxrss = sig->cmaxrss;
}

extern "C" {

// An unknown who yields zero times and counts, so callers that take who from user space must check
// it first, as sys_getrusage does.
void task_rusage_collect(struct task_struct *p, int who, struct rusage *r)
{
	// Clears the fields not filled below, so the copy to user space carries no stale stack bytes.
	memset(r, 0, sizeof(*r));
	usage_sums s = {};
	switch (who) {
	case RUSAGE_SELF:
		usage_add_self(p, &s);
		break;
	case RUSAGE_CHILDREN:
		usage_add_children(p, &s);
		break;
	case RUSAGE_BOTH:
		usage_add_self(p, &s);
		usage_add_children(p, &s);
		break;
	case RUSAGE_THREAD:
		// Assigns instead of adding, as s is still zero. The block counts stay 0 for a single
		// thread.
		task_times_scaled(p, &s.utime, &s.stime);
		s.nvcsw = p->acct.nvcsw;
		s.nivcsw = p->acct.nivcsw;
		s.minflt = p->acct.min_flt;
		s.majflt = p->acct.maj_flt;
		break;
	}
	// The address space is p's own, so it says nothing about its children; a task without one
	// keeps the recorded maximum.
	if (who != RUSAGE_CHILDREN && p->addr_space) {
		struct mm_struct *mm = p->addr_space;
		// The mark is only raised when pages go: the present count may
		// be above it.
		unsigned long rss = mm->file_rss + mm->anon_rss;
		// With a mark of 300 pages and 350 present the peak is 350; with a mark of 500 it is 500.
		if (rss < mm->hiwater_rss)
			rss = mm->hiwater_rss;
		if (s.maxrss < rss)
			s.maxrss = (u32)rss;
	}
	jiffies_to_user_time(s.utime, &r->ru_utime_sec, &r->ru_utime_usec);
	jiffies_to_user_time(s.stime, &r->ru_stime_sec, &r->ru_stime_usec);
	// Pages become kilobytes: with 4096-byte pages, 300 pages are reported as 1200.
	r->ru_maxrss = (s32)(s.maxrss * (PAGE_SIZE / 1024));
	r->ru_minflt = (s32)s.minflt;
	r->ru_majflt = (s32)s.majflt;
	r->ru_inblock = (s32)s.inblock;
	r->ru_oublock = (s32)s.oublock;
	r->ru_nvcsw = (s32)s.nvcsw;
	r->ru_nivcsw = (s32)s.nivcsw;
}

long sys_getrusage(int who, struct rusage __user *ru)
{
	if (who != RUSAGE_SELF && who != RUSAGE_CHILDREN && who != RUSAGE_THREAD)
		return -EINVAL;
	struct rusage r;
	task_rusage_collect(current, who, &r);
	return copy_to_user(ru, &r, sizeof(r)) ? -EFAULT : 0;
}

long task_rusage_copy_out(struct task_struct *p, int who, struct rusage __user *ru)
{
	struct rusage r;
	task_rusage_collect(p, who, &r);
	return copy_to_user(ru, &r, sizeof(r)) ? -EFAULT : 0;
}

void task_times_collect(struct tms *out)
{
	usage_sums self = {}, children = {};
	// One hold of siglock covers both sums, so a child's usage cannot move into the children's
	// totals between the two.
	spin_lock_irq(&current->handlers->siglock);
	usage_add_self(current->thread_group_leader, &self);
	usage_add_children(current, &children);
	spin_unlock_irq(&current->handlers->siglock);
	out->tms_utime = (s32)jiffies_64_to_clock_t(self.utime);
	out->tms_stime = (s32)jiffies_64_to_clock_t(self.stime);
	out->tms_cutime = (s32)jiffies_64_to_clock_t(children.utime);
	out->tms_cstime = (s32)jiffies_64_to_clock_t(children.stime);
}

long sys_times(struct tms __user *buf)
{
	// A null buf is allowed: the caller then wants only the tick count.
	if (buf) {
		struct tms t;
		task_times_collect(&t);
		if (copy_to_user(buf, &t, sizeof(t)))
			return -EFAULT;
	}
	// The tick count may look like an error number: it is not one.
	syscall_return_never_error();
	// The count is cut to 32 bits and wraps, so callers should use the difference of two results
	// rather than the value itself.
	return (long)(u32)jiffies_64_to_clock_t(get_jiffies_64());
}
}
