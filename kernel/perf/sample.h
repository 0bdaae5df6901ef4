// kernel/perf/sample.h: the sampling side's own interface: writing records
// into an event's mapped buffer, and the helpers its record writers share.
#pragma once
#include <orvane/perf_event.h>
#include <orvane/rcupdate.h>

extern "C" {

// One record being written: claimed space [offset, end) of the target's
// buffer. Lives on the writer's stack between begin and end.
struct perf_output_handle {
	struct perf_event *event; // whose buffer receives the record
	struct perf_sample_buffer *buffer;
	u32 offset; // next byte to write (a position, not yet reduced)
	u32 end;    // end of the claimed space
	int nmi;    // wake-ups go through the pending list
	int sample; // the record counts against the wake-up count
	int locked; // this writer took the writer lock (the outermost)
	unsigned long irqflags;
};

// Claims size bytes (a lost record ahead of them when some were lost):
// 0, or -ENOSPC when the record is lost; end must follow only a 0. The
// buffer is held under RCU from a successful begin to the end.
int perf_output_begin(struct perf_output_handle *h, struct perf_event *event, u32 size, int nmi, int sample)
	TRY_ACQUIRE_SHARED(0, rcu_read_side);
void perf_output_copy(struct perf_output_handle *h, const void *buf, u32 len);
void perf_output_end(struct perf_output_handle *h) RELEASE_SHARED(rcu_read_side);

// pid and tid of a task as the event's namespace numbers them.
u32 perf_event_pid(struct perf_event *event, struct task_struct *task);
u32 perf_event_tid(struct perf_event *event, struct task_struct *task);
// The id records carry: a copy reports its source event's.
u64 perf_primary_id(const struct perf_event *event);
// Writes the read-format values of a sample or a read record.
void perf_output_read_values(struct perf_output_handle *h, struct perf_event *event);
// Inner overflow: throttle says whether this overflow may throttle.
int perf_overflow_common(struct perf_event *event, int nmi, int throttle, struct perf_sample_data *data,
			 struct trap_frame *regs);
// Emits a throttle (1) or unthrottle (0) record.
void perf_record_throttle(struct perf_event *event, int throttled);
// The sampling part of a software event's occurrence.
void perf_swevent_add(struct perf_event *event, u64 nr, int nmi, struct perf_sample_data *data,
		      struct trap_frame *regs);
}
