// kernel/perf/records.cpp: the records of kernel activity: forks and exits,
// command names (with the events armed to start at exec), executable
// mappings, and the values of an inherited copy as it exits.
#include "sample.h"
#include <orvane/dcache.h>
#include <orvane/err.h>
#include <orvane/fs.h>
#include <orvane/kernel.h>
#include <orvane/mm_types.h>
#include <orvane/rcupdate.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/startup.h>
#include <orvane/string.h>
#include <asm/page.h>
#include <asm/vdso.h>

// Delivers a record to every event of the processor context and of ctx that
// may receive it; write() builds the event's own copy (its pid numbering).
template <typename Wants, typename Write>
static void deliver(struct perf_context *ctx, Wants wants, Write write)
{
	rcu_read_guard rcu;
	struct perf_context *ctxs[2] = {&perf_cpu_state.ctx, ctx};
	for (struct perf_context *c : ctxs) {
		if (!c)
			continue;
		struct perf_event *event;
		list_for_each_entry(event, &c->event_list, event_entry) {
			if (event->state < PERF_EVENT_STATE_INACTIVE)
				continue;
			if (event->cpu != -1 && event->cpu != 0)
				continue;
			if (wants(event))
				write(event);
		}
	}
}

static bool wants_task(const struct perf_event *event)
{
	return perf_attr_has(event, PERF_ATTR_MMAP | PERF_ATTR_COMM | PERF_ATTR_TASK);
}

extern "C" {

static void perf_record_task(struct task_struct *task, struct perf_context *ctx, u32 type)
{
	if (!atomic_read(&nr_perf_mmap_events) && !atomic_read(&nr_perf_comm_events) &&
	    !atomic_read(&nr_perf_task_events))
		return;
	if (system_state != SYSTEM_RUNNING)
		return;
	if (!ctx)
		ctx = rcu_dereference(current->perf_event_ctxp);
	u64 time = cpu_clock(0);
	deliver(ctx, wants_task, [&](struct perf_event *event) {
		struct perf_record_task rec;
		rec.header.type = type;
		rec.header.misc = 0;
		rec.header.size = sizeof(rec);
		rec.pid = perf_event_pid(event, task);
		rec.ppid = perf_event_pid(event, current);
		rec.tid = perf_event_tid(event, task);
		rec.ptid = perf_event_tid(event, current);
		rec.time = time;
		struct perf_output_handle h;
		if (perf_output_begin(&h, event, sizeof(rec), 0, 0))
			return;
		perf_output_copy(&h, &rec, sizeof(rec));
		perf_output_end(&h);
	});
}

void perf_note_fork(struct task_struct *task) { perf_record_task(task, nullptr, PERF_RECORD_FORK); }

void perf_record_task_exit(struct task_struct *task, struct perf_context *ctx)
{
	perf_record_task(task, ctx, PERF_RECORD_EXIT);
}

// A named record: the fixed part, then the name NUL-padded to 8 bytes.
static void output_named(struct perf_event *event, void *fixed, u32 fixed_size, const char *name, u32 name_size)
{
	struct perf_event_header *header = (struct perf_event_header *)fixed;
	u32 len = (u32)strlen(name);
	u32 padded = ALIGN(len + 1, 8u);
	if (name_size < padded)
		return;
	header->size = (u16)(fixed_size + padded);
	struct perf_output_handle h;
	if (perf_output_begin(&h, event, fixed_size + padded, 0, 0))
		return;
	perf_output_copy(&h, fixed, fixed_size);
	perf_output_copy(&h, name, padded);
	perf_output_end(&h);
}

// Marks an event enabled again with the group it leads, as if it had
// counted since its context time started it.
static void mark_enabled(struct perf_event *event, struct perf_context *ctx)
{
	event->state = PERF_EVENT_STATE_INACTIVE;
	event->enabled_mark = ctx->time - event->enabled_ns;
	struct perf_event *sub;
	list_for_each_entry(sub, &event->members, group_entry) {
		if (sub->state >= PERF_EVENT_STATE_INACTIVE)
			continue;
		if (sub->state == PERF_EVENT_STATE_ERROR)
			continue;
		sub->state = PERF_EVENT_STATE_INACTIVE;
		sub->enabled_mark = ctx->time - sub->enabled_ns;
	}
}

void perf_ctx_enable_on_exec(struct task_struct *task)
{
	struct perf_context *ctx = task->perf_event_ctxp;
	if (!ctx || !ctx->event_total)
		return;
	struct perf_cpu_state *cpu = &perf_cpu_state;
	bool enabled = false;
	{
		irqsave_scope irqs;
		if (cpu->task_ctx == ctx) {
			perf_ctx_sched_out(ctx, cpu);
			cpu->task_ctx = nullptr;
		}
		{
			spin_lock(&ctx->lock);
			struct perf_event *event;
			list_for_each_entry(event, &ctx->event_list, event_entry) {
				if (!perf_attr_has(event, PERF_ATTR_ENABLE_ON_EXEC))
					continue;
				event->attr.flags &= ~(u64)PERF_ATTR_ENABLE_ON_EXEC;
				if (event->state != PERF_EVENT_STATE_OFF)
					continue;
				mark_enabled(event, ctx);
				enabled = true;
			}
			spin_unlock(&ctx->lock);
		}
	}
	// Its events differ from the parent's now: no more swapping with it.
	if (enabled)
		perf_context_unclone(ctx);
	if (task == current) {
		irqsave_scope irqs;
		perf_task_switch_in(task, 0);
	}
}

void perf_record_comm(struct task_struct *task)
{
	perf_ctx_enable_on_exec(task);
	if (!atomic_read(&nr_perf_comm_events) || system_state != SYSTEM_RUNNING)
		return;
	// Only the name: what follows its NUL in the array is stale.
	char name[16] = {};
	memcpy(name, task->comm, strnlen(task->comm, 15));
	deliver(rcu_dereference(task->perf_event_ctxp),
		[](const struct perf_event *event) { return perf_attr_has(event, PERF_ATTR_COMM); },
		[&](struct perf_event *event) {
			struct perf_record_comm rec;
			rec.header.type = PERF_RECORD_COMM;
			rec.header.misc = 0;
			rec.pid = perf_event_pid(event, task);
			rec.tid = perf_event_tid(event, task);
			output_named(event, &rec, sizeof(rec), name, sizeof(name));
		});
}

constexpr u32 PERF_PATH_MAX = 4096;

void perf_record_mmap(struct vm_area_struct *vma)
{
	if (!atomic_read(&nr_perf_mmap_events) || system_state != SYSTEM_RUNNING)
		return;
	// Literal names get a zero-padded copy on the stack, a path the
	// padded buffer it was built in.
	char small[16] = {};
	const char *name = nullptr;
	u32 name_room = sizeof(small);
	char *buf = nullptr;
	if (vma->vm_file) {
		buf = (char *)kzalloc(PERF_PATH_MAX + 8, GFP_KERNEL);
		if (!buf) {
			name = "//enomem";
		} else {
			char *path = d_path(&vma->vm_file->f_path, buf, PERF_PATH_MAX);
			if (IS_ERR(path)) {
				name = "//toolong";
			} else {
				// d_path fills the buffer from its end: move the name to
				// the start so its padding lies inside the buffer.
				u32 len = (u32)strlen(path);
				memmove(buf, path, len + 1);
				memset(buf + len + 1, 0, PERF_PATH_MAX + 8 - len - 1);
				name = buf;
				name_room = PERF_PATH_MAX + 8;
			}
		}
	} else {
		name = vdso_vma_label(vma);
		if (!name)
			name = vma->vm_mm ? "//anon" : "[vdso]";
	}
	if (name != buf) {
		strlcpy(small, name, sizeof(small));
		name = small;
	}

	struct perf_context *ctx = rcu_dereference(current->perf_event_ctxp);
	deliver(ctx, [](const struct perf_event *event) { return perf_attr_has(event, PERF_ATTR_MMAP); },
		[&](struct perf_event *event) {
			struct perf_record_mmap rec;
			rec.header.type = PERF_RECORD_MMAP;
			rec.header.misc = 0;
			rec.pid = perf_event_pid(event, current);
			rec.tid = perf_event_tid(event, current);
			rec.addr = vma->vm_start;
			rec.len = vma->vm_end - vma->vm_start;
			rec.pgoff = (u64)vma->vm_pgoff * PAGE_SIZE;
			output_named(event, &rec, sizeof(rec), name, name_room);
		});
	kfree(buf);
}

void perf_record_read_at_exit(struct perf_event *child, struct task_struct *task)
{
	struct perf_record_read rec;
	u32 size = sizeof(rec) + perf_read_format_size(child);
	rec.header.type = PERF_RECORD_READ;
	rec.header.misc = 0;
	rec.header.size = (u16)size;
	rec.pid = perf_event_pid(child, task);
	rec.tid = perf_event_tid(child, task);
	struct perf_output_handle h;
	if (perf_output_begin(&h, child, size, 0, 0))
		return;
	perf_output_copy(&h, &rec, sizeof(rec));
	perf_output_read_values(&h, child);
	perf_output_end(&h);
}
}
