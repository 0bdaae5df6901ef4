// lib/random32.cpp: a small, fast pseudo-random generator (combined
// Tausworthe, period about 2^88). Not for keys: its state follows from a
// few outputs.
#include <orvane/random.h>
#include <orvane/init.h>
#include <orvane/export.h>
#include <orvane/string.h>
#include <orvane/module.h>
#include <orvane/kmod.h>
#include <orvane/softlockup.h>
#include <orvane/jiffies.h>
#include <orvane/gfp.h>

extern "C" {

constinit struct prng_state random32_state = {1, 7, 15};

static u32 prng_step(struct prng_state *s)
{
	// Each component keeps its low 1, 3 and 4 bits at zero after the mask,
	// which is why each must stay above its own minimum.
	s->s1 = ((s->s1 & 0xfffffffeu) << 12) ^ (((s->s1 << 13) ^ s->s1) >> 19);
	s->s2 = ((s->s2 & 0xfffffff8u) << 4) ^ (((s->s2 << 2) ^ s->s2) >> 25);
	s->s3 = ((s->s3 & 0xfffffff0u) << 17) ^ (((s->s3 << 3) ^ s->s3) >> 11);
	return s->s1 ^ s->s2 ^ s->s3;
}

u32 random32(void) { return prng_step(&random32_state); }
EXPORT_SYMBOL(random32);

void srandom32(u32 entropy)
{
	random32_state.s1 ^= entropy;
	if (random32_state.s1 == 0)
		random32_state.s1 = 1;
}
EXPORT_SYMBOL(srandom32);

}

// A component below its minimum would degenerate to a short cycle.
static constexpr u32 seed(u32 x, u32 m) { return x < m ? x + m : x; }

extern "C" {

int random32_init(void)
{
	struct prng_state *s = &random32_state;
	s->s1 = seed((u32)jiffies * 69069u, 1);
	s->s2 = seed(s->s1 * 69069u, 7);
	s->s3 = seed(s->s2 * 69069u, 15);
	// Warm up: the first outputs of a fresh seed are poorly mixed.
	for (int i = 0; i < 6; i++)
		prng_step(s);
	return 0;
}
core_initcall(random32_init);

int prng_late_reseed(void)
{
	struct prng_state *s = &random32_state;
	u32 w[3];
	get_random_bytes(w, sizeof(w));
	s->s1 = seed(w[0], 1);
	s->s2 = seed(w[1], 7);
	s->s3 = seed(w[2], 15);
	prng_step(s);
	return 0;
}
late_initcall(prng_late_reseed);

}
