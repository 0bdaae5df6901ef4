// crypto/crypto_algs_standins.cpp: weak stand-ins so the image links while
// neighbours of the built-in algorithms are not on main yet. Any real
// definition overrides these; delete each one when its owner lands.
#ifdef ORVANE_TARGET
#include <orvane/kernel.h>
#include <orvane/random.h>
#include <orvane/bottom_half.h>
#include <orvane/page-flags.h>
#include <orvane/list.h>

extern "C" {
// Entropy pool: until it exists, the system's non-cryptographic generator.
__weak void get_random_bytes(void *buf, int nbytes)
{
	u8 *p = (u8 *)buf;
	while (nbytes > 0) {
		u32 r = random32();
		for (int i = 0; i < 4 && nbytes > 0; i++, nbytes--)
			*p++ = (u8)(r >> (8 * i));
	}
}

// No softirqs run yet, so there is nothing to hold off.
__weak void local_bh_disable(void) {}
__weak void local_bh_enable(void) {}

// No high memory is set up yet.

}
#endif
