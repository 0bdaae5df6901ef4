// shash_handle.h: a synchronous hash transform with a descriptor on the
// side, for the tests of the built-in hashes.
#pragma once
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/crypto/hash.h>
#include <orvane/err.h>
#include "crypto_oracle.h"

struct shash_handle {
	struct crypto_shash *tfm;
	alignas(16) unsigned char buf[sizeof(struct shash_op_state) + 1024];

	explicit shash_handle(const char *name) : tfm(crypto_alloc_shash(name, 0, 0)) {}
	~shash_handle()
	{
		if (!IS_ERR(tfm))
			crypto_free_shash(tfm);
	}
	struct shash_op_state *desc()
	{
		auto *d = (struct shash_op_state *)buf;
		d->tfm = tfm;
		d->flags = 0;
		return d;
	}
	// Digest of data fed in pieces of the given sizes, the rest last
	// (through finup when asked).
	std::string digest(const oracle::bytes &data, std::vector<size_t> cuts = {}, bool use_finup = false)
	{
		auto *d = desc();
		EXPECT_EQ(crypto_shash_init(d), 0);
		size_t off = 0;
		for (size_t c : cuts) {
			EXPECT_EQ(crypto_shash_update(d, data.data() + off, (unsigned)c), 0);
			off += c;
		}
		unsigned char out[64];
		if (use_finup) {
			EXPECT_EQ(crypto_shash_finup(d, data.data() + off, (unsigned)(data.size() - off), out), 0);
		} else {
			EXPECT_EQ(crypto_shash_update(d, data.data() + off, (unsigned)(data.size() - off)), 0);
			EXPECT_EQ(crypto_shash_final(d, out), 0);
		}
		return oracle::hex(out, crypto_shash_digestsize(tfm));
	}
};
