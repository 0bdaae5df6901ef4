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
#include "../../crypto/internal.h"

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
	memcpy(ctx->key, key, keylen);
	ctx->len = keylen;
	return 0;
}
inline void toy_crypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	auto *ctx = (toy_ctx *)crypto_tfm_ctx_aligned(tfm);
	for (unsigned i = 0; i < crypto_tfm_alg_blocksize(tfm); i++)
		dst[i] = src[i] ^ (ctx->len ? ctx->key[i % ctx->len] : 0);
}

inline void toy_cipher(struct crypto_alg *alg, const char *name, const char *driver, int prio)
{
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
		fake_kthreads_run();
		if (with_manager)
			cryptomgr_exit();
		fake_slab_on_kfree = nullptr;
		fake_slab_fail_after = -1;
		EXPECT_EQ(list_length(), 0) << "entries left in the registry";
		EXPECT_TRUE(list_empty(&crypto_template_list)) << "templates left registered";
	}
};
