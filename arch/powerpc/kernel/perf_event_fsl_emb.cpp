// orvane:host-build
// The embedded performance monitor as an event source of the perf core:
// giving events counters, folding counter progress into their counts,
// re-arming sampling counters from the counter interrupt, and the core's
// whole-monitor freeze and resume. Counters are touched with interrupts
// off; the reservation of the hardware and the first-event transition are
// under a mutex.
#include <asm/perf_fsl_emb.h>
#include <asm/pmc.h>
#include <asm/pmr-hw.h>
#include <asm/cpu_sysfs.h>
#include <orvane/atomic.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/mutex.h>
#include <orvane/perf_event.h>
#include <orvane/printk.h>
#include <orvane/string.h>

namespace {

constexpr u64 RESTART_PERIOD_LEFT = 0x80000000ull; // a counter overflows at 2^31
constexpr s64 THROTTLED_PERIOD_LEFT = 0x7fffffffffffffffll;

// Counts the hardware events set up and not yet destroyed, on a counter or not; while it is above
// 0 this driver holds the counter reservation. n_events in fsl_emb_cpu_hw counts just those
// sitting on a counter.
atomic_t num_events;
DEFINE_MUTEX(pmc_reserve_mutex);

u32 read_pmc(int idx) { return pmr_hw_read(PMRN_PMC0 + idx); }
void write_pmc(int idx, u32 v) { pmr_hw_write(PMRN_PMC0 + idx, v); }
void write_pmlca(int idx, u32 v) { pmr_hw_write(PMRN_PMLCA0 + idx, v); }
void write_pmlcb(int idx, u32 v) { pmr_hw_write(PMRN_PMLCB0 + idx, v); }

// The counter value that makes a sampling event overflow after left more
// events; a counting event, or one with more than 2^31 to go, starts at 0.
u32 start_value(const struct perf_event *event, s64 left)
{
	// With 1000 events to go the counter starts at 0x80000000 - 1000 = 0x7ffffc18. With 2^31 or
	// more to go it starts at 0, and each overflow on the way only lowers period_remaining.
	if (event->hw.period && left > 0 && (u64)left < RESTART_PERIOD_LEFT)
		return (u32)(RESTART_PERIOD_LEFT - (u64)left);
	return 0;
}

// Adds the counter's progress since the last look to the event.
void fsl_emb_pmu_read(struct perf_event *event)
{
	if (event->hw.idx < 0)
		return;
	s64 prev, val;
	// The counter interrupt can re-arm the counter between the two reads. The exchange then fails
	// and both are read again, so no progress is added twice.
	do {
		prev = atomic64_read(&event->hw.prev_count);
		val = read_pmc(event->hw.idx);
	} while (atomic64_cmpxchg(&event->hw.prev_count, prev, val) != prev);
	// The difference is taken modulo 2^32, so a counter that wrapped from 0xfffffff0 to 0x10 still
	// gives 0x20.
	s64 delta = (val - prev) & 0xffffffffll;
	atomic64_add(delta, &event->count);
	atomic64_sub(delta, &event->hw.period_remaining);
}

void arm_counter(struct perf_event *event, int idx)
{
	u32 val = start_value(event, atomic64_read(&event->hw.period_remaining));
	// prev_count has to equal the value written to the counter, or the next read would take the
	// starting value for progress.
	atomic64_set(&event->hw.prev_count, val);
	write_pmc(idx, val);
	perf_mmap_page_refresh(event);
	write_pmlcb(idx, (u32)event->hw.event_base);
	write_pmlca(idx, (u32)event->hw.config_base);
}

bool event_is_restricted(const struct perf_event *event);

// Frozen for a scope; a monitor the core froze already stays frozen.
struct pmu_freeze_scope {
	// Declared first, so interrupts are off before was_frozen is read and come back on only after
	// the destructor has resumed the monitor.
	irqsave_scope irq;
	bool was_frozen = fsl_emb_cpu_hw.disabled != 0;
	pmu_freeze_scope() { fsl_emb_pmu_freeze(); }
	~pmu_freeze_scope()
	{
		if (!was_frozen)
			fsl_emb_pmu_resume();
	}
	pmu_freeze_scope(const pmu_freeze_scope &) = delete;
	pmu_freeze_scope &operator=(const pmu_freeze_scope &) = delete;
};

int fsl_emb_pmu_enable(struct perf_event *event)
{
	struct fsl_emb_cpu_hw *cpuhw = &fsl_emb_cpu_hw;
	int ret = -EAGAIN;
	pmu_freeze_scope frozen;
	// The search runs downwards, so unrestricted events fill the high counters first and leave the
	// low ones to restricted events. With 4 counters of which 2 are restricted, the first kind
	// tries 3, 2, 1, 0 and the second 1, 0. If none is free the result is -EAGAIN.
	int top = event_is_restricted(event) ? fsl_emb_ppmu->n_restricted : fsl_emb_ppmu->n_counter;
	for (int i = top - 1; i >= 0; i--) {
		if (cpuhw->event[i])
			continue;
		cpuhw->event[i] = event;
		cpuhw->n_events++;
		event->hw.idx = i;
		arm_counter(event, i);
		ret = 0;
		break;
	}
	return ret;
}

void fsl_emb_pmu_disable(struct perf_event *event)
{
	struct fsl_emb_cpu_hw *cpuhw = &fsl_emb_cpu_hw;
	int i = event->hw.idx;
	pmu_freeze_scope frozen;
	if (i >= 0) {
		// The last progress must be folded in before the counter is cleared and while idx is still
		// valid, since the read ignores an event with a negative idx.
		fsl_emb_pmu_read(event);
		write_pmlca(i, 0);
		write_pmlcb(i, 0);
		write_pmc(i, 0);
		BUG_ON(cpuhw->event[i] != event);
		cpuhw->event[i] = nullptr;
		cpuhw->n_events--;
		event->hw.idx = -1;
		perf_mmap_page_refresh(event);
	}
}

// Restarts a throttled event with its full period.
void fsl_emb_pmu_unthrottle(struct perf_event *event)
{
	if (event->hw.idx < 0 || !event->hw.period)
		return;
	pmu_freeze_scope frozen;
	// Brings the count up to date with what ran while throttled. What the read takes off
	// period_remaining is then overwritten by the full period.
	fsl_emb_pmu_read(event);
	atomic64_set(&event->hw.period_remaining, (s64)event->hw.period);
	u32 val = start_value(event, (s64)event->hw.period);
	atomic64_set(&event->hw.prev_count, val);
	write_pmc(event->hw.idx, val);
	perf_mmap_page_refresh(event);
}

constinit const struct perf_pmu_ops fsl_emb_pmu_ops = {
	.enable = fsl_emb_pmu_enable,
	.disable = fsl_emb_pmu_disable,
	.read = fsl_emb_pmu_read,
	.unthrottle = fsl_emb_pmu_unthrottle,
};

// The raw event code of a hardware, cache or raw event.
int event_code(const struct perf_event *event, u64 *code)
{
	const struct fsl_emb_pmu *pmu = fsl_emb_ppmu;
	u64 config = event->attr.config;
	switch (event->attr.type) {
	case PERF_TYPE_HARDWARE:
		if (config >= (u64)pmu->n_generic || !pmu->generic_events[config])
			return -EOPNOTSUPP;
		*code = (u64)pmu->generic_events[config];
		return 0;
	case PERF_TYPE_HW_CACHE: {
		if (!pmu->cache_events)
			return -EINVAL;
		// One byte each from the bottom: config 0x010002 gives type 2, op 0, result 1. The bounds
		// are checked before the table is indexed.
		u64 type = config & 0xff, op = (config >> 8) & 0xff, result = (config >> 16) & 0xff;
		if (type >= FSL_EMB_CACHE_TYPES || op >= FSL_EMB_CACHE_OPS || result >= FSL_EMB_CACHE_RESULTS)
			return -EINVAL;
		int v = pmu->cache_events[type][op][result];
		if (v == FSL_EMB_CACHE_UNSUPPORTED)
			return -EOPNOTSUPP;
		if (v == FSL_EMB_CACHE_INVALID)
			return -EINVAL;
		*code = (u64)v;
		return 0;
	}
	case PERF_TYPE_RAW:
		*code = config;
		return 0;
	default:
		return -EINVAL;
	}
}

bool event_is_restricted(const struct perf_event *event)
{
	u64 code;
	if (is_software_event(event) || event_code(event, &code))
		return false;
	return fsl_emb_ppmu->xlate_event(code) & FSL_EMB_EVENT_RESTRICTED;
}

// The last event gone: the hardware goes back to whoever wants it.
void hw_perf_event_destroy(struct perf_event *)
{
	// The lock-free decrement is refused when the count is 1. The last step is made under the
	// mutex and tested again, because another event may have been set up meanwhile; releasing
	// there also keeps a new first event from finding the hardware still reserved.
	if (!atomic_add_unless(&num_events, -1, 1)) {
		mutex_guard guard(&pmc_reserve_mutex);
		if (atomic_dec_return(&num_events) == 0)
			release_pmc_hardware();
	}
}

} // namespace

extern "C" {

struct fsl_emb_cpu_hw fsl_emb_cpu_hw;
struct fsl_emb_pmu *fsl_emb_ppmu;
u32 fsl_emb_event_limit = 128;

int fsl_emb_pmu_register(struct fsl_emb_pmu *pmu)
{
	if (fsl_emb_ppmu)
		return -EBUSY;
	fsl_emb_ppmu = pmu;
	printk(KERN_INFO "%s performance monitor hardware support registered\n", pmu->name);
	return 0;
}

int fsl_emb_pmu_event_init(struct perf_event *event)
{
	const struct fsl_emb_pmu *pmu = fsl_emb_ppmu;
	u64 code;
	int err = event_code(event, &code);
	if (err)
		return err;
	u64 xl = pmu->xlate_event(code);
	if (!(xl & FSL_EMB_EVENT_VALID))
		return -EINVAL;

	struct perf_event *leader = event->leader;
	if (leader && leader != event) {
		int n = 0, n_restricted = 0;
		// Software events need no counter, so they don't count against the group's limits.
		auto count = [&](struct perf_event *e) {
			if (is_software_event(e))
				return;
			n++;
			if (event_is_restricted(e))
				n_restricted++;
		};
		count(leader);
		struct perf_event *sib;
		list_for_each_entry(sib, &leader->members, group_entry)
			count(sib);
		// One counter must be left for the new event: with 4 counters, three hardware events in
		// the group pass and four are refused.
		if (n > pmu->n_counter - 1)
			return -EINVAL;
		if ((xl & FSL_EMB_EVENT_RESTRICTED) && n_restricted >= pmu->n_restricted)
			return -EINVAL;
	}

	event->hw.idx = -1;
	// FCM1 stops the counter while the mark bit is set, which perf_event_overflow_handler relies
	// on to keep itself uncounted. CE lets the counter's overflow raise the interrupt.
	u32 pmlca = (u32)(code & 0xff) << PMLCA_EVENT_SHIFT | PMLCA_FCM1 | PMLCA_CE;
	if (perf_attr_has(event, PERF_ATTR_EXCLUDE_USER))
		pmlca |= PMLCA_FCU;
	if (perf_attr_has(event, PERF_ATTR_EXCLUDE_KERNEL))
		pmlca |= PMLCA_FCS;
	if (perf_attr_has(event, PERF_ATTR_EXCLUDE_IDLE))
		return -ENOTSUPP;
	event->hw.config_base = pmlca;
	event->hw.event_base = (u32)(xl >> 32);

	// While the period is 0 the event only counts: start_value gives 0 and record_and_restart
	// takes no sample.
	if (!event->hw.period && !perf_attr_has(event, PERF_ATTR_FREQ))
		event->hw.period = event->attr.sample_period;
	event->hw.prev_period = event->hw.period;
	atomic64_set(&event->hw.period_remaining, (s64)event->hw.period);

	// Only the first event reserves the hardware. The count is raised after the reservation
	// succeeded, so an event taking the path without the mutex finds the hardware already held.
	if (!atomic_inc_not_zero(&num_events)) {
		mutex_guard guard(&pmc_reserve_mutex);
		if (atomic_read(&num_events) == 0) {
			if (reserve_pmc_hardware(perf_event_overflow_handler))
				return -EBUSY;
			pmr_hw_write(PMRN_PMGC0, PMGC0_FAC);
			pmr_hw_sync();
		}
		atomic_inc(&num_events);
	}
	// Set only once the event is counted; a failed setup returns earlier and must not lower
	// num_events.
	event->on_free = hw_perf_event_destroy;
	return 0;
}

void fsl_emb_pmu_freeze(void)
{
	struct fsl_emb_cpu_hw *cpuhw = &fsl_emb_cpu_hw;
	irqsave_scope irq;
	// Freezes don't nest: a second one does nothing and a single resume ends them all, hence
	// was_frozen in pmu_freeze_scope.
	if (cpuhw->disabled)
		return;
	cpuhw->disabled = 1;
	if (!cpuhw->pmcs_enabled) {
		ppc_enable_pmcs();
		cpuhw->pmcs_enabled = 1;
	}
	// Without events the registers may belong to another user of reserve_pmc_hardware, so they are
	// left alone.
	if (atomic_read(&num_events)) {
		pmr_hw_write(PMRN_PMGC0, PMGC0_FAC);
		pmr_hw_sync();
	}
}

void fsl_emb_pmu_resume(void)
{
	struct fsl_emb_cpu_hw *cpuhw = &fsl_emb_cpu_hw;
	irqsave_scope irq;
	if (!cpuhw->disabled)
		return;
	cpuhw->disabled = 0;
	// With no event on a counter the monitor stays frozen.
	if (cpuhw->n_events) {
		pmr_hw_write(PMRN_PMGC0, PMGC0_PMIE | PMGC0_FCECE);
		pmr_hw_sync();
	}
}

// An overflowed counter of an event: fold in its progress, record a
// sample when the period ran out, and re-arm it.
static void record_and_restart(struct perf_event *event, u32 val, struct trap_frame *regs)
{
	s64 prev = atomic64_read(&event->hw.prev_count);
	s64 delta = ((s64)val - prev) & 0xffffffffll;
	atomic64_add(delta, &event->count);
	s64 left = atomic64_read(&event->hw.period_remaining) - delta;
	s64 period = (s64)event->hw.period;
	bool record = false;
	if (period) {
		// With a period of 1000, a start at 0x7ffffc18 and a counter read at 0x80000005, delta is
		// 1005 and left is -5. Adding the period gives 995, so the overshoot shortens the next
		// period. An overshoot of a whole period or more starts afresh, with one sample for all of
		// it.
		if (left <= 0) {
			left += period;
			if (left <= 0)
				left = period;
			record = true;
		}
	}
	if (record) {
		struct perf_sample_data data = {};
		data.period = event->hw.prev_period;
		event->hw.prev_period = event->hw.period;
		// A nonzero return throttles the event: it goes on counting from 0, with so much left that
		// no sample comes until unthrottle restores the period.
		if (perf_handle_overflow(event, 0, &data, regs))
			left = THROTTLED_PERIOD_LEFT;
	}
	u32 start = left == THROTTLED_PERIOD_LEFT ? 0 : start_value(event, left);
	write_pmc(event->hw.idx, start);
	atomic64_set(&event->hw.prev_count, start);
	atomic64_set(&event->hw.period_remaining, left);
	perf_mmap_page_refresh(event);
}

void perf_event_overflow_handler(struct trap_frame *regs)
{
	struct fsl_emb_cpu_hw *cpuhw = &fsl_emb_cpu_hw;
	hardirq_enter();
	int n = fsl_emb_ppmu ? fsl_emb_ppmu->n_counter : 0;
	// One interrupt can stand for several overflowed counters, so all are looked at.
	for (int i = 0; i < n; i++) {
		u32 val = read_pmc(i);
		if (!(val & PMC_OVERFLOW))
			continue;
		struct perf_event *event = cpuhw->event[i];
		if (event)
			record_and_restart(event, val, regs);
		else
			write_pmc(i, 0); // nobody's: just silence it
	}
	// Counting goes on once the return from the interrupt clears the mark.
	pmr_hw_mark_set();
	// Written after the mark is set; the other way round, counters would run during the rest of
	// the handler.
	pmr_hw_write(PMRN_PMGC0, PMGC0_PMIE | PMGC0_FCECE);
	pmr_hw_sync();
	hardirq_exit();
}

// The perf core's side.
const struct perf_pmu_ops *perf_arch_event_setup(struct perf_event *event)
{
	// Must come first, as the event setup uses fsl_emb_ppmu without a check.
	if (!fsl_emb_ppmu)
		return (const struct perf_pmu_ops *)ERR_PTR(-ENXIO);
	int err = fsl_emb_pmu_event_init(event);
	if (err)
		return (const struct perf_pmu_ops *)ERR_PTR(err);
	return &fsl_emb_pmu_ops;
}

void perf_arch_disable(void)
{
	if (fsl_emb_ppmu)
		fsl_emb_pmu_freeze();
}

void perf_arch_enable(void)
{
	if (fsl_emb_ppmu)
		fsl_emb_pmu_resume();
}

// A processor coming up starts with no events on its counters.
void perf_arch_reset(void) { memset(&fsl_emb_cpu_hw, 0, sizeof(fsl_emb_cpu_hw)); }

void perf_arch_cpu_online_hook(int)
{
	if (!fsl_emb_ppmu)
		return;
	irqsave_scope irq;
	if (atomic_read(&num_events)) {
		pmr_hw_write(PMRN_PMGC0, PMGC0_FAC);
		pmr_hw_sync();
	}
}

// Also clears pmcs_enabled, so the next freeze calls ppc_enable_pmcs again.
void perf_arch_cpu_dead_hook(int) { perf_arch_reset(); }
}
