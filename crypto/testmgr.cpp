// crypto/testmgr.cpp: known-answer self-tests, run by the crypto manager's
// test thread for every registration before lookups may find the algorithm.
#include <orvane/crypto/testmgr.h>
#include <orvane/crypto.h>
#include <orvane/crypto/algapi.h>
#include <orvane/crypto/hash.h>
#include <orvane/crypto/rng.h>
#include <orvane/crypto/skcipher.h>
#include <orvane/crypto/aead.h>
#include <orvane/crypto/compress.h>
#include <orvane/hexdump.h>
#include <orvane/byteorder.h>
#include <orvane/completion.h>
#include <orvane/err.h>
#include <orvane/export.h>
#include <orvane/gfp.h>
#include <orvane/kernel.h>
#include <orvane/mm.h>
#include <orvane/printk.h>
#include <orvane/scatterlist.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

#include "testmgr_vectors.h"

namespace {

// Known inputs are run through a newly allocated transform and the outputs compared with stored
// results. alg_test finds entries by algorithm and driver name in a sorted table; an entry's test
// function, alg_test_null aside, allocates the driver's transform, runs the vectors of its suite
// and frees it. The asynchronous tests share a path: async_test_start prepares pages, request and
// completion, for_each_vector picks the vectors, place_input lays out the data, and async_wait
// gives one status for immediate and deferred results. Ciphers work in place, so their output is
// compared where the input was put.
constexpr unsigned int TEST_PAGE_SIZE = 4096;
// Both the space offered to a compressor and the size of a comp_vector's output array, which
// test_comp asserts.
constexpr unsigned int COMP_BUF_SIZE = 512;
// The longest digest test_hash takes, 512 bits; a larger digestsize is refused there.
constexpr unsigned int HASH_RESULT_SIZE = 64;
constexpr unsigned int RNG_RESULT_SIZE = 32;

// Passed as the int enc and used as a truth value, so DECRYPT has to stay 0.
enum { DECRYPT = 0, ENCRYPT = 1 };

// Where chunk k of a chunked vector goes within the scratch pages: spread
// over pages and offsets so that page and entry boundaries get exercised.
constexpr unsigned int chunk_pos[TESTMGR_MAX_CHUNKS] = { 32, 32400, 1, 8193, 22222, 17101, 27333, 3000 };

// Chunk 1 at position 32400 falls on page 7 at offset 3728. Chunks 0, 2 and 7 share page 0 at
// offsets 32, 1 and 3000, so chunk 2 can hold 30 bytes at most before it, or the byte cleared
// behind it, reaches chunk 0.
inline unsigned int chunk_page(unsigned int k) { return chunk_pos[k] / TEST_PAGE_SIZE; }
inline unsigned int chunk_off(unsigned int k) { return chunk_pos[k] % TEST_PAGE_SIZE; }

// A page is taken when a layout first reaches it: most vectors use one
// or two of the pages their chunk positions spread over.
struct scratch {
	// Null marks a page not taken yet, which is what scratch_page and scratch_free go by, so
	// scratch_init has to run before either.
	u8 *page[TESTMGR_SCRATCH_PAGES];
};

void scratch_init(scratch *s)
{
	for (u8 *&page : s->page)
		page = nullptr;
}

// Page k, taken now if it is not yet; null when there is no page for it.
u8 *scratch_page(scratch *s, unsigned int k)
{
	// The page is not cleared, so what lies around a layout is arbitrary. k must be below
	// TESTMGR_SCRATCH_PAGES.
	if (!s->page[k])
		s->page[k] = (u8 *)__get_free_page(GFP_KERNEL);
	return s->page[k];
}

void scratch_free(scratch *s)
{
	// Slots never reached are still null, so this also works after a layout that failed half way.
	for (u8 *page : s->page)
		if (page)
			free_page((unsigned long)page);
}

void sg_set_buf(struct sg_entry *sg, const void *buf, unsigned int len)
{
	// virt_to_page holds for addresses in the kernel's direct mapping, such as these scratch
	// pages; a vmalloc address must not be passed.
	sg_set_page(sg, virt_to_page(buf), len, offset_in_page(buf));
}

void hexdump(const void *buf, unsigned int len)
{
	print_hex_dump(KERN_CONT, "", DUMP_PREFIX_OFFSET, 16, 1, buf, len, false);
}

// Completion of an asynchronous operation: -EINPROGRESS only says that a
// backlogged request was started.
struct async_result {
	struct completion done;
	// The final status, meaningful once done has been signalled.
	int err;
};

void async_complete(struct crypto_async_req *req, int err)
{
	async_result *res = (async_result *)req->data;
	if (err == -EINPROGRESS)
		return;
	// Stored before the completion is signalled, because the waiter may read it at once.
	res->err = err;
	complete(&res->done);
}

int async_wait(int ret, async_result *res)
{
	// Other values are the finished result of an operation that ran at once, and no completion is
	// waited for. -EBUSY counts as pending because the requests carry CRYPTO_REQ_MAY_BACKLOG: it
	// then means queued, not refused.
	if (ret != -EINPROGRESS && ret != -EBUSY)
		return ret;
	ret = wait_for_completion_interruptible(&res->done);
	if (!ret)
		ret = res->err;
	// The same completion serves the next vector, so its count goes back to zero; a leftover count
	// would let the next wait return before its request was done.
	res->done.done_count = 0;
	return ret;
}

// The state an asynchronous test driver runs in: its scratch pages, one
// request of the transform (its private context behind it) and the
// completion that request reports to.
template <typename Req> struct async_test {
	scratch xbuf;
	async_result result;
	Req *req;
};

// Scratch pages (none taken yet), the completion and a request whose
// callback the waits below hear: 0, or -ENOMEM with nothing left held.
template <typename Req, typename Tfm>
int async_test_start(async_test<Req> *t, const char *family, const char *algo, Tfm *tfm, unsigned int reqsize,
		     void (*set_tfm)(Req *, Tfm *), void (*set_callback)(Req *, u32, crypto_completion_t, void *))
{
	scratch_init(&t->xbuf);
	init_completion(&t->result.done);
	// reqsize bytes behind the request are the transform's own context. For a hash served by the
	// shash adapter they hold the descriptor and the hash state.
	t->req = (Req *)kzalloc(sizeof(Req) + reqsize, GFP_KERNEL);
	if (!t->req) {
		printk(KERN_ERR "alg: %s: Failed to allocate request for %s\n", family, algo);
		return -ENOMEM;
	}
	set_tfm(t->req, tfm);
	// The request keeps the address of t->result, so t must stay where it is until
	// async_test_finish.
	set_callback(t->req, CRYPTO_REQ_MAY_BACKLOG, async_complete, &t->result);
	return 0;
}

template <typename Req> void async_test_finish(async_test<Req> *t)
{
	kfree(t->req);
	scratch_free(&t->xbuf);
}

// Runs test(v, j, chunked) over the vectors without chunks, then (with
// chunked_pass) over the chunked ones, each pass counted from 1. test
// returns 0 to go on; its first error ends the run.
template <typename Vec, typename Test>
int for_each_vector(const Vec *vec, unsigned int count, Test test, bool chunked_pass = true)
{
	for (int chunked = 0; chunked < (chunked_pass ? 2 : 1); chunked++) {
		int j = 0;
		for (unsigned int i = 0; i < count; i++) {
			const Vec *v = &vec[i];
			// The negations reduce both sides to truth values. A vector with 3 chunks gives 0 != 1
			// in the first pass and is skipped, then 0 != 0 in the second and is run.
			if (!v->nchunks != !chunked)
				continue;
			// j advances only for vectors that are run, so a reported number is the place within
			// its pass and not the index in the table.
			int ret = test(v, ++j, chunked != 0);
			if (ret)
				return ret;
		}
	}
	return 0;
}

// A vector's IV, zero-padded to the buffer.
void vector_iv(u8 *iv, const char *src, unsigned int ivsize)
{
	// The clear covers TESTMGR_MAX_IV bytes, so iv must be that large and ivsize no larger;
	// callers cap it with min. A null src leaves a zero IV.
	memset(iv, 0, TESTMGR_MAX_IV);
	if (src)
		memcpy(iv, src, ivsize);
}

// Setkey judged against the vector: returns 1 to skip a vector whose key was
// refused as expected, 0 to go on, or the error the test fails with.
int judge_setkey(int ret, bool must_fail)
{
	// Agreement between outcome and expectation gives 1 for a key refused as it should be and 0
	// for one accepted as it should be.
	if (!ret == !must_fail)
		return ret ? 1 : 0;
	// On a mismatch ret is either the unexpected error or 0 for a key that should have been
	// refused; the latter is turned into -EINVAL so that it does not read as success.
	return ret ? ret : -EINVAL;
}

// Sets the key of vector j (a "test" or a "chunk test") the way the vector
// asks, with the weak-key check on request; judged as above, and a failure
// reported with the transform's flags.
template <typename Tfm, typename Vec>
int vector_setkey(const char *family, const char *kind, int j, const char *algo, Tfm *tfm,
		  int (*setkey)(Tfm *, const u8 *, unsigned int), const Vec *v)
{
	// The same transform serves all vectors, so request flags left by the one before, the weak-key
	// check among them, are taken off first.
	crypto_tfm_clear_flags(&tfm->base, CRYPTO_REQ_MASK);
	if (v->weak_key)
		crypto_tfm_set_flags(&tfm->base, CRYPTO_REQ_WEAK_KEY_CHECK);
	int ret = judge_setkey(setkey(tfm, (const u8 *)v->key, v->klen), v->must_fail);
	// The value 1 is not a failure and is not reported; callers turn it into 0 and move on to the
	// next vector.
	if (ret < 0)
		printk(KERN_ERR "alg: %s: setkey failed on %s %d for %s: flags=%x\n", family, kind, j, algo,
		       crypto_tfm_get_flags(&tfm->base));
	return ret;
}

// Places the chunks of one buffer at their fixed positions, one entry each
// (the last with room for extra bytes); the byte behind each chunk, when
// still in its page, is cleared so that writes past it show.
template <typename Len>
int place_chunks(scratch *pages, struct sg_entry *sg, const Len *chunks, unsigned int n, const char *src,
		 unsigned int total, unsigned int extra)
{
	unsigned int done = 0;

	// chunk_pos and the callers' scatterlists both have TESTMGR_MAX_CHUNKS entries, so a longer
	// list would run past them.
	if (n > TESTMGR_MAX_CHUNKS)
		return -EINVAL;
	sg_init_table(sg, n);
	for (unsigned int k = 0; k < n; k++) {
		unsigned int off = chunk_off(k), len = chunks[k];
		// A result can outgrow its input only at the end, so just the last entry gets the extra
		// room.
		unsigned int room = k == n - 1 ? extra : 0;
		// Scratch pages are separate allocations, so a chunk must not run into the next page:
		// chunk 1, at offset 3728, has 368 bytes at most. The second test keeps the copy from
		// reading past the input.
		if (off + len + room > TEST_PAGE_SIZE || done + len > total)
			return -EINVAL;
		u8 *q = scratch_page(pages, chunk_page(k));
		if (!q)
			return -ENOMEM;
		q += off;
		memcpy(q, src + done, len);
		if (off + len < TEST_PAGE_SIZE)
			q[len] = 0;
		// The entry is longer than the data copied when there is room, so the operation is allowed
		// to write there.
		sg_set_buf(&sg[k], q, len + room);
		done += len;
	}
	return 0;
}

// An input laid out for a request: without chunks, one buffer at the start
// of the first page (with room for extra bytes), else its chunks as above.
template <typename Len>
int place_input(scratch *pages, struct sg_entry *sg, bool chunked, const Len *chunks, unsigned int n,
		const char *src, unsigned int len, unsigned int extra)
{
	// Either way sg is filled from its first entry, so callers hand the same array to the request
	// without looking at the layout.
	if (chunked)
		return place_chunks(pages, sg, chunks, n, src, len, extra);
	if (len + extra > TEST_PAGE_SIZE)
		return -EINVAL;
	// check_output reads an unchunked result back from this page, so the two must agree on page 0,
	// offset 0.
	if (!scratch_page(pages, 0))
		return -ENOMEM;
	memcpy(pages->page[0], src, len);
	sg_init_one(&sg[0], pages->page[0], len + extra);
	return 0;
}

// Chunk k of a result: its bytes, and nothing written behind it up to the
// next zero byte or the end of its page.
int check_chunk(const char *family, int j, const char *e, unsigned int k, const char *algo, const u8 *q,
		const char *want, unsigned int len)
{
	if (memcmp(q, want, len)) {
		printk(KERN_ERR "alg: %s: Chunk test %d failed on %s at page %u for %s\n", family, j, e, k, algo);
		hexdump(q, len);
		return -EINVAL;
	}
	unsigned int n = 0;
	// p follows the position in the page while n counts from the end of the chunk, so the scan
	// cannot leave the page; a chunk that ends exactly at byte 4096 has nothing behind it to look
	// at.
	for (unsigned int p = chunk_off(k) + len; p < TEST_PAGE_SIZE && q[len + n]; p++)
		n++;
	if (n) {
		printk(KERN_ERR "alg: %s: Result buffer corruption in chunk test %d on %s at page %u for %s: %u bytes:\n",
		       family, j, e, k, algo, n);
		hexdump(q + len, n);
		return -EINVAL;
	}
	return 0;
}

// The result of a cipher vector, where place_input put its input: the one
// buffer, or chunk by chunk. With rest_in_last the last chunk holds all
// that is left of the result (a tag added or taken off on the way).
template <typename Len>
int check_output(const char *family, int j, const char *e, const char *algo, scratch *pages, bool chunked,
		 const Len *chunks, unsigned int n, const char *want, unsigned int rlen, bool rest_in_last)
{
	if (!chunked) {
		if (memcmp(pages->page[0], want, rlen)) {
			printk(KERN_ERR "alg: %s: Test %d failed on %s for %s\n", family, j, e, algo);
			hexdump(pages->page[0], rlen);
			return -EINVAL;
		}
		return 0;
	}
	unsigned int done = 0;
	for (unsigned int k = 0; k < n; k++) {
		unsigned int len = chunks[k];
		// With input chunks of 8 and 8 bytes and a 32-byte result, the last chunk is compared over
		// 32 - 8 = 24 bytes.
		if (rest_in_last && k == n - 1)
			len = rlen > done ? rlen - done : 0;
		// Addresses come from the same position table as in place_chunks, which has already taken
		// these pages, so they are not null here.
		int ret = check_chunk(family, j, e, k, algo, pages->page[chunk_page(k)] + chunk_off(k), want + done, len);
		if (ret)
			return ret;
		// want is one contiguous result, so it is stepped by the chunk lengths while the pages are
		// reached by position.
		done += chunks[k];
	}
	return 0;
}

// A transform that could not be had ends the test with the lookup's error.
int load_failed(const char *family, const char *driver, const void *tfm)
{
	// tfm must be an error pointer here, since its value is printed and returned as the errno.
	printk(KERN_ERR "alg: %s: Failed to load transform for %s: %ld\n", family, driver, PTR_ERR(tfm));
	return (int)PTR_ERR(tfm);
}

// The encryption vectors, then (when they passed) the decryption vectors.
template <typename Tfm, typename Vec>
int both_ways(int (*test)(Tfm *, int, const Vec *, unsigned int), Tfm *tfm, const Vec *enc, unsigned int enc_count,
	      const Vec *dec, unsigned int dec_count)
{
	int err = 0;
	// A null table, as for an entry without a suite, is passed over and counts as a pass. For such
	// an entry the test comes down to whether the transform can be allocated.
	if (enc)
		err = test(tfm, ENCRYPT, enc, enc_count);
	if (!err && dec)
		err = test(tfm, DECRYPT, dec, dec_count);
	return err;
}

// --- single-block cipher --------------------------------------------------

int test_cipher(struct crypto_cipher *tfm, int enc, const cipher_vector *vec, unsigned int count)
{
	const char *algo = crypto_tfm_alg_driver_name(crypto_cipher_tfm(tfm));
	const char *e = enc ? "encryption" : "decryption";
	unsigned int bs = crypto_cipher_blocksize(tfm);

	// Vectors run in place in one buffer: one page, not the chunk layout's set.
	u8 *data = (u8 *)__get_free_page(GFP_KERNEL);
	// A failed allocation ends the test with -ENOMEM, so the algorithm is not reported as passing
	// untested.
	if (!data)
		return -ENOMEM;
	int ret = for_each_vector(
		vec, count,
		[&](const cipher_vector *v, int j, bool) {
			if (v->ilen > TEST_PAGE_SIZE)
				return -EINVAL;
			memcpy(data, v->input, v->ilen);
			int ret = vector_setkey("cipher", "test", j, algo, tfm, crypto_cipher_setkey, v);
			// The key was refused as expected, so there is nothing to encrypt and the run goes on
			// to the next vector.
			if (ret)
				return ret == 1 ? 0 : ret;
			// The cipher handles one block per call, so the vector is cut into blocks: with bs 8
			// and ilen 24 the calls are at 0, 8 and 16. A tail shorter than a block would be left
			// as it is.
			for (unsigned int k = 0; k + bs <= v->ilen; k += bs) {
				if (enc)
					crypto_cipher_encrypt_one(tfm, data + k, data + k);
				else
					crypto_cipher_decrypt_one(tfm, data + k, data + k);
			}
			if (memcmp(data, v->result, v->rlen)) {
				printk(KERN_ERR "alg: cipher: Test %d failed on %s for %s\n", j, e, algo);
				hexdump(data, v->rlen);
				return -EINVAL;
			}
			return 0;
		},
		false);
	// The lambda's returns only end the run over the vectors, so failures also come through here
	// and the page is freed.
	free_page((unsigned long)data);
	return ret;
}

// Called by alg_test itself and not through a table entry: the entry passed in is the one for the
// cipher's ecb form, whose vectors are then run block by block.
int alg_test_cipher(const alg_test_entry *entry, const char *driver, u32 type, u32 mask)
{
	struct crypto_cipher *tfm = crypto_alloc_cipher(driver, type, mask);
	int err = 0;

	if (IS_ERR(tfm))
		return load_failed("cipher", driver, tfm);
	err = both_ways(test_cipher, tfm, entry->suite.cipher.enc, entry->suite.cipher.enc_count, entry->suite.cipher.dec,
			entry->suite.cipher.dec_count);
	crypto_free_cipher(tfm);
	return err;
}

// --- block cipher through the asynchronous interface ---------------------

int test_skcipher(struct crypto_ablkcipher *tfm, int enc, const cipher_vector *vec, unsigned int count)
{
	const char *algo = crypto_tfm_alg_driver_name(crypto_ablkcipher_tfm(tfm));
	const char *e = enc ? "encryption" : "decryption";
	// The cap also bounds the copy in vector_iv, as iv holds TESTMGR_MAX_IV bytes.
	unsigned int ivsize = min(crypto_ablkcipher_ivsize(tfm), (unsigned int)TESTMGR_MAX_IV);
	struct sg_entry sg[TESTMGR_MAX_CHUNKS];
	alignas(8) u8 iv[TESTMGR_MAX_IV];
	async_test<struct ablkcipher_req> t;

	int ret = async_test_start(&t, "skcipher", algo, tfm, crypto_ablkcipher_reqsize(tfm), ablkcipher_request_set_tfm,
				   ablkcipher_request_set_callback);
	if (ret)
		return ret;
	ret = for_each_vector(vec, count, [&](const cipher_vector *v, int j, bool chunked) {
		const char *kind = chunked ? "chunk test" : "test";
		// Reloaded for each vector, because the operation gets a writable pointer and may leave a
		// chaining value in the buffer.
		vector_iv(iv, v->iv, ivsize);
		int ret = vector_setkey("skcipher", kind, j, algo, tfm, crypto_ablkcipher_setkey, v);
		if (ret)
			return ret == 1 ? 0 : ret;
		ret = place_input(&t.xbuf, sg, chunked, v->chunk, v->nchunks, v->input, v->ilen, 0);
		if (ret)
			return ret;
		// Source and destination are the same list, so the result overwrites the input in the
		// scratch pages, where check_output looks for it.
		ablkcipher_request_set_crypt(t.req, sg, sg, v->ilen, iv);
		// Encryption and decryption differ in this call alone; layout and comparison are shared.
		ret = async_wait(enc ? crypto_ablkcipher_encrypt(t.req) : crypto_ablkcipher_decrypt(t.req), &t.result);
		if (ret) {
			printk(KERN_ERR "alg: skcipher: %s failed on %s %d for %s: ret=%d\n", e, kind, j, algo, -ret);
			return ret;
		}
		return check_output("skcipher", j, e, algo, &t.xbuf, chunked, v->chunk, v->nchunks, v->result, v->rlen,
				    false);
	});
	// Reached on vector failures too, since they come back as the return value of for_each_vector.
	async_test_finish(&t);
	return ret;
}

int alg_test_skcipher(const alg_test_entry *entry, const char *driver, u32 type, u32 mask)
{
	struct crypto_ablkcipher *tfm = crypto_alloc_ablkcipher(driver, type, mask);
	int err = 0;

	if (IS_ERR(tfm))
		return load_failed("skcipher", driver, tfm);
	err = both_ways(test_skcipher, tfm, entry->suite.cipher.enc, entry->suite.cipher.enc_count, entry->suite.cipher.dec,
			entry->suite.cipher.dec_count);
	crypto_free_ablkcipher(tfm);
	return err;
}

// --- AEAD -------------------------------------------------------------------

// The associated data gets scratch pages of its own, beside the request's.
int test_aead(struct crypto_aead *tfm, int enc, const aead_vector *vec, unsigned int count)
{
	const char *algo = crypto_tfm_alg_driver_name(crypto_aead_tfm(tfm));
	const char *e = enc ? "encryption" : "decryption";
	unsigned int ivsize = min(crypto_aead_ivsize(tfm), (unsigned int)TESTMGR_MAX_IV);
	struct sg_entry sg[TESTMGR_MAX_CHUNKS], asg[TESTMGR_MAX_CHUNKS];
	alignas(8) u8 iv[TESTMGR_MAX_IV];
	async_test<struct aead_req> t;
	scratch assoc;

	// Done before anything can fail, because the error path below calls scratch_free on it.
	scratch_init(&assoc);
	int ret = async_test_start(&t, "aead", algo, tfm, crypto_aead_reqsize(tfm), aead_request_set_tfm,
				   aead_request_set_callback);
	if (ret) {
		scratch_free(&assoc);
		return ret;
	}
	ret = for_each_vector(vec, count, [&](const aead_vector *v, int j, bool chunked) {
		const char *kind = chunked ? "chunk test" : "test";
		// The tag length is the size difference in either direction: 16 bytes in and 32 out, or 32
		// in and 16 out, both give 16.
		unsigned int authsize = v->rlen > v->ilen ? v->rlen - v->ilen : v->ilen - v->rlen;
		vector_iv(iv, v->iv, ivsize);
		int ret = vector_setkey("aead", kind, j, algo, tfm, crypto_aead_setkey, v);
		if (ret)
			return ret == 1 ? 0 : ret;
		// Set for each vector, since the transform is shared and the tag length may change from
		// one vector to the next.
		ret = crypto_aead_setauthsize(tfm, authsize);
		if (ret) {
			printk(KERN_ERR "alg: aead: Failed to set authsize to %u on %s %d for %s\n", authsize, kind, j,
			       algo);
			return ret;
		}

		// Encryption writes the tag behind the text.
		unsigned int extra = enc ? authsize : 0;
		// A chunked vector has its associated data chunked as well; without a chunk list for it,
		// asg would be left with no entries to use.
		if (chunked && !v->nachunks)
			return -EINVAL;
		ret = place_input(&t.xbuf, sg, chunked, v->chunk, v->nchunks, v->input, v->ilen, extra);
		// Skipped when the text could not be placed, so the first error is the one returned.
		// Associated data is only read, so it gets no extra room.
		if (!ret)
			ret = place_input(&assoc, asg, chunked, v->achunk, v->nachunks, v->assoc, v->alen, 0);
		if (ret)
			return ret;
		aead_request_set_crypt(t.req, sg, sg, v->ilen, iv);
		aead_request_set_assoc(t.req, asg, v->alen);

		ret = async_wait(enc ? crypto_aead_encrypt(t.req) : crypto_aead_decrypt(t.req), &t.result);
		// A vector marked verify_fail passes when decryption answers -EBADMSG. Accepting the
		// forged input gives ret 0, which has to be turned into an error here or it would count as
		// success; other errors fall through to the general report.
		if (!enc && v->verify_fail) {
			if (ret == -EBADMSG)
				return 0;
			if (!ret) {
				printk(KERN_ERR "alg: aead: %s failed on %s %d for %s: ret was 0, expected -EBADMSG\n", e,
				       kind, j, algo);
				return -EBADMSG;
			}
		}
		if (ret) {
			printk(KERN_ERR "alg: aead: %s failed on %s %d for %s: ret=%d\n", e, kind, j, algo, -ret);
			return ret;
		}
		// The last chunk holds the rest of the result: with the tag after
		// encryption, without it after decryption.
		return check_output("aead", j, e, algo, &t.xbuf, chunked, v->chunk, v->nchunks, v->result, v->rlen, true);
	});
	async_test_finish(&t);
	scratch_free(&assoc);
	return ret;
}

int alg_test_aead(const alg_test_entry *entry, const char *driver, u32 type, u32 mask)
{
	struct crypto_aead *tfm = crypto_alloc_aead(driver, type, mask);
	int err = 0;

	if (IS_ERR(tfm))
		return load_failed("aead", driver, tfm);
	err = both_ways(test_aead, tfm, entry->suite.aead.enc, entry->suite.aead.enc_count, entry->suite.aead.dec,
			entry->suite.aead.dec_count);
	crypto_free_aead(tfm);
	return err;
}

// --- hashes through the asynchronous interface ----------------------------

int test_hash(struct crypto_ahash *tfm, const hash_vector *vec, unsigned int count)
{
	const char *algo = crypto_tfm_alg_driver_name(crypto_ahash_tfm(tfm));
	unsigned int ds = crypto_ahash_digestsize(tfm);
	struct sg_entry sg[TESTMGR_MAX_CHUNKS];
	alignas(8) u8 result[HASH_RESULT_SIZE];
	async_test<struct ahash_req> t;

	int ret = async_test_start(&t, "hash", algo, tfm, crypto_ahash_reqsize(tfm), ahash_request_set_tfm,
				   ahash_request_set_callback);
	if (ret)
		return ret;
	// Tested before a digest is requested, because the operation writes ds bytes to result. The
	// request already exists by now, so this path has to go through async_test_finish.
	if (ds > sizeof(result)) {
		async_test_finish(&t);
		return -EINVAL;
	}
	ret = for_each_vector(vec, count, [&](const hash_vector *v, int j, bool chunked) {
		const char *kind = chunked ? "chunking test" : "test";
		// Cleared so that the digest of the previous vector cannot stand in for one that was never
		// written.
		memset(result, 0, sizeof(result));
		int ret = place_input(&t.xbuf, sg, chunked, v->chunk, v->nchunks, v->plaintext, v->psize, 0);
		if (ret)
			return ret;
		// ksize 0 marks an unkeyed vector; calling setkey then would fail for hashes without a
		// key, which answer -ENOSYS.
		if (v->ksize) {
			// Drops flags that an earlier vector or setkey left on the shared transform.
			crypto_ahash_clear_flags(tfm, ~0u);
			ret = crypto_ahash_setkey(tfm, (const u8 *)v->key, v->ksize);
			if (ret) {
				printk(KERN_ERR "alg: hash: setkey failed on %s %d for %s: ret=%d\n", kind, j, algo, -ret);
				return ret;
			}
		}
		// The digest goes to result and not into the scratch pages, so unlike the cipher tests the
		// input is not overwritten.
		ahash_request_set_crypt(t.req, sg, result, v->psize);
		ret = async_wait(crypto_ahash_digest(t.req), &t.result);
		if (ret) {
			printk(KERN_ERR "alg: hash: digest failed on %s %d for %s: ret=%d\n", kind, j, algo, -ret);
			return ret;
		}
		if (memcmp(result, v->digest, ds)) {
			printk(KERN_ERR "alg: hash: %s %d failed for %s\n", chunked ? "Chunking test" : "Test", j, algo);
			hexdump(result, ds);
			return -EINVAL;
		}
		return 0;
	});
	async_test_finish(&t);
	return ret;
}

int alg_test_hash(const alg_test_entry *entry, const char *driver, u32 type, u32 mask)
{
	struct crypto_ahash *tfm = crypto_alloc_ahash(driver, type, mask);

	if (IS_ERR(tfm))
		return load_failed("hash", driver, tfm);
	int err = test_hash(tfm, entry->suite.hash.vecs, entry->suite.hash.count);
	crypto_free_ahash(tfm);
	return err;
}

// The descriptor state of crc32c is its running value; final writes the
// complement little-endian.
int alg_test_crc32c(const alg_test_entry *entry, const char *driver, u32 type, u32 mask)
{
	// The ordinary vectors go first, through the ahash interface; the check below then uses the
	// shash interface of the same driver.
	int err = alg_test_hash(entry, driver, type, mask);
	if (err)
		return err;

	struct crypto_shash *tfm = crypto_alloc_shash(driver, type, mask);
	if (IS_ERR(tfm))
		return load_failed("crc32c", driver, tfm);
	// Stays in place when the state size is out of range, so a driver with an unexpected state
	// layout fails the test.
	err = -EINVAL;
	struct {
		// 512 bytes is also the limit shash_prepare_alg puts on descsize, and the check below
		// keeps larger states away from this buffer.
		alignas(8) u8 buf[sizeof(struct shash_op_state) + 512];
	} d;
	struct shash_op_state *desc = (struct shash_op_state *)d.buf;
	if (crypto_shash_descsize(tfm) >= sizeof(u32) && crypto_shash_descsize(tfm) <= 512) {
		alignas(4) u8 out[4];
		desc->tfm = tfm;
		desc->flags = 0;
		u32 seed = cpu_to_le32(420553207);
		// The running value is written straight into the state, with no init or update, so the
		// answer depends on final alone.
		memcpy(shash_desc_ctx(desc), &seed, sizeof(seed));
		err = crypto_shash_final(desc, out);
		if (err) {
			printk(KERN_ERR "alg: crc32c: Operation failed for %s: %d\n", driver, err);
		} else {
			u32 got;
			memcpy(&got, out, sizeof(got));
			// For the state 420553207 the complement is 3874414088. memcpy into got avoids
			// assuming anything about the type behind out.
			if (le32_to_cpu(got) != ~420553207u) {
				printk(KERN_ERR "alg: crc32c: Test failed for %s: %d\n", driver, err);
				err = -EINVAL;
			}
		}
	}
	crypto_free_shash(tfm);
	return err;
}

// --- random-number generators ---------------------------------------------

int test_cprng(struct crypto_rng *tfm, const rng_vector *vec, unsigned int count)
{
	const char *algo = crypto_tfm_alg_driver_name(crypto_rng_tfm(tfm));
	unsigned int seedsize = crypto_rng_seedsize(tfm);
	alignas(8) u8 result[RNG_RESULT_SIZE];
	int err = 0;

	// A generator with seedsize 0 still gets one real byte, so the buffer pointer can be passed on
	// as usual.
	u8 *seed = (u8 *)kmalloc(seedsize ? seedsize : 1, GFP_KERNEL);
	if (!seed) {
		printk(KERN_ERR "alg: cprng: Failed to allocate seed space for %s\n", algo);
		return -ENOMEM;
	}
	for (unsigned int i = 0; i < count; i++) {
		const rng_vector *v = &vec[i];
		// The seed is V, the key and the date-time block, as one buffer.
		if ((unsigned int)v->vlen + v->klen + v->dtlen > seedsize || v->rlen > sizeof(result)) {
			err = -EINVAL;
			break;
		}
		memset(result, 0, sizeof(result));
		// The parts lie back to back: with 16 bytes each, V is at 0, the key at 16 and the
		// date-time block at 32, which needs a seedsize of at least 48.
		memcpy(seed, v->v, v->vlen);
		memcpy(seed + v->vlen, v->key, v->klen);
		memcpy(seed + v->vlen + v->klen, v->dt, v->dtlen);
		err = crypto_rng_reset(tfm, seed, seedsize);
		if (err) {
			printk(KERN_ERR "alg: cprng: Failed to reset rng for %s\n", algo);
			break;
		}
		// Each round writes over the same buffer, so the comparison sees the last one; the earlier
		// rounds serve to move the generator forward.
		for (unsigned int j = 0; j < v->loops; j++) {
			err = crypto_rng_get_bytes(tfm, result, v->rlen);
			// Success here is the number of bytes delivered, not 0, so the result is compared with
			// rlen.
			if (err != v->rlen) {
				printk(KERN_ERR "alg: cprng: Failed to obtain the correct amount of random data for %s (requested %d, got %d)\n",
				       algo, v->rlen, err);
				break;
			}
		}
		// The break above leaves just the inner loop; this repeats the test to leave the outer one
		// as well.
		if (err != v->rlen)
			break;
		// err still holds a positive byte count at this point, which the caller would take for a
		// failure.
		err = 0;
		if (memcmp(result, v->result, v->rlen)) {
			printk(KERN_ERR "alg: cprng: Test %d failed for %s\n", i, algo);
			hexdump(result, v->rlen);
			err = -EINVAL;
			break;
		}
	}
	kfree(seed);
	return err;
}

int alg_test_cprng(const alg_test_entry *entry, const char *driver, u32 type, u32 mask)
{
	struct crypto_rng *rng = crypto_alloc_rng(driver, type, mask);

	if (IS_ERR(rng))
		return load_failed("cprng", driver, rng);
	int err = test_cprng(rng, entry->suite.rng.vecs, entry->suite.rng.count);
	crypto_free_rng(rng);
	return err;
}

// --- compression ----------------------------------------------------------

int test_comp(struct crypto_comp *tfm, const comp_vector *ctemplate, const comp_vector *dtemplate,
	      unsigned int ctcount, unsigned int dtcount)
{
	const char *algo = crypto_tfm_alg_driver_name(crypto_comp_tfm(tfm));
	// Together with the length check below, this keeps the comparison within the expected output
	// array.
	static_assert(sizeof(comp_vector::output) == COMP_BUF_SIZE);

	u8 *result = (u8 *)kmalloc(COMP_BUF_SIZE, GFP_KERNEL);
	if (!result)
		return -ENOMEM;
	int ret = 0;
	for (unsigned int pass = 0; pass < 2; pass++) {
		bool comp = pass == 0;
		const comp_vector *vec = comp ? ctemplate : dtemplate;
		unsigned int count = comp ? ctcount : dtcount;
		const char *what = comp ? "compression" : "decompression";
		const char *What = comp ? "Compression" : "Decompression";

		for (unsigned int i = 0; i < count; i++) {
			const comp_vector *v = &vec[i];
			// Goes in as the space available and comes back as the length produced, so it is set
			// again for each vector.
			unsigned int dlen = COMP_BUF_SIZE;
			// Set ahead of the range test so that the jump to out carries an error.
			ret = -EINVAL;
			if (v->inlen < 0 || v->inlen > (int)sizeof(v->input))
				goto out;
			memset(result, 0, COMP_BUF_SIZE);
			ret = comp ? crypto_comp_compress(tfm, (const u8 *)v->input, v->inlen, result, &dlen)
				   : crypto_comp_decompress(tfm, (const u8 *)v->input, v->inlen, result, &dlen);
			if (ret) {
				printk(KERN_ERR "alg: comp: %s failed on test %d for %s: ret=%d\n", what, i + 1, algo,
				       -ret);
				goto out;
			}
			// Compared before the bytes, so a result that is too short cannot pass as a matching
			// prefix.
			if ((int)dlen != v->outlen) {
				printk(KERN_ERR "alg: comp: %s test %d failed for %s: output len = %d\n", What, i + 1,
				       algo, dlen);
				ret = -EINVAL;
				goto out;
			}
			if (memcmp(result, v->output, dlen)) {
				printk(KERN_ERR "alg: comp: %s test %d failed for %s\n", What, i + 1, algo);
				hexdump(result, dlen);
				ret = -EINVAL;
				goto out;
			}
		}
	}
	ret = 0;
// All paths after the allocation meet here, so result is freed once whatever the outcome.
out:
	kfree(result);
	return ret;
}

int alg_test_comp(const alg_test_entry *entry, const char *driver, u32 type, u32 mask)
{
	struct crypto_comp *tfm = crypto_alloc_comp(driver, type, mask);

	if (IS_ERR(tfm))
		return load_failed("comp", driver, tfm);
	int err = test_comp(tfm, entry->suite.comp.comp, entry->suite.comp.decomp, entry->suite.comp.comp_count,
			    entry->suite.comp.decomp_count);
	crypto_free_comp(tfm);
	return err;
}

// --- partial (streaming) compression --------------------------------------

int pcomp_setup(struct crypto_pcomp *tfm, bool comp, const pcomp_vector *v)
{
	struct pcomp_alg *a = crypto_pcomp_alg(tfm);
	// The setup hooks take a plain pointer although the vector's parameters are constant, so a
	// hook must not write through it.
	return (comp ? a->compress_setup : a->decompress_setup)(tfm, const_cast<void *>(v->params), v->paramsize);
}

int pcomp_init(struct crypto_pcomp *tfm, bool comp)
{
	struct pcomp_alg *a = crypto_pcomp_alg(tfm);
	return (comp ? a->compress_init : a->decompress_init)(tfm);
}

int pcomp_update(struct crypto_pcomp *tfm, bool comp, struct comp_request *req)
{
	struct pcomp_alg *a = crypto_pcomp_alg(tfm);
	// Returns the hook's value unchanged: negative for an error, otherwise the bytes produced,
	// which pcomp_run adds up.
	return (comp ? a->compress_update : a->decompress_update)(tfm, req);
}

int pcomp_final(struct crypto_pcomp *tfm, bool comp, struct comp_request *req)
{
	struct pcomp_alg *a = crypto_pcomp_alg(tfm);
	return (comp ? a->compress_final : a->decompress_final)(tfm, req);
}

// One streamed run: half the input and half the expected space first, then
// the rest of the input, then the rest of the 512-byte space and the finish.
int pcomp_run(struct crypto_pcomp *tfm, bool comp, const pcomp_vector *v, int i, const char *algo, u8 *result)
{
	const char *what = comp ? "compression" : "decompression";
	const char *What = comp ? "Compression" : "Decompression";
	struct comp_request req;
	int res, produced = 0;

	res = pcomp_setup(tfm, comp, v);
	if (res) {
		printk(KERN_ERR "alg: pcomp: %s setup failed on test %d for %s: error=%d\n", what, i + 1, algo, res);
		return res;
	}
	res = pcomp_init(tfm, comp);
	if (res) {
		printk(KERN_ERR "alg: pcomp: %s init failed on test %d for %s: error=%d\n", what, i + 1, algo, res);
		return res;
	}
	// The halves below are taken from these lengths and result has 512 bytes, so values outside
	// the arrays are refused before a request is built from them.
	if (v->inlen < 0 || v->inlen > (int)sizeof(v->input) || v->outlen < 0 || v->outlen > (int)COMP_BUF_SIZE)
		return -EINVAL;

	memset(result, 0, COMP_BUF_SIZE);
	req.next_in = v->input;
	// An inlen of 7 gives 3 bytes now; the first step then adds (7 + 1) / 2 = 4, so odd lengths
	// lose nothing.
	req.avail_in = v->inlen / 2;
	req.next_out = result;
	req.avail_out = v->outlen / 2;

	for (int step = 0; step < 2; step++) {
		res = pcomp_update(tfm, comp, &req);
		// -EAGAIN is accepted when the input offered so far has been used up, as the stream is
		// then just waiting for more. With input left over it means no progress, and the test
		// fails.
		if (res < 0 && (res != -EAGAIN || req.avail_in)) {
			printk(KERN_ERR "alg: pcomp: %s update failed on test %d for %s: error=%d\n", what, i + 1, algo,
			       res);
			return res;
		}
		if (res > 0)
			produced += res;
		// Added to what is left and not assigned, so input the first step did not take is still
		// offered in the second.
		if (step == 0)
			req.avail_in += (v->inlen + 1) / 2;
	}
	// Brings the space offered to 512 in all: with outlen 101, 50 bytes came first and 462 are
	// added now.
	req.avail_out += COMP_BUF_SIZE - v->outlen / 2;
	res = pcomp_final(tfm, comp, &req);
	// Compression must finish here, so any error counts. Decompression may still answer -EAGAIN,
	// provided it has taken all its input.
	if (res < 0 && (comp || res != -EAGAIN || req.avail_in)) {
		printk(KERN_ERR "alg: pcomp: %s final failed on test %d for %s: error=%d\n", what, i + 1, algo, res);
		return res;
	}
	if (res > 0)
		produced += res;

	// The output is counted twice: once from the space used up and once by adding the return
	// values. With 512 bytes offered and 411 left, used is 101. Both counts must equal outlen,
	// which catches a driver that writes correctly but returns the wrong length.
	int used = (int)(COMP_BUF_SIZE - req.avail_out);
	if (used != v->outlen) {
		printk(KERN_ERR "alg: comp: %s test %d failed for %s: output len = %d (expected %d)\n", What, i + 1,
		       algo, used, v->outlen);
		return -EINVAL;
	}
	if (produced != v->outlen) {
		printk(KERN_ERR "alg: comp: %s test %d failed for %s: returned len = %u (expected %d)\n", What, i + 1,
		       algo, produced, v->outlen);
		return -EINVAL;
	}
	if (memcmp(result, v->output, v->outlen)) {
		printk(KERN_ERR "alg: pcomp: %s test %d failed for %s\n", What, i + 1, algo);
		hexdump(result, v->outlen);
		return -EINVAL;
	}
	return 0;
}

int alg_test_pcomp(const alg_test_entry *entry, const char *driver, u32 type, u32 mask)
{
	struct crypto_pcomp *tfm = crypto_alloc_pcomp(driver, type, mask);
	const char *algo;
	int err = 0;

	if (IS_ERR(tfm))
		return load_failed("pcomp", driver, tfm);
	algo = crypto_tfm_alg_driver_name(&tfm->base);
	u8 *result = (u8 *)kmalloc(COMP_BUF_SIZE, GFP_KERNEL);
	if (!result) {
		// result is allocated after the transform, so this early exit has to release the transform
		// itself.
		crypto_free_pcomp(tfm);
		return -ENOMEM;
	}
	const pcomp_test_suite *s = &entry->suite.pcomp;
	// The !err test stops at the first failing vector and also keeps the decompression vectors
	// from running after a compression failure.
	for (unsigned int i = 0; !err && i < s->comp_count; i++)
		err = pcomp_run(tfm, true, &s->comp[i], (int)i, algo, result);
	for (unsigned int i = 0; !err && i < s->decomp_count; i++)
		err = pcomp_run(tfm, false, &s->decomp[i], (int)i, algo, result);
	kfree(result);
	crypto_free_pcomp(tfm);
	return err;
}

// Entries that are accepted without testing.
int alg_test_null(const alg_test_entry *, const char *, u32, u32)
{
	return 0;
}

// ARRAY_SIZE takes the counts from the arrays themselves, so enc and dec must be arrays visible
// here and not pointers. Entries without such a macro have empty suites.
#define CIPHER_SUITE(enc, dec) \
	.suite = { .cipher = { enc, ARRAY_SIZE(enc), dec, ARRAY_SIZE(dec) } }
#define HASH_SUITE(v) .suite = { .hash = { v, ARRAY_SIZE(v) } }

// Sorted by name in byte order: the lookup is a binary search.
constexpr alg_test_entry alg_test_table[] = {
	{ .alg = "__driver-cbc-aes-aesni", .test = alg_test_null },
	{ .alg = "__driver-ecb-aes-aesni", .test = alg_test_null },
	{ .alg = "__ghash-pclmulqdqni", .test = alg_test_null },
	{ .alg = "ansi_cprng", .test = alg_test_cprng },
	{ .alg = "cbc(aes)", .test = alg_test_skcipher },
	{ .alg = "cbc(anubis)", .test = alg_test_skcipher },
	{ .alg = "cbc(blowfish)", .test = alg_test_skcipher },
	{ .alg = "cbc(camellia)", .test = alg_test_skcipher },
	{ .alg = "cbc(des)", .test = alg_test_skcipher, CIPHER_SUITE(des_cbc_enc_vectors, des_cbc_dec_vectors) },
	{ .alg = "cbc(des3_ede)", .test = alg_test_skcipher,
	  CIPHER_SUITE(des3_ede_cbc_enc_vectors, des3_ede_cbc_dec_vectors) },
	{ .alg = "cbc(twofish)", .test = alg_test_skcipher },
	{ .alg = "ccm(aes)", .test = alg_test_aead },
	{ .alg = "crc32c", .test = alg_test_crc32c },
	{ .alg = "cryptd(__driver-ecb-aes-aesni)", .test = alg_test_null },
	{ .alg = "cryptd(__ghash-pclmulqdqni)", .test = alg_test_null },
	{ .alg = "ctr(aes)", .test = alg_test_skcipher },
	{ .alg = "cts(cbc(aes))", .test = alg_test_skcipher },
	{ .alg = "deflate", .test = alg_test_comp },
	{ .alg = "ecb(__aes-aesni)", .test = alg_test_null },
	{ .alg = "ecb(aes)", .test = alg_test_skcipher },
	{ .alg = "ecb(anubis)", .test = alg_test_skcipher },
	{ .alg = "ecb(arc4)", .test = alg_test_skcipher },
	{ .alg = "ecb(blowfish)", .test = alg_test_skcipher },
	{ .alg = "ecb(camellia)", .test = alg_test_skcipher },
	{ .alg = "ecb(cast5)", .test = alg_test_skcipher },
	{ .alg = "ecb(cast6)", .test = alg_test_skcipher },
	{ .alg = "ecb(des)", .test = alg_test_skcipher, CIPHER_SUITE(des_enc_vectors, des_dec_vectors) },
	{ .alg = "ecb(des3_ede)", .test = alg_test_skcipher,
	  CIPHER_SUITE(des3_ede_enc_vectors, des3_ede_dec_vectors) },
	{ .alg = "ecb(khazad)", .test = alg_test_skcipher },
	{ .alg = "ecb(seed)", .test = alg_test_skcipher },
	{ .alg = "ecb(serpent)", .test = alg_test_skcipher },
	{ .alg = "ecb(tea)", .test = alg_test_skcipher },
	{ .alg = "ecb(tnepres)", .test = alg_test_skcipher },
	{ .alg = "ecb(twofish)", .test = alg_test_skcipher },
	{ .alg = "ecb(xeta)", .test = alg_test_skcipher },
	{ .alg = "ecb(xtea)", .test = alg_test_skcipher },
	{ .alg = "gcm(aes)", .test = alg_test_aead },
	{ .alg = "hmac(md5)", .test = alg_test_hash, HASH_SUITE(hmac_md5_vectors) },
	{ .alg = "hmac(rmd128)", .test = alg_test_hash },
	{ .alg = "hmac(rmd160)", .test = alg_test_hash },
	{ .alg = "hmac(sha1)", .test = alg_test_hash },
	{ .alg = "hmac(sha224)", .test = alg_test_hash },
	{ .alg = "hmac(sha256)", .test = alg_test_hash },
	{ .alg = "hmac(sha384)", .test = alg_test_hash },
	{ .alg = "hmac(sha512)", .test = alg_test_hash },
	{ .alg = "lrw(aes)", .test = alg_test_skcipher },
	{ .alg = "lzo", .test = alg_test_comp },
	{ .alg = "md4", .test = alg_test_hash },
	{ .alg = "md5", .test = alg_test_hash, HASH_SUITE(md5_vectors) },
	{ .alg = "michael_mic", .test = alg_test_hash },
	{ .alg = "pcbc(fcrypt)", .test = alg_test_skcipher },
	{ .alg = "rfc3686(ctr(aes))", .test = alg_test_skcipher },
	{ .alg = "rfc4309(ccm(aes))", .test = alg_test_aead },
	{ .alg = "rmd128", .test = alg_test_hash },
	{ .alg = "rmd160", .test = alg_test_hash },
	{ .alg = "rmd256", .test = alg_test_hash },
	{ .alg = "rmd320", .test = alg_test_hash },
	{ .alg = "salsa20", .test = alg_test_skcipher },
	{ .alg = "sha1", .test = alg_test_hash },
	{ .alg = "sha224", .test = alg_test_hash },
	{ .alg = "sha256", .test = alg_test_hash },
	{ .alg = "sha384", .test = alg_test_hash },
	{ .alg = "sha512", .test = alg_test_hash },
	{ .alg = "tgr128", .test = alg_test_hash },
	{ .alg = "tgr160", .test = alg_test_hash },
	{ .alg = "tgr192", .test = alg_test_hash },
	{ .alg = "vmac(aes)", .test = alg_test_hash },
	{ .alg = "wp256", .test = alg_test_hash },
	{ .alg = "wp384", .test = alg_test_hash },
	{ .alg = "wp512", .test = alg_test_hash },
	{ .alg = "xcbc(aes)", .test = alg_test_hash },
	{ .alg = "xts(aes)", .test = alg_test_skcipher },
	{ .alg = "zlib", .test = alg_test_pcomp },
};

// Written out as constexpr so that the static_assert below can run it during compilation. Bytes
// are compared as unsigned char, so the order does not depend on whether char is signed:
// "ecb(des)" comes before "ecb(des3_ede)" because ')' is 41 and '3' is 51.
constexpr int name_cmp(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	return (int)(unsigned char)*a - (int)(unsigned char)*b;
}

constexpr bool table_sorted()
{
	// The test is >= 0, so duplicate names are refused along with misplaced ones; a binary search
	// would reach only one of two equal entries.
	for (size_t i = 1; i < ARRAY_SIZE(alg_test_table); i++)
		if (name_cmp(alg_test_table[i - 1].alg, alg_test_table[i].alg) >= 0)
			return false;
	return true;
}
static_assert(table_sorted(), "the self-test table must stay sorted for its binary search");
// Has to be changed together with the table, so an entry cannot be added or lost unnoticed.
static_assert(ARRAY_SIZE(alg_test_table) == 73);

} // namespace

extern "C" int alg_find_test(const char *alg)
{
	// The range runs from start up to but not including end. For "md5" the probes are 36, 55, 46,
	// 51, 49 and 48, and 48 is returned.
	int start = 0, end = (int)ARRAY_SIZE(alg_test_table);

	while (start < end) {
		int i = (start + end) / 2;
		int diff = name_cmp(alg_test_table[i].alg, alg);
		if (diff > 0)
			end = i;
		else if (diff < 0)
			start = i + 1;
		else
			return i;
	}
	// 0 is a valid index, so a missing name is reported as -1 and callers must test for a negative
	// value.
	return -1;
}

extern "C" int alg_test(const char *driver, const char *alg, u32 type, u32 mask)
{
	int i, j;

	// A single-block cipher is tested with the vectors of its ecb form, since ECB applies the
	// cipher to each block on its own: "des" is looked up as "ecb(des)".
	if ((type & CRYPTO_KIND_MASK) == CRYPTO_KIND_CIPHER) {
		char nalg[CRYPTO_MAX_ALG_NAME];
		// snprintf returns the length the full name would have had, so a value equal to the buffer
		// size already means it was cut, and a cut name could match the wrong entry.
		if (snprintf(nalg, sizeof(nalg), "ecb(%s)", alg) >= (int)sizeof(nalg))
			return -ENAMETOOLONG;
		i = alg_find_test(nalg);
		if (i < 0)
			goto notest;
		return alg_test_cipher(&alg_test_table[i], driver, type, mask);
	}

	i = alg_find_test(alg);
	// The driver name can have an entry of its own, as "__driver-cbc-aes-aesni" has, so both names
	// are looked up and either match is enough.
	j = alg_find_test(driver);
	if (i < 0 && j < 0)
		goto notest;
	{
		int rc = 0;
		// The entries found are run one after the other, and the OR is 0 only when all of them
		// passed. Both receive the driver name, so they test this implementation and not another
		// one registered under the same algorithm name.
		if (i >= 0)
			rc |= alg_test_table[i].test(&alg_test_table[i], driver, type, mask);
		if (j >= 0)
			rc |= alg_test_table[j].test(&alg_test_table[j], driver, type, mask);
		return rc;
	}

notest:
	// An algorithm without an entry is accepted: the message is informational and the return value
	// is 0, the same as for a passed test.
	printk(KERN_INFO "alg: No test for %s (%s)\n", alg, driver);
	return 0;
}
EXPORT_SYMBOL_GPL(alg_test);
