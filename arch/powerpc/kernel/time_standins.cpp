// Stand-ins for the time-base services the spinlock lock-up wait uses,
// until the time-base code provides them (its definitions win over these).
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <asm/timebase.h>

extern "C" {

// Ticks per jiffy of the default 125 MHz time base at 1000 Hz; the
// time-base code sets the real rate at start-up.
__weak unsigned long loops_per_jiffy = 125000;

// Spins until the low time-base word has moved on by the count.
__weak void __delay(unsigned long ticks)
{
	u32 start = (u32)get_tb();
	while ((u32)get_tb() - start < ticks)
		barrier();
}

}
