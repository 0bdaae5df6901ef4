// The time base's rate for busy waits before the time code exists: the
// boot processor's "timebase-frequency", read once. Without a tree (a
// panic before it is unflattened) the guess is 1 GHz, so a wait is never
// shorter than asked for on the boards this kernel runs on.
#include <orvane/types.h>
#include <orvane/of.h>
#include <asm/timebase.h>
#include <asm/time.h>

extern "C" u64 tb_ticks_per_ms(void)
{
	static u64 ticks;
	if (ticks)
		return ticks;
	u32 freq = 0;
	struct of_node *cpu = of_find_node_by_type(nullptr, "cpu");
	if (cpu) {
		if (of_property_read_u32_array(cpu, "timebase-frequency", &freq, 1) < 0)
			freq = 0;
		of_node_put(cpu);
	}
	if (freq < TB_FREQ_MIN || freq > TB_FREQ_MAX)
		return 1000000; // not remembered: the tree may come later
	ticks = freq / 1000;
	return ticks;
}
