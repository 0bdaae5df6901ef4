// Host stand-ins for services the library calls whose owners have not
// landed: the tick counter and the entropy pool. Tests set them directly.
#include <cstring>
#include <cstdint>

extern "C" {


unsigned fake_softlockup_touches;
void touch_softlockup_watchdog(void) { fake_softlockup_touches++; }

// The pool hands out the bytes a test queued, then zeros.
unsigned char fake_random_pool[64];
unsigned fake_random_pool_len;
void get_random_bytes(void *buf, int nbytes)
{
	unsigned n = (unsigned)nbytes < fake_random_pool_len ? (unsigned)nbytes : fake_random_pool_len;
	memcpy(buf, fake_random_pool, n);
	memset((char *)buf + n, 0, nbytes - n);
	memmove(fake_random_pool, fake_random_pool + n, fake_random_pool_len - n);
	fake_random_pool_len -= n;
}
}
