// The record of out-of-memory kills: the first 15 victims and a snapshot
// of every task with an address space at the first kill, of which the 16
// largest are ranked. Fixed arrays only: this runs when memory is gone.
#include <orvane/oom.h>
#include "oom_internal.h"
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/mm_types.h>
#include <orvane/cred.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/mm.h>

// Every line of /proc/oom_stats is cut at 79 characters.
constexpr int OOM_LINE_MAX = 80;

extern "C" {
// oom_kill_record holds this while it fills the event and snapshot arrays, and oom_stats_read
// while it prints them.
static DEFINE_SPINLOCK(oom_stats_lock);
int oom_event_count;
bool oom_stats_enabled;
struct oom_event_record oom_events[OOM_EVENTS_MAX];
int oom_snapshot_count;
struct oom_task_snapshot oom_snapshot[OOM_SNAPSHOT_MAX];
// Indexes into oom_snapshot, largest rss first; -1 marks an unfilled rank.
int oom_top_rank[OOM_TOP_RANKS];
}

namespace {

void snapshot_fill(struct oom_task_snapshot *e, struct task_struct *t, struct mm_struct *mm)
{
	e->pid = task_pid_nr(t);
	e->uid = t->cred ? t->cred->uid : 0;
	e->tgid = task_tgid_nr(t);
	e->total_vm = (u32)mm->total_vm;
	e->rss = (u32)mm_rss(mm);
	e->cpu = 0;
	e->oom_adj = task_oom_adj(t);
	memcpy(e->comm, t->comm, sizeof(e->comm));
	// Not ranked yet: the ranking loop in snapshot_take picks only among entries still at -1.
	e->rank = -1;
}

// Every thread with an address space, in task-list order (oom_stats_lock
// and the victim's task lock held).
void snapshot_take(struct task_struct *victim)
	// takes each thread's task lock except the victim's, which the caller holds
	NO_THREAD_SAFETY_ANALYSIS
{
	struct task_struct *p;
	for_each_process(p) {
		struct task_struct *t = p;
		do {
			// Tested before the next task lock is taken, so the jump leaves with no lock of its
			// own held. A full array drops the remaining threads but still ranks those already
			// copied.
			if (oom_snapshot_count >= OOM_SNAPSHOT_MAX)
				goto rank;
			// The caller already holds the victim's lock, and taking a spinlock twice on one CPU
			// would hang.
			if (t != victim)
				spin_lock(&t->alloc_lock);
			if (struct mm_struct *mm = t->addr_space)
				snapshot_fill(&oom_snapshot[oom_snapshot_count++], t, mm);
			if (t != victim)
				spin_unlock(&t->alloc_lock);
			t = next_thread(t);
		} while (t != p);
	}
rank:
	for (int i = 0; i < OOM_TOP_RANKS; i++)
		oom_top_rank[i] = -1;
	// Selection by repeated scan, needing no memory for a sort. With rss values 5, 0, 9, 9 the
	// ranks go to entries 2, 3 and 0: the strict comparison lets the earlier of two equals win,
	// and an rss of 0 gets no rank.
	for (int i = 0; i < OOM_TOP_RANKS && i < oom_snapshot_count; i++) {
		int best = -1;
		for (int j = 0; j < oom_snapshot_count; j++) {
			struct oom_task_snapshot *e = &oom_snapshot[j];
			if (e->rank == -1 && e->rss > 0 && (best < 0 || e->rss > oom_snapshot[best].rss))
				best = j;
		}
		// Nobody with memory left: the list ends here.
		if (best < 0)
			break;
		oom_top_rank[i] = best;
		oom_snapshot[best].rank = i + 1;
	}
}

int line_add(char *page, int len, const char *fmt, ...) __printf(3, 4);
// Returns the new length, or the old one when the line does not fit, in which case the whole line
// is dropped.
int line_add(char *page, int len, const char *fmt, ...)
{
	char line[OOM_LINE_MAX];
	va_list args;
	va_start(args, fmt);
	vsnprintf(line, sizeof(line), fmt, args);
	va_end(args);
	int n = (int)strlen(line);
	// The terminator must fit too: with 10 bytes left, a line of 9 characters is added and one of
	// 10 is not.
	if (len + n >= (int)PAGE_SIZE)
		return len;
	memcpy(page + len, line, (size_t)n + 1);
	return len + n;
}

} // namespace

extern "C" {

void oom_kill_record(struct task_struct *victim)
{
	spin_lock(&oom_stats_lock);
	if (!oom_stats_enabled) {
		spin_unlock(&oom_stats_lock);
		return;
	}
	// Must come before the count is raised below, as a count of zero is what marks the first kill.
	if (oom_event_count == 0)
		snapshot_take(victim);
	if (oom_event_count < OOM_EVENTS_MAX) {
		struct oom_event_record *e = &oom_events[oom_event_count];
		e->pid = task_pid_nr(victim);
		// Pages to kilobytes at 4 per page: 25 pages are recorded as 100.
		e->rss_kb = victim->addr_space ? (u32)mm_rss(victim->addr_space) * 4 : 0;
		memcpy(e->comm, victim->comm, sizeof(e->comm));
		oom_event_count++;
	}
	spin_unlock(&oom_stats_lock);
}

int oom_stats_read(char *page, char **, off_t, int, int *eof, void *)
{
	const char *rule = "=========================================\n";
	int len = 0;
	len = line_add(page, len, "OOM events: %d\n", oom_event_count);
	len = line_add(page, len, "  pid          name             memory\n");
	len = line_add(page, len, "%s", rule);
	if (oom_event_count > 0) {
		spin_lock(&oom_stats_lock);
		for (int i = 0; i < oom_event_count; i++) {
			struct oom_event_record *e = &oom_events[i];
			char comm[17];
			memcpy(comm, e->comm, 16);
			// Terminated by hand, so a name filling all 16 bytes still prints correctly.
			comm[16] = 0;
			len = line_add(page, len, " %5d   %16s      %8lu\n", e->pid, comm, (unsigned long)e->rss_kb);
		}
		len = line_add(page, len, "%s", rule);
		len = line_add(page, len, "Top task sizes at 1st OOM event:\n");
		len = line_add(page, len, "[ pid ]   uid  tgid total_vm      rss cpu oom_adj name\n");
		for (int i = 0; i < OOM_TOP_RANKS; i++) {
			int k = oom_top_rank[i];
			// Ends at the first unfilled rank, or at an entry whose own rank does not agree with
			// its place in the list.
			if (k < 0 || k >= OOM_SNAPSHOT_MAX || k >= oom_snapshot_count || oom_snapshot[k].rank != i + 1)
				break;
			struct oom_task_snapshot *e = &oom_snapshot[k];
			char comm[17];
			memcpy(comm, e->comm, 16);
			comm[16] = 0;
			len = line_add(page, len, "[%5d] %5d %5d %8lu %8lu %3d     %3d %s\n", e->pid, e->uid, e->tgid,
				       (unsigned long)e->total_vm, (unsigned long)e->rss, e->cpu, e->oom_adj, comm);
		}
		spin_unlock(&oom_stats_lock);
	}
	*eof = 1;
	return len;
}

}
