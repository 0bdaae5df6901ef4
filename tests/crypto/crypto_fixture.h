// crypto_fixture.h: what the crypto core tests share: a toy single-block
// cipher to register under any names, and a fixture that starts each test
// with an empty registry and checks that it ends with one.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "fake_crypto_deps.h"
#include "fake_module.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/crypto.h>
#include <orvane/crypto/algapi.h>
#include <orvane/err.h>
#include <orvane/slab.h>
#include "../../crypto/internal.h"

// Supplies a toy XOR cipher, a template "tt" that wraps it and complements its output, and
// fixtures that register them. The base fixture resets the fakes and starts the manager; its
// tear-down runs pending threads, stops the manager and then expects empty algorithm and template
// lists. An instance of "tt" holds a spawn on the wrapped algorithm, and each transform made from
// it gets a child transform through that spawn. The tt counters and settings are globals, reset
// when a template record is filled in.
extern "C" int cryptomgr_init(void);
extern "C" void cryptomgr_exit(void);
extern "C" int fake_slab_fail_after;

// Key bytes XORed over the block, cycling; the key lives in the context.
struct toy_ctx {
	u8 key[32];
	unsigned len;
};

inline int toy_setkey(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	auto *ctx = (toy_ctx *)crypto_tfm_ctx_aligned(tfm);
	// Copies without a check of its own: the 32-byte array is large enough because toy_cipher
	// declares at most 16 key bytes and the core refuses longer keys first.
	memcpy(ctx->key, key, keylen);
	ctx->len = keylen;
	return 0;
}
// XOR undoes itself, so this serves as both encrypt and decrypt. With a 3-byte key and 8-byte
// blocks the key indices run 0,1,2,0,1,2,0,1; with no key set the block is copied.
inline void toy_crypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	auto *ctx = (toy_ctx *)crypto_tfm_ctx_aligned(tfm);
	for (unsigned i = 0; i < crypto_tfm_alg_blocksize(tfm); i++)
		dst[i] = src[i] ^ (ctx->len ? ctx->key[i % ctx->len] : 0);
}

inline void toy_cipher(struct crypto_alg *alg, const char *name, const char *driver, int prio)
{
	// Clears the list links too, so it must not be used on a record that is still registered;
	// tear-down code relies on a null link meaning "never registered".
	memset(alg, 0, sizeof(*alg));
	strcpy(alg->alg_name, name);
	strcpy(alg->alg_driver_name, driver);
	alg->alg_flags = CRYPTO_KIND_CIPHER;
	alg->alg_block_size = 8;
	alg->alg_ctx_size = sizeof(toy_ctx);
	alg->alg_priority = prio;
	alg->alg_u.cipher.min_keysize = 1;
	alg->alg_u.cipher.max_keysize = 16;
	alg->alg_u.cipher.setkey = toy_setkey;
	alg->alg_u.cipher.encrypt = toy_crypt;
	alg->alg_u.cipher.decrypt = toy_crypt;
}

inline int list_length()
{
	int n = 0;
	struct list_head *p;
	list_for_each(p, &crypto_alg_list)
		n++;
	return n;
}

struct crypto_test : ::testing::Test {
	// Read in both SetUp and TearDown, so a test class that wants no manager must change it before
	// SetUp runs and then leave it.
	bool with_manager = true;

	void SetUp() override
	{
		fake_crypto_deps_reset();
		fake_module_reset();
		fake_printk_clear();
		fake_slab_fail_after = -1;
		if (with_manager) {
			ASSERT_EQ(cryptomgr_init(), 0);
		}
	}
	void TearDown() override
	{
		// Deferred threads finish while the manager is still there, before the lists are checked
		// for leftovers.
		fake_kthreads_run();
		if (with_manager)
			cryptomgr_exit();
		// Both switches are globals and would otherwise affect the next test.
		fake_slab_on_kfree = nullptr;
		fake_slab_fail_after = -1;
		EXPECT_EQ(list_length(), 0) << "entries left in the registry";
		EXPECT_TRUE(list_empty(&crypto_template_list)) << "templates left registered";
	}
};

// Template "tt": a kind-1 cipher over another kind-1 cipher, whose blocks
// come out complemented. Counts what it builds and frees; tt_alloc_err
// makes the next builds fail with that error.
struct tt_ctx {
	struct crypto_tfm *child;
};
inline int tt_allocs, tt_frees, tt_alloc_err, tt_alloc_err_times;
inline const char *tt_inst_name = "tt"; // the name the instances compose

// The spawn sits in the instance's context and the child in the transform's own. If no child can
// be had, its error is returned and nothing is stored.
inline int tt_init(struct crypto_tfm *tfm)
{
	struct crypto_instance *inst = crypto_tfm_alg_instance(tfm);
	struct crypto_tfm *child =
		crypto_spawn_tfm((struct crypto_spawn *)crypto_instance_ctx(inst), CRYPTO_KIND_CIPHER, CRYPTO_KIND_MASK);
	if (IS_ERR(child))
		return (int)PTR_ERR(child);
	((tt_ctx *)crypto_tfm_ctx(tfm))->child = child;
	return 0;
}
inline void tt_exit(struct crypto_tfm *tfm) { crypto_free_tfm(((tt_ctx *)crypto_tfm_ctx(tfm))->child); }
inline int tt_setkey(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	struct crypto_tfm *child = ((tt_ctx *)crypto_tfm_ctx(tfm))->child;
	return child->crt_u.cipher.cit_setkey(child, key, keylen);
}
// The child turns x into x^k and the loop into ~(x^k). A second pass gives x back, so the same
// function decrypts, provided that the child's encryption undoes itself as the toy's does. Block
// 0x00 with key 0x0f becomes 0xf0.
inline void tt_crypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	struct crypto_tfm *child = ((tt_ctx *)crypto_tfm_ctx(tfm))->child;
	child->crt_u.cipher.cit_encrypt_one(child, dst, src);
	for (unsigned i = 0; i < crypto_tfm_alg_blocksize(tfm); i++)
		dst[i] = (u8)~dst[i];
}

inline struct crypto_instance *tt_alloc(struct crypto_attr **tb)
{
	// Forced failures are counted down before any reference is taken, so there is nothing to undo.
	if (tt_alloc_err_times > 0) {
		tt_alloc_err_times--;
		return (struct crypto_instance *)ERR_PTR(tt_alloc_err);
	}
	int err = crypto_check_attr_type(tb, CRYPTO_KIND_CIPHER);
	if (err)
		return (struct crypto_instance *)ERR_PTR(err);
	struct crypto_alg *alg = crypto_attr_alg(tb[1], CRYPTO_KIND_CIPHER, CRYPTO_KIND_MASK);
	if (IS_ERR(alg))
		return (struct crypto_instance *)alg;
	struct crypto_instance *inst = crypto_alloc_instance(tt_inst_name, alg);
	if (!IS_ERR(inst)) {
		tt_allocs++;
		inst->alg.alg_flags = CRYPTO_KIND_CIPHER;
		inst->alg.alg_priority = alg->alg_priority;
		inst->alg.alg_block_size = alg->alg_block_size;
		inst->alg.alg_ctx_size = sizeof(tt_ctx);
		// The whole cipher entry is copied first, to inherit the key size limits, and the three
		// operations are replaced afterwards; the other order would lose the replacements.
		inst->alg.alg_u.cipher = alg->alg_u.cipher;
		inst->alg.alg_u.cipher.setkey = tt_setkey;
		inst->alg.alg_u.cipher.encrypt = tt_crypt;
		inst->alg.alg_u.cipher.decrypt = tt_crypt;
		inst->alg.alg_init_hook = tt_init;
		inst->alg.alg_exit_hook = tt_exit;
	}
	// Gives back the reference from crypto_attr_alg on success and failure alike; an instance
	// keeps its tie to the algorithm through its spawn.
	crypto_mod_put(alg);
	return inst;
}
inline void tt_free(struct crypto_instance *inst)
{
	tt_frees++;
	// The spawn lies inside the instance, so it is dropped before that memory is freed.
	crypto_drop_spawn((struct crypto_spawn *)crypto_instance_ctx(inst));
	kfree(inst);
}

inline void tt_template(struct crypto_template *t, const char *name = "tt")
{
	memset(t, 0, sizeof(*t));
	strcpy(t->name, name);
	t->alloc = tt_alloc;
	t->free = tt_free;
	tt_allocs = tt_frees = tt_alloc_err = tt_alloc_err_times = 0;
	// Points into the template record, so the record must outlive later builds.
	tt_inst_name = t->name;
}

// A registered base "toy" and the registered template "tt" on it.
struct tt_test : crypto_test {
	struct crypto_alg base;
	struct crypto_template tmpl;

	void SetUp() override
	{
		crypto_test::SetUp();
		toy_cipher(&base, "toy", "toy-drv", 100);
		ASSERT_EQ(crypto_register_alg(&base), 0);
		tt_template(&tmpl);
		ASSERT_EQ(crypto_register_template(&tmpl), 0);
	}
	void TearDown() override
	{
		// A test may have held threads back; they are released so that unfinished work can
		// complete before anything is unregistered.
		fake_kthreads_hold = false;
		fake_kthreads_run();
		// The template goes before the base, since its instances are built on the base.
		if (tmpl.tmpl_list_link.next && !list_empty(&tmpl.tmpl_list_link))
			crypto_unregister_template(&tmpl);
		// The dead flag shows that a test has already unregistered the base.
		if (!(base.alg_flags & CRYPTO_FLAG_DEAD))
			crypto_unregister_alg(&base);
		crypto_test::TearDown();
	}
};
