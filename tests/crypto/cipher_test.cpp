// Transforms of the single-block cipher kind: context sizing, the
// validating setkey, the alignment bounces, retries and wiping on free.
#include "crypto_fixture.h"
#include <malloc.h>

namespace {

// Exercises single-block cipher transforms from allocation to free, using the shared toy XOR
// cipher as the implementation. Set-up prepares one record without registering it, so that a test
// can change its mask, callbacks or hooks first and register it afterwards. Hooks on the fake
// allocator look at memory at the moment it is freed, which is how context sizes and wiping are
// checked. The hooks, counters and failure switches are globals, so a test sets them just before
// the step it measures.
struct cipher_kind : crypto_test {
	struct crypto_alg alg;
	void SetUp() override
	{
		crypto_test::SetUp();
		toy_cipher(&alg, "toy", "toy-drv", 100);
	}
	void TearDown() override
	{
		// A null link means the record was never registered, and an empty one that the test has
		// already unregistered it; only a record still on the list is removed.
		if (alg.alg_list_link.next && !list_empty(&alg.alg_list_link))
			crypto_unregister_alg(&alg);
		crypto_test::TearDown();
	}
};

size_t freed_size;
bool freed_all_zero;
void watch_free(const void *p, size_t size)
{
	// Each free overwrites the last result, so a test must read these values before anything else
	// is freed under the hook.
	freed_size = size;
	freed_all_zero = true;
	for (size_t i = 0; i < size; i++)
		if (((const u8 *)p)[i])
			freed_all_zero = false;
}

TEST_F(cipher_kind, context_room_follows_the_alignment_mask)
{
	// The room grows by the mask with its low three bits cleared, because the context already
	// starts on an 8-byte boundary. Mask 7 adds 0, mask 15 adds 8 (128 + 8 = 136) and mask 63 adds
	// 56 (128 + 56 = 184).
	struct {
		u32 align_mask;
		size_t ctx;
	} cases[] = {{0, 128}, {3, 128}, {7, 128}, {15, 136}, {63, 184}};
	alg.alg_ctx_size = 128;
	for (auto &c : cases) {
		alg.alg_align_mask = c.align_mask;
		ASSERT_EQ(crypto_register_alg(&alg), 0);
		struct crypto_tfm *tfm = crypto_alloc_base("toy", 0, 0);
		ASSERT_FALSE(IS_ERR(tfm));
		EXPECT_EQ((unsigned long)crypto_tfm_ctx(tfm) % 8, 0u);
		// The hook is in place only around this free, so the recorded size is that of the
		// transform.
		fake_slab_on_kfree = watch_free;
		crypto_free_tfm(tfm);
		fake_slab_on_kfree = nullptr;
		// Taking away the fixed header leaves the bytes reserved for the context.
		EXPECT_EQ(freed_size - sizeof(struct crypto_tfm), c.ctx) << "mask " << c.align_mask;
		ASSERT_EQ(crypto_unregister_alg(&alg), 0);
		toy_cipher(&alg, "toy", "toy-drv", 100); // a fresh record
		alg.alg_ctx_size = 128;
	}
}

TEST_F(cipher_kind, key_lengths_are_checked_and_results_cleared)
{
	ASSERT_EQ(crypto_register_alg(&alg), 0);
	struct crypto_cipher *c = crypto_alloc_cipher("toy", 0, 0);
	ASSERT_FALSE(IS_ERR(c));
	// The accepted range is 1 to 16 bytes, so 0 and 17 lie just outside it; the array has 17 bytes
	// so that the longer length still names real memory.
	u8 key[17] = {1, 2, 3};
	EXPECT_EQ(crypto_cipher_setkey(c, key, 0), -EINVAL);
	EXPECT_TRUE(crypto_tfm_get_flags(&c->base) & CRYPTO_RES_BAD_KEY_LEN);
	EXPECT_EQ(crypto_cipher_setkey(c, key, 17), -EINVAL);
	// A request bit is set before the good key, to tell clearing the result bits from clearing the
	// whole flag word.
	crypto_tfm_set_flags(&c->base, CRYPTO_REQ_MAY_SLEEP);
	EXPECT_EQ(crypto_cipher_setkey(c, key, 3), 0);
	EXPECT_FALSE(crypto_tfm_get_flags(&c->base) & CRYPTO_RES_MASK);
	EXPECT_TRUE(crypto_tfm_get_flags(&c->base) & CRYPTO_REQ_MAY_SLEEP) << "request bits stay";
	crypto_free_cipher(c);
}

// An implementation that insists on 4-byte alignment of what it is given.
int misaligned_calls;
int strict_setkey(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	misaligned_calls += (unsigned long)key & 3 ? 1 : 0;
	return toy_setkey(tfm, key, keylen);
}
void strict_crypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	// Or-ing the addresses keeps a low bit set if either one is misaligned, so one test covers
	// both.
	misaligned_calls += ((unsigned long)dst | (unsigned long)src) & 3 ? 1 : 0;
	toy_crypt(tfm, dst, src);
}

TEST_F(cipher_kind, misaligned_keys_and_blocks_are_bounced)
{
	alg.alg_align_mask = 3;
	alg.alg_u.cipher.setkey = strict_setkey;
	alg.alg_u.cipher.encrypt = strict_crypt;
	alg.alg_u.cipher.decrypt = strict_crypt;
	ASSERT_EQ(crypto_register_alg(&alg), 0);
	struct crypto_cipher *c = crypto_alloc_cipher("toy", 0, 0);
	ASSERT_FALSE(IS_ERR(c));

	// The arrays are 8-aligned, so the offsets 1 and 3 used below are certain to break the 4-byte
	// rule.
	alignas(8) u8 keybuf[20] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
	alignas(8) u8 in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, aligned_out[8], odd_out[16];
	misaligned_calls = 0;
	ASSERT_EQ(crypto_cipher_setkey(c, keybuf + 1, 5), 0);
	crypto_cipher_encrypt_one(c, aligned_out, in);
	// Only the output is misaligned here; the result must equal that of the aligned call before
	// it.
	crypto_cipher_encrypt_one(c, odd_out + 1, in);
	EXPECT_EQ(memcmp(aligned_out, odd_out + 1, 8), 0);
	crypto_cipher_decrypt_one(c, odd_out + 3, aligned_out);
	EXPECT_EQ(memcmp(odd_out + 3, in, 8), 0);
	EXPECT_EQ(misaligned_calls, 0) << "the implementation saw a misaligned address";

	// Zero makes the next allocation fail, and -1 switches the failure off again. The key is still
	// misaligned, so setkey has to allocate.
	fake_slab_fail_after = 0;
	EXPECT_EQ(crypto_cipher_setkey(c, keybuf + 1, 5), -ENOMEM) << "the key bounce cannot be allocated";
	fake_slab_fail_after = -1;
	crypto_free_cipher(c);
}

bool key_bytes_left;
// Slides a 4-byte window over the freed memory. The bound i + 4 <= size keeps short allocations
// from being read past their end. The flag is only ever raised, so one hit among several frees is
// kept until the test resets it.
void watch_key_bounce(const void *p, size_t size)
{
	static const u8 key[4] = {0xa5, 0x5a, 0xc3, 0x3c};
	for (size_t i = 0; i + 4 <= size; i++)
		if (!memcmp((const u8 *)p + i, key, 4))
			key_bytes_left = true;
}

TEST_F(cipher_kind, key_material_is_wiped_before_memory_is_freed)
{
	alg.alg_align_mask = 3;
	ASSERT_EQ(crypto_register_alg(&alg), 0);
	struct crypto_cipher *c = crypto_alloc_cipher("toy", 0, 0);
	ASSERT_FALSE(IS_ERR(c));
	// The key starts at offset 1, which with mask 3 forces the copy through the bounce buffer.
	alignas(8) u8 keybuf[8] = {0, 0xa5, 0x5a, 0xc3, 0x3c};

	key_bytes_left = false;
	fake_slab_on_kfree = watch_key_bounce;
	ASSERT_EQ(crypto_cipher_setkey(c, keybuf + 1, 4), 0); // through the bounce
	EXPECT_FALSE(key_bytes_left) << "the bounce buffer still held the key";

	fake_slab_on_kfree = watch_free;
	// Starts as false, so that a free the hook never saw fails the check.
	freed_all_zero = false;
	crypto_free_cipher(c);
	EXPECT_TRUE(freed_all_zero) << "the transform was not wiped";
	// A lower bound, since the context room may include padding for alignment.
	EXPECT_GE(freed_size, sizeof(struct crypto_tfm) + sizeof(toy_ctx));
	fake_slab_on_kfree = nullptr;

	crypto_destroy_tfm(nullptr, nullptr); // nothing happens
}

int init_calls, exit_calls, init_result;
int counting_init(struct crypto_tfm *) { init_calls++; return init_result; }
void counting_exit(struct crypto_tfm *) { exit_calls++; }

TEST_F(cipher_kind, hooks_and_allocation_failures)
{
	alg.alg_init_hook = counting_init;
	alg.alg_exit_hook = counting_exit;
	// These globals outlive a test, so they are reset before the record is registered.
	init_calls = exit_calls = init_result = 0;
	ASSERT_EQ(crypto_register_alg(&alg), 0);

	struct crypto_tfm *tfm = crypto_alloc_base("toy", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_EQ(init_calls, 1);
	crypto_free_tfm(tfm);
	EXPECT_EQ(exit_calls, 1);

	init_result = -ENOMEM;
	EXPECT_EQ(crypto_alloc_base("toy", 0, 0), ERR_PTR(-ENOMEM));
	EXPECT_EQ(exit_calls, 1) << "no exit hook after a failed init";
	// The one remaining reference is the registration's own; a higher count would show a leak.
	EXPECT_EQ(atomic_read(&alg.alg_refcount), 1) << "the failed allocation dropped its reference";

	init_result = 0;
	fake_slab_fail_after = 0;
	EXPECT_EQ(crypto_alloc_base("toy", 0, 0), ERR_PTR(-ENOMEM));
	fake_slab_fail_after = -1;
	EXPECT_EQ(atomic_read(&alg.alg_refcount), 1);
}

// Asks the allocator to look the name up again. The implementation must be marked dying first, or
// the new lookup would pick it again and never end.
int again_init(struct crypto_tfm *) { return -EAGAIN; }

TEST_F(cipher_kind, a_set_up_asking_to_retry_passes_the_implementation_over)
{
	struct crypto_alg better;
	// Priority 200 beats the 100 of alg, so this record is tried first and its init hook runs.
	toy_cipher(&better, "toy", "toy-better", 200);
	better.alg_init_hook = again_init;
	ASSERT_EQ(crypto_register_alg(&alg), 0);
	ASSERT_EQ(crypto_register_alg(&better), 0);

	struct crypto_tfm *tfm = crypto_alloc_base("toy", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_EQ(tfm->crt_alg, &alg);
	EXPECT_TRUE(better.alg_flags & CRYPTO_FLAG_DYING);
	EXPECT_EQ(atomic_read(&better.alg_refcount), 1);
	// The transform holds a reference on alg, so it is freed before alg is unregistered.
	crypto_free_tfm(tfm);

	// Only the dying one is left: nothing of that name is handed out.
	ASSERT_EQ(crypto_unregister_alg(&alg), 0);
	EXPECT_EQ(crypto_alloc_base("toy", 0, 0), ERR_PTR(-ENOENT));
	ASSERT_EQ(crypto_unregister_alg(&better), 0);
}

} // namespace
