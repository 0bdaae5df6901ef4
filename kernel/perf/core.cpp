// kernel/perf/core.cpp: performance-event contexts: adding and removing
// events, their times, scheduling groups onto the monitor, enable,
// disable, read and reset, and the release of events and contexts.
#include <orvane/perf_event.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/file.h>
#include <orvane/irqflags.h>
#include <orvane/notifier.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/compiler.h>
#include <orvane/string.h>
#include "perf_internal.h"

extern "C" {

struct perf_cpu_state perf_cpu_state;

}

// Nesting depth of perf_hw_disable_nested.
static int perf_hw_disable_depth;

extern "C" void perf_hw_disable_nested(void)
{
	WRITE_ONCE(perf_hw_disable_depth, perf_hw_disable_depth + 1);
	// The monitor may have been resumed by its own interrupt meanwhile:
	// freeze it at every level.
	barrier();
	perf_arch_disable();
}

extern "C" void perf_hw_enable_nested(void)
{
	int depth = perf_hw_disable_depth - 1;
	if (WARN_ON_ONCE(depth < 0))
		depth = 0;
	WRITE_ONCE(perf_hw_disable_depth, depth);
	barrier();
	if (!depth)
		perf_arch_enable();
}

static inline u64 perf_clock(void) { return cpu_clock(0); }

extern "C" void perf_update_context_time(struct perf_context *ctx)
{
	u64 now = perf_clock();
	ctx->time += now - ctx->time_mark;
	ctx->time_mark = now;
}

// The context becomes scheduled in (a new task context, or the processor
// context's first event): its clock starts now rather than at 0.
void perf_ctx_mark_active(struct perf_context *ctx)
{
	if (!ctx->scheduled) {
		ctx->scheduled = 1;
		ctx->time_mark = perf_clock();
	}
	perf_update_context_time(ctx);
}

extern "C" void perf_update_event_times(struct perf_event *event)
{
	struct perf_context *ctx = event->context;
	if (event->state < PERF_EVENT_STATE_INACTIVE || event->leader->state < PERF_EVENT_STATE_INACTIVE)
		return;
	event->enabled_ns = ctx->time - event->enabled_mark;
	u64 end = event->state == PERF_EVENT_STATE_INACTIVE ? event->stopped_mark : ctx->time;
	event->running_ns = end - event->running_mark;
}

extern "C" void perf_update_group_times(struct perf_event *leader)
{
	perf_update_event_times(leader);
	struct perf_event *e;
	list_for_each_entry(e, &leader->members, group_entry)
		perf_update_event_times(e);
}

void perf_ctx_add_event(struct perf_event *event, struct perf_context *ctx)
{
	struct perf_event *leader = event->leader;
	if (leader == event) {
		list_add_tail(&event->group_entry, &ctx->group_list);
	} else {
		list_add_tail(&event->group_entry, &leader->members);
		leader->member_count++;
	}
	list_add_tail(&event->event_entry, &ctx->event_list);
	ctx->event_total++;
	if (perf_attr_has(event, PERF_ATTR_INHERIT_STAT))
		ctx->stat_total++;
	event->enabled_mark = event->running_mark = event->stopped_mark = ctx->time;
}

void perf_ctx_del_event(struct perf_event *event, struct perf_context *ctx)
{
	if (list_empty(&event->group_entry))
		return;
	ctx->event_total--;
	if (perf_attr_has(event, PERF_ATTR_INHERIT_STAT))
		ctx->stat_total--;
	list_del_init(&event->group_entry);
	// Lock-free walkers of the event list may stand on the entry: it
	// keeps its forward link until the grace period is over.
	__list_del_entry(&event->event_entry);
	if (event->leader != event) {
		event->leader->member_count--;
		return;
	}
	// The members of a removed leader go on as single events.
	struct perf_event *m, *tmp;
	list_for_each_entry_safe(m, tmp, &event->members, group_entry) {
		list_move_tail(&m->group_entry, &ctx->group_list);
		m->leader = m;
	}
	event->member_count = 0;
}

extern "C" int perf_event_sched_in(struct perf_event *event, struct perf_cpu_state *cpuctx, struct perf_context *ctx,
				   int cpu)
{
	if (event->state <= PERF_EVENT_STATE_OFF)
		return 0;
	// Enabling a counter twice would lose the first one.
	if (event->state == PERF_EVENT_STATE_ACTIVE)
		return 0;
	event->state = PERF_EVENT_STATE_ACTIVE;
	event->active_cpu = cpu;
	if (event->ops->enable(event)) {
		event->state = PERF_EVENT_STATE_INACTIVE;
		event->active_cpu = -1;
		return -EAGAIN;
	}
	event->running_mark += ctx->time - event->stopped_mark;
	if (!is_software_event(event))
		cpuctx->active_hw++;
	ctx->active_total++;
	if (perf_attr_has(event, PERF_ATTR_EXCLUSIVE))
		cpuctx->exclusive = 1;
	return 0;
}

extern "C" void perf_event_sched_out(struct perf_event *event, struct perf_cpu_state *cpuctx, struct perf_context *ctx)
{
	if (event->state != PERF_EVENT_STATE_ACTIVE)
		return;
	event->state = PERF_EVENT_STATE_INACTIVE;
	if (event->pending_disable) {
		event->pending_disable = 0;
		event->state = PERF_EVENT_STATE_OFF;
	}
	event->stopped_mark = ctx->time;
	event->ops->disable(event);
	event->active_cpu = -1;
	if (!is_software_event(event))
		cpuctx->active_hw--;
	ctx->active_total--;
	if (perf_attr_has(event, PERF_ATTR_EXCLUSIVE) || !cpuctx->active_hw)
		cpuctx->exclusive = 0;
}

extern "C" int perf_group_sched_in(struct perf_event *leader, struct perf_cpu_state *cpuctx, struct perf_context *ctx,
				   int cpu)
{
	if (leader->state <= PERF_EVENT_STATE_OFF)
		return 0;
	if (perf_event_sched_in(leader, cpuctx, ctx, cpu))
		return -EAGAIN;
	struct perf_event *m, *failed = nullptr;
	list_for_each_entry(m, &leader->members, group_entry) {
		if (perf_event_sched_in(m, cpuctx, ctx, cpu)) {
			failed = m;
			break;
		}
	}
	if (!failed)
		return 0;
	// A group is on the monitor whole or not at all.
	list_for_each_entry(m, &leader->members, group_entry) {
		if (m == failed)
			break;
		perf_event_sched_out(m, cpuctx, ctx);
	}
	perf_event_sched_out(leader, cpuctx, ctx);
	return -EAGAIN;
}

extern "C" void perf_group_sched_out(struct perf_event *leader, struct perf_cpu_state *cpuctx, struct perf_context *ctx)
{
	if (leader->state != PERF_EVENT_STATE_ACTIVE)
		return;
	perf_event_sched_out(leader, cpuctx, ctx);
	struct perf_event *m;
	list_for_each_entry(m, &leader->members, group_entry)
		perf_event_sched_out(m, cpuctx, ctx);
	if (perf_attr_has(leader, PERF_ATTR_EXCLUSIVE))
		cpuctx->exclusive = 0;
}

static bool perf_group_is_software(struct perf_event *leader)
{
	if (!is_software_event(leader))
		return false;
	struct perf_event *m;
	list_for_each_entry(m, &leader->members, group_entry)
		if (!is_software_event(m))
			return false;
	return true;
}

extern "C" int perf_group_can_go_on(struct perf_event *event, struct perf_cpu_state *cpuctx, int can_add_hw)
{
	if (perf_group_is_software(event->leader))
		return 1;
	if (cpuctx->exclusive)
		return 0;
	if (perf_attr_has(event, PERF_ATTR_EXCLUSIVE) && cpuctx->active_hw)
		return 0;
	return can_add_hw;
}

static inline bool perf_event_on_cpu(const struct perf_event *e, int cpu) { return e->cpu == -1 || e->cpu == cpu; }

extern "C" void perf_ctx_sched_in(struct perf_context *ctx, struct perf_cpu_state *cpuctx, int cpu)
{
	spin_guard guard(&ctx->lock);
	ctx->scheduled = 1;
	if (!ctx->event_total)
		return;
	ctx->time_mark = perf_clock();
	perf_hw_disable_nested();
	struct perf_event *e;
	// Pinned groups first: they have the first claim on the counters.
	list_for_each_entry(e, &ctx->group_list, group_entry) {
		if (e->state <= PERF_EVENT_STATE_OFF || !perf_attr_has(e, PERF_ATTR_PINNED) || !perf_event_on_cpu(e, cpu))
			continue;
		if (perf_group_can_go_on(e, cpuctx, 1))
			perf_group_sched_in(e, cpuctx, ctx, cpu);
		if (e->state == PERF_EVENT_STATE_INACTIVE) {
			perf_update_group_times(e);
			e->state = PERF_EVENT_STATE_ERROR;
		}
	}
	int can_add_hw = 1;
	list_for_each_entry(e, &ctx->group_list, group_entry) {
		if (e->state <= PERF_EVENT_STATE_OFF || perf_attr_has(e, PERF_ATTR_PINNED) || !perf_event_on_cpu(e, cpu))
			continue;
		// Once a group failed, the later ones wait for the rotation,
		// so every group gets its turn in list order.
		if (perf_group_can_go_on(e, cpuctx, can_add_hw) && perf_group_sched_in(e, cpuctx, ctx, cpu))
			can_add_hw = 0;
	}
	perf_hw_enable_nested();
}

extern "C" void perf_ctx_sched_out(struct perf_context *ctx, struct perf_cpu_state *cpuctx)
{
	spin_guard guard(&ctx->lock);
	// The time is brought up to date for inactive events too: the next
	// schedule-in restarts the clock from now.
	if (ctx->scheduled && ctx->event_total)
		perf_update_context_time(ctx);
	ctx->scheduled = 0;
	if (!ctx->active_total)
		return;
	perf_hw_disable_nested();
	struct perf_event *e;
	list_for_each_entry(e, &ctx->group_list, group_entry)
		perf_group_sched_out(e, cpuctx, ctx);
	perf_hw_enable_nested();
}

// Whether ctx is on this processor now: the processor's own context or
// the task context scheduled in. A task context of the current task that
// nothing has scheduled in yet (its first event) is taken in here.
bool perf_ctx_is_current(struct perf_context *ctx, struct perf_cpu_state *cpuctx)
{
	if (!ctx->task)
		return ctx == &cpuctx->ctx;
	if (cpuctx->task_ctx == ctx)
		return true;
	if (cpuctx->task_ctx || ctx->task != current)
		return false;
	cpuctx->task_ctx = ctx;
	return true;
}

// After a failed attempt to put event on: a member takes its whole group
// off, and a pinned group that cannot be on is in error.
static void perf_event_on_failed(struct perf_event *event, struct perf_cpu_state *cpuctx, struct perf_context *ctx)
{
	struct perf_event *leader = event->leader;
	if (leader != event)
		perf_group_sched_out(leader, cpuctx, ctx);
	if (perf_attr_has(leader, PERF_ATTR_PINNED)) {
		perf_update_group_times(leader);
		leader->state = PERF_EVENT_STATE_ERROR;
	}
}

// Puts an inactive event (or its group, for a leader) on the monitor if
// its group may go on. Context lock held, context current.
static void perf_event_try_on(struct perf_event *event, struct perf_cpu_state *cpuctx, struct perf_context *ctx,
			      bool whole_group)
{
	struct perf_event *leader = event->leader;
	if (event->state != PERF_EVENT_STATE_INACTIVE)
		return;
	if (leader != event && leader->state != PERF_EVENT_STATE_ACTIVE)
		return;
	int err;
	if (!perf_group_can_go_on(event, cpuctx, 1)) {
		err = -EEXIST;
	} else {
		perf_hw_disable_nested();
		if (whole_group && leader == event)
			err = perf_group_sched_in(event, cpuctx, ctx, 0);
		else
			err = perf_event_sched_in(event, cpuctx, ctx, 0);
		perf_hw_enable_nested();
	}
	if (err)
		perf_event_on_failed(event, cpuctx, ctx);
}

extern "C" void perf_install_in_context(struct perf_context *ctx, struct perf_event *event, int cpu)
{
	(void)cpu; // one processor: the task's is this one
	struct perf_cpu_state *cpuctx = &perf_cpu_state;
	irqsave_scope irqs;
	spin_guard guard(&ctx->lock);
	if (!perf_ctx_is_current(ctx, cpuctx)) {
		perf_ctx_add_event(event, ctx);
		ctx->install_gen++;
		return;
	}
	perf_ctx_mark_active(ctx);
	perf_ctx_add_event(event, ctx);
	perf_event_try_on(event, cpuctx, ctx, false);
	ctx->install_gen++;
}

extern "C" void perf_remove_from_context(struct perf_event *event)
{
	struct perf_context *ctx = event->context;
	struct perf_cpu_state *cpuctx = &perf_cpu_state;
	irqsave_scope irqs;
	spin_guard guard(&ctx->lock);
	if (event->state == PERF_EVENT_STATE_ACTIVE) {
		perf_update_context_time(ctx);
		perf_update_event_times(event);
		perf_hw_disable_nested();
		perf_event_sched_out(event, cpuctx, ctx);
		perf_hw_enable_nested();
	}
	perf_ctx_del_event(event, ctx);
}

// Marks an off event enabled: its enabled time resumes from what it had.
static void perf_event_mark_enabled(struct perf_event *event, struct perf_context *ctx)
{
	event->state = PERF_EVENT_STATE_INACTIVE;
	event->enabled_mark = ctx->time - event->enabled_ns;
	struct perf_event *m;
	list_for_each_entry(m, &event->members, group_entry)
		if (m->state != PERF_EVENT_STATE_ERROR)
			m->enabled_mark = ctx->time - m->enabled_ns;
}

// The enable of an event whose context is on this processor now.
static void perf_ev_enable_here(struct perf_event *event, struct perf_cpu_state *cpuctx, struct perf_context *ctx)
{
	perf_ctx_mark_active(ctx);
	if (event->state >= PERF_EVENT_STATE_INACTIVE)
		return;
	perf_event_mark_enabled(event, ctx);
	perf_event_try_on(event, cpuctx, ctx, true);
}

extern "C" void perf_ev_enable(struct perf_event *event)
{
	struct perf_context *ctx = event->context;
	struct perf_cpu_state *cpuctx = &perf_cpu_state;
	irqsave_scope irqs;
	spin_guard guard(&ctx->lock);
	if (event->state >= PERF_EVENT_STATE_INACTIVE)
		return;
	if (event->state == PERF_EVENT_STATE_ERROR)
		event->state = PERF_EVENT_STATE_OFF;
	if (perf_ctx_is_current(ctx, cpuctx))
		perf_ev_enable_here(event, cpuctx, ctx);
	else
		perf_event_mark_enabled(event, ctx);
}

extern "C" void perf_ev_disable(struct perf_event *event)
{
	struct perf_context *ctx = event->context;
	struct perf_cpu_state *cpuctx = &perf_cpu_state;
	irqsave_scope irqs;
	spin_guard guard(&ctx->lock);
	if (event->state < PERF_EVENT_STATE_INACTIVE)
		return;
	bool here = perf_ctx_is_current(ctx, cpuctx);
	if (here)
		perf_update_context_time(ctx);
	perf_update_group_times(event);
	if (event->state == PERF_EVENT_STATE_ACTIVE && here) {
		perf_hw_disable_nested();
		if (event->leader == event)
			perf_group_sched_out(event, cpuctx, ctx);
		else
			perf_event_sched_out(event, cpuctx, ctx);
		perf_hw_enable_nested();
	}
	event->state = PERF_EVENT_STATE_OFF;
}

extern "C" u64 perf_ev_read(struct perf_event *event)
{
	struct perf_context *ctx = event->context;
	struct perf_cpu_state *cpuctx = &perf_cpu_state;
	irqsave_scope irqs;
	spin_guard guard(&ctx->lock);
	if (event->state == PERF_EVENT_STATE_ACTIVE) {
		if (perf_ctx_is_current(ctx, cpuctx)) {
			perf_update_context_time(ctx);
			perf_update_event_times(event);
			event->ops->read(event);
		}
	} else if (event->state == PERF_EVENT_STATE_INACTIVE) {
		if (ctx->scheduled)
			perf_update_context_time(ctx);
		perf_update_event_times(event);
	}
	return (u64)atomic64_read(&event->count);
}

extern "C" u64 perf_ev_read_value(struct perf_event *event, u64 *enabled, u64 *running)
{
	u64 total = perf_ev_read(event);
	u64 en = event->enabled_ns + (u64)atomic64_read(&event->copies_enabled_ns);
	u64 run = event->running_ns + (u64)atomic64_read(&event->copies_running_ns);
	{
		mutex_guard guard(&event->child_mutex);
		struct perf_event *c;
		list_for_each_entry(c, &event->copies, copy_entry) {
			total += perf_ev_read(c);
			en += c->enabled_ns;
			run += c->running_ns;
		}
	}
	if (enabled)
		*enabled = en;
	if (running)
		*running = run;
	return total;
}

extern "C" void perf_ev_reset(struct perf_event *event)
{
	(void)perf_ev_read(event);
	atomic64_set(&event->count, 0);
	perf_mmap_page_refresh(event);
}

// Contexts.

extern "C" void perf_context_init(struct perf_context *ctx, struct task_struct *task)
{
	memset(ctx, 0, sizeof(*ctx));
	spin_lock_init(&ctx->lock);
	mutex_init(&ctx->mutex, "&ctx->mutex");
	INIT_LIST_HEAD(&ctx->group_list);
	INIT_LIST_HEAD(&ctx->event_list);
	atomic_set(&ctx->refs, 1);
	ctx->task = task;
}

extern "C" struct perf_context *perf_context_alloc(struct task_struct *task)
{
	struct perf_context *ctx = (struct perf_context *)kmalloc(sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		return nullptr;
	perf_context_init(ctx, task);
	get_task_struct(task);
	return ctx;
}

extern "C" void perf_context_get(struct perf_context *ctx) { atomic_inc(&ctx->refs); }

static void perf_context_free_rcu(struct rcu_callback *head)
{
	kfree(container_of(head, struct perf_context, rcu));
}

extern "C" void perf_context_put(struct perf_context *ctx)
{
	if (!atomic_dec_and_test(&ctx->refs))
		return;
	// The processor's context is never released.
	if (WARN_ON_ONCE(ctx == &perf_cpu_state.ctx || !ctx->task))
		return;
	if (ctx->clone_of)
		perf_context_put(ctx->clone_of);
	put_task_struct(ctx->task);
	call_rcu(&ctx->rcu, perf_context_free_rcu);
}

extern "C" void perf_context_unclone(struct perf_context *ctx)
{
	struct perf_context *parent = ctx->clone_of;
	if (!parent)
		return;
	ctx->clone_of = nullptr;
	perf_context_put(parent);
}

// Events.

static void perf_event_free_rcu(struct rcu_callback *head)
{
	kfree(container_of(head, struct perf_event, rcu));
}

// Runs the pending work first, so an entry queued for the event has run.
static bool perf_event_not_pending(struct perf_event *event)
{
	perf_run_pending_work();
	return READ_ONCE(event->pending.next) == nullptr;
}

extern "C" void perf_event_free(struct perf_event *event)
{
	while (!perf_event_not_pending(event)) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&event->pollers, &wait, TASK_UNINTERRUPTIBLE);
		if (!perf_event_not_pending(event))
			schedule();
		finish_wait(&event->pollers, &wait);
	}
	if (!event->inherited_from) {
		atomic_dec(&nr_perf_events);
		if (perf_attr_has(event, PERF_ATTR_MMAP))
			atomic_dec(&nr_perf_mmap_events);
		if (perf_attr_has(event, PERF_ATTR_COMM))
			atomic_dec(&nr_perf_comm_events);
		if (perf_attr_has(event, PERF_ATTR_TASK))
			atomic_dec(&nr_perf_task_events);
		// The listener count of its software event number, raised at
		// creation.
		if (event->ops == &perf_generic_sw_ops)
			perf_swevent_put_disable(event);
	}
	if (event->redirect) {
		struct file *target = event->redirect->file;
		event->redirect = nullptr;
		fput(target);
	}
	if (event->buffer)
		perf_buffer_release(event);
	if (event->on_free)
		event->on_free(event);
	if (event->context)
		perf_context_put(event->context);
	call_rcu(&event->rcu, perf_event_free_rcu);
}

// Start-up and the processor notifier.

extern "C" int perf_cpu_callback(struct notifier_block *nb, unsigned long action, void *hcpu)
{
	(void)nb;
	int cpu = (int)(long)hcpu;
	switch (action & ~(unsigned long)CPU_TASKS_FROZEN) {
	case CPU_UP_PREPARE:
		perf_arch_reset();
		break;
	case CPU_ONLINE:
		perf_arch_cpu_online_hook(cpu);
		break;
	case CPU_DEAD:
		perf_arch_cpu_dead_hook(cpu);
		break;
	}
	return NOTIFY_OK;
}

extern "C" void perf_boot_init(void)
{
	struct perf_cpu_state *cpuctx = &perf_cpu_state;
	perf_context_init(&cpuctx->ctx, nullptr);
	cpuctx->task_ctx = nullptr;
	cpuctx->active_hw = 0;
	cpuctx->exclusive = 0;
	perf_hw_disable_depth = 0;
	perf_cpu_callback(nullptr, CPU_UP_PREPARE, (void *)0L);
	perf_cpu_callback(nullptr, CPU_ONLINE, (void *)0L);
	// The processor context is scheduled in from now on.
	perf_ctx_sched_in(&cpuctx->ctx, cpuctx, 0);
}

extern "C" void perf_debug_dump_hook(void) {}
