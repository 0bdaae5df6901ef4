// The sample ring: samples logged from interrupt context without locks,
// with code records marking mode and task changes, and the periodic work
// that hands them to the synchronisation.
#include "profiler_internal.h"
#include <orvane/ring_buffer.h>
#include <orvane/sched.h>
#include <orvane/cpumask.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/ptrace.h>

// Samples go to the daemon every 100 ticks.
#define DEFAULT_TIMER_EXPIRE 100
// A task pointer in ring words: one on the board.
#define TASK_WORDS (sizeof(void *) / sizeof(u32))

extern "C" {

struct sample_cpu_state sample_cpu_state;
struct ring_buffer *profiler_sample_ring;
static int work_enabled;

static void wq_sync_buffer(struct work *work);

int alloc_cpu_buffers(void)
{
	unsigned long samples;
	spin_lock(&profilefs_lock);
	samples = profiler_cpu_buffer_size;
	spin_unlock(&profilefs_lock);
	// A sample and the ring's event header per requested sample.
	unsigned long per = sizeof(struct sample_record) + sizeof(u32);
	if (samples > ~0UL / per)
		return -ENOMEM;
	profiler_sample_ring = __ring_buffer_alloc(samples * per, 0, nullptr);
	if (!profiler_sample_ring)
		return -ENOMEM;
	struct sample_cpu_state *b = &sample_cpu_state;
	b->buffer_size = (u32)samples;
	b->last_task = nullptr;
	b->last_is_kernel = -1;
	b->tracing = 0;
	b->sample_received = 0;
	b->sample_lost_overflow = 0;
	b->backtrace_aborted = 0;
	b->sample_invalid_eip = 0;
	b->cpu = 0;
	INIT_DELAYED_WORK(&b->sync_work, wq_sync_buffer);
	return 0;
}

void free_cpu_buffers(void)
{
	if (profiler_sample_ring)
		ring_buffer_free(profiler_sample_ring);
	profiler_sample_ring = nullptr;
}

// The only processor: the default queue runs there.
void start_cpu_work(void)
{
	work_enabled = 1;
	struct sample_cpu_state *b = &sample_cpu_state;
	schedule_delayed_work(&b->sync_work, DEFAULT_TIMER_EXPIRE);
}

void end_cpu_work(void)
{
	work_enabled = 0;
	cancel_delayed_work(&sample_cpu_state.sync_work);
}

void flush_cpu_work(void)
{
	flush_scheduled_work();
}

void cpu_buffer_reset(struct sample_cpu_state *cpu_buf)
{
	// The next sample must name its mode and task again.
	cpu_buf->last_is_kernel = -1;
	cpu_buf->last_task = nullptr;
}

// One record of pc, event and words data words; null when the ring is full.
static struct sample_record *reserve_record(struct profiler_entry *entry, unsigned long words)
{
	entry->event = ring_buffer_lock_reserve(profiler_sample_ring,
						sizeof(struct sample_record) + words * sizeof(u32));
	if (!entry->event)
		return nullptr;
	auto *s = (struct sample_record *)ring_buffer_event_data(entry->event);
	entry->sample = (u32 *)s;
	entry->size = words;
	entry->used = 0;
	return s;
}

static void commit_record(struct profiler_entry *entry)
{
	ring_buffer_unlock_commit(profiler_sample_ring, entry->event);
}

// The mode and task are noted only once their code record is in the ring:
// a record lost to a full ring must be written again with the next sample,
// or its samples would be put down to the previous task.
static int op_add_code(struct sample_cpu_state *cpu_buf, unsigned long backtrace, int is_kernel,
		       struct task_struct *task)
{
	u32 flags = 0;
	if (backtrace)
		flags |= TRACE_BEGIN;
	if (cpu_buf->last_is_kernel != is_kernel) {
		flags |= KERNEL_CTX_SWITCH;
		if (is_kernel)
			flags |= IS_KERNEL;
	}
	if (cpu_buf->last_task != task)
		flags |= USER_CTX_SWITCH;
	if (!flags)
		return 0;

	struct profiler_entry entry;
	unsigned long words = (flags & USER_CTX_SWITCH) ? TASK_WORDS : 0;
	struct sample_record *s = reserve_record(&entry, words);
	if (!s)
		return -ENOMEM;
	s->pc = (u32)ESCAPE_CODE;
	s->event = flags;
	if (words) {
		unsigned long v = (unsigned long)task;
		for (unsigned long i = 0; i < words; i++, v >>= 16, v >>= 16)
			s->data[i] = (u32)v;
	}
	commit_record(&entry);
	cpu_buf->last_is_kernel = is_kernel;
	cpu_buf->last_task = task;
	return 0;
}

static int op_add_sample(unsigned long pc, unsigned long event)
{
	struct profiler_entry entry;
	struct sample_record *s = reserve_record(&entry, 0);
	if (!s)
		return -ENOMEM;
	s->pc = (u32)pc;
	s->event = (u32)event;
	commit_record(&entry);
	return 0;
}

// 1 when the sample was logged (a call chain may follow), else 0.
int sample_log(struct sample_cpu_state *cpu_buf, unsigned long pc, unsigned long backtrace, int is_kernel,
	       unsigned long event)
{
	cpu_buf->sample_received++;
	if (pc == ESCAPE_CODE || (u32)pc == (u32)ESCAPE_CODE) {
		cpu_buf->sample_invalid_eip++;
		return 0;
	}
	if (op_add_code(cpu_buf, backtrace, is_kernel, current))
		goto fail;
	if (op_add_sample(pc, event))
		goto fail;
	return 1;
fail:
	cpu_buf->sample_lost_overflow++;
	return 0;
}

static void __profiler_add_ext_sample(unsigned long pc, struct trap_frame *const regs, unsigned long event,
				      int is_kernel)
{
	struct sample_cpu_state *cpu_buf = &sample_cpu_state;
	unsigned long backtrace = profiler_backtrace_depth;
	// No chain for a sample that was not logged.
	if (!sample_log(cpu_buf, pc, backtrace, is_kernel, event) || !backtrace)
		return;
	if (!profiler_ops.backtrace)
		return;
	cpu_buf->tracing = 1;
	profiler_ops.backtrace(regs, (unsigned int)backtrace);
	cpu_buf->tracing = 0;
}

void profiler_add_ext_sample(unsigned long pc, struct trap_frame *const regs, unsigned long event, int is_kernel)
{
	if (!profiler_sample_ring)
		return;
	__profiler_add_ext_sample(pc, regs, event, is_kernel);
}
EXPORT_SYMBOL_GPL(profiler_add_ext_sample);

void profiler_add_sample(struct trap_frame *const regs, unsigned long event)
{
	unsigned long pc = ESCAPE_CODE;
	int is_kernel = 0;
	if (regs) {
		is_kernel = !user_mode(regs);
		pc = instruction_pointer(regs);
	}
	profiler_add_ext_sample(pc, regs, event, is_kernel);
}
EXPORT_SYMBOL_GPL(profiler_add_sample);

void profiler_add_pc(unsigned long pc, int is_kernel, unsigned long event)
{
	if (!profiler_sample_ring)
		return;
	sample_log(&sample_cpu_state, pc, 0, is_kernel, event);
}
EXPORT_SYMBOL_GPL(profiler_add_pc);

void profiler_add_trace(unsigned long pc)
{
	struct sample_cpu_state *cpu_buf = &sample_cpu_state;
	if (!cpu_buf->tracing || !profiler_sample_ring)
		return;
	// An escape-valued pc would read as a code record: end the chain.
	if (pc == ESCAPE_CODE || (u32)pc == (u32)ESCAPE_CODE)
		goto fail;
	if (op_add_sample(pc, 0))
		goto fail;
	return;
fail:
	cpu_buf->tracing = 0;
	cpu_buf->backtrace_aborted++;
}
EXPORT_SYMBOL_GPL(profiler_add_trace);

// Later chain entries are user addresses.
void profiler_trace_to_user(void)
{
	struct sample_cpu_state *cpu_buf = &sample_cpu_state;
	if (!cpu_buf->tracing || !profiler_sample_ring)
		return;
	if (op_add_code(cpu_buf, 0, 0, current)) {
		cpu_buf->tracing = 0;
		cpu_buf->backtrace_aborted++;
	}
}
EXPORT_SYMBOL_GPL(profiler_trace_to_user);

int profiler_write_reserve(struct profiler_entry *entry, struct trap_frame *const regs, unsigned long pc,
			   int code, int size)
{
	struct sample_cpu_state *cpu_buf = &sample_cpu_state;
	int is_kernel = regs ? !user_mode(regs) : 0;
	entry->event = nullptr;
	if (!profiler_sample_ring || size < 0)
		return -EINVAL;
	cpu_buf->sample_received++;
	// No call chains for samples with data.
	if (op_add_code(cpu_buf, 0, is_kernel, current))
		goto fail;
	{
		struct sample_record *s = reserve_record(entry, (unsigned long)size + 2);
		if (!s)
			goto fail;
		s->pc = (u32)ESCAPE_CODE;
		s->event = 0;
		s->data[0] = (u32)code;
		s->data[1] = (u32)pc;
		entry->used = 2;
	}
	return 0;
fail:
	entry->event = nullptr;
	cpu_buf->sample_lost_overflow++;
	return -ENOMEM;
}
EXPORT_SYMBOL_GPL(profiler_write_reserve);

// The words still free after this one; 0 also when nothing is reserved.
int profiler_add_data(struct profiler_entry *entry, unsigned long val)
{
	if (!entry->event || entry->used >= entry->size)
		return 0;
	entry->sample[2 + entry->used++] = (u32)val;
	return (int)(entry->size - entry->used);
}
EXPORT_SYMBOL_GPL(profiler_add_data);

int profiler_add_data64(struct profiler_entry *entry, u64 val)
{
	if (!entry->event || entry->size - entry->used < 2)
		return 0;
	profiler_add_data(entry, (u32)val);
	return profiler_add_data(entry, (u32)(val >> 32));
}
EXPORT_SYMBOL_GPL(profiler_add_data64);

int profiler_write_commit(struct profiler_entry *entry)
{
	if (!entry->event)
		return -EINVAL;
	commit_record(entry);
	entry->event = nullptr;
	return 0;
}
EXPORT_SYMBOL_GPL(profiler_write_commit);

unsigned long cpu_buffer_entries(void)
{
	return profiler_sample_ring ? ring_buffer_entries_cpu(profiler_sample_ring, 0) : 0;
}

struct sample_record *cpu_buffer_read_entry(unsigned long *data_words)
{
	struct rb_event *e = ring_buffer_consume(profiler_sample_ring, 0, nullptr);
	if (!e)
		return nullptr;
	unsigned long len = ring_buffer_event_length(e);
	*data_words = len > sizeof(struct sample_record) ? (len - sizeof(struct sample_record)) / sizeof(u32) : 0;
	return (struct sample_record *)ring_buffer_event_data(e);
}

static void wq_sync_buffer(struct work *work)
{
	struct sample_cpu_state *b = container_of(to_delayed_work(work), struct sample_cpu_state, sync_work);
	// Work runs on the only processor.
	const unsigned int this_cpu = 0;
	if (b->cpu != this_cpu) {
		printk(KERN_DEBUG "WQ on CPU%d, prefer CPU%d\n", (int)this_cpu, (int)b->cpu);
		if (!cpumask_test_cpu(b->cpu, cpu_online_mask)) {
			cancel_delayed_work(&b->sync_work);
			return;
		}
	}
	buffer_sync_cpu(b->cpu);
	if (work_enabled)
		schedule_delayed_work(&b->sync_work, DEFAULT_TIMER_EXPIRE);
}
}
