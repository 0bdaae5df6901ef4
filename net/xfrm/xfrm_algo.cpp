// The IPsec algorithm catalogue: fixed tables of the algorithms key
// managers may name, lookups that ask the crypto API on first use, and the
// walk that hands a packet's bytes to a digest.
#include <net/xfrm_algo.h>
#include <net/skb_walk.h>
#include <orvane/crypto.h>
#include <orvane/crypto/hash.h>
#include <orvane/skbuff.h>
#include <orvane/scatterlist.h>
#include <orvane/hardirq.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/bug.h>
#include <orvane/export.h>

namespace {

// Builds compile-time tables of IPsec algorithms for authentication, encryption, compression and
// AEAD, and answers which rows the crypto API can supply. Rows start out unavailable. Lookups by
// id and by name share one search, which settles on the first matching row and, if allowed to
// probe, asks the crypto API and records success in that row's flags. xfrm_probe_algs refreshes
// the authentication, encryption and compression tables in bulk, while the index and count
// functions ask nothing and only show the rows as they stand. Separately, skb_icv_walk feeds a
// range of packet bytes to a digest callback piece by piece.
constexpr struct xfrm_km_alg km(u8 id, u8 ivlen, u16 minbits, u16 maxbits)
{
	return { .alg_id = id, .alg_ivlen = ivlen, .alg_minbits = minbits, .alg_maxbits = maxbits, .alg_reserved = 0 };
}

constexpr struct xfrm_alg_entry auth(const char *name, const char *compat, u16 trunc, u16 full, u8 id, u16 bits)
{
	// Authentication keys have one fixed size, so bits serves as both minimum and maximum:
	// hmac(sha1) takes exactly 160 bits and has its 160-bit digest cut to 96.
	return { .name = name, .compat = compat, .flags = 0,
		 .uinfo = { .auth = { .icv_truncbits = trunc, .icv_fullbits = full } }, .desc = km(id, 0, bits, bits) };
}

constexpr struct xfrm_alg_entry encr(const char *name, const char *compat, u16 block, u16 defkey, u8 id, u8 ivlen,
				     u16 minbits, u16 maxbits)
{
	return { .name = name, .compat = compat, .flags = 0,
		 .uinfo = { .encr = { .blockbits = block, .defkeybits = defkey } },
		 .desc = km(id, ivlen, minbits, maxbits) };
}

constexpr struct xfrm_alg_entry comp(const char *name, u16 threshold, u8 id)
{
	return { .name = name, .compat = nullptr, .flags = 0, .uinfo = { .comp = { .threshold = threshold } },
		 .desc = km(id, 0, 0, 0) };
}

constexpr struct xfrm_alg_entry aead(const char *name, u16 icv, u8 id)
{
	return { .name = name, .compat = nullptr, .flags = 0, .uinfo = { .aead = { .icv_truncbits = icv } },
		 .desc = km(id, 8, 128, 256) };
}

// Only the available bits change after start-up.
constinit struct xfrm_alg_entry aalg_list[] = {
	auth("digest_null", nullptr, 0, 0, 251, 0),
	auth("hmac(md5)", "md5", 96, 128, 2, 128),
	auth("hmac(sha1)", "sha1", 96, 160, 3, 160),
	auth("hmac(sha256)", "sha256", 96, 256, 5, 256),
	auth("hmac(rmd160)", "rmd160", 96, 160, 8, 160),
	auth("xcbc(aes)", nullptr, 96, 128, 9, 128),
};

// Row order is visible outside, because xfrm_ealg_get_byidx hands out rows by position. The
// rfc3686 key sizes include the 32-bit nonce that accompanies the AES key: 128 + 32 = 160 up to
// 256 + 32 = 288.
constinit struct xfrm_alg_entry ealg_list[] = {
	encr("ecb(cipher_null)", "cipher_null", 8, 0, 11, 0, 0, 0),
	encr("cbc(des)", "des", 64, 64, 2, 8, 64, 64),
	encr("cbc(des3_ede)", "des3_ede", 64, 192, 3, 8, 192, 192),
	encr("cbc(cast5)", "cast5", 64, 128, 6, 8, 40, 128),
	encr("cbc(blowfish)", "blowfish", 64, 128, 7, 8, 40, 448),
	encr("cbc(aes)", "aes", 128, 128, 12, 8, 128, 256),
	encr("cbc(serpent)", "serpent", 128, 128, 252, 8, 128, 256),
	encr("cbc(camellia)", nullptr, 128, 128, 22, 8, 128, 256),
	encr("cbc(twofish)", "twofish", 128, 128, 253, 8, 128, 256),
	encr("rfc3686(ctr(aes))", nullptr, 128, 160, 13, 8, 160, 288),
};

constinit struct xfrm_alg_entry calg_list[] = {
	comp("deflate", 90, 2),
	comp("lzs", 90, 3),
	comp("lzjh", 50, 4),
};

// Rows sharing a name differ only in ICV length and id, so a name alone does not identify one.
constinit struct xfrm_alg_entry aead_list[] = {
	aead("rfc4106(gcm(aes))", 64, 18),
	aead("rfc4106(gcm(aes))", 96, 19),
	aead("rfc4106(gcm(aes))", 128, 20),
	aead("rfc4309(ccm(aes))", 64, 14),
	aead("rfc4309(ccm(aes))", 96, 15),
	aead("rfc4309(ccm(aes))", 128, 16),
};

// The type and mask stored in a table are what a probing lookup passes to the crypto API for its
// rows.
constinit struct xfrm_alg_table xfrm_aead_table = { aead_list, ARRAY_SIZE(aead_list), CRYPTO_KIND_AEAD,
						    CRYPTO_KIND_MASK };
constinit struct xfrm_alg_table xfrm_calg_table = { calg_list, ARRAY_SIZE(calg_list), CRYPTO_KIND_COMPRESS,
						    CRYPTO_KIND_MASK };
constinit struct xfrm_alg_table xfrm_ealg_table = { ealg_list, ARRAY_SIZE(ealg_list), CRYPTO_KIND_BLKCIPHER,
						    CRYPTO_KIND_BLKCIPHER_MASK };
constinit struct xfrm_alg_table xfrm_aalg_table = { aalg_list, ARRAY_SIZE(aalg_list), CRYPTO_KIND_DIGEST,
						    CRYPTO_KIND_HASH_MASK };

// The bool result turns the flag into 0 or 1, which count_supported relies on when it adds the
// results up.
bool alg_available(const struct xfrm_alg_entry *e) { return e->flags & XFRM_ALG_AVAILABLE; }

// Unlocked: concurrent probes of one row store the same answer.
void alg_set_available(struct xfrm_alg_entry *e, bool on)
{
	if (on)
		e->flags |= XFRM_ALG_AVAILABLE;
	else
		e->flags &= (u8)~XFRM_ALG_AVAILABLE;
}

// The first row that matches decides; later ones are not tried.
template <typename Match>
struct xfrm_alg_entry *xfrm_alg_search(const struct xfrm_alg_table *table, Match match, int probe)
{
	for (unsigned int i = 0; i < table->count; i++) {
		struct xfrm_alg_entry *e = &table->algs[i];
		if (!match(e))
			continue;
		// A row already marked is returned without going back to the crypto API, so only lookups
		// that find it unmarked pay for a probe.
		if (alg_available(e))
			return e;
		// Without probing, an unmarked row gives the same null as an unknown name, even if the
		// crypto API could supply the algorithm.
		if (!probe)
			return nullptr;
		// The query uses the row's full name even when the caller matched on compat. A failure is
		// not recorded, so the next probing lookup asks again.
		if (!crypto_has_alg(e->name, table->type, table->mask))
			return nullptr;
		alg_set_available(e, true);
		return e;
	}
	return nullptr;
}

struct xfrm_alg_entry *get_byid(const struct xfrm_alg_table *table, int alg_id)
{
	// Lookups by id always probe, so they may sleep. Ids are unique only within a table: 2 is
	// hmac(md5) among the digests but cbc(des) among the ciphers.
	return xfrm_alg_search(table, [alg_id](const struct xfrm_alg_entry *e) { return e->desc.alg_id == alg_id; }, 1);
}

struct xfrm_alg_entry *get_byname(const struct xfrm_alg_table *table, const char *name, int probe)
{
	if (!name)
		return nullptr;
	auto match = [name](const struct xfrm_alg_entry *e) {
		// Either spelling finds the row, so "sha1" and "hmac(sha1)" give the same entry. Some rows
		// have no compat name, hence the null test before strcmp.
		return !strcmp(name, e->name) || (e->compat && !strcmp(name, e->compat));
	};
	return xfrm_alg_search(table, match, probe);
}

struct xfrm_alg_entry *get_byidx(const struct xfrm_alg_table *table, unsigned int idx)
{
	// Returns the row whether or not it is available, so callers must look at the flag themselves.
	// An index past the end gives null, which can end a loop over the table.
	return idx < table->count ? &table->algs[idx] : nullptr;
}

int count_supported(const struct xfrm_alg_table *table)
{
	int n = 0;
	for (unsigned int i = 0; i < table->count; i++)
		n += alg_available(&table->algs[i]);
	return n;
}

// Asynchronous implementations do not count: the transforms call the
// digests and ciphers synchronously.
void probe_table(const struct xfrm_alg_table *table, u32 type, u32 mask)
{
	for (unsigned int i = 0; i < table->count; i++) {
		struct xfrm_alg_entry *e = &table->algs[i];
		// Writes the bit both ways: a row whose algorithm is no longer found loses its mark,
		// unlike in a lookup, which only ever sets it.
		alg_set_available(e, crypto_has_alg(e->name, type, mask | CRYPTO_FLAG_ASYNC) == 1);
	}
}

} // namespace

extern "C" {

struct xfrm_alg_entry *xfrm_aalg_get_byid(int alg_id) { return get_byid(&xfrm_aalg_table, alg_id); }
EXPORT_SYMBOL_GPL(xfrm_aalg_get_byid);
struct xfrm_alg_entry *xfrm_ealg_get_byid(int alg_id) { return get_byid(&xfrm_ealg_table, alg_id); }
EXPORT_SYMBOL_GPL(xfrm_ealg_get_byid);
struct xfrm_alg_entry *xfrm_calg_get_byid(int alg_id) { return get_byid(&xfrm_calg_table, alg_id); }
EXPORT_SYMBOL_GPL(xfrm_calg_get_byid);

struct xfrm_alg_entry *xfrm_aalg_get_byname(const char *name, int probe)
{
	return get_byname(&xfrm_aalg_table, name, probe);
}
EXPORT_SYMBOL_GPL(xfrm_aalg_get_byname);
struct xfrm_alg_entry *xfrm_ealg_get_byname(const char *name, int probe)
{
	return get_byname(&xfrm_ealg_table, name, probe);
}
EXPORT_SYMBOL_GPL(xfrm_ealg_get_byname);
struct xfrm_alg_entry *xfrm_calg_get_byname(const char *name, int probe)
{
	return get_byname(&xfrm_calg_table, name, probe);
}
EXPORT_SYMBOL_GPL(xfrm_calg_get_byname);

struct xfrm_alg_entry *xfrm_aead_get_byname(const char *name, int icv_len, int probe)
{
	if (!name)
		return nullptr;
	auto match = [name, icv_len](const struct xfrm_alg_entry *e) {
		// The length is in bits and must match exactly: rfc4106(gcm(aes)) with 96 selects id 19,
		// with 128 id 20, and with 100 nothing.
		return e->uinfo.aead.icv_truncbits == icv_len && !strcmp(name, e->name);
	};
	return xfrm_alg_search(&xfrm_aead_table, match, probe);
}
EXPORT_SYMBOL_GPL(xfrm_aead_get_byname);

struct xfrm_alg_entry *xfrm_aalg_get_byidx(unsigned int idx) { return get_byidx(&xfrm_aalg_table, idx); }
EXPORT_SYMBOL_GPL(xfrm_aalg_get_byidx);
struct xfrm_alg_entry *xfrm_ealg_get_byidx(unsigned int idx) { return get_byidx(&xfrm_ealg_table, idx); }
EXPORT_SYMBOL_GPL(xfrm_ealg_get_byidx);

int xfrm_count_auth_supported(void) { return count_supported(&xfrm_aalg_table); }
EXPORT_SYMBOL_GPL(xfrm_count_auth_supported);
int xfrm_count_enc_supported(void) { return count_supported(&xfrm_ealg_table); }
EXPORT_SYMBOL_GPL(xfrm_count_enc_supported);

void xfrm_probe_algs(void)
{
	// A lookup may load a module and sleep.
	BUG_ON(in_softirq());
	// The AEAD table is not visited here; its rows are marked by xfrm_aead_get_byname when it
	// probes.
	probe_table(&xfrm_aalg_table, CRYPTO_KIND_DIGEST, CRYPTO_KIND_HASH_MASK);
	probe_table(&xfrm_ealg_table, CRYPTO_KIND_BLKCIPHER, CRYPTO_KIND_MASK);
	probe_table(&xfrm_calg_table, CRYPTO_KIND_COMPRESS, CRYPTO_KIND_MASK);
}
EXPORT_SYMBOL_GPL(xfrm_probe_algs);

int skb_icv_walk(const struct skbuff *skb, struct hash_op_state *desc, int offset, int len,
		 icv_update_fn_t icv_update)
{
	// One stack entry is refilled for each piece, so icv_update must be done with it by the time
	// it returns.
	struct sg_entry sg;
	auto linear = [&](u8 *p, int n, int) {
		sg_init_one(&sg, p, n);
		return icv_update(desc, &sg, n);
	};
	// The digest maps the fragment's page itself.
	auto frag = [&](const struct skb_frag *f, int off, int n, int) {
		sg_init_table(&sg, 1);
		// off counts from the start of the fragment, which itself starts at page_offset: with
		// page_offset 256 and off 100, the data begins at byte 356 of the page.
		sg_set_page(&sg, f->page, n, f->page_offset + off);
		return icv_update(desc, &sg, n);
	};
	// The caller must not ask for bytes past the packet's end.
	return skb_walk_pieces<true>(skb, offset, len, 0, linear, frag);
}
EXPORT_SYMBOL_GPL(skb_icv_walk);

}
