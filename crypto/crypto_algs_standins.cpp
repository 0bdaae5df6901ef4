// crypto/crypto_algs_standins.cpp: a weak stand-in so the image links while
// the entropy pool the built-in algorithms draw from is not built yet. The
// real definition overrides it; delete it when its owner lands.
#ifdef ORVANE_TARGET
#include <orvane/kernel.h>
#include <orvane/random.h>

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

}
#endif
