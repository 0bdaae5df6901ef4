// Creating an event record: for the open call and for the copies fork makes
// of inherited events. The caller installs it; perf_event_free undoes it.
#include <orvane/perf_event.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/gfp.h>
#include <orvane/pid.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>

extern "C" {

constinit atomic_t nr_perf_events = ATOMIC_INIT(0);
constinit atomic_t nr_perf_mmap_events = ATOMIC_INIT(0);
constinit atomic_t nr_perf_comm_events = ATOMIC_INIT(0);
constinit atomic_t nr_perf_task_events = ATOMIC_INIT(0);

// Ids are only ever taken here; the first is 1.
static constinit atomic64_t perf_event_id_counter = ATOMIC64_INIT(0);

// The operations of a software event, or an error pointer.
static const struct perf_pmu_ops *perf_sw_event_ops(struct perf_event *event)
{
	u64 config = event->attr.config;
	if (config == PERF_COUNT_SW_TASK_CLOCK)
		// Without a task there is no task time: count the processor's.
		return event->cpu != -1 ? &perf_cpu_clock_ops : &perf_task_clock_ops;
	if (config == PERF_COUNT_SW_CPU_CLOCK)
		return &perf_cpu_clock_ops;
	if (config >= PERF_COUNT_SW_MAX)
		return (const struct perf_pmu_ops *)ERR_PTR(-EINVAL);
	// Copies ride on their source event's enable count.
	if (!event->inherited_from)
		atomic_inc(&perf_swevent_enabled[config]);
	return &perf_generic_sw_ops;
}

struct perf_event *perf_event_alloc(struct perf_event_attr *attr, int cpu, struct perf_context *ctx,
				    struct perf_event *group_leader, struct perf_event *parent_event,
				    perf_overflow_handler_t on_overflow)
{
	auto *event = (struct perf_event *)kzalloc(sizeof(struct perf_event), GFP_KERNEL);
	if (!event)
		return (struct perf_event *)ERR_PTR(-ENOMEM);

	INIT_LIST_HEAD(&event->group_entry);
	INIT_LIST_HEAD(&event->event_entry);
	INIT_LIST_HEAD(&event->members);
	INIT_LIST_HEAD(&event->copies);
	INIT_LIST_HEAD(&event->copy_entry);
	INIT_LIST_HEAD(&event->owner_entry);
	mutex_init(&event->child_mutex, "&event->child_mutex");
	mutex_init(&event->mmap_mutex, "&event->mmap_mutex");
	init_waitqueue_head(&event->pollers);

	event->attr = *attr;
	event->cpu = cpu;
	event->leader = group_leader ? group_leader : event;
	event->context = ctx;
	event->inherited_from = parent_event;
	event->active_cpu = -1;
	event->hw.idx = -1;
	event->pid_ns = task_active_pid_ns(current);
	event->id = (u64)atomic64_add_return(1, &perf_event_id_counter);
	event->on_overflow = on_overflow;
	event->state = perf_attr_has(event, PERF_ATTR_DISABLED) ? PERF_EVENT_STATE_OFF : PERF_EVENT_STATE_INACTIVE;

	struct perf_hw_state *hw = &event->hw;
	hw->period = attr->sample_period;
	// A frequency is not a period: start at 1 and let the adjustment find it.
	if (perf_attr_has(event, PERF_ATTR_FREQ) && attr->sample_period)
		hw->period = 1;
	hw->prev_period = hw->period;
	atomic64_set(&hw->period_remaining, (s64)hw->period);

	int err = 0;
	const struct perf_pmu_ops *ops = nullptr;
	if ((attr->read_format & PERF_FORMAT_GROUP) && perf_attr_has(event, PERF_ATTR_INHERIT)) {
		// A group read cannot add up copies made of single members.
		err = -EINVAL;
	} else {
		switch (attr->type) {
		case PERF_TYPE_SOFTWARE:
			ops = perf_sw_event_ops(event);
			break;
		case PERF_TYPE_HARDWARE:
		case PERF_TYPE_HW_CACHE:
		case PERF_TYPE_RAW:
			ops = perf_arch_event_setup(event);
			if (!ops)
				err = -EINVAL;
			break;
		default:
			err = -EINVAL;
			break;
		}
		if (ops && IS_ERR(ops)) {
			err = (int)PTR_ERR(ops);
			ops = nullptr;
		}
	}
	if (err) {
		kfree(event);
		return (struct perf_event *)ERR_PTR(err);
	}
	event->ops = ops;

	if (!parent_event) {
		atomic_inc(&nr_perf_events);
		if (perf_attr_has(event, PERF_ATTR_MMAP))
			atomic_inc(&nr_perf_mmap_events);
		if (perf_attr_has(event, PERF_ATTR_COMM))
			atomic_inc(&nr_perf_comm_events);
		if (perf_attr_has(event, PERF_ATTR_TASK))
			atomic_inc(&nr_perf_task_events);
	}
	return event;
}

}
