// include/orvane/crypto/testmgr.h: the algorithm self-tests run before an
// algorithm is handed out, and the records of their known-answer vectors.
#pragma once
#include <orvane/types.h>

#define TESTMGR_MAX_CHUNKS 8
#define TESTMGR_MAX_IV 32
#define TESTMGR_SCRATCH_PAGES 8

extern "C" {

// A cipher vector: no chunks (nchunks 0) is one buffer of ilen bytes.
struct cipher_vector {
	const char *key;
	const char *iv;
	const char *input;
	const char *result;
	u16 chunk[TESTMGR_MAX_CHUNKS];
	u32 nchunks;
	u8 must_fail; // setkey is to refuse the key
	u8 weak_key;  // ask for the weak-key check before setkey
	u8 klen;
	u16 ilen;
	u16 rlen;
};

struct aead_vector {
	const char *key;
	const char *iv;
	const char *input;
	const char *assoc;
	const char *result;
	u8 chunk[TESTMGR_MAX_CHUNKS];
	u8 achunk[TESTMGR_MAX_CHUNKS];
	u32 nchunks;
	u32 nachunks;
	u8 must_fail;
	u8 verify_fail; // decryption is to report a bad tag
	u8 weak_key;
	u8 klen;
	u16 ilen;
	u16 alen;
	u16 rlen;
};

struct hash_vector {
	const char *key; // ksize 0: unkeyed
	const char *plaintext;
	const char *digest;
	u8 chunk[TESTMGR_MAX_CHUNKS];
	u8 psize;
	u8 nchunks;
	u8 ksize;
};

struct comp_vector {
	int inlen;
	int outlen;
	char input[512];
	char output[512];
};

struct pcomp_vector {
	const void *params;
	unsigned int paramsize;
	int inlen;
	int outlen;
	char input[512];
	char output[512];
};

struct rng_vector {
	const char *key;
	const char *dt;
	const char *v;
	const char *result;
	u16 klen;
	u16 dtlen;
	u16 vlen;
	u16 rlen;
	unsigned short loops;
};

struct cipher_test_suite {
	const cipher_vector *enc;
	unsigned int enc_count;
	const cipher_vector *dec;
	unsigned int dec_count;
};

struct aead_test_suite {
	const aead_vector *enc;
	unsigned int enc_count;
	const aead_vector *dec;
	unsigned int dec_count;
};

struct comp_test_suite {
	const comp_vector *comp;
	unsigned int comp_count;
	const comp_vector *decomp;
	unsigned int decomp_count;
};

struct pcomp_test_suite {
	const pcomp_vector *comp;
	unsigned int comp_count;
	const pcomp_vector *decomp;
	unsigned int decomp_count;
};

struct hash_test_suite {
	const hash_vector *vecs;
	unsigned int count;
};

struct rng_test_suite {
	const rng_vector *vecs;
	unsigned int count;
};

struct alg_test_entry {
	const char *alg;
	int (*test)(const struct alg_test_entry *entry, const char *driver, u32 type, u32 mask);
	union {
		cipher_test_suite cipher;
		aead_test_suite aead;
		comp_test_suite comp;
		pcomp_test_suite pcomp;
		hash_test_suite hash;
		rng_test_suite rng;
	} suite;
};

// Index of the table entry of that name, or -1 (a binary search).
int alg_find_test(const char *alg);

// 0 when the algorithm passed or has no test, else the first failing
// test's error.
int alg_test(const char *driver, const char *alg, u32 type, u32 mask);

}
