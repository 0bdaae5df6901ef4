// include/orvane/crypto/compress.h: the partial (streaming) compression
// kind, 0xf.
#pragma once
#include <orvane/crypto.h>

extern "C" {
struct comp_request {
	const void *next_in;
	void *next_out;
	unsigned int avail_in;
	unsigned int avail_out;
};

struct crypto_pcomp {
	struct crypto_tfm base;
};

struct pcomp_alg {
	int (*compress_setup)(struct crypto_pcomp *tfm, void *params, unsigned int len);
	int (*compress_init)(struct crypto_pcomp *tfm);
	int (*compress_update)(struct crypto_pcomp *tfm, struct comp_request *req);
	int (*compress_final)(struct crypto_pcomp *tfm, struct comp_request *req);
	int (*decompress_setup)(struct crypto_pcomp *tfm, void *params, unsigned int len);
	int (*decompress_init)(struct crypto_pcomp *tfm);
	int (*decompress_update)(struct crypto_pcomp *tfm, struct comp_request *req);
	int (*decompress_final)(struct crypto_pcomp *tfm, struct comp_request *req);
	struct crypto_alg base;
};

int crypto_register_pcomp(struct pcomp_alg *alg);
int crypto_unregister_pcomp(struct pcomp_alg *alg);
struct crypto_pcomp *crypto_alloc_pcomp(const char *alg_name, u32 type, u32 mask);
}

static inline struct pcomp_alg *crypto_pcomp_alg(struct crypto_pcomp *tfm)
{
	return container_of(tfm->base.crt_alg, struct pcomp_alg, base);
}
static inline void crypto_free_pcomp(struct crypto_pcomp *tfm) { crypto_destroy_tfm(tfm, &tfm->base); }
