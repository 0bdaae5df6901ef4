// crypto/krng.cpp: "krng", the "stdrng" that draws straight from the
// kernel's non-blocking entropy pool.
#include <orvane/crypto/rng.h>
#include <orvane/crypto/algapi.h>
#include <orvane/init.h>
#include <orvane/random.h>
#include "algs_internal.h"

namespace {

int krng_get_random(struct crypto_rng *tfm, u8 *rdata, unsigned int dlen)
{
	get_random_bytes(rdata, dlen);
	return 0;
}

// The pool seeds itself: nothing to reset.
int krng_reset(struct crypto_rng *tfm, u8 *seed, unsigned int slen)
{
	return 0;
}

} // namespace

static constinit struct crypto_alg krng_alg = {
	.alg_list_link = LIST_HEAD_INIT(krng_alg.alg_list_link),
	.alg_users = LIST_HEAD_INIT(krng_alg.alg_users),
	.alg_flags = CRYPTO_KIND_RNG,
	.alg_ctx_size = 0,
	.alg_priority = 200,
	.alg_name = "stdrng",
	.alg_driver_name = "krng",
	.alg_frontend = &crypto_rng_type,
	.alg_u = { .rng = {
		.rng_make_random = krng_get_random,
		.rng_reset = krng_reset,
		.seedsize = 0,
	} },
};

int krng_mod_init(void)
{
	return crypto_register_alg(&krng_alg);
}

void krng_mod_fini(void)
{
	crypto_unregister_alg(&krng_alg);
}
