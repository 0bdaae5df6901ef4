// crypto/md5.cpp: the "md5" synchronous hash over the library's block transform.
//
// MD5 is little-endian by definition: the block words are converted from
// little-endian before each transform and the chaining words back to it for
// the digest, so both byte orders give the same digests.
#include <orvane/crypto/md5.h>
#include <orvane/crypto/hash.h>
#include <orvane/crypto/algapi.h>
#include <orvane/cryptohash.h>
#include <orvane/byteorder.h>
#include <orvane/init.h>
#include <orvane/string.h>

namespace {

// Message bytes gather in the 64-byte block of an md5_state kept behind the caller's descriptor,
// and a full block is folded into the four chaining words. byte_count is the one record of
// progress: its low six bits give the fill level, and its whole value gives the length written in
// the padding. md5_init has to come first, since md5_update and md5_final trust that count, and
// md5_final zeroes the state, so another message needs another md5_init.
inline md5_state *md5_ctx(struct shash_op_state *desc)
{
	return (md5_state *)shash_desc_ctx(desc);
}

inline void le32_words_to_cpu(u32 *w, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		w[i] = le32_to_cpu(w[i]);
}

inline void md5_transform_block(md5_state *m)
{
	le32_words_to_cpu(m->block, MD5_BLOCK_WORDS);
	md5_transform(m->hash, m->block);
}

int md5_init(struct shash_op_state *desc)
{
	md5_state *m = md5_ctx(desc);
	m->hash[0] = 0x67452301;
	m->hash[1] = 0xefcdab89;
	m->hash[2] = 0x98badcfe;
	m->hash[3] = 0x10325476;
	m->byte_count = 0;
	return 0;
}

int md5_update(struct shash_op_state *desc, const u8 *data, unsigned int len)
{
	md5_state *m = md5_ctx(desc);
	u32 fill = (u32)(m->byte_count & 0x3f);
	u32 room = sizeof(m->block) - fill;

	m->byte_count += len;
	// A block that becomes exactly full is transformed now, so at most 63 bytes wait between
	// calls: at fill 60, 3 more bytes are stored and 4 run a transform.
	if (len < room) {
		memcpy((u8 *)m->block + fill, data, len);
		return 0;
	}
	memcpy((u8 *)m->block + fill, data, room);
	md5_transform_block(m);
	data += room;
	len -= room;
	while (len >= sizeof(m->block)) {
		memcpy(m->block, data, sizeof(m->block));
		md5_transform_block(m);
		data += sizeof(m->block);
		len -= sizeof(m->block);
	}
	memcpy(m->block, data, len);
	return 0;
}

int md5_final(struct shash_op_state *desc, u8 *out)
{
	md5_state *m = md5_ctx(desc);
	u32 fill = (u32)(m->byte_count & 0x3f);
	u8 *p = (u8 *)m->block + fill;

	*p++ = 0x80;
	fill++;
	// The last 8 bytes are kept for the length. A 55-byte message gives fill 56 and fits; a
	// 56-byte one gives 57 and needs a second block.
	if (fill > 56) {
		memset(p, 0, sizeof(m->block) - fill);
		md5_transform_block(m);
		p = (u8 *)m->block;
		fill = 0;
	}
	memset(p, 0, 56 - fill);
	// Words 14 and 15 are left out because they are set as CPU numbers; a 3-byte message puts 24
	// in word 14.
	le32_words_to_cpu(m->block, 14);
	m->block[14] = (u32)(m->byte_count << 3);
	m->block[15] = (u32)(m->byte_count >> 29);
	md5_transform(m->hash, m->block);
	for (unsigned i = 0; i < MD5_HASH_WORDS; i++) {
		u32 le = cpu_to_le32(m->hash[i]);
		memcpy(out + 4 * i, &le, 4);
	}
	memset(m, 0, sizeof(*m));
	return 0;
}

} // namespace

static constinit struct shash_alg md5_alg = {
	.init = md5_init,
	.update = md5_update,
	.final = md5_final,
	.descsize = sizeof(md5_state),
	.digestsize = MD5_DIGEST_SIZE,
	.base = {
		.alg_list_link = LIST_HEAD_INIT(md5_alg.base.alg_list_link),
		.alg_users = LIST_HEAD_INIT(md5_alg.base.alg_users),
		.alg_block_size = MD5_HMAC_BLOCK_SIZE,
		.alg_name = "md5",
	},
};

int md5_mod_init(void)
{
	return crypto_register_shash(&md5_alg);
}

void md5_mod_fini(void)
{
	crypto_unregister_shash(&md5_alg);
}
