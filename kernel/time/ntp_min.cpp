// No clock discipline: every tick is the nominal millisecond and no
// adjustment is taken.
#include <orvane/timex.h>
#include <orvane/time.h>
#include <orvane/errno.h>

extern "C" {
int adjtimex_apply(struct timex *) { return -ENOSYS; }
void ntp_reset(void) {}
void ntp_boot_init(void) {}
u64 ntp_tick_length_get(void) { return (u64)NSEC_PER_MSEC << 32; }
int ntp_second_tick(u32) { return 0; }
void notify_cmos_timer(void) {}
}
