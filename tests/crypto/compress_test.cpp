// Transforms of the compression kind and of the partial-compression kind.
#include "crypto_fixture.h"
#include <orvane/crypto/compress.h>

namespace {

// "Compression" that reverses the bytes; refuses output that does not fit.
int rev(struct crypto_tfm *, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	// *dlen carries the room available on entry and the bytes written on return. When the output
	// does not fit, neither dst nor *dlen is changed.
	if (*dlen < slen)
		return -ENOSPC;
	// Reads src from its end while writing dst from its start, so the two buffers must not
	// overlap.
	for (unsigned i = 0; i < slen; i++)
		dst[i] = src[slen - 1 - i];
	*dlen = slen;
	return 0;
}

struct compress_kind : crypto_test {};

TEST_F(compress_kind, operations_reach_the_algorithm_unchanged)
{
	struct crypto_alg alg = {};
	strcpy(alg.alg_name, "rev");
	alg.alg_flags = CRYPTO_KIND_COMPRESS;
	alg.alg_ctx_size = 16;
	alg.alg_u.compress.compress = rev;
	alg.alg_u.compress.decompress = rev;
	ASSERT_EQ(crypto_register_alg(&alg), 0);
	// No driver name was set, so registration derived one from the algorithm name.
	EXPECT_STREQ(alg.alg_driver_name, "rev-generic");

	EXPECT_EQ(crypto_alloc_cipher("rev", 0, 0), ERR_PTR(-ENOENT)) << "not a cipher";
	struct crypto_comp *c = crypto_alloc_comp("rev", 0, 0);
	ASSERT_FALSE(IS_ERR(c));
	u8 in[5] = {1, 2, 3, 4, 5}, out[5], back[5];
	unsigned int len = sizeof(out);
	ASSERT_EQ(crypto_comp_compress(c, in, 5, out, &len), 0);
	EXPECT_EQ(len, 5u);
	EXPECT_EQ(out[0], 5);
	// Five bytes do not fit in four, so rev refuses; the length is set again before the call that
	// should succeed.
	len = 4;
	EXPECT_EQ(crypto_comp_decompress(c, out, 5, back, &len), -ENOSPC) << "errors come back as they are";
	len = 5;
	ASSERT_EQ(crypto_comp_decompress(c, out, 5, back, &len), 0);
	EXPECT_EQ(memcmp(back, in, 5), 0);
	crypto_free_comp(c);
	EXPECT_EQ(crypto_unregister_alg(&alg), 0);
}

int pc_setup_calls;
int pc_setup(struct crypto_pcomp *tfm, void *, unsigned int)
{
	pc_setup_calls++;
	// Writes 24 bytes, exactly the context size the test declares, so the transform must really
	// provide that room.
	memset(crypto_tfm_ctx(&tfm->base), 0x5a, 24);
	return 0;
}

TEST_F(compress_kind, partial_compression_registers_with_its_own_type)
{
	struct pcomp_alg pc = {};
	pc.compress_setup = pc_setup;
	strcpy(pc.base.alg_name, "pc");
	pc.base.alg_flags = CRYPTO_KIND_CIPHER; // replaced by registration
	pc.base.alg_ctx_size = 24;
	ASSERT_EQ(crypto_register_pcomp(&pc), 0);
	EXPECT_EQ(pc.base.alg_flags & CRYPTO_KIND_MASK, (u32)CRYPTO_KIND_PCOMPRESS);
	ASSERT_NE(pc.base.alg_frontend, nullptr);

	struct crypto_pcomp *t = crypto_alloc_pcomp("pc", 0, 0);
	ASSERT_FALSE(IS_ERR(t));
	// Checks the way back from a transform to the pcomp_alg that encloses its base record.
	EXPECT_EQ(crypto_pcomp_alg(t), &pc);
	pc_setup_calls = 0;
	EXPECT_EQ(crypto_pcomp_alg(t)->compress_setup(t, nullptr, 0), 0);
	EXPECT_EQ(pc_setup_calls, 1);
	crypto_free_pcomp(t);
	// Its type record makes transforms only one way; the other is refused.
	EXPECT_EQ(crypto_alloc_base("pc", 0, 0), ERR_PTR(-EINVAL));
	// Both the freed transform and the refused allocation must have given back their references,
	// leaving the registration's own.
	EXPECT_EQ(atomic_read(&pc.base.alg_refcount), 1);

	// A lookup of that kind for a plain compressor name finds nothing.
	struct crypto_alg plain = {};
	strcpy(plain.alg_name, "plain");
	// Same idea of compression but another kind, so the name alone must not satisfy a lookup for
	// partial compression.
	plain.alg_flags = CRYPTO_KIND_COMPRESS;
	ASSERT_EQ(crypto_register_alg(&plain), 0);
	EXPECT_EQ(crypto_alloc_pcomp("plain", 0, 0), ERR_PTR(-ENOENT));
	EXPECT_EQ(crypto_unregister_alg(&plain), 0);
	EXPECT_EQ(crypto_unregister_pcomp(&pc), 0);
}

} // namespace
