// The asynchronous and IV-generating block cipher kinds: the default
// wrapper an allocation builds around a cipher with an IV, the generator
// choice, a wrapper named explicitly, the ablkcipher set-up and the
// /proc/crypto lines. A toy generator template "kt-seqiv" writes the
// sequence number as the IV and encrypts through the wrapped child.
#include <gtest/gtest.h>
#include "kinds_test_util.h"
#include <orvane/crypto/skcipher.h>

// Declared by hand with C linkage; the suite calls it once, before its generator template is
// registered.
extern "C" int skcipher_geniv_setup(void);

using namespace kinds_test;

namespace {

// The wrapped cipher: block ^= IV ^ key-byte, the result the next IV.
struct xc_ctx {
	u8 key;
};
// Keeps the first key byte and ignores the length: the 1 to 8 byte range set in make() is checked
// before a key gets here, so key[0] exists.
int xc_setkey(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	((xc_ctx *)crypto_tfm_ctx(tfm))->key = key[0];
	return 0;
}
// Chains as CBC does: each output block becomes walk.iv and is mixed into the next block. The walk
// hands over the data in mapped pieces, and walk.nbytes reaching zero ends the loop.
int xc_encrypt(struct blkcipher_call *desc, struct sg_entry *dst, struct sg_entry *src, unsigned int nbytes)
{
	u8 k = ((xc_ctx *)crypto_tfm_ctx(crypto_blkcipher_tfm(desc->tfm)))->key;
	struct blkcipher_walk walk;
	blkcipher_walk_init(&walk, dst, src, nbytes);
	int err = blkcipher_walk_virt(desc, &walk);
	while (walk.nbytes) {
		// Whole blocks only: 20 bytes in hand give n = 16, and the other 4 are reported back to
		// blkcipher_walk_done() as not processed.
		unsigned n = walk.nbytes - walk.nbytes % 8;
		for (unsigned off = 0; off < n; off += 8) {
			// This also works in place, because each source byte is read before the same position
			// is written and the chaining value comes from walk.iv, not from the source.
			for (unsigned i = 0; i < 8; i++)
				walk.dst.virt.addr[off + i] = walk.src.virt.addr[off + i] ^ walk.iv[i] ^ k;
			// Copied after the inner loop, since all eight bytes of the block still need the old
			// IV.
			memcpy(walk.iv, walk.dst.virt.addr + off, 8);
		}
		err = blkcipher_walk_done(desc, &walk, walk.nbytes % 8);
	}
	return err;
}

struct crypto_alg make(const char *name, const char *geniv, unsigned ivsize, u32 flags)
{
	// Zeroed, so the driver name stays empty here. Registration fills it in as the name plus
	// "-generic", which the composed name "kt-seqiv(kt-plaincbc-generic)" below depends on.
	struct crypto_alg a = {};
	strcpy(a.alg_name, name);
	a.alg_flags = CRYPTO_KIND_BLKCIPHER | flags;
	a.alg_block_size = 8;
	a.alg_ctx_size = sizeof(xc_ctx);
	a.alg_priority = 100;
	a.alg_frontend = &crypto_blkcipher_type;
	a.alg_u.blkcipher.setkey = xc_setkey;
	a.alg_u.blkcipher.encrypt = xc_encrypt;
	a.alg_u.blkcipher.decrypt = xc_encrypt;
	a.alg_u.blkcipher.min_keysize = 1;
	a.alg_u.blkcipher.max_keysize = 8;
	a.alg_u.blkcipher.ivsize = ivsize;
	a.alg_u.blkcipher.geniv = geniv;
	return a;
}

struct crypto_alg seq_alg = make("kt-seqcbc", "kt-seqiv", 8, 0);
// Names a template that the suite does not register, so the wrapper for this cipher cannot be
// built.
struct crypto_alg lost_alg = make("kt-lostcbc", "kt-nosuchiv", 8, 0);
// Names no generator; the test of the explicit wrapper puts kt-seqiv around it by hand.
struct crypto_alg plain_alg = make("kt-plaincbc", nullptr, 8, 0);

// The generator.
int seqiv_givencrypt(struct givcipher_req *req)
{
	struct crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	// The child's request lives in the context area behind the outer request. seqiv_init()
	// reserves that room through reqsize, and the caller must allocate it.
	auto *sub = (struct ablkcipher_req *)ablkcipher_request_ctx(&req->creq);
	u8 *iv = (u8 *)req->creq.info;
	// Big-endian: i = 0 shifts by 56 and i = 7 by 0, so the sequence number 0x0102030405060708
	// gives the bytes 01 02 up to 08.
	for (int i = 0; i < 8; i++)
		iv[i] = (u8)(req->seq >> (56 - 8 * i));
	// Taken before the child runs, so the caller gets the generated IV whatever the encryption
	// does to the iv buffer.
	memcpy(req->giv, iv, 8);
	ablkcipher_request_set_tfm(sub, skcipher_geniv_cipher(geniv));
	// The caller's completion goes straight to the child's request; the generator has no step of
	// its own left to do after the encryption.
	ablkcipher_request_set_callback(sub, req->creq.base.flags, req->creq.base.complete, req->creq.base.data);
	ablkcipher_request_set_crypt(sub, req->creq.src, req->creq.dst, req->creq.nbytes, iv);
	return crypto_ablkcipher_encrypt(sub);
}
// Runs for each new transform of the wrapper. The reserved size must cover the sub-request that
// seqiv_givencrypt() writes, or it would run past the caller's allocation.
int seqiv_init(struct crypto_tfm *tfm)
{
	tfm->crt_u.ablkcipher.reqsize = sizeof(struct ablkcipher_req);
	return skcipher_geniv_init(tfm);
}

// Counts calls of seqiv_alloc(), failed ones included, so a test can tell a reused wrapper from a
// new one.
int seqiv_allocs;
struct crypto_template seqiv_tmpl;
// Lets the library build the wrapper and then adds what is particular to this generator. It is
// reached through the template on a normal allocation and called directly by the test of composed
// names.
struct crypto_instance *seqiv_alloc(struct crypto_attr **tb)
{
	seqiv_allocs++;
	struct crypto_instance *inst = skcipher_geniv_alloc(&seqiv_tmpl, tb, 0, 0);
	// An error pointer must go back untouched; the assignments below would write through it.
	if (IS_ERR(inst))
		return inst;
	inst->alg.alg_u.ablkcipher.givencrypt = seqiv_givencrypt;
	inst->alg.alg_init_hook = seqiv_init;
	inst->alg.alg_exit_hook = skcipher_geniv_exit;
	return inst;
}

// The algorithms and the template are globals registered once for the whole suite, so a wrapper
// built by one test can still be listed in the next. TearDown checks after each test that the
// walks have unmapped their pages.
struct Givcipher : ::testing::Test {
	static void SetUpTestSuite()
	{
		fresh_crypto_fakes();
		skcipher_geniv_setup();
		seqiv_tmpl.alloc = seqiv_alloc;
		seqiv_tmpl.free = skcipher_geniv_free;
		strcpy(seqiv_tmpl.name, "kt-seqiv");
		ASSERT_EQ(crypto_register_template(&seqiv_tmpl), 0);
		for (auto *a : {&seq_alg, &lost_alg, &plain_alg})
			ASSERT_EQ(crypto_register_alg(a), 0) << a->alg_name;
	}
	static void TearDownTestSuite()
	{
		// Reverse order of registration, with the template last: a wrapper built on a cipher goes
		// down with that cipher first.
		for (auto *a : {&plain_alg, &lost_alg, &seq_alg})
			crypto_unregister_alg(a);
		crypto_unregister_template(&seqiv_tmpl);
	}
	void TearDown() override { EXPECT_EQ(kmaps_outstanding(), 0); }
};

TEST_F(Givcipher, allocation_builds_the_default_wrapper_once_and_it_generates_ivs)
{
	// Reset here because the test of composed names calls seqiv_alloc() as well.
	seqiv_allocs = 0;
	struct crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("kt-seqcbc", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	struct crypto_alg *w = crypto_ablkcipher_tfm(tfm)->crt_alg;
	EXPECT_NE(w, &seq_alg);
	// One comparison covers two facts: the kind bits say givcipher and the flag marks a wrapper
	// built by default.
	EXPECT_EQ(w->alg_flags & (CRYPTO_KIND_MASK | CRYPTO_FLAG_DEFAULT_GENIV),
		  (u32)(CRYPTO_KIND_GIVCIPHER | CRYPTO_FLAG_DEFAULT_GENIV));
	// A default wrapper keeps the names of its child, unlike the composed names of an explicit
	// one, so callers find it under the cipher's own name.
	EXPECT_STREQ(w->alg_name, "kt-seqcbc");
	EXPECT_STREQ(w->alg_driver_name, seq_alg.alg_driver_name);
	EXPECT_EQ(w->alg_priority, 100);
	EXPECT_EQ(crypto_ablkcipher_ivsize(tfm), 8u);
	EXPECT_EQ(seqiv_allocs, 1);
	// 25 characters for the first line and 4 of the second: the comparison covers the type only.
	EXPECT_EQ(show(w).substr(0, 29), "type         : givcipher\nasyn");

	// The key goes to the wrapped cipher, whose checks apply.
	EXPECT_EQ(crypto_ablkcipher_setkey(tfm, (const u8 *)"kkkkkkkkk", 9), -EINVAL);
	ASSERT_EQ(crypto_ablkcipher_setkey(tfm, (const u8 *)"\x5a", 1), 0);

	alignas(8) u8 buf[16];
	std::vector<u8> msg = pattern(16, 13);
	memcpy(buf, msg.data(), 16);
	struct sg_entry sg;
	sg_init_one(&sg, buf, 16);
	// The tail of crypto_ablkcipher_reqsize() bytes holds the generator's sub-request.
	auto *req = (struct givcipher_req *)std::calloc(1, sizeof(struct givcipher_req) + crypto_ablkcipher_reqsize(tfm));
	u8 iv[8], giv[8];
	skcipher_givcrypt_set_tfm(req, tfm);
	skcipher_givcrypt_set_callback(req, 0, nullptr, nullptr);
	// Source and destination are the same list, so the encryption runs in place.
	skcipher_givcrypt_set_crypt(req, &sg, &sg, 16, iv);
	skcipher_givcrypt_set_giv(req, giv, 0x0102030405060708ull);
	ASSERT_EQ(crypto_skcipher_givencrypt(req), 0);
	const u8 seq[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	EXPECT_EQ(memcmp(giv, seq, 8), 0);
	// The first block is mixed with the generated IV and the second with the first block's
	// ciphertext, which is why buf[i] and not msg[i] appears in the second line.
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(buf[i], msg[i] ^ seq[i] ^ 0x5a);
		EXPECT_EQ(buf[8 + i], msg[8 + i] ^ buf[i] ^ 0x5a);
	}
	// Without a generator-made IV the raw decryption face is refused.
	EXPECT_EQ(crypto_skcipher_givdecrypt(req), -ENOSYS);
	std::free(req);

	// The next allocation finds the wrapper without building another.
	struct crypto_ablkcipher *again = crypto_alloc_ablkcipher("kt-seqcbc", 0, 0);
	ASSERT_FALSE(IS_ERR(again));
	EXPECT_EQ(crypto_ablkcipher_tfm(again)->crt_alg, w);
	EXPECT_EQ(seqiv_allocs, 1);
	crypto_free_ablkcipher(again);
	crypto_free_ablkcipher(tfm);
}

TEST_F(Givcipher, a_missing_generator_template_fails_the_allocation)
{
	EXPECT_EQ(PTR_ERR(crypto_alloc_ablkcipher("kt-lostcbc", 0, 0)), -ENOENT);
}

TEST_F(Givcipher, default_generator_choice)
{
	// make() fixes the block size at 8. Of these cases only the asynchronous one whose IV is also
	// 8 bytes expects "eseqiv"; a 16-byte IV or a synchronous cipher gives "chainiv".
	struct {
		unsigned ivsize;
		u32 flags;
		const char *want;
	} cases[] = {
		{8, 0, "chainiv"}, {8, CRYPTO_FLAG_ASYNC, "eseqiv"}, {16, CRYPTO_FLAG_ASYNC, "chainiv"}, {4, 0, "chainiv"},
	};
	for (auto &c : cases) {
		struct crypto_alg a = make("kt-choice", nullptr, c.ivsize, c.flags);
		EXPECT_STREQ(crypto_default_geniv(&a), c.want) << c.ivsize << " " << c.flags;
		// The same cases for the other kind. The flags are assigned, not or-ed in, so the old kind
		// bits go, and the IV size has to be set again in the ablkcipher part.
		a.alg_flags = CRYPTO_KIND_ABLKCIPHER | c.flags;
		a.alg_u.ablkcipher.ivsize = c.ivsize;
		EXPECT_STREQ(crypto_default_geniv(&a), c.want) << "ablkcipher " << c.ivsize;
	}
}

// Naming the template explicitly gives composed names, and a cipher
// without a generator name shows "<built-in>".
TEST_F(Givcipher, an_explicit_wrapper_has_composed_names)
{
	// An attribute is a header followed at once by its payload, and its length counts both.
	struct {
		struct crypto_attr attr;
		struct crypto_attr_type data;
	} ptype = {{sizeof(ptype), CRYPTO_ATTR_TYPE}, {CRYPTO_KIND_GIVCIPHER, CRYPTO_KIND_MASK}};
	struct {
		struct crypto_attr attr;
		struct crypto_attr_alg data;
	} palg = {{sizeof(palg), CRYPTO_ATTR_ALG}, {}};
	strcpy(palg.data.name, "kt-plaincbc");
	// The type comes first, the algorithm second, and a null pointer ends the list.
	struct crypto_attr *tb[] = {&ptype.attr, &palg.attr, nullptr};
	// Called directly, so the instance is not registered and the test must free it through the
	// template's own free hook.
	struct crypto_instance *inst = seqiv_alloc(tb);
	ASSERT_FALSE(IS_ERR(inst)) << PTR_ERR(inst);
	EXPECT_STREQ(inst->alg.alg_name, "kt-seqiv(kt-plaincbc)");
	EXPECT_STREQ(inst->alg.alg_driver_name, "kt-seqiv(kt-plaincbc-generic)");
	EXPECT_EQ(show(&inst->alg), "type         : givcipher\nasync        : no\nblocksize    : 8\n"
				    "min keysize  : 1\nmax keysize  : 8\nivsize       : 8\ngeniv        : <built-in>\n");
	seqiv_tmpl.free(inst);

	// A default request to the wrong template is sent back.
	ptype.data.type |= CRYPTO_FLAG_DEFAULT_GENIV;
	// The bit is set in the mask as well as in the type. With an 8-byte IV and no ASYNC flag the
	// default choice for kt-plaincbc is "chainiv", so kt-seqiv is not its default template.
	ptype.data.mask |= CRYPTO_FLAG_DEFAULT_GENIV;
	EXPECT_EQ(PTR_ERR(seqiv_alloc(tb)), -EAGAIN);
}

// kind 5: the ablkcipher set-up.
struct ab_ctx {
	u8 key;
};
// Kept as a number for the alignment check; the key behind it is not read again.
unsigned long ab_key_addr;
int ab_setkey(struct crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen)
{
	ab_key_addr = (unsigned long)key;
	return 0;
}
int ab_encrypt(struct ablkcipher_req *req) { return -EINPROGRESS; }

struct crypto_alg make_ab(const char *name, unsigned ivsize)
{
	struct crypto_alg a = {};
	strcpy(a.alg_name, name);
	a.alg_flags = CRYPTO_KIND_ABLKCIPHER | CRYPTO_FLAG_ASYNC;
	a.alg_block_size = 8;
	// Keys must reach ab_setkey() at a multiple of 8.
	a.alg_align_mask = 7;
	a.alg_ctx_size = sizeof(ab_ctx);
	a.alg_frontend = &crypto_ablkcipher_type;
	a.alg_u.ablkcipher.setkey = ab_setkey;
	a.alg_u.ablkcipher.encrypt = ab_encrypt;
	a.alg_u.ablkcipher.decrypt = ab_encrypt;
	a.alg_u.ablkcipher.min_keysize = 4;
	a.alg_u.ablkcipher.max_keysize = 8;
	a.alg_u.ablkcipher.ivsize = ivsize;
	return a;
}

TEST_F(Givcipher, ablkcipher_setup_keys_limits_and_proc_lines)
{
	// Both live on the stack, so they must be unregistered before the test returns. The 600-byte
	// IV passes registration and is refused when a transform is set up.
	struct crypto_alg ab = make_ab("kt-abl", 0), huge = make_ab("kt-abl-huge", 600);
	ASSERT_EQ(crypto_register_alg(&ab), 0);
	ASSERT_EQ(crypto_register_alg(&huge), 0);
	struct crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("kt-abl", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	alignas(8) u8 key[16] = {};
	// One byte under the minimum of 4: the call fails and also leaves the reason in the
	// transform's flags.
	EXPECT_EQ(crypto_ablkcipher_setkey(tfm, key, 3), -EINVAL);
	EXPECT_TRUE(crypto_ablkcipher_get_flags(tfm) & CRYPTO_RES_BAD_KEY_LEN);
	// key + 3 is off the 8-byte boundary while 5 bytes is a valid length, so the key has to be
	// copied to an aligned buffer before ab_setkey() sees it.
	ASSERT_EQ(crypto_ablkcipher_setkey(tfm, key + 3, 5), 0);
	EXPECT_EQ(ab_key_addr & 7, 0u);
	EXPECT_EQ(show(&ab), "type         : ablkcipher\nasync        : yes\nblocksize    : 8\n"
			     "min keysize  : 4\nmax keysize  : 8\nivsize       : 0\ngeniv        : <default>\n");
	crypto_free_ablkcipher(tfm);
	// An IV over 512 bytes: the set-up refuses the transform.
	EXPECT_EQ(PTR_ERR(crypto_alloc_base("kt-abl-huge", CRYPTO_KIND_ABLKCIPHER, CRYPTO_KIND_MASK)), -EINVAL);
	crypto_unregister_alg(&huge);
	crypto_unregister_alg(&ab);
}

} // namespace
