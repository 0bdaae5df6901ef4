// asm/timebase.h (host): the time base and its rate are the test
// support's.
#pragma once
#include <orvane/types.h>

extern "C" u64 get_tb(void);
extern "C" u64 tb_ticks_per_ms(void);
