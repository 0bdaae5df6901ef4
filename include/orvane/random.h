// include/orvane/random.h: the kernel's random numbers. random32 is a fast
// generator for non-cryptographic uses (hash seeds, jitter, test data);
// get_random_bytes draws from the entropy pool.
#pragma once
#include <orvane/types.h>

extern "C" {
// Three-component Tausworthe generator; one state for the system.
struct prng_state {
	u32 s1, s2, s3;
};
extern struct prng_state random32_state;

u32 random32(void);
// Mixes entropy into the first word, without taking a step.
void srandom32(u32 entropy);
// Start-up seeding: from the tick count early, from the entropy pool late.
int random32_init(void);
int prng_late_reseed(void);

void get_random_bytes(void *buf, int nbytes);
// A cheap random 32-bit value.
u32 random_u32_hashed(void);
// Feeds the timing of an interrupt to the entropy pool.
void irq_entropy_event(unsigned int irq);
}
