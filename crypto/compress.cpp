// crypto/compress.cpp: the compression kind and the partial (streaming)
// compression kind with its type record.
#include "internal.h"
#include <orvane/crypto/compress.h>
#include <orvane/err.h>
#include <orvane/export.h>
#include <orvane/seq_file.h>

// Connects two kinds of compressor to the transform core. The plain kind gets two thin forwarders
// installed per transform by crypto_init_compress_ops, while the partial kind is described by a
// static type record that registration attaches to each algorithm and allocation uses for lookup.
static int crypto_compress(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	return tfm->crt_alg->alg_u.compress.compress(tfm, src, slen, dst, dlen);
}

static int crypto_decompress(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	return tfm->crt_alg->alg_u.compress.decompress(tfm, src, slen, dst, dlen);
}

extern "C" int crypto_init_compress_ops(struct crypto_tfm *tfm)
{
	struct compress_tfm *ops = &tfm->crt_u.compress;

	ops->cot_compress = crypto_compress;
	ops->cot_decompress = crypto_decompress;
	return 0;
}

// The context needs no extra room beyond what the algorithm itself asks for.
static unsigned int crypto_pcomp_extsize(struct crypto_alg *alg, const struct crypto_type *)
{
	return alg->alg_ctx_size;
}

static int crypto_pcomp_init(struct crypto_tfm *, u32, u32) { return 0; }
static int crypto_pcomp_init_tfm(struct crypto_tfm *) { return 0; }

static void crypto_pcomp_show(struct seq_file *m, struct crypto_alg *)
{
	seq_printf(m, "type         : pcomp\n");
}

// The kind bits are cleared from the caller's type and mask and then forced to this kind, so a
// lookup can't return an algorithm of another kind.
static constinit const struct crypto_type crypto_pcomp_type = {
	.ctxsize = nullptr,
	.extsize = crypto_pcomp_extsize,
	.init = crypto_pcomp_init,
	.init_tfm = crypto_pcomp_init_tfm,
	.show = crypto_pcomp_show,
	.lookup = nullptr,
	.type = CRYPTO_KIND_PCOMPRESS,
	.maskclear = ~(u32)CRYPTO_KIND_MASK,
	.maskset = CRYPTO_KIND_MASK,
	.tfmsize = 0,
};

extern "C" {

struct crypto_pcomp *crypto_alloc_pcomp(const char *alg_name, u32 type, u32 mask)
{
	// A failure value from crypto_alloc_tfm passes through the cast unchanged.
	return (struct crypto_pcomp *)crypto_alloc_tfm(alg_name, &crypto_pcomp_type, type, mask);
}
EXPORT_SYMBOL_GPL(crypto_alloc_pcomp);

int crypto_register_pcomp(struct pcomp_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	// Both fields are set before registering, because the algorithm can be looked up from then on.
	// Other flags the caller set are kept.
	base->alg_frontend = &crypto_pcomp_type;
	base->alg_flags = (base->alg_flags & ~CRYPTO_KIND_MASK) | CRYPTO_KIND_PCOMPRESS;
	return crypto_register_alg(base);
}
EXPORT_SYMBOL_GPL(crypto_register_pcomp);

int crypto_unregister_pcomp(struct pcomp_alg *alg) { return crypto_unregister_alg(&alg->base); }
EXPORT_SYMBOL_GPL(crypto_unregister_pcomp);

}
