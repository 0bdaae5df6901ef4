// crypto/builtin.cpp: start-up of the algorithms and templates built into
// the image, in their fixed order. Each algorithm's registration runs its
// self-test before the next call starts; a failure undoes what came before.
#include <orvane/crypto/builtin.h>
#include <orvane/init.h>
#include "algs_internal.h"

namespace {

struct builtin_step {
	int (*init)(void);
	void (*exit)(void);
};

int rng_setup(void)
{
	crypto_rng_setup();
	return 0;
}

void no_exit(void) {}

constexpr builtin_step builtin_steps[] = {
	{ crypto_wq_init, crypto_wq_exit },
	{ rng_setup, no_exit },
	{ chainiv_module_init, chainiv_module_exit },
	{ eseqiv_module_init, eseqiv_module_exit },
	{ hmac_module_init, hmac_module_exit },
	{ md5_mod_init, md5_mod_fini },
	{ cbc_module_init, cbc_module_exit },
	{ des_mod_init, des_mod_fini },
	{ krng_mod_init, krng_mod_fini },
};

constexpr unsigned int nr_steps = sizeof(builtin_steps) / sizeof(builtin_steps[0]);

} // namespace

int crypto_builtin_init(void)
{
	for (unsigned int i = 0; i < nr_steps; i++) {
		int err = builtin_steps[i].init();
		if (err) {
			while (i--)
				builtin_steps[i].exit();
			return err;
		}
	}
	return 0;
}

void crypto_builtin_exit(void)
{
	for (unsigned int i = nr_steps; i--;)
		builtin_steps[i].exit();
}

static int __init crypto_builtin_initcall(void)
{
	return crypto_builtin_init();
}
module_init(crypto_builtin_initcall);
