// include/orvane/crypto/md5.h: the MD5 digest's sizes and descriptor state.
#pragma once
#include <orvane/types.h>
#include <orvane/cryptohash.h>

#define MD5_DIGEST_SIZE 16
#define MD5_HMAC_BLOCK_SIZE 64

extern "C" {
// The descriptor state of "md5": chaining words, the partly filled block
// and the count of bytes hashed so far.
struct md5_state {
	u32 hash[MD5_HASH_WORDS];
	u32 block[MD5_BLOCK_WORDS];
	u64 byte_count;
};
}
static_assert(sizeof(md5_state) == 88);
