// The AEAD kinds: tag-size and length rules, the aligning setkey, missing IV
// generation, and the generator wrapper built on first allocation of an
// AEAD without IV generation. The toy AEAD XORs with its key and appends
// a tag of its input's byte sum.
#include <gtest/gtest.h>
#include "kinds_test_util.h"
#include <orvane/crypto/aead.h>

using namespace kinds_test;

namespace {

// Call counters, and the error that ta_setauthsize() is to return. SetUp() zeroes all four, so an
// injected error does not reach the next test.
int encrypts, decrypts, authsize_calls, authsize_err;
unsigned long seen_key_addr;
// The IV pointer of the last encryption, kept to check that the child got the caller's buffer and
// not a copy.
u8 *seen_iv;

int ta_setkey(struct crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	seen_key_addr = (unsigned long)key;
	return 0;
}
// Counts each call, refused ones too, which lets a test show that a size over the maximum is
// stopped before it gets here.
int ta_setauthsize(struct crypto_aead *tfm, unsigned int authsize)
{
	authsize_calls++;
	return authsize_err;
}
// Touches neither data nor lists, so the tests may pass null scatterlists with any length.
int ta_encrypt(struct aead_req *req)
{
	encrypts++;
	seen_iv = req->iv;
	return 0;
}
int ta_decrypt(struct aead_req *req)
{
	decrypts++;
	return 0;
}

// The frontend decides what an allocation does: crypto_aead_type is used as it stands, while
// crypto_nivaead_type with an IV is wrapped by the template named in geniv. The align mask of 3
// makes setkey deliver keys at multiples of 4.
struct crypto_alg make(const char *name, const struct crypto_type *frontend, unsigned ivsize, const char *geniv)
{
	struct crypto_alg a = {};
	strcpy(a.alg_name, name);
	a.alg_flags = CRYPTO_KIND_AEAD;
	a.alg_block_size = 1;
	a.alg_align_mask = 3;
	a.alg_priority = 50;
	a.alg_frontend = frontend;
	a.alg_u.aead.setkey = ta_setkey;
	a.alg_u.aead.setauthsize = ta_setauthsize;
	a.alg_u.aead.encrypt = ta_encrypt;
	a.alg_u.aead.decrypt = ta_decrypt;
	a.alg_u.aead.ivsize = ivsize;
	a.alg_u.aead.maxauthsize = 16;
	a.alg_u.aead.geniv = geniv;
	return a;
}

// Has an IV but no givencrypt hook and no generator, so asking it to generate an IV must fail.
struct crypto_alg own_alg = make("kt-aead", &crypto_aead_type, 8, nullptr);
struct crypto_alg niv_alg = make("kt-nivaead", &crypto_nivaead_type, 8, "kt-aeadiv");
// Its generator is not registered, so the wrapper cannot be built.
struct crypto_alg lost_alg = make("kt-lostaead", &crypto_nivaead_type, 8, "kt-nosuchiv");
// Names a generator but has no IV, so there is nothing to generate and no wrapper is expected.
struct crypto_alg noiv_alg = make("kt-noivaead", &crypto_nivaead_type, 0, "kt-aeadiv");
// The lambda changes one field of an otherwise normal algorithm. A 600-byte tag passes
// registration; the refusal comes at allocation.
struct crypto_alg huge_alg = [] {
	struct crypto_alg a = make("kt-hugeaead", &crypto_aead_type, 8, nullptr);
	a.alg_u.aead.maxauthsize = 600;
	return a;
}();

// The generator: the sequence number is the IV, then the child encrypts.
int aeadiv_givencrypt(struct aead_givreq *req)
{
	struct crypto_aead *geniv = aead_givcrypt_reqtfm(req);
	// The child's request sits in the context area behind the outer one, in the room that
	// aeadiv_init() reserves.
	auto *sub = (struct aead_req *)aead_request_ctx(&req->areq);
	// Most significant byte first: 0x1122334455667788 puts 0x11 in iv[0] and 0x88 in iv[7].
	for (int i = 0; i < 8; i++)
		req->areq.iv[i] = (u8)(req->seq >> (56 - 8 * i));
	// The caller's copy is made before the child is started, so later changes to the IV buffer do
	// not reach it.
	memcpy(req->giv, req->areq.iv, 8);
	// The sub-request is aimed at the wrapped AEAD. The associated data has to be handed on as
	// well, or the child would work without it.
	aead_request_set_tfm(sub, aead_geniv_base(geniv));
	aead_request_set_callback(sub, req->areq.base.flags, req->areq.base.complete, req->areq.base.data);
	aead_request_set_crypt(sub, req->areq.src, req->areq.dst, req->areq.cryptlen, req->areq.iv);
	aead_request_set_assoc(sub, req->areq.assoc, req->areq.assoclen);
	return crypto_aead_encrypt(sub);
}
// Sets the request size that aeadiv_givencrypt() relies on, then leaves the rest of the set-up to
// the library and passes on its result.
int aeadiv_init(struct crypto_tfm *tfm)
{
	tfm->crt_u.aead.reqsize = sizeof(struct aead_req);
	return aead_geniv_init(tfm);
}
struct crypto_template aeadiv_tmpl;
// The template's alloc hook. The library copies what it needs from the child; this adds the
// generator and the pair of init and exit hooks.
struct crypto_instance *aeadiv_alloc(struct crypto_attr **tb)
{
	struct crypto_instance *inst = aead_geniv_alloc(&aeadiv_tmpl, tb, 0, 0);
	// An error such as a missing child is returned as it is, since the fields below exist only in
	// a real instance.
	if (IS_ERR(inst))
		return inst;
	inst->alg.alg_u.aead.givencrypt = aeadiv_givencrypt;
	inst->alg.alg_init_hook = aeadiv_init;
	inst->alg.alg_exit_hook = aead_geniv_exit;
	return inst;
}

// Registers five AEADs and one generator for the suite. Requests made through givreq() are
// collected and freed in TearDown(), so a test that stops at a failed ASSERT does not leak them.
struct Aead : ::testing::Test {
	static void SetUpTestSuite()
	{
		fresh_crypto_fakes();
		aeadiv_tmpl.alloc = aeadiv_alloc;
		aeadiv_tmpl.free = aead_geniv_free;
		strcpy(aeadiv_tmpl.name, "kt-aeadiv");
		ASSERT_EQ(crypto_register_template(&aeadiv_tmpl), 0);
		for (auto *a : {&own_alg, &niv_alg, &lost_alg, &noiv_alg, &huge_alg})
			ASSERT_EQ(crypto_register_alg(a), 0) << a->alg_name;
	}
	static void TearDownTestSuite()
	{
		for (auto *a : {&huge_alg, &noiv_alg, &lost_alg, &niv_alg, &own_alg})
			crypto_unregister_alg(a);
		crypto_unregister_template(&aeadiv_tmpl);
	}
	void SetUp() override { encrypts = decrypts = authsize_calls = authsize_err = 0; }
	// The allocation includes the transform's request size, which for a wrapper holds the
	// sub-request. The fixture owns the result; tests must not free it.
	struct aead_givreq *givreq(struct crypto_aead *tfm)
	{
		auto *r = (struct aead_givreq *)std::calloc(1, sizeof(struct aead_givreq) + crypto_aead_reqsize(tfm));
		reqs.push_back(r);
		return r;
	}
	void TearDown() override
	{
		for (auto *r : reqs)
			std::free(r);
	}
	std::vector<struct aead_givreq *> reqs;
};

TEST_F(Aead, tag_size_up_to_the_maximum)
{
	struct crypto_aead *tfm = crypto_alloc_aead("kt-aead", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	// Until a size is set, the tag has the maximum length.
	EXPECT_EQ(crypto_aead_authsize(tfm), 16u);
	ASSERT_EQ(crypto_aead_setauthsize(tfm, 12), 0);
	EXPECT_EQ(crypto_aead_authsize(tfm), 12u);
	// 17 is over the maximum of 16, so the call fails and the earlier 12 stays.
	EXPECT_EQ(crypto_aead_setauthsize(tfm, 17), -EINVAL);
	EXPECT_EQ(crypto_aead_authsize(tfm), 12u);
	// 8 is within the limit, but now the algorithm itself refuses. The size must change only after
	// it has agreed, so 12 stays again.
	authsize_err = -EOPNOTSUPP;
	EXPECT_EQ(crypto_aead_setauthsize(tfm, 8), -EOPNOTSUPP);
	EXPECT_EQ(crypto_aead_authsize(tfm), 12u);
	// The calls for 12 and 8; the one for 17 was stopped earlier.
	EXPECT_EQ(authsize_calls, 2);
	crypto_free_aead(tfm);
}

TEST_F(Aead, decryption_shorter_than_the_tag_is_refused)
{
	struct crypto_aead *tfm = crypto_alloc_aead("kt-aead", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	ASSERT_EQ(crypto_aead_setauthsize(tfm, 12), 0);
	struct aead_givreq *r = givreq(tfm);
	aead_request_set_tfm(&r->areq, tfm);
	// The length counts the tag. With a 12-byte tag, 11 is too short and must not reach
	// ta_decrypt(), while 12 is an empty message with its tag and is accepted.
	for (unsigned len : {0u, 11u, 12u, 40u}) {
		decrypts = 0;
		aead_request_set_crypt(&r->areq, nullptr, nullptr, len, nullptr);
		EXPECT_EQ(crypto_aead_decrypt(&r->areq), len < 12 ? -EINVAL : 0) << len;
		EXPECT_EQ(decrypts, len < 12 ? 0 : 1) << len;
	}
	// The rule is for decryption only: encrypting zero bytes is valid.
	aead_request_set_crypt(&r->areq, nullptr, nullptr, 0, nullptr);
	EXPECT_EQ(crypto_aead_encrypt(&r->areq), 0);
	crypto_free_aead(tfm);
}

TEST_F(Aead, keys_are_bounced_and_missing_iv_generation_is_enosys)
{
	struct crypto_aead *tfm = crypto_alloc_aead("kt-aead", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	alignas(8) u8 key[20] = {};
	// key + 1 breaks the 4-byte alignment, so the algorithm must be given an aligned copy.
	ASSERT_EQ(crypto_aead_setkey(tfm, key + 1, 16), 0);
	EXPECT_EQ(seen_key_addr & 3, 0u);
	struct aead_givreq *r = givreq(tfm);
	aead_givcrypt_set_tfm(r, tfm);
	EXPECT_EQ(crypto_aead_givencrypt(r), -ENOSYS);
	EXPECT_EQ(crypto_aead_givdecrypt(r), -ENOSYS);
	crypto_free_aead(tfm);
	EXPECT_EQ(PTR_ERR(crypto_alloc_aead("kt-hugeaead", 0, 0)), -EINVAL);
}

TEST_F(Aead, an_aead_without_iv_generation_is_wrapped_by_its_generator)
{
	struct crypto_aead *tfm = crypto_alloc_aead("kt-nivaead", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	struct crypto_alg *w = crypto_aead_tfm(tfm)->crt_alg;
	EXPECT_NE(w, &niv_alg);
	// The wrapper offers IV generation, so it has the ordinary AEAD frontend and not that of its
	// child.
	EXPECT_EQ(w->alg_frontend, &crypto_aead_type);
	EXPECT_EQ(w->alg_flags & (CRYPTO_KIND_MASK | CRYPTO_FLAG_DEFAULT_GENIV),
		  (u32)(CRYPTO_KIND_AEAD | CRYPTO_FLAG_DEFAULT_GENIV));
	EXPECT_STREQ(w->alg_name, "kt-nivaead");
	EXPECT_EQ(show(w), "type         : aead\nasync        : no\nblocksize    : 1\nivsize       : 8\n"
			   "maxauthsize  : 16\ngeniv        : kt-aeadiv\n");

	// The tag size reaches the child that does the work.
	ASSERT_EQ(crypto_aead_setauthsize(tfm, 10), 0);
	// Setting the size on the wrapper alone would leave the child, which makes the tag, at 16.
	EXPECT_EQ(crypto_aead_authsize(aead_geniv_base(tfm)), 10u);

	struct aead_givreq *r = givreq(tfm);
	u8 iv[8], giv[8];
	aead_givcrypt_set_tfm(r, tfm);
	aead_givcrypt_set_callback(r, 0, nullptr, nullptr);
	// Null lists and a zero length are enough here, as the toy does not read them.
	aead_givcrypt_set_crypt(r, nullptr, nullptr, 0, iv);
	aead_givcrypt_set_giv(r, giv, 0x1122334455667788ull);
	ASSERT_EQ(crypto_aead_givencrypt(r), 0);
	EXPECT_EQ(encrypts, 1);
	// Pointers are compared: the generator writes into the caller's IV buffer and passes on that
	// same buffer.
	EXPECT_EQ(seen_iv, iv);
	EXPECT_EQ(giv[0], 0x11);
	EXPECT_EQ(giv[7], 0x88);

	struct crypto_aead *again = crypto_alloc_aead("kt-nivaead", 0, 0);
	ASSERT_FALSE(IS_ERR(again));
	// The second allocation finds the listed wrapper instead of building one.
	EXPECT_EQ(crypto_aead_tfm(again)->crt_alg, w);
	crypto_free_aead(again);
	crypto_free_aead(tfm);
}

TEST_F(Aead, a_missing_generator_template_fails_the_allocation)
{
	EXPECT_EQ(PTR_ERR(crypto_alloc_aead("kt-lostaead", 0, 0)), -ENOENT);
}

TEST_F(Aead, without_an_iv_it_is_not_wrapped_and_generation_is_plain_encryption)
{
	struct crypto_aead *tfm = crypto_alloc_aead("kt-noivaead", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	// The algorithm itself is returned, although it names a registered generator.
	EXPECT_EQ(crypto_aead_tfm(tfm)->crt_alg, &noiv_alg);
	struct aead_givreq *r = givreq(tfm);
	// A marker that must survive: without an IV nothing is written to giv.
	u8 giv[8] = {0x77};
	aead_givcrypt_set_tfm(r, tfm);
	aead_givcrypt_set_crypt(r, nullptr, nullptr, 16, nullptr);
	aead_givcrypt_set_giv(r, giv, 3);
	ASSERT_EQ(crypto_aead_givencrypt(r), 0);
	EXPECT_EQ(encrypts, 1);
	EXPECT_EQ(giv[0], 0x77);
	// With no IV to generate, this request too goes straight to the plain operation.
	ASSERT_EQ(crypto_aead_givdecrypt(r), 0);
	EXPECT_EQ(decrypts, 1);
	EXPECT_EQ(show(&noiv_alg), "type         : nivaead\nasync        : no\nblocksize    : 1\nivsize       : 0\n"
				   "maxauthsize  : 16\ngeniv        : kt-aeadiv\n");
	crypto_free_aead(tfm);
}

} // namespace
