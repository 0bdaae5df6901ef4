// Host stand-ins for what the timer wheel and the tick call in subsystems
// that have not landed: they count the calls so tests can see the tick's
// work happen.
#include "fake_time_services.h"
#include <cstring>

struct notifier;

fake_tick_calls fake_tick;
int fake_task_slot;
uint64_t fake_task_utime, fake_task_stime;
int fake_time_signal_pending;
int fake_hres_capable;

void fake_time_services_reset()
{
	std::memset(&fake_tick, 0, sizeof(fake_tick));
	fake_task_slot = 0;
	fake_task_utime = fake_task_stime = 0;
	fake_time_signal_pending = 0;
	fake_hres_capable = 0;
	syspage = nullptr;
}

extern "C" {
unsigned char *syspage;
void *__irq_regs;

__attribute__((weak)) int signal_pending(task_struct *) { return fake_time_signal_pending; }
__attribute__((weak)) int need_resched(void) { return 0; }
__attribute__((weak)) int softirq_thread_running(void) { return 0; }
__attribute__((weak)) void sched_tick(void) { fake_tick.sched_tick++; }
__attribute__((weak)) void tick_account_process_time(task_struct *, int user_tick)
{
	(user_tick ? fake_tick.account_user : fake_tick.account_system)++;
}
__attribute__((weak)) void loadavg_update_global(void) { fake_tick.loadavg++; }
__attribute__((weak)) int task_syspage_times(task_struct *, uint64_t *utime, uint64_t *stime)
{
	*utime = fake_task_utime;
	*stime = fake_task_stime;
	return fake_task_slot;
}
__attribute__((weak)) void wall_time_advance(void) { fake_tick.wall_time_advance++; }
__attribute__((weak)) void klog_wake_check(void) { fake_tick.klog_wake++; }
__attribute__((weak)) void profile_tick(int) { fake_tick.profile_tick++; }
__attribute__((weak)) void perf_pending_run(void) { fake_tick.perf++; }
__attribute__((weak)) void cpu_timers_tick(task_struct *) { fake_tick.cpu_timers++; }
__attribute__((weak)) void hrtimer_lowres_expire(void) { fake_tick.lowres_expire++; }
__attribute__((weak)) void hrtimer_softirq_check_highres(void) { fake_tick.check_highres++; }
__attribute__((weak)) int timekeeping_hres_capable(void) { return fake_hres_capable; }
__attribute__((weak)) void time_seqlock_write_begin(unsigned long *) { fake_tick.seq_writes++; }
__attribute__((weak)) void time_seqlock_write_end(unsigned long) {}
__attribute__((weak)) unsigned int jiffies_to_msecs(uint32_t j) { return j; }
__attribute__((weak)) uint32_t msecs_to_jiffies(unsigned int m) { return (int32_t)m < 0 ? 0x3ffffffe : m; }
}

struct ktime;
int fake_hrtimeout_calls;
int64_t fake_hrtimeout_ns;
unsigned long fake_hrtimeout_slack;
extern "C" __attribute__((weak)) int schedule_hrtimeout_range(struct ktime *expires, unsigned long delta, int mode)
{
	const int32_t *w = (const int32_t *)expires; // seconds, nanoseconds
	fake_hrtimeout_calls++;
	fake_hrtimeout_ns = (int64_t)w[0] * 1000000000 + w[1];
	fake_hrtimeout_slack = delta;
	return 0;
}

// The clock for programs that do not bring their own: time stands still.
struct clock_event_device;
struct ktime_words {
	int32_t sec, nsec;
};
extern "C" {
__attribute__((weak)) ktime_words ktime_get(void) { return {0, 0}; }
__attribute__((weak)) ktime_words ktime_get_real(void) { return {0, 0}; }
__attribute__((weak)) ktime_words ktime_get_with_realtime_offset(ktime_words *offset)
{
	*offset = {0, 0};
	return {0, 0};
}
}
__attribute__((weak)) void hrtimer_tick_time_snapshot(ktime *wall, ktime *wall_to_mono)
{
	std::memset(wall, 0, 8);
	std::memset(wall_to_mono, 0, 8);
}
__attribute__((weak)) void hrtimer_device_event_clear(clock_event_device *) {}
__attribute__((weak)) clock_event_device *hrtimer_tick_device(void) { return nullptr; }

// Every program gets a prepared timer base, as the boot would give it, so
// kernel code that sleeps on a timer works without a fixture of its own.
extern "C" int timer_wheel_cpu_callback(struct notifier *nb, unsigned long action, void *hcpu);
static const int timer_base_ready = timer_wheel_cpu_callback(nullptr, 3, nullptr);
