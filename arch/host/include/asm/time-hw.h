// asm/time-hw.h (host): the time base and decrementer become a model that
// tests set and read; every spin of a busy wait advances the time base.
#pragma once
#include <orvane/types.h>

extern "C" {
struct host_time_hw {
	u64 tb;
	u32 dec;
	u32 tsr, tcr;
	u32 dec_writes;
	u32 spin_step; // time-base ticks per spin of a busy wait
};
extern struct host_time_hw host_time_hw;
}

static inline u64 tb_read(void) { return host_time_hw.tb; }
static inline u32 tb_read_low(void) { return (u32)host_time_hw.tb; }
static inline void decr_write(u32 ticks) { host_time_hw.dec = ticks; host_time_hw.dec_writes++; }
static inline void tsr_write(u32 v) { host_time_hw.tsr = v; }
static inline void tcr_write(u32 v) { host_time_hw.tcr = v; }
static inline void tb_spin_hint(void) { host_time_hw.tb += host_time_hw.spin_step ? host_time_hw.spin_step : 1; }
