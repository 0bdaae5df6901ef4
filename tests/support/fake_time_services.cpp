// Host stand-ins for what the timer wheel and the tick call in subsystems
// the host tests do not link: they count the calls so tests can see the
// tick's work happen.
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

int task_syspage_times(task_struct *, uint64_t *utime, uint64_t *stime)
{
	*utime = fake_task_utime;
	*stime = fake_task_stime;
	return fake_task_slot;
}
void cpu_timers_tick(task_struct *) { fake_tick.cpu_timers++; }
}

// Every program gets a prepared timer base, as the boot would give it, so
// kernel code that sleeps on a timer works without a fixture of its own.
extern "C" int timer_wheel_cpu_callback(struct notifier *nb, unsigned long action, void *hcpu);
static const int timer_base_ready = timer_wheel_cpu_callback(nullptr, 3, nullptr);
