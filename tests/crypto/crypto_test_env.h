// crypto_test_env.h: the cryptographic subsystem brought up once per test
// process: the manager and the default IV generator's name, then the built-in algorithms and templates in their
// start-up order (each algorithm self-tested as it registers). Every test
// must leave no temporary mapping behind.
#pragma once
#include <gtest/gtest.h>
#include "fake_mm.h"
#include "kheaders_prep.h"
#include <orvane/crypto.h>
#include <orvane/crypto/builtin.h>

extern "C" int cryptomgr_init(void);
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
