// The host model of the time base and decrementer (asm/time-hw.h).
#include <asm/time-hw.h>

struct host_time_hw host_time_hw;
