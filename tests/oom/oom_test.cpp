// The out-of-memory killer's arithmetic and its record: the badness score
// of hand-built processes, and what /proc/oom_stats shows after kills.
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include <string>
#include <cstring>
#include "kernel_time_names.h"
#include "kheaders_prep.h"
#include "fake_printk.h"
#include <orvane/oom.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/mm_types.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/spinlock.h>
#include <orvane/signal.h>
#include <orvane/wait.h>
#include <orvane/mmzone.h>
#include <orvane/gfp.h>

// The scheduler's nice value, as the scheduler core computes it.
// What the killer calls of the page allocator: one empty zonelist here.
extern "C" void mem_summary_print(void) {}
// The zone hardly matters, because the zonelist walk below yields no zone for any index.
extern "C" unsigned gfp_zone(gfp_t) { return ZONE_DMA; }
// A null zone ends a zonelist walk before its first step, so the killer finds no zones to examine
// or lock.
extern "C" struct zoneref *zonelist_skip_zones(struct zoneref *z, unsigned, void *, struct zone **zone)
{
	*zone = nullptr;
	return z;
}

// One thread of a process, with the records the score and a kill read.
struct Thread {
	// The task points into the other members of this struct, so a Thread must stay where it was
	// built. Proc therefore keeps each one behind a unique_ptr.
	struct task_struct t = {};
	alignas(16) struct task_stack_info info = {};
	struct sighand_cache handlers = {};
	Thread(int pid, struct mm_struct *mm, struct signal_cache *sig, const struct cred *cred, const char *name)
	{
		info.task = &t;
		t.kernel_stack = &info;
		spin_lock_init(&handlers.siglock);
		handlers.action = handlers.own_action;
		init_waitqueue_head(&handlers.signalfd_wqh);
		t.handlers = &handlers;
		INIT_LIST_HEAD(&t.private_pending.list);
		t.thread_id = pid;
		// A thread starts as the leader of its own group; add_thread overwrites the group and
		// leader for later members.
		t.group_id = pid;
		t.thread_group_leader = &t;
		// Each list head starts as an empty ring, which lets tests link the task into some lists
		// and leave the others alone.
		INIT_LIST_HEAD(&t.thread_link);
		INIT_LIST_HEAD(&t.child_list);
		INIT_LIST_HEAD(&t.sibling_link);
		INIT_LIST_HEAD(&t.all_tasks_link);
		spin_lock_init(&t.alloc_lock);
		t.addr_space = mm;
		t.group_signals = sig;
		t.cred = t.real_cred = cred;
		t.static_nice_prio = t.prio = NICE_TO_PRIO(0);
		// The copy stops one byte short of the array, and the task was zeroed, so even a long name
		// keeps its terminator.
		strncpy(t.comm, name, sizeof(t.comm) - 1);
	}
};

// A process whose threads share one address space, one signal record and one set of credentials. A
// change to any of these, such as a new anon_rss, is seen through each thread that still points
// here.
struct Proc {
	struct mm_struct mm = {};
	struct signal_cache sig = {};
	// The threads hold pointers to mm, sig and cred of this very object, so a copy would have
	// threads that belong to the original.
	Proc(const Proc &) = delete;
	struct cred cred = {};
	std::vector<std::unique_ptr<Thread>> threads;
	// Sizes are in pages, and rss is counted as anonymous memory. The tests expect 4 kB per page,
	// so 256 pages are reported as 1024 kB.
	Proc(int pid, unsigned long total_vm, unsigned long rss = 0, const char *name = "proc", int adj = 0)
	{
		mm.total_vm = total_vm;
		mm.anon_rss = rss;
		sig.oom_adj = adj;
		INIT_LIST_HEAD(&sig.group_pending.list);
		threads.emplace_back(new Thread(pid, &mm, &sig, &cred, name));
	}
	struct task_struct *task() { return &threads[0]->t; }
	// Another thread of the group, sharing its address space.
	void add_thread(int pid)
	{
		threads.emplace_back(new Thread(pid, &mm, &sig, &cred, task()->comm));
		struct task_struct *n = &threads.back()->t;
		n->group_id = task()->group_id;
		n->thread_group_leader = task();
		// Only the leader's thread ring gets the new task. It is not put on the global task list,
		// so a walk reaches it through the leader.
		list_add_tail(&n->thread_link, &task()->thread_link);
	}
	// The child hangs on the leader's child list, and a Proc can be on one such list at a time
	// because it has a single sibling link.
	void adopt(Proc &child) { list_add_tail(&child.task()->sibling_link, &task()->child_list); }
	// Capabilities are a bitmap of 32-bit words: number 37 would be word 1, bit 5. The credentials
	// are shared, so the grant covers all threads of the process.
	void grant(int cap) { cred.cap_effective.cap[cap >> 5] |= 1u << (cap & 31); }
};

TEST(OomBadness, score_reductions_and_adjustment)
{
	// The task's start time stays zero, so uptime is also its run time. CPU time counts in units
	// of 1 << 13 and run time in units of 1 << 10, before the roots are taken.
	struct Case {
		const char *what;
		unsigned long total_vm;
		int adj, nice;
		std::vector<int> caps;
		u64 utime;
		unsigned long uptime;
		unsigned long score;
	} cases[] = {
		{"plain size", 100, 0, 0, {}, 0, 0, 100},
		{"adjustment shifts up", 100, 3, 0, {}, 0, 0, 800},
		{"adjustment shifts down", 100, -3, 0, {}, 0, 0, 12},
		{"zero score still shifts from 1", 0, 15, 0, {}, 0, 0, 32768},
		{"never kill", 100, OOM_DISABLE, 0, {}, 0, 0, 0},
		{"niced doubles", 100, 0, 5, {}, 0, 0, 200},
		{"administrator", 100, 0, 0, {CAP_SYS_ADMIN}, 0, 0, 25},
		{"resource and raw I/O", 100, 0, 0, {CAP_SYS_RESOURCE, CAP_SYS_RAWIO}, 0, 0, 6},
		{"cpu time: square root", 100, 0, 0, {}, 4u << 13, 0, 50},
		{"run time: fourth root", 100, 0, 0, {}, 0, 16u << 10, 50},
		{"run time under 1024 s", 100, 0, 0, {}, 0, 1023, 100},
		{"everything, adjustment last", 1600, 2, 3, {CAP_SYS_ADMIN}, 16u << 13, 81u << 10, 264},
	};
	for (const Case &c : cases) {
		Proc p(10, c.total_vm, 0, "p", c.adj);
		p.task()->static_nice_prio = NICE_TO_PRIO(c.nice);
		p.task()->acct.utime = c.utime;
		for (int cap : c.caps)
			p.grant(cap);
		// The last case traced: 1600 / 4 for CPU time is 400, / 3 for run time is 133, doubled for
		// nice is 266, / 4 for the administrator is 66, and << 2 is 264. Shifting first would lose
		// less to rounding and give 266.
		EXPECT_EQ(oom_task_badness(p.task(), c.uptime), c.score) << c.what;
	}
}

TEST(OomBadness, children_with_their_own_memory_count_half)
{
	Proc parent(10, 100), own(11, 50), shared(12, 0);
	parent.adopt(own);
	// A child sharing the parent's space (a vfork) adds nothing.
	shared.task()->addr_space = &parent.mm;
	parent.adopt(shared);
	// A child with its own space adds half its size plus one, so 50 pages add 26 and the total is
	// 126.
	EXPECT_EQ(oom_task_badness(parent.task(), 0), 100u + 25 + 1);

	// A child of another thread of the group counts as well.
	Proc other(13, 20);
	parent.add_thread(14);
	// Children are listed per thread, so this one is reachable only through the second thread's
	// list. It adds 20 / 2 + 1 = 11.
	list_add_tail(&other.task()->sibling_link, &parent.threads[1]->t.child_list);
	EXPECT_EQ(oom_task_badness(parent.task(), 0), 100u + 25 + 1 + 10 + 1);
}

TEST(OomBadness, origin_exiting_leader_and_no_memory)
{
	Proc origin(10, 5);
	origin.task()->process_flags |= TASK_OOM_ORIGIN;
	// The flag overrides the size: five pages still score the largest unsigned long.
	EXPECT_EQ(oom_task_badness(origin.task(), 0), ~0ul);

	// The leader gave its space up; a thread that still has one is scored.
	Proc p(20, 300);
	p.add_thread(21);
	p.task()->addr_space = nullptr;
	EXPECT_EQ(oom_task_badness(p.task(), 0), 300u);
	// The task found is returned with its alloc_lock held, which is why the test must unlock it.
	// The null result below leaves no lock to release.
	EXPECT_EQ(task_lock_with_mm(p.task()), &p.threads[1]->t);
	spin_unlock(&p.threads[1]->t.alloc_lock);

	Proc gone(30, 300);
	gone.task()->addr_space = nullptr;
	EXPECT_EQ(task_lock_with_mm(gone.task()), nullptr);
	EXPECT_EQ(oom_task_badness(gone.task(), 0), 0u);
}

// The kill records and the snapshot are global, so the fixture resets them around each test. It
// also owns the processes that a test puts on the global task list.
struct OomStats : ::testing::Test {
	std::vector<std::unique_ptr<Proc>> procs;
	void SetUp() override
	{
		oom_event_count = 0;
		oom_snapshot_count = 0;
		oom_stats_enabled = true;
	}
	void TearDown() override
	{
		// The tasks must leave the global list before the vector frees them, or the list would
		// keep pointers into released memory.
		for (auto &p : procs)
			list_del_init(&p->task()->all_tasks_link);
		oom_event_count = 0;
		oom_stats_enabled = false;
		oom_snapshot_count = 0;
	}
	// The reference stays valid as more processes are added, since the vector moves only pointers.
	// Adding at the tail makes creation order the walk order, which the snapshot checks rely on.
	Proc &spawn(int pid, unsigned long vm, unsigned long rss, const char *name)
	{
		procs.emplace_back(new Proc(pid, vm, rss, name));
		list_add_tail(&procs.back()->task()->all_tasks_link, &init_task.all_tasks_link);
		return *procs.back();
	}
	// The victim's task lock is held while its kill is recorded.
	void kill(Proc &p)
	{
		spin_lock(&p.task()->alloc_lock);
		oom_kill_record(p.task());
		spin_unlock(&p.task()->alloc_lock);
	}
	std::string text()
	{
		static char page[4096];
		char *start = nullptr;
		int eof = 0;
		// The offset is zero and eof must come back set, so the whole text has to fit in this one
		// read of 3072 bytes.
		int n = oom_stats_read(page, &start, 0, 3072, &eof, nullptr);
		EXPECT_EQ(eof, 1);
		return std::string(page, (size_t)n);
	}
};

static const char header[] = "  pid          name             memory\n"
			     "=========================================\n";

TEST_F(OomStats, no_kill_shows_three_lines)
{
	EXPECT_EQ(text(), std::string("OOM events: 0\n") + header);
}

TEST_F(OomStats, first_kill_records_the_event_and_ranks_the_snapshot)
{
	// Spawn order differs from the order by resident size, so the expected table shows real
	// sorting: 500, 500, 256, 10. Both threads of big appear, each with the full size of the
	// shared space.
	Proc &sh = spawn(42, 300, 256, "sh");
	spawn(43, 100, 10, "small");
	spawn(44, 50, 0, "empty");
	Proc &big = spawn(45, 900, 500, "big");
	big.add_thread(46);
	big.threads[1]->t.cred = &big.cred;
	kill(sh);
	EXPECT_EQ(oom_event_count, 1);
	std::string want = std::string("OOM events: 1\n") + header +
			   "    42                 sh          1024\n"
			   "=========================================\n"
			   "Top task sizes at 1st OOM event:\n"
			   "[ pid ]   uid  tgid total_vm      rss cpu oom_adj name\n"
			   "[   45]     0    45      900      500   0       0 big\n"
			   "[   46]     0    45      900      500   0       0 big\n"
			   "[   42]     0    42      300      256   0       0 sh\n"
			   "[   43]     0    43      100       10   0       0 small\n";
	EXPECT_EQ(text(), want);
	// Every thread with a space is in the snapshot; the empty one unranked.
	EXPECT_EQ(oom_snapshot_count, 5);
	// The snapshot itself keeps walk order, pids 42 to 46; ranking is stored beside it. Index 2 is
	// the process with no resident pages.
	EXPECT_EQ(oom_snapshot[2].pid, 44);
	EXPECT_EQ(oom_snapshot[2].rank, -1);

	// Later kills add events but keep the first snapshot.
	Proc &late = spawn(47, 5000, 4000, "late");
	kill(late);
	EXPECT_EQ(oom_event_count, 2);
	EXPECT_EQ(oom_snapshot_count, 5);
	EXPECT_EQ(oom_events[1].pid, 47);
	EXPECT_EQ(oom_events[1].rss_kb, 16000u);
}

TEST_F(OomStats, records_stop_at_fifteen_and_snapshots_at_255)
{
	Proc &many = spawn(100, 64, 8, "many");
	for (int i = 1; i < 300; i++)
		many.add_thread(100 + i);
	for (int i = 0; i < 20; i++) {
		// A new size before each kill makes the records tell which kill they came from. Kill i
		// should show (8 + i) * 4 kB, so the last five of the twenty are the ones dropped, while
		// the snapshot must still hold the 8 pages of the first.
		many.mm.anon_rss = 8 + (unsigned long)i;
		kill(many);
	}
	EXPECT_EQ(oom_event_count, 15);
	for (int i = 0; i < 15; i++)
		EXPECT_EQ(oom_events[i].rss_kb, (8u + (u32)i) * 4) << i;
	EXPECT_EQ(oom_snapshot_count, 255);
	// The walk starts at pid 100, so entry 254 is pid 354 and the remaining 45 threads are left
	// out.
	EXPECT_EQ(oom_snapshot[254].pid, 354);
	for (int i = 0; i < 255; i++)
		ASSERT_TRUE(oom_snapshot[i].rss == 8 && oom_snapshot[i].total_vm == 64 && oom_snapshot[i].tgid == 100) << i;
	// Sixteen ranked, ties in walk order.
	for (int i = 0; i < OOM_TOP_RANKS; i++)
		EXPECT_EQ(oom_top_rank[i], i);
	// The ranks cover entries 0 to 15, so this is the first entry without one.
	EXPECT_EQ(oom_snapshot[16].rank, -1);
	std::string t = text();
	EXPECT_EQ(t.substr(0, 15), "OOM events: 15\n");
}

TEST_F(OomStats, recording_off_records_nothing)
{
	// SetUp has just turned recording on, so the test has to turn it off itself.
	oom_stats_enabled = false;
	Proc &p = spawn(50, 10, 10, "x");
	kill(p);
	EXPECT_EQ(oom_event_count, 0);
	EXPECT_EQ(oom_snapshot_count, 0);
}

// Selection and kill over hand-built processes on the task list: who is
// chosen, who never is, and when nobody is killed.
struct OomKill : OomStats {
	// Both traces of a kill are required: the victim flag and a pending SIGKILL. Signal n is bit n
	// - 1 of the first word, so signal 9 is bit 8.
	bool killed(Proc &p)
	{
		struct task_struct *t = p.task();
		return test_tsk_thread_flag(t, TASK_OOM_VICTIM) && (t->private_pending.signal[0] & (1u << (SIGKILL - 1)));
	}
	// The caller is marked as dying itself, so it does not sleep a tick
	// after the kill (nothing would wake it here); the test body is no
	// process of the task list, so the choice is unchanged.
	void shortage()
	{
		set_tsk_thread_flag(current, TASK_OOM_VICTIM);
		oom_handle_shortage(contig_page_data.node_zonelists, GFP_KERNEL, 0, nullptr);
		// The flag sits on the test's own task, so it must be cleared or it would carry over into
		// later calls.
		clear_tsk_thread_flag(current, TASK_OOM_VICTIM);
	}
};

TEST_F(OomKill, the_largest_user_process_goes_never_init_or_a_kernel_thread)
{
	// The three processes that must be spared are all larger than big, so size alone would pick
	// one of them.
	Proc &init = spawn(1, 100000, 50, "init");
	Proc &kthread = spawn(2, 90000, 50, "kthreadish");
	kthread.task()->process_flags |= TASK_KERNEL_THREAD;
	Proc &protected_ = spawn(3, 80000, 50, "keep");
	protected_.sig.oom_adj = OOM_DISABLE;
	Proc &small = spawn(4, 100, 50, "small");
	Proc &big = spawn(5, 5000, 50, "big");
	shortage();
	EXPECT_TRUE(killed(big));
	for (Proc *p : {&init, &kthread, &protected_, &small})
		EXPECT_FALSE(killed(*p)) << p->task()->comm;
	EXPECT_EQ(oom_event_count, 1);
	EXPECT_EQ(oom_events[0].pid, 5);

	// While that kill is under way, nobody else is chosen.
	shortage();
	EXPECT_FALSE(killed(small));
	EXPECT_EQ(oom_event_count, 1);
}

TEST_F(OomKill, a_child_with_its_own_memory_is_sacrificed_first)
{
	// The parent scores 4000 + 51 + 501 = 4552 with its children's halves, more than heavy alone
	// at 1000. It is therefore the one selected, and the kill then passes to its highest-scoring
	// child.
	Proc &parent = spawn(10, 4000, 50, "parent");
	Proc &light = spawn(11, 100, 10, "light");
	Proc &heavy = spawn(12, 1000, 10, "heavy");
	parent.adopt(light);
	parent.adopt(heavy);
	shortage();
	EXPECT_TRUE(killed(heavy));
	EXPECT_FALSE(killed(parent));
	EXPECT_FALSE(killed(light));
}

TEST_F(OomKill, an_exiting_process_is_waited_for)
{
	Proc &exiting = spawn(20, 10, 10, "exiting");
	// This process is tiny, so only the flag can explain why big is left alone: memory is already
	// about to be freed.
	exiting.task()->process_flags |= TASK_EXITING;
	Proc &big = spawn(21, 5000, 50, "big");
	shortage();
	EXPECT_FALSE(killed(big));
	EXPECT_EQ(oom_event_count, 0);
}

TEST_F(OomKill, the_report_names_the_caller_the_victim_and_every_task)
{
	spawn(30, 700, 20, "other");
	Proc &big = spawn(31, 5000, 50, "big");
	// File pages make the two views of memory differ: the task table shows the sum, 50 + 3 = 53,
	// while the kill line gives 200 kB and 12 kB separately.
	big.mm.file_rss = 3;
	sysctl_oom_dump_tasks = 1;
	fake_printk_clear();
	shortage();
	// The switch is global, so it goes back to off before any check.
	sysctl_oom_dump_tasks = 0;
	std::string log(fake_printk_log, fake_printk_len);
	for (const char *line : {
		     "invoked oom-killer: gfp_mask=0xd0, order=0, oom_adj=0\n",
		     "[ pid ]   uid  tgid total_vm      rss cpu oom_adj name\n",
		     "[   30]     0    30      700       20   0       0 other\n",
		     "[   31]     0    31     5000       53   0       0 big\n",
		     "Out of memory: Kill process 31 (big) score 5000 or sacrifice child\n",
		     "Killed process 31 (big) vsz:20000kB, anon-rss:200kB, file-rss:12kB\n",
	     })
		EXPECT_NE(log.find(line), std::string::npos) << line << "in:\n" << log;
	EXPECT_TRUE(killed(big));
}
