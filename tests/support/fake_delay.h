// Host stand-in for the time base's busy wait and its rate per tick.
#pragma once
#include <functional>

extern "C" {
extern unsigned long loops_per_jiffy;
void __delay(unsigned long ticks);
}
extern unsigned long fake_delay_calls;
// Runs at each __delay, standing for an interrupt handler or the holder.
extern std::function<void()> fake_delay_hook;
