// include/orvane/random.h: the kernel's random numbers. random32 is a fast
// generator for non-cryptographic uses (hash seeds, jitter, test data);
// get_random_bytes draws from the entropy pools of drivers/char/random.cpp.
#pragma once
#include <orvane/types.h>

#include <orvane/abi/random.h>

extern "C" {
struct file;
struct file_operations;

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

// Timing history of one entropy source. The top bit of flags: mix the
// samples but credit nothing.
struct timing_entropy_state {
	s32 last_time;
	s32 last_delta;
	s32 last_delta2;
	u32 flags;
};
#define TIMING_DONT_COUNT 0x80000000u

// Never waits, never fails; usable from the first instruction.
void get_random_bytes(void *buf, int nbytes);
// A version-4, variant-1 UUID.
void generate_random_uuid(unsigned char uuid[16]);
// A cheap hashed 32-bit value (address-space randomisation); debits nothing.
u32 random_u32_hashed(void);
// A page-aligned address in [start, end - len), or 0 when there is no room.
u32 random_page_in_range(u32 start, u32 end, u32 len);

// Entropy events; none sleeps, all may run in interrupt context.
void add_input_randomness(u32 type, u32 code, u32 value);
void irq_entropy_event(unsigned int irq);
void irq_entropy_state_alloc(unsigned int irq);
struct gendisk;
// A request of the disk completed; nothing for none.
void disk_entropy_event(struct gendisk *disk);

// The random (1, 8) and urandom (1, 9) file operations.
extern const struct file_operations random_fops;
extern const struct file_operations urandom_fops;

// Start-up: the pools' reset (device level) and the hashed-value secret (late).
int pools_reset_all(void);
int random_secret_init(void);
}
