// The three decaying load averages, folded from the active count every
// sample interval, apart from the counts so that host programs with a
// fake tick keep theirs.
#include <orvane/loadavg.h>
#include <orvane/jiffies.h>

extern "C" {

u32 load_averages[3];

static constexpr u32 load_exp[3] = {LOAD_EXP_1, LOAD_EXP_5, LOAD_EXP_15};

void loadavg_update_global(void)
{
	if ((s32)(jiffies - (load_global_due + LOAD_FOLD_DELAY)) < 0)
		return;
	s32 n = atomic_read(&load_active_total);
	u32 active = n > 0 ? (u32)n * LOAD_FIXED_1 : 0;
	load_global_due += LOAD_SAMPLE_TICKS;
	for (int i = 0; i < 3; i++)
		load_averages[i] = (load_averages[i] * load_exp[i] + active * (LOAD_FIXED_1 - load_exp[i])) >> LOAD_FSHIFT;
}

void loadavg_get(unsigned long *loads, unsigned long offset, int shift)
{
	for (int i = 0; i < 3; i++)
		loads[i] = (load_averages[i] + offset) << shift;
}

}
