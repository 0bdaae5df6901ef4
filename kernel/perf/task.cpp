// kernel/perf/task.cpp: performance events and the life of a task: its
// context across switches and ticks, inheritance at fork, the fold-in of
// inherited copies at exit, and the events a task owns.
#include <orvane/perf_event.h>
#include <orvane/sched.h>
#include <orvane/file.h>
#include <orvane/irqflags.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include "perf_internal.h"

// Both contexts are copies of one parent context, taken at one generation
// of it, and neither is held in place: the tasks can trade them.
static bool perf_ctx_equivalent(struct perf_context *a, struct perf_context *b)
{
	return a->clone_of && a->clone_of == b->clone_of && a->clone_gen == b->clone_gen && !a->pins && !b->pins;
}

static void perf_event_swap_stat(struct perf_event *event, struct perf_event *next)
{
	if (!perf_attr_has(event, PERF_ATTR_INHERIT_STAT))
		return;
	switch (event->state) {
	case PERF_EVENT_STATE_ACTIVE:
		event->ops->read(event);
		[[fallthrough]];
	case PERF_EVENT_STATE_INACTIVE:
		perf_update_event_times(event);
		break;
	default:
		break;
	}
	s64 count = atomic64_read(&event->count);
	atomic64_set(&event->count, atomic64_read(&next->count));
	atomic64_set(&next->count, count);
	u64 t = event->enabled_ns;
	event->enabled_ns = next->enabled_ns;
	next->enabled_ns = t;
	t = event->running_ns;
	event->running_ns = next->running_ns;
	next->running_ns = t;
	perf_mmap_page_refresh(event);
	perf_mmap_page_refresh(next);
}

// The contexts trade tasks but their events stay on the monitor: the
// per-task totals asked for with inherit-stat follow the tasks instead.
static void perf_ctx_swap_stat(struct perf_context *ctx, struct perf_context *next_ctx)
{
	if (!ctx->stat_total)
		return;
	struct list_head *a = ctx->event_list.next, *b = next_ctx->event_list.next;
	while (a != &ctx->event_list && b != &next_ctx->event_list) {
		perf_event_swap_stat(container_of(a, struct perf_event, event_entry),
				     container_of(b, struct perf_event, event_entry));
		a = a->next;
		b = b->next;
	}
}

// The switch with something to do: a context-switch event listens, or the
// task has a context scheduled in.
static noinline void perf_task_switch_out_slow(struct task_struct *task, struct task_struct *next)
{
	struct perf_cpu_state *cpuctx = &perf_cpu_state;
	struct perf_context *ctx = task->perf_event_ctxp;
	if (atomic_read(&perf_swevent_enabled[PERF_COUNT_SW_CONTEXT_SWITCHES]))
		perf_count_sw_event(PERF_COUNT_SW_CONTEXT_SWITCHES, 1, 1, nullptr, 0);
	if (!ctx || !cpuctx->task_ctx)
		return;
	irqsave_scope irqs;
	struct perf_context *next_ctx = next ? next->perf_event_ctxp : nullptr;
	{
		spin_guard guard(&ctx->lock);
		perf_update_context_time(ctx);
	}
	if (next_ctx && next_ctx != ctx && ctx->clone_of && next_ctx->clone_of == ctx->clone_of) {
		spin_guard guard(&ctx->lock);
		spin_guard nguard(&next_ctx->lock);
		if (perf_ctx_equivalent(ctx, next_ctx)) {
			task->perf_event_ctxp = next_ctx;
			next->perf_event_ctxp = ctx;
			ctx->task = next;
			next_ctx->task = task;
			perf_ctx_swap_stat(ctx, next_ctx);
			// ctx stays scheduled in, now as the next task's.
			return;
		}
	}
	perf_ctx_sched_out(ctx, cpuctx);
	cpuctx->task_ctx = nullptr;
}

// Every switch passes here: the common case (no listener, no context
// scheduled in) returns without a frame.
extern "C" void perf_task_switch_out(struct task_struct *task, struct task_struct *next)
{
	bool has_ctx = task->perf_event_ctxp && perf_cpu_state.task_ctx;
	if (likely(!atomic_read(&perf_swevent_enabled[PERF_COUNT_SW_CONTEXT_SWITCHES]) && !has_ctx))
		return;
	perf_task_switch_out_slow(task, next);
}

static noinline void perf_task_switch_in_slow(struct task_struct *task, struct perf_context *ctx, int cpu)
{
	struct perf_cpu_state *cpuctx = &perf_cpu_state;
	irqsave_scope irqs;
	perf_ctx_sched_in(ctx, cpuctx, cpu);
	cpuctx->task_ctx = ctx;
	(void)task;
}

extern "C" void perf_task_switch_in(struct task_struct *task, int cpu)
{
	struct perf_context *ctx = task->perf_event_ctxp;
	if (likely(!ctx) || perf_cpu_state.task_ctx == ctx)
		return;
	perf_task_switch_in_slow(task, ctx, cpu);
}

// The first group goes last: groups that do not all fit take turns. A
// pinned context is being copied by a fork, whose walk of the groups
// sleeps and is interrupted: moved under it, the walk would end early and
// leave groups uncopied. It keeps its order until the copy is done.
static void perf_ctx_rotate(struct perf_context *ctx)
{
	spin_guard guard(&ctx->lock);
	if (!ctx->event_total || ctx->pins)
		return;
	perf_hw_disable_nested();
	if (!list_empty(&ctx->group_list))
		list_move_tail(ctx->group_list.next, &ctx->group_list);
	perf_hw_enable_nested();
}

extern "C" void perf_tick_rotate(struct task_struct *task, int cpu)
{
	if (!atomic_read(&nr_perf_events))
		return;
	struct perf_cpu_state *cpuctx = &perf_cpu_state;
	struct perf_context *ctx = task ? task->perf_event_ctxp : nullptr;
	irqsave_scope irqs;
	perf_hw_disable_nested();
	perf_ctx_adjust_freq(&cpuctx->ctx);
	if (ctx)
		perf_ctx_adjust_freq(ctx);
	perf_ctx_sched_out(&cpuctx->ctx, cpuctx);
	if (ctx && cpuctx->task_ctx) {
		perf_ctx_sched_out(cpuctx->task_ctx, cpuctx);
		cpuctx->task_ctx = nullptr;
	}
	perf_ctx_rotate(&cpuctx->ctx);
	if (ctx)
		perf_ctx_rotate(ctx);
	perf_ctx_sched_in(&cpuctx->ctx, cpuctx, cpu);
	if (ctx)
		perf_task_switch_in(task, cpu);
	perf_hw_enable_nested();
}

// Inheritance.

// Holds the parent's context in place (not swapped, not rotated, not
// freed) while it is copied.
static struct perf_context *perf_ctx_pin(struct task_struct *task)
{
	irqsave_scope irqs;
	struct perf_context *ctx = task->perf_event_ctxp;
	if (!ctx)
		return nullptr;
	spin_guard guard(&ctx->lock);
	ctx->pins++;
	perf_context_get(ctx);
	return ctx;
}

static void perf_ctx_unpin(struct perf_context *ctx)
{
	{
		irqsave_scope irqs;
		spin_guard guard(&ctx->lock);
		ctx->pins--;
	}
	perf_context_put(ctx);
}

static struct perf_event *perf_inherit_event(struct perf_event *parent_event, struct task_struct *child,
					     struct perf_context *child_ctx, struct perf_event *group_leader)
{
	(void)child;
	// Copies of copies are copies of the event that was opened: there
	// is one tree of copies, with the opened event at its root.
	struct perf_event *source = parent_event->inherited_from ? parent_event->inherited_from : parent_event;
	struct perf_event *copy = perf_event_alloc(&source->attr, source->cpu, child_ctx, group_leader, source,
						   source->on_overflow);
	if (IS_ERR(copy))
		return copy;
	if (!copy)
		return (struct perf_event *)ERR_PTR(-ENOMEM);
	perf_context_get(child_ctx);
	copy->state = source->state >= PERF_EVENT_STATE_INACTIVE ? PERF_EVENT_STATE_INACTIVE : PERF_EVENT_STATE_OFF;
	if (perf_attr_has(source, PERF_ATTR_FREQ))
		copy->hw.period = source->hw.period;
	copy->on_overflow = source->on_overflow;
	{
		irqsave_scope irqs;
		spin_guard guard(&child_ctx->lock);
		perf_ctx_add_event(copy, child_ctx);
	}
	// The copy keeps the opened event, and so its file, alive.
	get_file(source->file);
	{
		mutex_guard guard(&source->child_mutex);
		list_add_tail(&copy->copy_entry, &source->copies);
	}
	return copy;
}

static int perf_inherit_group(struct perf_event *parent_leader, struct task_struct *child,
			      struct perf_context *child_ctx)
{
	struct perf_event *leader = perf_inherit_event(parent_leader, child, child_ctx, nullptr);
	if (IS_ERR(leader))
		return (int)PTR_ERR(leader);
	struct perf_event *m;
	list_for_each_entry(m, &parent_leader->members, group_entry) {
		struct perf_event *copy = perf_inherit_event(m, child, child_ctx, leader);
		if (IS_ERR(copy))
			return (int)PTR_ERR(copy);
	}
	return 0;
}

extern "C" int perf_task_inherit_events(struct task_struct *child)
{
	// The child's record is a copy of the parent's: nothing of the
	// parent's events is the child's until inherited.
	child->perf_event_ctxp = nullptr;
	mutex_init(&child->perf_event_mutex, "&child->perf_event_mutex");
	INIT_LIST_HEAD(&child->perf_event_list);

	struct task_struct *parent = current;
	if (likely(!parent->perf_event_ctxp))
		return 0;
	struct perf_context *parent_ctx = perf_ctx_pin(parent);
	if (!parent_ctx)
		return 0;

	int ret = 0;
	bool inherited_all = true;
	struct perf_context *child_ctx = nullptr;
	{
		mutex_guard guard(&parent_ctx->mutex);
		struct perf_event *e;
		list_for_each_entry(e, &parent_ctx->group_list, group_entry) {
			if (!perf_attr_has(e, PERF_ATTR_INHERIT)) {
				inherited_all = false;
				continue;
			}
			if (!child_ctx) {
				child_ctx = perf_context_alloc(child);
				if (!child_ctx) {
					ret = -ENOMEM;
					break;
				}
				child->perf_event_ctxp = child_ctx;
			}
			ret = perf_inherit_group(e, child, child_ctx);
			if (ret)
				break;
		}
		if (!ret && inherited_all && child_ctx) {
			// A copy of a copy is a clone of the first parent, so that
			// all the copies of one context can trade with each other.
			struct perf_context *origin = parent_ctx->clone_of;
			if (origin) {
				child_ctx->clone_of = origin;
				child_ctx->clone_gen = parent_ctx->clone_gen;
			} else {
				child_ctx->clone_of = parent_ctx;
				child_ctx->clone_gen = parent_ctx->install_gen;
			}
			perf_context_get(child_ctx->clone_of);
		}
	}
	perf_ctx_unpin(parent_ctx);
	return ret;
}

// A copy leaves its context and the tree of copies, and lets go of the
// opened event's file.
static void perf_copy_detach(struct perf_event *copy)
{
	struct perf_event *source = copy->inherited_from;
	{
		mutex_guard guard(&source->child_mutex);
		list_del_init(&copy->copy_entry);
	}
	struct file *file = source->file;
	perf_event_free(copy);
	fput(file);
}

extern "C" void perf_task_context_release(struct task_struct *child)
{
	struct perf_context *ctx = child->perf_event_ctxp;
	if (!ctx)
		return;
	child->perf_event_ctxp = nullptr;
	{
		mutex_guard guard(&ctx->mutex);
		while (!list_empty(&ctx->group_list)) {
			struct perf_event *e = list_first_entry(&ctx->group_list, struct perf_event, group_entry);
			{
				irqsave_scope irqs;
				spin_guard guard(&ctx->lock);
				perf_ctx_del_event(e, ctx);
			}
			if (WARN_ON_ONCE(!e->inherited_from))
				continue; // a new child's context holds copies only
			perf_copy_detach(e);
		}
	}
	perf_context_put(ctx);
}

// The copy's count and times go to the opened event before the copy goes.
static void perf_copy_fold_in(struct perf_event *copy, struct task_struct *task)
{
	struct perf_event *source = copy->inherited_from;
	if (perf_attr_has(copy, PERF_ATTR_INHERIT_STAT))
		perf_record_read_at_exit(copy, task);
	atomic64_add(atomic64_read(&copy->count), &source->count);
	atomic64_add((s64)copy->enabled_ns, &source->copies_enabled_ns);
	atomic64_add((s64)copy->running_ns, &source->copies_running_ns);
	perf_copy_detach(copy);
}

extern "C" void perf_task_exit_events(struct task_struct *task)
{
	struct perf_cpu_state *cpuctx = &perf_cpu_state;
	struct perf_context *ctx = task->perf_event_ctxp;
	if (likely(!ctx)) {
		perf_record_task_exit(task, nullptr);
		return;
	}
	struct perf_context *parent;
	{
		irqsave_scope irqs;
		if (cpuctx->task_ctx == ctx) {
			perf_ctx_sched_out(ctx, cpuctx);
			cpuctx->task_ctx = nullptr;
		}
		spin_guard guard(&ctx->lock);
		task->perf_event_ctxp = nullptr;
		// No longer a clone: nothing may trade it in while it empties.
		parent = ctx->clone_of;
		ctx->clone_of = nullptr;
	}
	// The clone parent's last reference may free it: not under the lock.
	if (parent)
		perf_context_put(parent);
	perf_record_task_exit(task, ctx);
	{
		mutex_guard guard(&ctx->mutex);
		// A removed leader's members become single events at the end
		// of the list: take the first until none is left.
		while (!list_empty(&ctx->group_list)) {
			struct perf_event *e = list_first_entry(&ctx->group_list, struct perf_event, group_entry);
			{
				irqsave_scope irqs;
				spin_guard guard(&ctx->lock);
				perf_update_event_times(e);
				perf_ctx_del_event(e, ctx);
			}
			// An event opened on this task stays with its file.
			if (e->inherited_from)
				perf_copy_fold_in(e, task);
		}
	}
	perf_context_put(ctx);
}

// Owned events.

static void perf_owned_apply(void (*op)(struct perf_event *event))
{
	struct task_struct *self = current;
	mutex_guard guard(&self->perf_event_mutex);
	struct perf_event *e;
	list_for_each_entry(e, &self->perf_event_list, owner_entry) {
		op(e);
		mutex_guard cguard(&e->child_mutex);
		struct perf_event *c;
		list_for_each_entry(c, &e->copies, copy_entry)
			op(c);
	}
}

extern "C" int perf_owned_events_disable(void)
{
	perf_owned_apply(perf_ev_disable);
	return 0;
}

extern "C" int perf_owned_events_enable(void)
{
	perf_owned_apply(perf_ev_enable);
	return 0;
}
