// No entropy pool: random bytes come from the system's non-cryptographic
// generator.
#include <orvane/random.h>

extern "C" {
void get_random_bytes(void *buf, int nbytes)
{
	u8 *p = (u8 *)buf;
	while (nbytes > 0) {
		u32 r = random32();
		for (int i = 0; i < 4 && nbytes > 0; i++, nbytes--)
			*p++ = (u8)(r >> (8 * i));
	}
}
u32 random_u32_hashed(void) { return random32(); }
}
