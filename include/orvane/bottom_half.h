// include/orvane/bottom_half.h: sections with bottom halves (softirqs) off.
// Declarations only, until the kernel services provide softirqs.
#pragma once

extern "C" {
void local_bh_disable(void);
// Leaving the last section runs the softirqs that became pending.
void local_bh_enable(void);
}
