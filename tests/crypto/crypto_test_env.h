// crypto_test_env.h: the cryptographic subsystem brought up once per test
// process: the manager and the default IV generator's name, then the built-in algorithms and templates in their
// start-up order (each algorithm self-tested as it registers). Every test
// must leave no temporary mapping behind.
#pragma once
#include <gtest/gtest.h>
#include <cstddef>
#include "fake_mm.h"
#include "kheaders_prep.h"
#include <orvane/crypto.h>
#include <orvane/crypto/builtin.h>

extern "C" int cryptomgr_init(void);
extern "C" void (*fake_slab_on_kfree)(const void *p, size_t size);
extern "C" int skcipher_geniv_setup(void);

class crypto_env : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		static bool up;
		if (up)
			return;
		up = true;
		ASSERT_EQ(cryptomgr_init(), 0);
		ASSERT_EQ(skcipher_geniv_setup(), 0);
		ASSERT_EQ(crypto_builtin_init(), 0);
	}
	void TearDown() override { EXPECT_EQ(fake_kmap_atomics, 0) << "a temporary mapping was left behind"; }
};

// Whether the allocation at p held only zeros when free_it released it:
// key material must not outlive its transform.
namespace freed_check {
inline const void *watched;
inline int result = -1; // -1 not freed, 0 not zeroed, 1 zeroed
inline void on_kfree(const void *p, size_t size)
{
	if (p != watched)
		return;
	result = 1;
	for (size_t i = 0; i < size; i++)
		if (((const unsigned char *)p)[i])
			result = 0;
}
} // namespace freed_check

template <typename F> int freed_zeroed(const void *p, F free_it)
{
	freed_check::watched = p;
	freed_check::result = -1;
	fake_slab_on_kfree = freed_check::on_kfree;
	free_it();
	fake_slab_on_kfree = nullptr;
	return freed_check::result;
}
