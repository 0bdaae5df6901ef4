// The IPsec algorithm catalogue over the real crypto API (its built-in
// "hmac(md5)", "cbc(des)" and "cbc(des3_ede)", plus toys registered under
// catalogue names), and the packet walk that feeds a digest.
#include "host_prelude.h"
#include "../crypto/kernel_string_shield.h"
#include <cstdlib>
#include <string>
#include <vector>
#include <orvane/crypto.h>
#include <orvane/crypto/aead.h>
#include <orvane/crypto/hash.h>
#include <orvane/hardirq.h>
#include <orvane/mm.h>
#include <orvane/scatterlist.h>
#include <orvane/skbuff.h>
#include <net/xfrm_algo.h>
#include "../crypto/crypto_test_env.h"

// Checks the IPsec algorithm tables against a live crypto API, then checks how skb_icv_walk cuts a
// packet into pieces for a digest. The table tests register toy algorithms, look them up with or
// without probing, and watch the availability bit that both kinds of lookup share. Those bits live
// in the tables and outlast a test, so the fixture probes again before each one. The walk tests
// build packets whose bytes number themselves, let recording_update copy what it is handed into
// fed, and compare that with the requested range. fed and fail_at are globals, to be reset before
// a walk.
extern "C" unsigned host_warn_count;

namespace {

// A digest that does nothing: only its name and kind matter here.
int toy_init(struct shash_op_state *) { return 0; }
int toy_update(struct shash_op_state *, const u8 *, unsigned int) { return 0; }
// Writes 16 bytes, which must stay equal to the digestsize set in toy_hash.
int toy_final(struct shash_op_state *, u8 *out)
{
	memset(out, 0, 16);
	return 0;
}

// Passing CRYPTO_FLAG_ASYNC in flags makes the toy count as asynchronous, which the full probe
// passes over. The struct comes back by value, so the caller registers its own local and must
// unregister that same object before it goes out of scope.
struct shash_alg toy_hash(const char *name, u32 flags)
{
	struct shash_alg a = {};
	a.init = toy_init;
	a.update = toy_update;
	a.final = toy_final;
	a.digestsize = 16;
	strcpy(a.base.alg_name, name);
	a.base.alg_flags = flags;
	a.base.alg_block_size = 64;
	a.base.alg_priority = 100;
	return a;
}

int ta_setkey(struct crypto_aead *, const u8 *, unsigned int) { return 0; }
int ta_setauthsize(struct crypto_aead *, unsigned int) { return 0; }
int ta_crypt(struct aead_req *) { return 0; }

// An AEAD is registered as a plain crypto_alg, so the kind flag and the frontend are set by hand
// here, unlike in toy_hash.
struct crypto_alg toy_aead(const char *name)
{
	struct crypto_alg a = {};
	strcpy(a.alg_name, name);
	a.alg_flags = CRYPTO_KIND_AEAD;
	a.alg_block_size = 1;
	a.alg_priority = 100;
	a.alg_frontend = &crypto_aead_type;
	a.alg_u.aead.setkey = ta_setkey;
	a.alg_u.aead.setauthsize = ta_setauthsize;
	a.alg_u.aead.encrypt = ta_crypt;
	a.alg_u.aead.decrypt = ta_crypt;
	a.alg_u.aead.ivsize = 8;
	a.alg_u.aead.maxauthsize = 16;
	return a;
}

// Each test starts from what the crypto API provides now.
class xfrm_algo : public crypto_env {
protected:
	void SetUp() override { xfrm_probe_algs(); }
};

// Reads the stored bit without asking the crypto API, so it can still be true after the algorithm
// was unregistered.
bool available(const struct xfrm_alg_entry *e) { return e->flags & XFRM_ALG_AVAILABLE; }

// Row positions matter beyond this test: the others fetch rows by fixed index, such as 1 for
// hmac(md5) and 5 for xcbc(aes) or cbc(aes). Lookup by index returns a row whether or not its
// algorithm is available.
TEST_F(xfrm_algo, tables_hold_their_rows_in_order)
{
	static const struct {
		const char *name, *compat;
		unsigned trunc, full, id, minbits;
	} auth[] = {
		{ "digest_null", nullptr, 0, 0, 251, 0 }, { "hmac(md5)", "md5", 96, 128, 2, 128 },
		{ "hmac(sha1)", "sha1", 96, 160, 3, 160 }, { "hmac(sha256)", "sha256", 96, 256, 5, 256 },
		{ "hmac(rmd160)", "rmd160", 96, 160, 8, 160 }, { "xcbc(aes)", nullptr, 96, 128, 9, 128 },
	};
	for (unsigned i = 0; i < 6; i++) {
		const struct xfrm_alg_entry *e = xfrm_aalg_get_byidx(i);
		ASSERT_NE(e, nullptr) << i;
		EXPECT_STREQ(e->name, auth[i].name);
		// A null short name is turned into "" on both sides, because std::string can't be built
		// from a null pointer.
		EXPECT_EQ(e->compat ? std::string(e->compat) : "", auth[i].compat ? auth[i].compat : "") << i;
		EXPECT_EQ(e->uinfo.auth.icv_truncbits, auth[i].trunc) << i;
		EXPECT_EQ(e->uinfo.auth.icv_fullbits, auth[i].full) << i;
		EXPECT_EQ(e->desc.alg_id, auth[i].id) << i;
		EXPECT_EQ(e->desc.alg_ivlen, 0) << i;
		EXPECT_EQ(e->desc.alg_minbits, auth[i].minbits) << i;
		// Authentication keys have a single permitted size, so the maximum is compared with
		// minbits too.
		EXPECT_EQ(e->desc.alg_maxbits, auth[i].minbits) << i;
		EXPECT_EQ(e->desc.alg_reserved, 0) << i;
	}
	static const struct {
		const char *name, *compat;
		unsigned block, defkey, id, ivlen, minbits, maxbits;
	} encr[] = {
		{ "ecb(cipher_null)", "cipher_null", 8, 0, 11, 0, 0, 0 },
		{ "cbc(des)", "des", 64, 64, 2, 8, 64, 64 },
		{ "cbc(des3_ede)", "des3_ede", 64, 192, 3, 8, 192, 192 },
		{ "cbc(cast5)", "cast5", 64, 128, 6, 8, 40, 128 },
		{ "cbc(blowfish)", "blowfish", 64, 128, 7, 8, 40, 448 },
		{ "cbc(aes)", "aes", 128, 128, 12, 8, 128, 256 },
		{ "cbc(serpent)", "serpent", 128, 128, 252, 8, 128, 256 },
		{ "cbc(camellia)", nullptr, 128, 128, 22, 8, 128, 256 },
		{ "cbc(twofish)", "twofish", 128, 128, 253, 8, 128, 256 },
		{ "rfc3686(ctr(aes))", nullptr, 128, 160, 13, 8, 160, 288 },
	};
	for (unsigned i = 0; i < 10; i++) {
		const struct xfrm_alg_entry *e = xfrm_ealg_get_byidx(i);
		ASSERT_NE(e, nullptr) << i;
		EXPECT_STREQ(e->name, encr[i].name);
		EXPECT_EQ(e->compat ? std::string(e->compat) : "", encr[i].compat ? encr[i].compat : "") << i;
		EXPECT_EQ(e->uinfo.encr.blockbits, encr[i].block) << i;
		EXPECT_EQ(e->uinfo.encr.defkeybits, encr[i].defkey) << i;
		EXPECT_EQ(e->desc.alg_id, encr[i].id) << i;
		EXPECT_EQ(e->desc.alg_ivlen, encr[i].ivlen) << i;
		EXPECT_EQ(e->desc.alg_minbits, encr[i].minbits) << i;
		EXPECT_EQ(e->desc.alg_maxbits, encr[i].maxbits) << i;
	}
	// One past the last row, then the largest unsigned value: both must give null rather than read
	// outside the table.
	EXPECT_EQ(xfrm_aalg_get_byidx(6), nullptr);
	EXPECT_EQ(xfrm_aalg_get_byidx(~0u), nullptr);
	EXPECT_EQ(xfrm_ealg_get_byidx(10), nullptr);
}

TEST_F(xfrm_algo, name_and_short_name_lookups_of_built_in_algorithms)
{
	struct xfrm_alg_entry *des = xfrm_ealg_get_byidx(1);
	EXPECT_TRUE(available(des)) << "the probe found cbc(des)";
	EXPECT_EQ(xfrm_ealg_get_byname("des", 0), des);
	EXPECT_EQ(xfrm_ealg_get_byname("cbc(des)", 0), des);
	EXPECT_EQ(xfrm_ealg_get_byname("des3_ede", 0), xfrm_ealg_get_byidx(2));
	EXPECT_EQ(xfrm_aalg_get_byname("md5", 0), xfrm_aalg_get_byidx(1));
	EXPECT_EQ(xfrm_aalg_get_byname("hmac(md5)", 1), xfrm_aalg_get_byidx(1));
	EXPECT_EQ(xfrm_aalg_get_byname("MD5", 1), nullptr) << "names compare exactly";
	EXPECT_EQ(xfrm_aalg_get_byname(nullptr, 1), nullptr);
	EXPECT_EQ(xfrm_ealg_get_byname("des", 1), des);
	// Not provided: none with or without probing, and the bit stays clear.
	EXPECT_EQ(xfrm_ealg_get_byname("aes", 1), nullptr);
	EXPECT_FALSE(available(xfrm_ealg_get_byidx(5)));
	EXPECT_EQ(xfrm_calg_get_byname("deflate", 1), nullptr);
	EXPECT_EQ(xfrm_calg_get_byid(2), nullptr);
	// Ids are not indexes: id 3 is cbc(des3_ede), which sits at index 2.
	EXPECT_EQ(xfrm_ealg_get_byid(3), xfrm_ealg_get_byidx(2));
	EXPECT_EQ(xfrm_ealg_get_byid(99), nullptr);
}

TEST_F(xfrm_algo, by_id_follows_what_the_crypto_api_provides)
{
	EXPECT_EQ(xfrm_aalg_get_byid(5), nullptr);
	struct shash_alg sha256 = toy_hash("hmac(sha256)", 0);
	ASSERT_EQ(crypto_register_shash(&sha256), 0);
	// No full probe runs after the registration. The lookup by id asks the crypto API itself and
	// sets the bit, which the non-probing lookup by name below then relies on.
	struct xfrm_alg_entry *e = xfrm_aalg_get_byid(5);
	ASSERT_NE(e, nullptr);
	EXPECT_STREQ(e->name, "hmac(sha256)");
	EXPECT_EQ(e->uinfo.auth.icv_truncbits, 96) << "not 128";
	EXPECT_TRUE(available(e));
	EXPECT_EQ(xfrm_aalg_get_byname("sha256", 0), e) << "the bit found by the probing lookup";
	ASSERT_EQ(crypto_unregister_shash(&sha256), 0);
	EXPECT_EQ(xfrm_aalg_get_byid(5), e) << "only a probe of all rows clears the bit";
	xfrm_probe_algs();
	EXPECT_FALSE(available(e));
	EXPECT_EQ(xfrm_aalg_get_byid(5), nullptr);
}

TEST_F(xfrm_algo, lookup_without_probe_does_not_ask_the_crypto_api)
{
	struct shash_alg sha1 = toy_hash("hmac(sha1)", 0);
	ASSERT_EQ(crypto_register_shash(&sha1), 0);
	struct xfrm_alg_entry *e = xfrm_aalg_get_byidx(2);
	EXPECT_EQ(xfrm_aalg_get_byname("sha1", 0), nullptr);
	EXPECT_EQ(xfrm_aalg_get_byname("hmac(sha1)", 0), nullptr);
	EXPECT_FALSE(available(e));
	EXPECT_EQ(xfrm_aalg_get_byname("sha1", 1), e);
	EXPECT_EQ(xfrm_aalg_get_byname("hmac(sha1)", 0), e);
	ASSERT_EQ(crypto_unregister_shash(&sha1), 0);
}

// Several rows share one AEAD name and differ in ICV length, so a lookup needs both: 96 bits gives
// id 19, 128 bits gives id 20, and 80 bits matches no row.
TEST_F(xfrm_algo, aead_by_name_and_icv_bits)
{
	struct crypto_alg gcm = toy_aead("rfc4106(gcm(aes))");
	ASSERT_EQ(crypto_register_alg(&gcm), 0);
	// Holds only while nothing in the process has probed this row, since xfrm_probe_algs does not
	// reset AEAD bits.
	EXPECT_EQ(xfrm_aead_get_byname("rfc4106(gcm(aes))", 128, 0), nullptr) << "bit clear, no probe";
	struct xfrm_alg_entry *e = xfrm_aead_get_byname("rfc4106(gcm(aes))", 96, 1);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->uinfo.aead.icv_truncbits, 96);
	EXPECT_EQ(e->desc.alg_id, 19);
	EXPECT_EQ(e->desc.alg_ivlen, 8);
	EXPECT_EQ(e->desc.alg_minbits, 128);
	EXPECT_EQ(e->desc.alg_maxbits, 256);
	EXPECT_EQ(xfrm_aead_get_byname("rfc4106(gcm(aes))", 96, 0), e);
	EXPECT_EQ(xfrm_aead_get_byname("rfc4106(gcm(aes))", 80, 1), nullptr);
	EXPECT_EQ(xfrm_aead_get_byname("rfc4106(gcm(aes))", 128, 1)->desc.alg_id, 20);
	EXPECT_EQ(xfrm_aead_get_byname("rfc4309(ccm(aes))", 64, 1), nullptr);
	EXPECT_EQ(xfrm_aead_get_byname(nullptr, 96, 1), nullptr);
	ASSERT_EQ(crypto_unregister_alg(&gcm), 0);
	xfrm_probe_algs();
	EXPECT_EQ(xfrm_aead_get_byname("rfc4106(gcm(aes))", 96, 0), e) << "the probe leaves AEAD rows alone";
}

TEST_F(xfrm_algo, probe_counts_synchronous_implementations_only)
{
	// Built in: hmac(md5) of the authentication rows, cbc(des) and cbc(des3_ede) of the encryption rows.
	EXPECT_EQ(xfrm_count_auth_supported(), 1);
	EXPECT_EQ(xfrm_count_enc_supported(), 2);
	for (unsigned i = 0; i < 6; i++) {
		const struct xfrm_alg_entry *e = xfrm_aalg_get_byidx(i);
		EXPECT_EQ(available(e), !strcmp(e->name, "hmac(md5)")) << e->name;
	}
	struct shash_alg sync = toy_hash("hmac(rmd160)", 0);
	struct shash_alg async = toy_hash("xcbc(aes)", CRYPTO_FLAG_ASYNC);
	ASSERT_EQ(crypto_register_shash(&sync), 0);
	ASSERT_EQ(crypto_register_shash(&async), 0);
	xfrm_probe_algs();
	EXPECT_EQ(xfrm_count_auth_supported(), 2);
	EXPECT_TRUE(available(xfrm_aalg_get_byidx(4)));
	EXPECT_FALSE(available(xfrm_aalg_get_byidx(5)));
	// A probing lookup takes any implementation.
	EXPECT_EQ(xfrm_aalg_get_byid(9), xfrm_aalg_get_byidx(5));
	EXPECT_EQ(xfrm_count_auth_supported(), 3);
	ASSERT_EQ(crypto_unregister_shash(&sync), 0);
	ASSERT_EQ(crypto_unregister_shash(&async), 0);
	xfrm_probe_algs();
	EXPECT_EQ(xfrm_count_auth_supported(), 1);
}

TEST_F(xfrm_algo, probe_in_softirq_is_fatal)
{
	// The statement runs in a child process, so the raised preempt count never reaches the other
	// tests and needs no undoing.
	EXPECT_DEATH(
		{
			preempt_count_add(SOFTIRQ_OFFSET);
			xfrm_probe_algs();
		},
		"kernel BUG");
}

// A packet of a linear part, page fragments and a fragment list whose
// members have their own fragments; every byte is its position.
struct packet_part {
	std::vector<u8> head = std::vector<u8>(512);
	struct skb_shared_info shinfo = {};
	struct skbuff skb = {};

	// next is shared by all parts of one packet, so parts and fragments must be created in the
	// order the walk visits them. Values wrap at 256: byte 265 of the packet holds 9.
	explicit packet_part(unsigned linear, unsigned &next)
	{
		skb.head = head.data();
		skb.data = head.data() + 32;
		for (unsigned i = 0; i < linear; i++)
			skb.data[i] = (u8)next++;
		skb.tail = skb.data + linear;
		// The shared info is found through skb.end, which here points into this same object. A
		// packet_part must therefore not be copied or moved once built.
		skb.end = (unsigned char *)&shinfo;
		skb.len = linear;
	}
	// page must be the start of a page, because virt_to_page drops the position within it and off
	// alone locates the data.
	void add_frag(u8 *page, unsigned off, unsigned size, unsigned &next)
	{
		for (unsigned i = 0; i < size; i++)
			page[off + i] = (u8)next++;
		shinfo.frags[shinfo.nr_frags++] = { virt_to_page(page), off, size };
		skb.len += size;
		skb.data_len += size;
	}
	// Appends at the tail to keep members in packet order. The member's length is added now, so
	// its own fragments must already be in place, and it must outlive the walk because the list
	// links to its skb. All of its bytes, linear ones included, count as non-linear data of the
	// parent.
	void add_member(packet_part &p)
	{
		struct skbuff **at = &shinfo.frag_list;
		while (*at)
			at = &(*at)->next;
		*at = &p.skb;
		skb.len += p.skb.len;
		skb.data_len += p.skb.len;
	}
};

struct page_area {
	u8 *p = (u8 *)std::aligned_alloc(PAGE_SIZE, 4 * PAGE_SIZE);
	~page_area() { std::free(p); }
};

struct record {
	struct sg_entry sg;
	unsigned nbytes;
	std::vector<u8> bytes;
};
// Global because the callback gets no context of its own: the walks pass a null hash state.
std::vector<record> fed;
int fail_at = -1; // the call that answers -EIO

int recording_update(struct hash_op_state *, struct sg_entry *sg, unsigned int nbytes)
{
	// fed.size() is the index of the current call, as each earlier successful call added one
	// record. With fail_at at -1 this never matches.
	if ((int)fed.size() == fail_at)
		return -EIO;
	const u8 *p = (const u8 *)page_address(sg_page(sg)) + sg->offset;
	fed.push_back({ *sg, nbytes, std::vector<u8>(p, p + sg->length) });
	return 0;
}

struct walk_case {
	int offset, len;
	// Expected number of update calls, one for each linear part or fragment the range touches.
	unsigned pieces;
};

TEST_F(xfrm_algo, icv_walk_feeds_linear_fragments_and_fragment_list_in_order)
{
	page_area pages;
	unsigned next = 0;
	// 40 linear, frags of 100 and 60; member A: 20 linear + frag 30;
	// member B: 16 linear. 266 bytes.
	packet_part pkt(40, next);
	pkt.add_frag(pages.p, 100, 100, next);
	pkt.add_frag(pages.p + PAGE_SIZE, 4000, 60, next);
	packet_part a(20, next);
	a.add_frag(pages.p + 2 * PAGE_SIZE, 8, 30, next);
	packet_part b(16, next);
	pkt.add_member(a);
	pkt.add_member(b);
	ASSERT_EQ(pkt.skb.len, 266u);

	static const walk_case cases[] = {
		{ 0, 266, 6 },  // everything
		{ 0, 40, 1 },   // the linear part alone
		{ 10, 50, 2 },  // linear tail and frag head
		{ 140, 60, 1 }, // exactly the second fragment
		{ 150, 100, 3 }, // into member A, through its fragment
		{ 230, 36, 2 }, // A's fragment tail and all of B
		{ 265, 1, 1 },  // the last byte
	};
	// Example: offset 150, length 100 takes 50 bytes from the second fragment (150 to 199), 20
	// from A's linear part and 30 from A's fragment, hence 3 pieces.
	for (const auto &c : cases) {
		fed.clear();
		fail_at = -1;
		// The warning counter is global, so the test compares it with its value just before the
		// walk.
		unsigned warns = host_warn_count;
		EXPECT_EQ(skb_icv_walk(&pkt.skb, nullptr, c.offset, c.len, recording_update), 0) << c.offset;
		EXPECT_EQ(host_warn_count, warns) << c.offset;
		EXPECT_EQ(fed.size(), c.pieces) << c.offset << "+" << c.len;
		std::vector<u8> all;
		for (const auto &r : fed) {
			EXPECT_EQ(r.nbytes, r.sg.length);
			EXPECT_TRUE(sg_is_last(&r.sg)) << "a one-entry list";
			all.insert(all.end(), r.bytes.begin(), r.bytes.end());
		}
		ASSERT_EQ(all.size(), (size_t)c.len) << c.offset;
		for (int i = 0; i < c.len; i++)
			ASSERT_EQ(all[i], (u8)(c.offset + i)) << c.offset << "+" << c.len << " byte " << i;
	}
	// Fragments are handed over as page entries, not copies.
	fed.clear();
	// Byte 50 is 10 into the first fragment, which starts at page offset 100, hence 110. That
	// fragment supplies 90 bytes and the second the remaining 10.
	ASSERT_EQ(skb_icv_walk(&pkt.skb, nullptr, 50, 100, recording_update), 0);
	ASSERT_EQ(fed.size(), 2u);
	EXPECT_EQ(sg_page(&fed[0].sg), virt_to_page(pages.p));
	EXPECT_EQ(fed[0].sg.offset, 110u);
	EXPECT_EQ(fed[1].sg.offset, 4000u);
	EXPECT_EQ(fed[1].nbytes, 10u);
}

TEST_F(xfrm_algo, icv_walk_stops_at_the_first_update_error)
{
	page_area pages;
	unsigned next = 0;
	packet_part pkt(40, next);
	pkt.add_frag(pages.p, 0, 100, next);
	packet_part member(30, next);
	pkt.add_member(member);
	// The 170 bytes make three pieces: 40 linear, 100 in the fragment, 30 in the member. Failing
	// each in turn shows that the error also comes back from inside the fragment list.
	for (int at = 0; at < 3; at++) {
		fed.clear();
		fail_at = at;
		EXPECT_EQ(skb_icv_walk(&pkt.skb, nullptr, 0, 170, recording_update), -EIO) << at;
		EXPECT_EQ(fed.size(), (size_t)at) << "nothing fed after the error";
	}
	fail_at = -1;
}

TEST_F(xfrm_algo, icv_walk_past_the_packet_end_is_fatal)
{
	unsigned next = 0;
	packet_part pkt(40, next);
	fail_at = -1;
	// Asks for bytes 30 to 49 of a 40-byte packet, so 10 bytes are still owed when the data runs
	// out.
	EXPECT_DEATH((void)skb_icv_walk(&pkt.skb, nullptr, 30, 20, recording_update), "kernel BUG");
}

} // namespace
