// The wall clock's tick update, its sequence lock and the jiffy
// conversions, for programs that do not link the timekeeping code.
#include "fake_time_services.h"

extern "C" {
void wall_time_advance(void) { fake_tick.wall_time_advance++; }
void time_seqlock_write_begin(unsigned long *) { fake_tick.seq_writes++; }
void time_seqlock_write_end(unsigned long) {}
int timekeeping_hres_capable(void) { return fake_hres_capable; }
unsigned int jiffies_to_msecs(uint32_t j) { return j; }
uint32_t msecs_to_jiffies(unsigned int m) { return (int32_t)m < 0 ? 0x3ffffffe : m; }
}
