// The performance-event core over a counter model with N counters: group
// scheduling at ticks and switches (flexible groups taking turns, pinned
// groups in error, exclusive groups), task times, inheritance at fork and
// the fold-in at exit, clone contexts traded at a switch, owned events,
// the nested monitor freeze and the pending-work list.
#include <orvane/perf_event.h>
#include <orvane/sched.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/rcupdate.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/notifier.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/slab.h>
#include <asm/current.h>
#include "fake_perf_arch.h"
#include "fake_printk.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <vector>

// Plays the kernel around the performance-event core: a test moves the fake clock, calls the tick,
// switch, fork or exit hook, and compares event states, times and counts with a counter model that
// counts nanoseconds. A count therefore equals the time its event spent on a counter. The fixture
// keeps every event, file and task it makes and checks at the end that the references to files and
// tasks are back at one. A fixture derived from it adds a parent task with an inherit event, on
// which the fork and exit tests build.
extern "C" void (*fake_slab_on_alloc)(size_t size);

namespace {

// The counter model: n counters; a counter counts one per nanosecond of
// the scheduler clock while its event is on it.
struct counter_model {
	// A test may change this limit while events are open; it is looked at only when an event is
	// enabled.
	int n = 2;
	int used = 0;
	unsigned enables = 0, disables = 0, reads = 0;
	std::vector<struct perf_event *> on;
};
counter_model model;

// Adds the time since the last fold and moves the mark to now, so a second fold at the same
// instant adds nothing. Enabled at 1000, read at 1300 and disabled at 1500, an event gains 300 and
// then 200.
void model_fold(struct perf_event *e)
{
	u64 now = fake_cpu_clock_ns;
	atomic64_add((s64)(now - e->hw.clock_prev), &e->count);
	e->hw.clock_prev = now;
}

// Attempts are counted before the room check, so enables also grows when the answer is -EAGAIN. On
// success the mark starts at now, which keeps the time spent off the counters out of the count.
int model_enable(struct perf_event *e)
{
	model.enables++;
	if (model.used >= model.n)
		return -EAGAIN;
	e->hw.idx = model.used++;
	e->hw.clock_prev = fake_cpu_clock_ns;
	model.on.push_back(e);
	return 0;
}

// The fold comes first because it is the last chance to credit the time since the previous read.
void model_disable(struct perf_event *e)
{
	model.disables++;
	model_fold(e);
	model.used--;
	e->hw.idx = -1;
	std::erase(model.on, e);
}

void model_read(struct perf_event *e)
{
	model.reads++;
	model_fold(e);
}

const struct perf_pmu_ops model_ops = {model_enable, model_disable, nullptr, nullptr, model_read, nullptr};

struct PerfCore : ::testing::Test {
	std::vector<struct perf_event *> events;
	std::vector<struct file *> files;
	std::vector<struct task_struct *> tasks;
	struct task_struct *saved_current = nullptr;

	void SetUp() override
	{
		// The model, the arch counts and the callbacks are set up before perf_boot_init, so what
		// the boot does is counted from zero.
		model = counter_model{};
		fake_perf_arch_reset_counts();
		fake_perf_arch_ops = &model_ops;
		fake_cpu_clock_ns = 1000000;
		saved_current = host_current_task;
		perf_boot_init();
	}

	void TearDown() override
	{
		host_current_task = saved_current;
		// Newest first, so a group's members, which are opened after their leader, are closed
		// before it.
		for (auto it = events.rbegin(); it != events.rend(); ++it)
			close_event(*it);
		// Lets delayed callbacks finish before the reference counts are checked and the records
		// are freed.
		rcu_barrier();
		for (auto *f : files) {
			EXPECT_EQ(atomic_read(&f->f_count), 1) << "a copy kept its source's file";
			free(f);
		}
		for (auto *t : tasks) {
			// A test that gives a task a context has to run that task's exit or release itself;
			// nothing here does it.
			EXPECT_EQ(t->perf_event_ctxp, nullptr);
			EXPECT_EQ(atomic_read(&t->ref_count), 1) << "a context kept its task";
			free(t);
		}
		EXPECT_EQ(atomic_read(&nr_perf_events), 0);
		EXPECT_EQ(fake_perf_arch_frozen, 0);
	}

	// A zeroed record with only the fields set that these tests need. Its one reference belongs to
	// the fixture, which frees the record directly instead of dropping the reference.
	struct task_struct *new_task()
	{
		auto *t = (struct task_struct *)calloc(1, sizeof(struct task_struct));
		atomic_set(&t->ref_count, 1);
		t->thread_group_leader = t;
		mutex_init(&t->perf_event_mutex, "&t->perf_event_mutex");
		INIT_LIST_HEAD(&t->perf_event_list);
		tasks.push_back(t);
		return t;
	}

	// What the open call does to find a task's context: made on first
	// need, one reference for the event.
	static struct perf_context *task_context(struct task_struct *t)
	{
		// The reference from the allocation stays with the task and goes at its exit. Later calls
		// find the same context, so a task's events share it.
		if (!t->perf_event_ctxp)
			t->perf_event_ctxp = perf_context_alloc(t);
		// Each call takes a reference for one event, so each result should go to exactly one open
		// call.
		perf_context_get(t->perf_event_ctxp);
		return t->perf_event_ctxp;
	}

	// Builds an event as the open call would: allocate, attach a file, install under the context's
	// mutex, then link it to the current task as owner. A null leader makes the event lead its own
	// group.
	struct perf_event *open(struct perf_context *ctx, struct perf_event *leader = nullptr, u64 flags = 0,
				u32 type = PERF_TYPE_HARDWARE, u64 config = 0)
	{
		struct perf_event_attr attr = {};
		attr.type = type;
		attr.config = config;
		attr.flags = flags;
		// An event in a task's context is tied to no processor; one in the processor's context is
		// for processor 0.
		int cpu = ctx->task ? -1 : 0;
		// Callers pass the processor context by plain address, so the event's reference is taken
		// here; for a task's context task_context has already taken it.
		if (ctx == &perf_cpu_state.ctx)
			perf_context_get(ctx);
		struct perf_event *e = perf_event_alloc(&attr, cpu, ctx, leader, nullptr, nullptr);
		EXPECT_FALSE(IS_ERR_OR_NULL(e));
		auto *f = (struct file *)calloc(1, sizeof(struct file));
		atomic_set(&f->f_count, 1);
		f->private_data = e;
		// Set before the install, so the event is never in a context without its file, on which
		// each copy takes a reference.
		e->file = f;
		files.push_back(f);
		{
			mutex_guard guard(&ctx->mutex);
			perf_install_in_context(ctx, e, cpu);
		}
		if (struct task_struct *owner = current) {
			e->owner = owner;
			// The event keeps its owner's record alive; close_event drops this reference.
			get_task_struct(owner);
			mutex_guard guard(&owner->perf_event_mutex);
			list_add_tail(&e->owner_entry, &owner->perf_event_list);
		}
		events.push_back(e);
		return e;
	}

	// The last close of the event's file (as the event file's release).
	void close_event(struct perf_event *e)
	{
		// Kept in a local because the same mutex must be locked and unlocked around the removal.
		// The event's reference keeps the context alive until perf_event_free.
		struct perf_context *ctx = e->context;
		{
			mutex_guard guard(&ctx->mutex);
			perf_remove_from_context(e);
		}
		// The mutex lies inside the owner's record, so the inner block unlocks it before
		// put_task_struct, which may drop the last reference.
		if (struct task_struct *owner = e->owner) {
			{
				mutex_guard guard(&owner->perf_event_mutex);
				list_del_init(&e->owner_entry);
			}
			e->owner = nullptr;
			put_task_struct(owner);
		}
		perf_event_free(e);
	}

	// A buffer of one data page, as the mapping of the event's file makes it.
	static void give_buffer(struct perf_event *e)
	{
		// The extra pointer's worth of space is the single slot of data_pages, which lies at the
		// end of the structure.
		auto *b = (struct perf_sample_buffer *)kzalloc(sizeof(struct perf_sample_buffer) + sizeof(void *),
							      GFP_KERNEL);
		b->user_page = (struct perf_event_mmap_page *)get_zeroed_page(GFP_KERNEL);
		b->data_pages[0] = (void *)get_zeroed_page(GFP_KERNEL);
		b->nr_pages = 1;
		b->watermark = PAGE_SIZE;
		atomic_set(&b->lock, -1);
		e->buffer = b;
	}
	static const struct perf_event_header *first_record(struct perf_event *e)
	{
		// A data_head of zero means nothing has been written yet. Otherwise the first record
		// begins at the start of the only data page, which holds only while the buffer has not
		// wrapped.
		if (!e->buffer || !e->buffer->user_page->data_head)
			return nullptr;
		return (const struct perf_event_header *)e->buffer->data_pages[0];
	}

	// The clock moves before the rotation, so the interval is credited to the events that were on
	// the counters during it and not to those the tick puts on.
	static void tick(struct task_struct *t = nullptr, u64 ns = 1000)
	{
		fake_cpu_clock_ns += ns;
		perf_tick_rotate(t ? t : host_current_task, 0);
		EXPECT_EQ(fake_perf_arch_frozen, 0) << "the monitor stays frozen after the tick";
	}

	// The current task changes between the two hooks: the way out runs while prev is still
	// current, and the way in runs with next current.
	static void switch_to(struct task_struct *next)
	{
		struct task_struct *prev = host_current_task;
		perf_task_switch_out(prev, next);
		host_current_task = next;
		perf_task_switch_in(next, 0);
	}

	static u64 running(struct perf_event *e)
	{
		u64 en, run;
		perf_ev_read_value(e, &en, &run);
		return run;
	}
	static u64 enabled(struct perf_event *e)
	{
		u64 en, run;
		perf_ev_read_value(e, &en, &run);
		return en;
	}
};

TEST_F(PerfCore, BootResetsTheMonitorAndSchedulesTheProcessorContext)
{
	// The counts were cleared just before the boot, so the one reset is the boot's own.
	EXPECT_EQ(fake_perf_arch_resets, 1u);
	EXPECT_EQ(fake_perf_arch_online, 1u);
	EXPECT_EQ(perf_cpu_state.ctx.scheduled, 1);
	// The frozen form of the notification, used on resume, must be handled like the plain one and
	// reset the monitor again. The null third argument stands for processor 0.
	EXPECT_EQ(perf_cpu_callback(nullptr, CPU_UP_PREPARE_FROZEN, nullptr), NOTIFY_OK);
	EXPECT_EQ(fake_perf_arch_resets, 2u);
}

TEST_F(PerfCore, FlexibleGroupsThatDoNotFitTakeTurnsAtEachTick)
{
	struct perf_context *ctx = &perf_cpu_state.ctx;
	struct perf_event *a = open(ctx);
	struct perf_event *a1 = open(ctx, a);
	struct perf_event *b = open(ctx);
	struct perf_event *b1 = open(ctx, b);
	// member_count leaves the leader out, so a group of two has 1.
	EXPECT_EQ(a->member_count, 1);
	EXPECT_EQ(a->state, PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(a1->state, PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(b->state, PERF_EVENT_STATE_INACTIVE);
	for (int i = 0; i < 6; i++) {
		tick();
		// The first group filled both counters when it was opened, so tick 0 brings on the second
		// group, tick 1 the first again, and so on.
		bool b_turn = i % 2 == 0;
		EXPECT_EQ(b->state, b_turn ? PERF_EVENT_STATE_ACTIVE : PERF_EVENT_STATE_INACTIVE) << "tick " << i;
		EXPECT_EQ(b1->state, b->state) << "tick " << i;
		EXPECT_EQ(a->state, b_turn ? PERF_EVENT_STATE_INACTIVE : PERF_EVENT_STATE_ACTIVE) << "tick " << i;
		EXPECT_EQ(model.used, 2);
	}
	// Six ticks of 1000 ns: each group had three of them on the counters.
	EXPECT_EQ(running(a), 3000u);
	EXPECT_EQ(running(b), 3000u);
	// Enabled time also runs while a group waits its turn, running time only on the counters: 6000
	// against 3000 here. A reader can scale a count by that ratio.
	EXPECT_EQ(enabled(a), 6000u);
	EXPECT_EQ(enabled(b1), 6000u);
	// The model counted exactly the time on the counters.
	EXPECT_EQ(perf_ev_read(a1), 3000u);
	EXPECT_EQ(perf_ev_read(b1), 3000u);
}

TEST_F(PerfCore, PinnedGroupThatDoesNotFitIsInErrorAndItsRunningTimeStops)
{
	model.n = 1;
	struct perf_context *ctx = &perf_cpu_state.ctx;
	// Opened disabled so that the member can join before the group first tries for the counters.
	struct perf_event *p = open(ctx, nullptr, PERF_ATTR_PINNED | PERF_ATTR_DISABLED);
	open(ctx, p);
	// The leader takes the only counter, the member gets -EAGAIN, and the leader has to come off
	// again, which leaves no counter in use.
	perf_ev_enable(p);
	EXPECT_EQ(p->state, PERF_EVENT_STATE_ERROR);
	EXPECT_EQ(model.used, 0) << "a group is on whole or not at all";
	u64 before = running(p);
	struct perf_event *f = open(ctx);
	for (int i = 0; i < 3; i++)
		tick();
	EXPECT_EQ(p->state, PERF_EVENT_STATE_ERROR) << "it stays out until enabled again";
	EXPECT_EQ(running(p), before);
	EXPECT_EQ(f->state, PERF_EVENT_STATE_ACTIVE) << "the counter is free for the others";
	EXPECT_EQ(running(f), 3000u);
	// Enabled again once it fits.
	perf_ev_disable(f);
	perf_ev_disable(p);
	// With the flexible event disabled both counters are free, enough for the leader and its
	// member.
	model.n = 2;
	perf_ev_enable(p);
	EXPECT_EQ(p->state, PERF_EVENT_STATE_ACTIVE);
	tick();
	// Only the tick after the second enable is added; the three ticks spent in error leave no
	// trace.
	EXPECT_EQ(running(p), before + 1000);
}

TEST_F(PerfCore, PinnedGroupsGoOnBeforeFlexibleOnes)
{
	model.n = 1;
	struct perf_context *ctx = &perf_cpu_state.ctx;
	struct perf_event *f = open(ctx);
	struct perf_event *p = open(ctx, nullptr, PERF_ATTR_PINNED);
	EXPECT_EQ(p->state, PERF_EVENT_STATE_ERROR) << "installed while the counter was taken";
	// Enabling does not push a running flexible event off, so the pinned one fails again and stays
	// in error.
	perf_ev_enable(p);
	EXPECT_EQ(p->state, PERF_EVENT_STATE_ERROR) << "enabled again, still no counter";
	// In a task's context the pinned group has the first claim when the
	// task comes in, and keeps it across ticks.
	struct task_struct *t = new_task(), *other = new_task();
	// Another task is current, so both events are installed while their own task is out and
	// neither can take the counter early.
	host_current_task = other;
	struct perf_event *tf = open(task_context(t));
	struct perf_event *tp = open(task_context(t), nullptr, PERF_ATTR_PINNED);
	// Frees the single counter, which the task's events would otherwise find taken.
	perf_ev_disable(f);
	// The flexible event was opened first, so the pinned one wins by its kind and not by its place
	// in the list.
	switch_to(t);
	EXPECT_EQ(tp->state, PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(tf->state, PERF_EVENT_STATE_INACTIVE);
	tick();
	tick();
	EXPECT_EQ(tp->state, PERF_EVENT_STATE_ACTIVE) << "rotation does not move a pinned group off";
	EXPECT_EQ(tf->state, PERF_EVENT_STATE_INACTIVE);
	switch_to(other);
	// Gives up the task's hold on its context, which the clean-up expects to be gone.
	perf_task_exit_events(t);
}

TEST_F(PerfCore, ExclusiveGroupKeepsOtherHardwareOffButNotSoftware)
{
	// Enough counters for every event here, so what stays off does so because of exclusiveness and
	// not for lack of room.
	model.n = 4;
	struct perf_context *ctx = &perf_cpu_state.ctx;
	struct perf_event *x = open(ctx, nullptr, PERF_ATTR_EXCLUSIVE);
	struct perf_event *h = open(ctx);
	struct perf_event *s = open(ctx, nullptr, 0, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
	EXPECT_EQ(x->state, PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(perf_cpu_state.exclusive, 1);
	EXPECT_EQ(h->state, PERF_EVENT_STATE_INACTIVE);
	EXPECT_EQ(s->state, PERF_EVENT_STATE_ACTIVE);
	tick();
	// h first now: an exclusive group waits while any hardware is on.
	EXPECT_EQ(h->state, PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(x->state, PERF_EVENT_STATE_INACTIVE);
	EXPECT_EQ(perf_cpu_state.exclusive, 0);
	EXPECT_EQ(s->state, PERF_EVENT_STATE_ACTIVE);
	// With this event off, no other hardware event stands in the way, and the exclusive group can
	// go on at the next tick.
	perf_ev_disable(h);
	tick();
	EXPECT_EQ(x->state, PERF_EVENT_STATE_ACTIVE);
	// The software event is active too but is not part of this number.
	EXPECT_EQ(perf_cpu_state.active_hw, 1);
	perf_ev_disable(x);
	EXPECT_EQ(perf_cpu_state.exclusive, 0);
	EXPECT_EQ(perf_cpu_state.active_hw, 0);
}

TEST_F(PerfCore, TaskEventTimesGrowOnlyWhileTheTaskRuns)
{
	struct task_struct *t = new_task(), *other = new_task();
	host_current_task = other;
	struct perf_event *e = open(task_context(t));
	EXPECT_EQ(e->state, PERF_EVENT_STATE_INACTIVE) << "not on the counters while the task is out";
	switch_to(t);
	EXPECT_EQ(e->state, PERF_EVENT_STATE_ACTIVE);
	fake_cpu_clock_ns += 100;
	switch_to(other);
	fake_cpu_clock_ns += 500;
	// Read while the task is out: the 500 ns since the switch are not included.
	EXPECT_EQ(enabled(e), 100u);
	switch_to(t);
	tick(t, 100);
	fake_cpu_clock_ns += 50;
	// The sum is 100 from the first stay, 100 from the tick and 50 since then.
	EXPECT_EQ(enabled(e), 250u);
	EXPECT_EQ(running(e), 250u);
	EXPECT_EQ(perf_ev_read(e), 250u);
	switch_to(other);
	perf_task_exit_events(t);
	EXPECT_EQ(e->state, PERF_EVENT_STATE_INACTIVE) << "an event opened on the task stays with its file";
	// The exit takes the event off its context's lists, yet the event still refers to the context.
	// The later close removes it a second time, which must do no harm.
	EXPECT_TRUE(list_empty(&e->group_entry));
}

TEST_F(PerfCore, DisabledTaskEventKeepsItsTimesAcrossSwitches)
{
	struct task_struct *t = new_task(), *other = new_task();
	host_current_task = t;
	struct perf_event *e = open(task_context(t));
	fake_cpu_clock_ns += 100;
	perf_ev_disable(e);
	EXPECT_EQ(e->state, PERF_EVENT_STATE_OFF);
	fake_cpu_clock_ns += 100;
	switch_to(other);
	fake_cpu_clock_ns += 100;
	perf_ev_enable(e); // the task is out: marked enabled, nothing on the counters
	EXPECT_EQ(e->state, PERF_EVENT_STATE_INACTIVE);
	EXPECT_EQ(model.used, 0);
	switch_to(t);
	fake_cpu_clock_ns += 100;
	// Four stretches of 100 ns pass: enabled and running, disabled, task out, and running again.
	// The first and the last count, which makes 200; enabling an event while its task is out
	// starts no clock.
	EXPECT_EQ(enabled(e), 200u);
	EXPECT_EQ(perf_ev_read(e), 200u);
	switch_to(other);
	perf_task_exit_events(t);
}

// A task with a context and an inherit event, and its fork.
struct PerfFork : PerfCore {
	struct task_struct *parent = nullptr;
	struct perf_event *ev = nullptr;

	void SetUp() override
	{
		PerfCore::SetUp();
		parent = new_task();
		host_current_task = parent;
		// The parent is current, so the event goes straight onto a counter, and every time below
		// counts from here.
		ev = open(task_context(parent), nullptr, PERF_ATTR_INHERIT | PERF_ATTR_INHERIT_STAT);
		ASSERT_EQ(ev->state, PERF_EVENT_STATE_ACTIVE);
	}

	void TearDown() override
	{
		// The base clean-up expects no task to have a context, so the parent exits first, unless
		// the test has already made it exit.
		if (parent->perf_event_ctxp)
			exit_task(parent);
		PerfCore::TearDown();
	}

	// Copies the current task's context, so the task meant as the parent must be current at the
	// call.
	struct task_struct *fork_child()
	{
		struct task_struct *c = new_task();
		// The child's record starts as a copy of the parent's.
		c->perf_event_ctxp = host_current_task->perf_event_ctxp;
		// Has to replace the borrowed pointer, with the child's own context or with null;
		// otherwise both tasks would drop the same context at exit.
		EXPECT_EQ(perf_task_inherit_events(c), 0);
		return c;
	}

	// The exit runs with the leaving task current, as in the kernel. If it was already current it
	// stays so with no context left, and the test picks the next task itself.
	void exit_task(struct task_struct *t)
	{
		struct task_struct *was = host_current_task;
		if (was != t)
			switch_to(t);
		perf_task_exit_events(t);
		if (was != t)
			switch_to(was);
	}
};

// The parent counts 100 ns alone and the child 300 ns after the fork, so a read gives 400 both
// while the copy lives and after it has folded in.
TEST_F(PerfFork, ChildCountFoldsIntoTheParentAtExit)
{
	fake_cpu_clock_ns += 100;
	give_buffer(ev);
	struct task_struct *child = fork_child();
	struct perf_context *cctx = child->perf_event_ctxp;
	ASSERT_NE(cctx, nullptr);
	EXPECT_EQ(cctx->clone_of, parent->perf_event_ctxp);
	struct perf_event *copy = list_first_entry(&cctx->event_list, struct perf_event, event_entry);
	EXPECT_EQ(copy->inherited_from, ev);
	EXPECT_EQ(copy->state, PERF_EVENT_STATE_INACTIVE);
	EXPECT_EQ(atomic_read(&ev->file->f_count), 2) << "the copy holds the source's file";
	EXPECT_EQ(atomic_read(&nr_perf_events), 1) << "copies are not counted";

	switch_to(child);
	fake_cpu_clock_ns += 300;
	switch_to(parent);
	EXPECT_EQ(perf_ev_read_value(ev, nullptr, nullptr), 400u) << "the running copy is read as well";
	exit_task(child);
	EXPECT_EQ(child->perf_event_ctxp, nullptr);
	// inherit-stat: the copy's read record went to the opened event's buffer.
	const struct perf_event_header *rec = first_record(ev);
	ASSERT_NE(rec, nullptr) << "no read record at the child's exit";
	EXPECT_EQ(rec->type, PERF_RECORD_READ);
	EXPECT_EQ(rec->size, 16u + 8u);
	// The step of one passes the header; the count is the second word after it.
	EXPECT_EQ(((const u64 *)(rec + 1))[1], 300u) << "the copy's own count";
	EXPECT_TRUE(list_empty(&ev->copies));
	EXPECT_EQ(atomic_read(&ev->file->f_count), 1);
	// Looks at the event's own count, without the copies that perf_ev_read_value adds, and so
	// shows that the 300 really moved.
	EXPECT_EQ(atomic64_read(&ev->count), 400) << "the child's count folded in";
	u64 en, run;
	EXPECT_EQ(perf_ev_read_value(ev, &en, &run), 400u);
	EXPECT_EQ(en, 400u);
	EXPECT_EQ(run, 400u);
	// Time taken over from copies is kept in a total of its own: the 400 above is 100 of the
	// event's own and these 300.
	EXPECT_EQ((u64)atomic64_read(&ev->copies_running_ns), 300u);
}

TEST_F(PerfFork, OnlyInheritGroupsAreCopiedAndThenTheContextIsNoClone)
{
	open(task_context(parent)); // no inherit flag
	struct perf_event *leader = open(task_context(parent), nullptr, PERF_ATTR_INHERIT | PERF_ATTR_DISABLED);
	open(task_context(parent), leader, PERF_ATTR_INHERIT);
	struct task_struct *child = fork_child();
	struct perf_context *cctx = child->perf_event_ctxp;
	ASSERT_NE(cctx, nullptr);
	// The parent has four events, and the one without the inherit flag is left out: the fixture's
	// event, the leader and its member remain.
	EXPECT_EQ(cctx->event_total, 3);
	EXPECT_EQ(cctx->clone_of, nullptr) << "not everything was inherited";
	struct perf_event *lcopy = nullptr;
	struct perf_event *e;
	// Found by its source and not by its position, since the order of the copies is not what is
	// being tested.
	list_for_each_entry(e, &cctx->group_list, group_entry)
		if (e->inherited_from == leader)
			lcopy = e;
	ASSERT_NE(lcopy, nullptr);
	EXPECT_EQ(lcopy->state, PERF_EVENT_STATE_OFF) << "the source was off";
	EXPECT_EQ(lcopy->member_count, 1);
	exit_task(child);
}

TEST_F(PerfFork, CopiesOfCopiesFoldIntoTheOpenedEvent)
{
	struct task_struct *child = fork_child();
	switch_to(child);
	struct task_struct *grandchild = fork_child();
	struct perf_event *gcopy =
		list_first_entry(&grandchild->perf_event_ctxp->event_list, struct perf_event, event_entry);
	// A copy of a copy points at the opened event itself, so its count goes there directly and
	// does not depend on the child in between.
	EXPECT_EQ(gcopy->inherited_from, ev);
	EXPECT_EQ(grandchild->perf_event_ctxp->clone_of, parent->perf_event_ctxp);
	switch_to(grandchild);
	fake_cpu_clock_ns += 70;
	// The grandchild is current, so no switch happens here; the next one starts from a task
	// without a context.
	exit_task(grandchild);
	switch_to(parent);
	exit_task(child);
	EXPECT_GE(perf_ev_read(ev), 70u);
	EXPECT_TRUE(list_empty(&ev->copies));
}

TEST_F(PerfFork, FailedForkGivesTheChildContextBack)
{
	struct task_struct *child = fork_child();
	ASSERT_NE(child->perf_event_ctxp, nullptr);
	// The way back for a child that never ran: its context goes without an exit, and the copy's
	// hold on the file has to go with it.
	perf_task_context_release(child);
	EXPECT_EQ(child->perf_event_ctxp, nullptr);
	EXPECT_TRUE(list_empty(&ev->copies));
	EXPECT_EQ(atomic_read(&ev->file->f_count), 1);
	EXPECT_EQ(parent->perf_event_ctxp->pins, 0);
}

TEST_F(PerfFork, InheritanceWithoutParentContextStartsEmpty)
{
	struct task_struct *loner = new_task();
	// Assigned directly, with no switch, so the parent's event stays on its counter; the last line
	// puts the parent back in the same way.
	host_current_task = loner;
	struct task_struct *child = new_task();
	// Not a usable address: the call has to overwrite the pointer without following it or dropping
	// a reference through it.
	child->perf_event_ctxp = (struct perf_context *)0x1; // the copied record's value
	EXPECT_EQ(perf_task_inherit_events(child), 0);
	EXPECT_EQ(child->perf_event_ctxp, nullptr);
	EXPECT_TRUE(list_empty(&child->perf_event_list));
	host_current_task = parent;
}

TEST_F(PerfFork, ClonesTradeContextsAtASwitchWithoutReprogramming)
{
	// The parent's child b and b's child c both copy the parent's context.
	struct task_struct *b = fork_child();
	switch_to(b);
	struct task_struct *c = fork_child();
	struct perf_context *bctx = b->perf_event_ctxp, *cctx = c->perf_event_ctxp;
	ASSERT_TRUE(bctx && cctx);
	struct perf_event *bcopy = list_first_entry(&bctx->event_list, struct perf_event, event_entry);
	struct perf_event *ccopy = list_first_entry(&cctx->event_list, struct perf_event, event_entry);
	EXPECT_EQ(bcopy->state, PERF_EVENT_STATE_ACTIVE);
	fake_cpu_clock_ns += 100;
	// Noted just before the switch, so any enable or disable the switch causes would show.
	unsigned enables = model.enables, disables = model.disables;
	switch_to(c);
	EXPECT_EQ(model.enables, enables) << "no counter was reprogrammed";
	EXPECT_EQ(model.disables, disables);
	// The contexts change hands and the hardware is left alone: the one that was running now
	// belongs to the incoming task.
	EXPECT_EQ(c->perf_event_ctxp, bctx);
	EXPECT_EQ(b->perf_event_ctxp, cctx);
	EXPECT_EQ(bctx->task, c);
	EXPECT_EQ(cctx->task, b);
	// The inherit-stat totals follow the tasks: b's 100 ns are now in the
	// event that stays in b's hands.
	EXPECT_EQ(atomic64_read(&ccopy->count), 100);
	// This event is still on its counter, now working for the other task, and so carries that
	// task's total, which was 0.
	EXPECT_EQ(atomic64_read(&bcopy->count), 0);
	fake_cpu_clock_ns += 50;
	// A switch to the parent, whose context is the original, reprograms.
	switch_to(parent);
	EXPECT_GT(model.disables, disables);
	exit_task(c);
	exit_task(b);
	// The first 100 ns were folded in from one child and the later 50 from the other; a trade that
	// lost or doubled a total would show here.
	EXPECT_EQ(perf_ev_read(ev), 100u + 50u) << "every copy's count is the parent's event's";
}

TEST_F(PerfFork, PinnedContextIsNotTraded)
{
	struct task_struct *b = fork_child();
	switch_to(b);
	struct task_struct *c = fork_child();
	struct perf_context *bctx = b->perf_event_ctxp;
	// The two contexts are otherwise fit for a trade, being copies of the same parent context with
	// nothing opened in between, so only the pin prevents it.
	bctx->pins++;
	switch_to(c);
	EXPECT_EQ(b->perf_event_ctxp, bctx);
	bctx->pins--;
	switch_to(parent);
	exit_task(c);
	exit_task(b);
}

// A tick while the fork copies (each copy's allocation may sleep or be
// interrupted): the rotation that moves the first group last must not move
// it under the walk, or the groups after it go uncopied and the child's
// counts of them are lost.
TEST_F(PerfFork, TickDuringTheCopyLeavesNoGroupUncopied)
{
	// A second group is needed: with one group there would be nothing after it for the walk to
	// miss.
	struct perf_event *second = open(task_context(parent), nullptr, PERF_ATTR_INHERIT);
	// The size singles out the allocation of an event, so a tick falls inside the walk each time a
	// copy is made. The hook is a plain function pointer, so the lambda captures nothing and can
	// call only static helpers such as tick.
	fake_slab_on_alloc = [](size_t size) {
		if (size == sizeof(struct perf_event))
			tick();
	};
	struct task_struct *child = fork_child();
	// The hook is global and would go on firing in later allocations and later tests.
	fake_slab_on_alloc = nullptr;
	struct perf_context *cctx = child->perf_event_ctxp;
	ASSERT_NE(cctx, nullptr);
	EXPECT_EQ(cctx->event_total, 2) << "a group was left uncopied";
	EXPECT_FALSE(list_empty(&ev->copies));
	EXPECT_FALSE(list_empty(&second->copies));
	// With the copy done the groups take turns again.
	struct list_head *groups = &parent->perf_event_ctxp->group_list;
	struct list_head *first = groups->next;
	tick();
	// The tick moved the first group to the end, so the hold on rotation during the copy was
	// lifted again.
	EXPECT_NE(groups->next, first);
	exit_task(child);
}

TEST_F(PerfFork, NewEventInTheParentEndsCloneEquivalence)
{
	struct task_struct *b = fork_child();
	u64 gen = b->perf_event_ctxp->clone_gen;
	// The first child has one event and the second will have two, so a trade between them would
	// hand each the wrong set of events.
	open(task_context(parent), nullptr, PERF_ATTR_INHERIT);
	struct task_struct *c = fork_child();
	EXPECT_EQ(c->perf_event_ctxp->clone_of, parent->perf_event_ctxp);
	EXPECT_NE(c->perf_event_ctxp->clone_gen, gen);
	switch_to(b);
	struct perf_context *bctx = b->perf_event_ctxp;
	switch_to(c);
	EXPECT_EQ(b->perf_event_ctxp, bctx) << "different generations do not trade";
	switch_to(parent);
	exit_task(c);
	exit_task(b);
}

// The owner's list holds only opened events, so the calls must reach the copies through them. The
// child is out, which is why its copy comes back as inactive and not active.
TEST_F(PerfFork, OwnedEventsAndTheirCopiesDisableAndEnable)
{
	struct task_struct *child = fork_child();
	struct perf_event *copy = list_first_entry(&child->perf_event_ctxp->event_list, struct perf_event, event_entry);
	EXPECT_EQ(perf_owned_events_disable(), 0);
	EXPECT_EQ(ev->state, PERF_EVENT_STATE_OFF);
	EXPECT_EQ(copy->state, PERF_EVENT_STATE_OFF);
	EXPECT_EQ(model.used, 0);
	u64 before = perf_ev_read(ev);
	fake_cpu_clock_ns += 100;
	EXPECT_EQ(perf_ev_read(ev), before);
	EXPECT_EQ(perf_owned_events_enable(), 0);
	EXPECT_EQ(ev->state, PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(copy->state, PERF_EVENT_STATE_INACTIVE);
	fake_cpu_clock_ns += 100;
	EXPECT_EQ(perf_ev_read(ev), before + 100);
	// Another task's list is its own.
	host_current_task = child;
	// The child opened nothing and its list is empty, so the call succeeds and the parent's event
	// keeps running.
	EXPECT_EQ(perf_owned_events_disable(), 0);
	EXPECT_EQ(ev->state, PERF_EVENT_STATE_ACTIVE);
	host_current_task = parent;
	exit_task(child);
}

TEST_F(PerfFork, ResetClearsTheCountAndRefreshesThePage)
{
	fake_cpu_clock_ns += 100;
	// The event is running and has 100 ns not yet folded in. The reset has to bring the model's
	// mark up to now as well as clear the count, or the next read would add those 100 again.
	perf_ev_reset(ev);
	EXPECT_EQ(perf_ev_read(ev), 0u);
	fake_cpu_clock_ns += 5;
	EXPECT_EQ(perf_ev_read(ev), 5u);
}

TEST_F(PerfFork, ExitOfTheParentLeavesItsOpenedEventWithItsFile)
{
	struct task_struct *other = new_task();
	switch_to(other);
	// The helper switches to the parent, exits it and switches back. The event then belongs to no
	// running context, but its file still holds it.
	exit_task(parent);
	EXPECT_TRUE(list_empty(&ev->group_entry));
	// Enabling or reading it now touches no counter.
	unsigned enables = model.enables;
	perf_ev_disable(ev);
	perf_ev_enable(ev);
	(void)perf_ev_read(ev);
	EXPECT_EQ(model.enables, enables);
	host_current_task = parent;
}

// A member that does not fit takes its group off; the group goes on again
// whole at the next tick.
TEST_F(PerfCore, MemberThatDoesNotFitTakesItsGroupOff)
{
	model.n = 2;
	struct perf_context *ctx = &perf_cpu_state.ctx;
	struct perf_event *other = open(ctx);
	struct perf_event *g = open(ctx);
	EXPECT_EQ(g->state, PERF_EVENT_STATE_ACTIVE);
	// One counter is held by the other event and one by the leader, so the member gets -EAGAIN and
	// the leader must give its counter back.
	struct perf_event *m = open(ctx, g);
	EXPECT_EQ(m->state, PERF_EVENT_STATE_INACTIVE);
	EXPECT_EQ(g->state, PERF_EVENT_STATE_INACTIVE) << "its leader came off with it";
	EXPECT_EQ(model.used, 1);
	// The rotation puts the other event last, so the group is tried first and takes both counters,
	// leaving none for the other event.
	tick();
	EXPECT_EQ(g->state, PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(m->state, PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(other->state, PERF_EVENT_STATE_INACTIVE);
}

TEST_F(PerfCore, RemovedLeaderLeavesItsMembersAsSingleEvents)
{
	struct perf_context *ctx = &perf_cpu_state.ctx;
	struct perf_event *g = open(ctx);
	struct perf_event *m1 = open(ctx, g);
	struct perf_event *m2 = open(ctx, g);
	EXPECT_EQ(ctx->event_total, 3);
	// Taken out of the fixture's list first, or the clean-up would close the event a second time.
	std::erase(events, g);
	close_event(g);
	EXPECT_EQ(ctx->event_total, 2);
	EXPECT_EQ(m1->leader, m1);
	EXPECT_EQ(m2->leader, m2);
	// The members join the group list in their old order.
	EXPECT_EQ(list_first_entry(&ctx->group_list, struct perf_event, group_entry), m1);
	EXPECT_EQ(list_last_entry(&ctx->group_list, struct perf_event, group_entry), m2);
}

TEST_F(PerfCore, SoftwareEventCountsGoBackWhenFreed)
{
	struct perf_event *s = open(&perf_cpu_state.ctx, nullptr, 0, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES);
	// One counter per software event kind, which shows how many such events are open.
	EXPECT_EQ(atomic_read(&perf_swevent_enabled[PERF_COUNT_SW_CONTEXT_SWITCHES]), 1);
	struct task_struct *a = new_task(), *b = new_task();
	host_current_task = a;
	switch_to(b);
	switch_to(a);
	EXPECT_EQ(perf_ev_read(s), 2u) << "each switch is counted";
	std::erase(events, s);
	close_event(s);
	EXPECT_EQ(atomic_read(&perf_swevent_enabled[PERF_COUNT_SW_CONTEXT_SWITCHES]), 0);
}

TEST_F(PerfCore, NestedHardwareDisableResumesOnlyAtTheOutermostLevel)
{
	// Clears what the boot left, so the exact numbers below come from these four calls alone.
	fake_perf_arch_reset_counts();
	perf_hw_disable_nested();
	perf_hw_disable_nested();
	EXPECT_EQ(fake_perf_arch_disables, 2u) << "frozen at every level";
	perf_hw_enable_nested();
	EXPECT_EQ(fake_perf_arch_frozen, 1);
	perf_hw_enable_nested();
	EXPECT_EQ(fake_perf_arch_frozen, 0);
	EXPECT_EQ(fake_perf_arch_enables, 1u);
}

TEST_F(PerfCore, TickWithoutEventsDoesNothing)
{
	fake_perf_arch_reset_counts();
	tick();
	// With no event open the tick leaves before it freezes the monitor.
	EXPECT_EQ(fake_perf_arch_disables, 0u);
	open(&perf_cpu_state.ctx);
	tick();
	EXPECT_GT(fake_perf_arch_disables, 0u);
}

// The pending-work list.
struct pending_probe {
	struct perf_pending_entry entry;
	int runs = 0;
	bool requeue = false;
};

void pending_run(struct perf_pending_entry *e)
{
	// The callback receives only the list entry, so the probe is found from the address of its
	// member.
	auto *p = container_of(e, struct pending_probe, entry);
	p->runs++;
	if (p->requeue) {
		// Cleared before queueing, so the entry goes back just once and the second run ends the
		// chain.
		p->requeue = false;
		perf_pending_queue(e, pending_run);
	}
}

TEST(PerfPending, EntriesRunOnceEachAndMayQueueThemselvesAgain)
{
	fake_perf_arch_reset_counts();
	pending_probe a, b;
	// Declaring the probes leaves the entries unset, and a null next pointer is what marks an
	// entry as not queued.
	a.entry = {};
	b.entry = {};
	perf_pending_queue(&a.entry, pending_run);
	perf_pending_queue(&a.entry, pending_run); // already queued
	perf_pending_queue(&b.entry, pending_run);
	b.requeue = true;
	EXPECT_EQ(fake_perf_arch_kicks, 2u) << "each queued entry makes the decrementer fire";
	perf_run_pending_work();
	EXPECT_EQ(a.runs, 1);
	EXPECT_EQ(b.runs, 1);
	EXPECT_EQ(a.entry.next, nullptr);
	// The entry is alone on the list and its next pointer is still not null, so null can only mean
	// not queued and never the end of the list. The mark must also be cleared before the callback
	// runs, or this queueing would be ignored.
	EXPECT_NE(b.entry.next, nullptr) << "queued again from its own run";
	perf_run_pending_work();
	EXPECT_EQ(b.runs, 2);
	EXPECT_EQ(b.entry.next, nullptr);
	perf_run_pending_work();
	// The third run finds an empty list and calls nothing.
	EXPECT_EQ(a.runs, 1);
}

// An event is freed only once its pending work has run.
void pending_count(struct perf_pending_entry *e) { (void)e; }

TEST_F(PerfCore, FreeRunsTheEventsPendingWorkFirst)
{
	struct perf_event *e = open(&perf_cpu_state.ctx);
	// The entry is a member of the event, so freeing the event while it is queued would leave the
	// list pointing into freed memory.
	perf_pending_queue(&e->pending, pending_count);
	std::erase(events, e);
	close_event(e);
	rcu_barrier();
}

} // namespace
