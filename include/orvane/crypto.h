// include/orvane/crypto.h: the cryptographic API: algorithm records of every
// kind, transforms and their per-kind operations, frontend types, and the
// registration and lookup calls.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/compiler.h>

// Kinds: the low four bits of alg_flags.
#define CRYPTO_KIND_MASK 0x0000000f
#define CRYPTO_KIND_CIPHER 0x00000001
#define CRYPTO_KIND_COMPRESS 0x00000002
#define CRYPTO_KIND_AEAD 0x00000003
#define CRYPTO_KIND_BLKCIPHER 0x00000004
#define CRYPTO_KIND_ABLKCIPHER 0x00000005
#define CRYPTO_KIND_GIVCIPHER 0x00000006
#define CRYPTO_KIND_DIGEST 0x00000008
#define CRYPTO_KIND_SHASH 0x00000009
#define CRYPTO_KIND_AHASH 0x0000000a
#define CRYPTO_KIND_RNG 0x0000000c
#define CRYPTO_KIND_PCOMPRESS 0x0000000f
// Group masks: the block-cipher kinds 4-7, kinds 8 and 9 (the old hash
// interface over shash), and with kind 0xa the hash kinds 8-0xb.
#define CRYPTO_KIND_BLKCIPHER_MASK 0x0000000c
#define CRYPTO_KIND_HASH_MASK 0x0000000e
#define CRYPTO_KIND_AHASH_MASK 0x0000000c

// Flag bits of alg_flags.
#define CRYPTO_FLAG_LARVAL 0x00000010
#define CRYPTO_FLAG_DEAD 0x00000020
#define CRYPTO_FLAG_DYING 0x00000040
#define CRYPTO_FLAG_ASYNC 0x00000080
#define CRYPTO_FLAG_NEEDS_FALLBACK 0x00000100
#define CRYPTO_FLAG_DEFAULT_GENIV 0x00000200
#define CRYPTO_FLAG_TESTED 0x00000400
// DEAD or DYING: lookups, registrations and spawns pass the entry over.
#define CRYPTO_FLAG_MORIBUND (CRYPTO_FLAG_DEAD | CRYPTO_FLAG_DYING)

// Transform flags: request bits set by the user, result bits by operations.
#define CRYPTO_REQ_MASK 0x000fff00
#define CRYPTO_RES_MASK 0xfff00000
#define CRYPTO_REQ_WEAK_KEY_CHECK 0x00000100
#define CRYPTO_REQ_MAY_SLEEP 0x00000200
#define CRYPTO_REQ_MAY_BACKLOG 0x00000400
#define CRYPTO_RES_WEAK_KEY 0x00100000
#define CRYPTO_RES_BAD_KEY_LEN 0x00200000
#define CRYPTO_RES_BAD_BLOCK_LEN 0x00800000

// Events on crypto_chain.
#define CRYPTO_EVENT_ALG_REQUEST 0
#define CRYPTO_EVENT_ALG_REGISTER 1
#define CRYPTO_EVENT_ALG_UNREGISTER 2
#define CRYPTO_EVENT_TMPL_REGISTER 3
#define CRYPTO_EVENT_TMPL_UNREGISTER 4

#define CRYPTO_MAX_ALG_NAME 64
#define CRYPTO_MAX_BLOCK_SIZE 512 // a page divided by 8
// Contexts start at this alignment; larger alignment masks get head room.
#define CRYPTO_MINALIGN 8
#define CRYPTO_MINALIGN_ATTR __attribute__((aligned(CRYPTO_MINALIGN)))

extern "C" {
struct crypto_tfm;
struct crypto_type;
struct crypto_alg;
struct module;
struct seq_file;
struct sg_entry;
struct notifier;

struct crypto_cipher;
struct crypto_comp;
struct crypto_blkcipher;
struct crypto_ablkcipher;
struct crypto_aead;
struct crypto_hash;
struct crypto_rng;
struct blkcipher_call;
struct ablkcipher_req;
struct givcipher_req;
struct aead_req;
struct aead_givreq;
struct hash_op_state;

// The head of every asynchronous request; queues link requests through it.
struct crypto_async_req;
typedef void (*crypto_completion_t)(struct crypto_async_req *req, int err);
struct crypto_async_req {
	struct list_head list;
	crypto_completion_t complete;
	void *data;
	struct crypto_tfm *tfm;
	u32 flags;
};

// Requests and call descriptors of the kinds.

// One call of a synchronous block cipher.
struct blkcipher_call {
	struct crypto_blkcipher *tfm;
	void *info; // the IV
	u32 flags;  // CRYPTO_REQ_MAY_SLEEP; the walk sets CRYPTO_RES_BAD_BLOCK_LEN
};

// One asynchronous block-cipher request; reqsize bytes of context follow.
struct ablkcipher_req {
	struct crypto_async_req base;
	u32 nbytes;
	void *info; // the IV
	struct sg_entry *src;
	struct sg_entry *dst;
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

// A request that makes its own IV: written to giv, from seq.
struct givcipher_req {
	u8 *giv;
	u64 seq;
	struct ablkcipher_req creq;
};

// One operation of the old hash interface.
struct hash_op_state {
	struct crypto_hash *tfm;
	u32 flags;
};

// Per-kind parts of crypto_alg.

// Kind 1: one block at a time.
struct cipher_alg {
	u32 min_keysize;
	u32 max_keysize;
	int (*setkey)(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	void (*encrypt)(struct crypto_tfm *tfm, u8 *dst, const u8 *src);
	void (*decrypt)(struct crypto_tfm *tfm, u8 *dst, const u8 *src);
};

// Kind 2: whole buffers; *dlen is the room on entry, the output length after.
struct compress_alg {
	int (*compress)(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen);
	int (*decompress)(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen);
};

// Kind 4: synchronous block cipher over scatterlists.
struct blkcipher_alg {
	int (*setkey)(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(struct blkcipher_call *desc, struct sg_entry *dst, struct sg_entry *src, unsigned int nbytes);
	int (*decrypt)(struct blkcipher_call *desc, struct sg_entry *dst, struct sg_entry *src, unsigned int nbytes);
	const char *geniv; // IV generator template, null for the default
	u32 min_keysize;
	u32 max_keysize;
	u32 ivsize;
};

// Kinds 5 and 6: asynchronous block cipher, and one that makes its own IVs.
struct ablkcipher_alg {
	int (*setkey)(struct crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(struct ablkcipher_req *req);
	int (*decrypt)(struct ablkcipher_req *req);
	int (*givencrypt)(struct givcipher_req *req);
	int (*givdecrypt)(struct givcipher_req *req);
	const char *geniv;
	u32 min_keysize;
	u32 max_keysize;
	u32 ivsize;
};

// Kind 3: authenticated encryption.
struct aead_alg {
	int (*setkey)(struct crypto_aead *tfm, const u8 *key, unsigned int keylen);
	int (*setauthsize)(struct crypto_aead *tfm, unsigned int authsize); // may be null
	int (*encrypt)(struct aead_req *req);
	int (*decrypt)(struct aead_req *req);
	int (*givencrypt)(struct aead_givreq *req); // may be null
	int (*givdecrypt)(struct aead_givreq *req); // may be null
	const char *geniv;
	u32 ivsize;
	u32 maxauthsize;
};

// Kind 0xc: random numbers.
struct rng_alg {
	int (*rng_make_random)(struct crypto_rng *tfm, u8 *rdata, unsigned int dlen);
	int (*rng_reset)(struct crypto_rng *tfm, u8 *seed, unsigned int slen);
	u32 seedsize;
};

// One implementation of one algorithm. Usually a static record of its
// implementation, or inside a crypto_instance; the registry only links it.
struct crypto_alg {
	struct list_head alg_list_link; // points to itself while not listed
	struct list_head alg_users;     // crypto_spawn records built on it
	u32 alg_flags;
	u32 alg_block_size;
	u32 alg_ctx_size;
	u32 alg_align_mask;
	s32 alg_priority;
	atomic_t alg_refcount;
	char alg_name[CRYPTO_MAX_ALG_NAME];
	char alg_driver_name[CRYPTO_MAX_ALG_NAME];
	const struct crypto_type *alg_frontend; // null for kinds 1 and 2
	union {
		struct cipher_alg cipher;
		struct compress_alg compress;
		struct blkcipher_alg blkcipher;
		struct ablkcipher_alg ablkcipher;
		struct aead_alg aead;
		struct rng_alg rng;
	} alg_u;
	int (*alg_init_hook)(struct crypto_tfm *tfm);
	void (*alg_exit_hook)(struct crypto_tfm *tfm);
	void (*alg_destroy_hook)(struct crypto_alg *alg); // at refcount zero
	struct module *alg_module;
};

// Per-kind operations of a transform.

struct cipher_tfm {
	int (*cit_setkey)(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	void (*cit_encrypt_one)(struct crypto_tfm *tfm, u8 *dst, const u8 *src);
	void (*cit_decrypt_one)(struct crypto_tfm *tfm, u8 *dst, const u8 *src);
};

struct compress_tfm {
	int (*cot_compress)(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen);
	int (*cot_decompress)(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst,
			      unsigned int *dlen);
};

// The synchronous face (iv, setkey, encrypt, decrypt).
struct blkcipher_tfm {
	void *iv; // inside the transform's own memory
	int (*setkey)(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(struct blkcipher_call *desc, struct sg_entry *dst, struct sg_entry *src, unsigned int nbytes);
	int (*decrypt)(struct blkcipher_call *desc, struct sg_entry *dst, struct sg_entry *src, unsigned int nbytes);
};

struct ablkcipher_tfm {
	int (*setkey)(struct crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(struct ablkcipher_req *req);
	int (*decrypt)(struct ablkcipher_req *req);
	int (*givencrypt)(struct givcipher_req *req);
	int (*givdecrypt)(struct givcipher_req *req);
	struct crypto_ablkcipher *base; // itself, or a wrapper's child
	u32 ivsize;
	u32 reqsize;
};

struct aead_tfm {
	int (*setkey)(struct crypto_aead *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(struct aead_req *req);
	int (*decrypt)(struct aead_req *req);
	int (*givencrypt)(struct aead_givreq *req);
	int (*givdecrypt)(struct aead_givreq *req);
	struct crypto_aead *base;
	u32 ivsize;
	u32 authsize;
	u32 reqsize;
};

// The old hash interface (kind 8) over an shash.
struct hash_tfm {
	int (*init)(struct hash_op_state *desc);
	int (*update)(struct hash_op_state *desc, struct sg_entry *sg, unsigned int nsg);
	int (*final)(struct hash_op_state *desc, u8 *out);
	int (*digest)(struct hash_op_state *desc, struct sg_entry *sg, unsigned int nsg, u8 *out);
	int (*setkey)(struct crypto_hash *tfm, const u8 *key, unsigned int keylen);
	u32 digestsize;
};

struct rng_tfm {
	int (*rng_gen_random)(struct crypto_rng *tfm, u8 *rdata, unsigned int dlen);
	int (*rng_reset)(struct crypto_rng *tfm, u8 *seed, unsigned int slen);
};

// One user's instance of an algorithm, allocated in one piece with its
// context and wiped whole when freed.
struct crypto_tfm {
	u32 crt_flags;
	union {
		struct ablkcipher_tfm ablkcipher;
		struct aead_tfm aead;
		struct blkcipher_tfm blkcipher;
		struct cipher_tfm cipher;
		struct hash_tfm hash;
		struct compress_tfm compress;
		struct rng_tfm rng;
	} crt_u;
	void (*exit)(struct crypto_tfm *tfm); // when set, alg hooks are not called
	struct crypto_alg *crt_alg;
	void *crt_ctx[] CRYPTO_MINALIGN_ATTR;
};

// Typed views of a transform for the kinds that have no handle of their own.
struct crypto_cipher { struct crypto_tfm base; };
struct crypto_comp { struct crypto_tfm base; };
struct crypto_blkcipher { struct crypto_tfm base; };
struct crypto_ablkcipher { struct crypto_tfm base; };
struct crypto_aead { struct crypto_tfm base; };
struct crypto_hash { struct crypto_tfm base; };
struct crypto_rng { struct crypto_tfm base; };

// How a kind (or a presentation of one) creates and shows transforms.
struct crypto_type {
	unsigned int (*ctxsize)(struct crypto_alg *alg, u32 type, u32 mask);
	unsigned int (*extsize)(struct crypto_alg *alg, const struct crypto_type *frontend);
	int (*init)(struct crypto_tfm *tfm, u32 type, u32 mask);
	int (*init_tfm)(struct crypto_tfm *tfm);
	void (*show)(struct seq_file *m, struct crypto_alg *alg);
	struct crypto_alg *(*lookup)(const char *name, u32 type, u32 mask);
	u32 type;
	u32 maskclear;
	u32 maskset;
	u32 tfmsize; // typed handle in front of the transform
};

extern const struct crypto_type crypto_aead_type;
extern const struct crypto_type crypto_nivaead_type;
extern const struct crypto_type crypto_ablkcipher_type;
extern const struct crypto_type crypto_givcipher_type;
extern const struct crypto_type crypto_blkcipher_type;
extern const struct crypto_type crypto_ahash_type;
extern const struct crypto_type crypto_rng_type;

// Registry.
[[nodiscard]] int crypto_register_alg(struct crypto_alg *alg);
int crypto_unregister_alg(struct crypto_alg *alg);
int crypto_has_alg(const char *name, u32 type, u32 mask);
int crypto_register_notifier(struct notifier *nb);
int crypto_unregister_notifier(struct notifier *nb);

// Transforms.
[[nodiscard]] struct crypto_tfm *crypto_alloc_base(const char *name, u32 type, u32 mask);
[[nodiscard]] void *crypto_alloc_tfm(const char *name, const struct crypto_type *frontend, u32 type, u32 mask);
void crypto_destroy_tfm(void *mem, struct crypto_tfm *tfm);
}

static inline void crypto_free_tfm(struct crypto_tfm *tfm) { crypto_destroy_tfm(tfm, tfm); }

static inline void *crypto_tfm_ctx(struct crypto_tfm *tfm) { return tfm->crt_ctx; }
static inline struct crypto_alg *crypto_tfm_alg(const struct crypto_tfm *tfm) { return tfm->crt_alg; }
static inline const char *crypto_tfm_alg_name(const struct crypto_tfm *tfm) { return tfm->crt_alg->alg_name; }
static inline const char *crypto_tfm_alg_driver_name(const struct crypto_tfm *tfm)
{
	return tfm->crt_alg->alg_driver_name;
}
static inline u32 crypto_tfm_alg_type(const struct crypto_tfm *tfm) { return tfm->crt_alg->alg_flags & CRYPTO_KIND_MASK; }
static inline unsigned int crypto_tfm_alg_blocksize(const struct crypto_tfm *tfm) { return tfm->crt_alg->alg_block_size; }
static inline unsigned int crypto_tfm_alg_alignmask(const struct crypto_tfm *tfm) { return tfm->crt_alg->alg_align_mask; }
static inline u32 crypto_tfm_get_flags(const struct crypto_tfm *tfm) { return tfm->crt_flags; }
static inline void crypto_tfm_set_flags(struct crypto_tfm *tfm, u32 flags) { tfm->crt_flags |= flags; }
static inline void crypto_tfm_clear_flags(struct crypto_tfm *tfm, u32 flags) { tfm->crt_flags &= ~flags; }

// Kind 1: single-block cipher.
static inline struct crypto_tfm *crypto_cipher_tfm(struct crypto_cipher *tfm) { return &tfm->base; }
static inline struct crypto_cipher *__crypto_cipher_cast(struct crypto_tfm *tfm) { return (struct crypto_cipher *)tfm; }
[[nodiscard]] static inline struct crypto_cipher *crypto_alloc_cipher(const char *name, u32 type, u32 mask)
{
	type = (type & ~CRYPTO_KIND_MASK) | CRYPTO_KIND_CIPHER;
	return (struct crypto_cipher *)crypto_alloc_base(name, type, mask | CRYPTO_KIND_MASK);
}
static inline void crypto_free_cipher(struct crypto_cipher *tfm) { crypto_free_tfm(crypto_cipher_tfm(tfm)); }
static inline struct cipher_tfm *crypto_cipher_crt(struct crypto_cipher *tfm) { return &tfm->base.crt_u.cipher; }
static inline unsigned int crypto_cipher_blocksize(struct crypto_cipher *tfm)
{
	return crypto_tfm_alg_blocksize(&tfm->base);
}
static inline int crypto_cipher_setkey(struct crypto_cipher *tfm, const u8 *key, unsigned int keylen)
{
	return crypto_cipher_crt(tfm)->cit_setkey(&tfm->base, key, keylen);
}
static inline void crypto_cipher_encrypt_one(struct crypto_cipher *tfm, u8 *dst, const u8 *src)
{
	crypto_cipher_crt(tfm)->cit_encrypt_one(&tfm->base, dst, src);
}
static inline void crypto_cipher_decrypt_one(struct crypto_cipher *tfm, u8 *dst, const u8 *src)
{
	crypto_cipher_crt(tfm)->cit_decrypt_one(&tfm->base, dst, src);
}

// Kind 2: compression.
static inline struct crypto_tfm *crypto_comp_tfm(struct crypto_comp *tfm) { return &tfm->base; }
[[nodiscard]] static inline struct crypto_comp *crypto_alloc_comp(const char *name, u32 type, u32 mask)
{
	type = (type & ~CRYPTO_KIND_MASK) | CRYPTO_KIND_COMPRESS;
	return (struct crypto_comp *)crypto_alloc_base(name, type, mask | CRYPTO_KIND_MASK);
}
static inline void crypto_free_comp(struct crypto_comp *tfm) { crypto_free_tfm(crypto_comp_tfm(tfm)); }
static inline int crypto_comp_compress(struct crypto_comp *tfm, const u8 *src, unsigned int slen, u8 *dst,
				       unsigned int *dlen)
{
	return tfm->base.crt_u.compress.cot_compress(&tfm->base, src, slen, dst, dlen);
}
static inline int crypto_comp_decompress(struct crypto_comp *tfm, const u8 *src, unsigned int slen, u8 *dst,
					 unsigned int *dlen)
{
	return tfm->base.crt_u.compress.cot_decompress(&tfm->base, src, slen, dst, dlen);
}
