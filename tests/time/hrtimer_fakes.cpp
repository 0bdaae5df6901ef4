// The fake clock and tick device of hrtimer_fixture.h.
#include "hrtimer_fixture.h"

fake_tick_device ftd;

enum hrtimer_restart probe_fn(struct hrtimer *t)
{
	auto *p = reinterpret_cast<probe_timer *>(t);
	p->runs++;
	p->irqs_off = irqs_disabled();
	if (p->log)
		p->log->push_back(p->id);
	return p->during ? p->during(p) : HRTIMER_NORESTART;
}

extern "C" {
ktime_t ktime_get(void) { return ns_to_ktime(ftd.now_ns); }
ktime_t ktime_get_real(void) { return ns_to_ktime(ftd.now_ns + ftd.real_offset_ns); }
ktime_t ktime_get_with_realtime_offset(ktime_t *offset)
{
	*offset = ns_to_ktime(ftd.real_offset_ns);
	return ns_to_ktime(ftd.now_ns);
}
// Like the clock-event layer: a past expiry fails unless forced; a near
// one is pushed out to the device's minimum delta.
int tick_program_next(ktime_t expires, int force)
{
	s64 e = ktime_to_ns(expires);
	ftd.programs++;
	if (force)
		ftd.forced++;
	if (e <= ftd.now_ns && !force)
		return -ETIME;
	if (e - ftd.now_ns < ftd.min_delta_ns)
		e = ftd.now_ns + ftd.min_delta_ns;
	ftd.programmed_ns = e;
	return 0;
}
int tick_oneshot_change_check(int allow_nohz)
{
	ftd.last_allow = allow_nohz;
	return allow_nohz ? 0 : ftd.oneshot_ok;
}
int tick_highres_init(void) { return 0; }
void tick_sched_timer_setup(void) { ftd.sched_timer_setups++; }
}

void hrtimer_tick_time_snapshot(ktime_t *wall, ktime_t *wall_to_mono)
{
	*wall = ns_to_ktime(ftd.now_ns + ftd.real_offset_ns);
	*wall_to_mono = ns_to_ktime(-ftd.real_offset_ns);
}
