// crypto/crypto_algs_standins.cpp: weak stand-ins so the image links while
// neighbours of the built-in algorithms are not on main yet. Any real
// definition overrides these; delete each one when its owner lands.
#ifdef ORVANE_TARGET
#include <orvane/crypto.h>
#include <orvane/crypto/algapi.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/random.h>

extern "C" {
struct seq_file;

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

// Sequential files: /proc/crypto does not exist yet, nothing reads the text.
__weak int seq_printf(struct seq_file *, const char *, ...) { return 0; }

// The registry and transforms of the crypto core, until its code lands.
__weak int crypto_register_alg(struct crypto_alg *) { return -ENOSYS; }
__weak int crypto_unregister_alg(struct crypto_alg *) { return -ENOENT; }
__weak struct crypto_tfm *crypto_alloc_base(const char *, u32, u32) { return (struct crypto_tfm *)ERR_PTR(-ENOENT); }
__weak void crypto_destroy_tfm(void *, struct crypto_tfm *) {}
}
#endif
