// kinds_test_util.h: what the tests of the crypto frontend kinds share:
// page-aligned buffers, scatterlists over pieces of them, and a small
// order-sensitive checksum the toy algorithms compute.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "fake_crypto_deps.h"
#include "fake_mm.h"
#include "fake_module.h"
#include "kheaders_prep.h"
#include <orvane/mm.h>
#include <orvane/scatterlist.h>
#include <orvane/seq_file.h>
#include <orvane/crypto.h>
#include <orvane/crypto/hash.h>

namespace kinds_test {

// Whole pages, so tests can place data at chosen page offsets.
struct PageBuf {
	explicit PageBuf(size_t pages) : n(pages * PAGE_SIZE)
	{
		p = (u8 *)std::aligned_alloc(PAGE_SIZE, n);
		std::memset(p, 0, n);
	}
	~PageBuf() { std::free(p); }
	PageBuf(const PageBuf &) = delete;
	PageBuf &operator=(const PageBuf &) = delete;
	u8 *p;
	size_t n;
};

// A scatterlist with one entry per (address, length) piece.
struct SgList {
	explicit SgList(const std::vector<std::pair<u8 *, unsigned>> &pieces) : sg(pieces.size())
	{
		sg_init_table(sg.data(), sg.size());
		for (size_t i = 0; i < pieces.size(); i++)
			sg_set_page(&sg[i], virt_to_page(pieces[i].first), pieces[i].second,
				    offset_in_page(pieces[i].first));
	}
	struct sg_entry *get() { return sg.data(); }
	std::vector<struct sg_entry> sg;
};

// A Fletcher-style sum over bytes; any reordering or loss shows.
struct Fletcher {
	u32 a = 1, b = 0;
	void feed(const u8 *d, size_t n)
	{
		for (size_t i = 0; i < n; i++) {
			a = a * 31 + d[i];
			b = b * 7 + a;
		}
	}
	void out(u8 *o) const
	{
		for (int i = 0; i < 4; i++) {
			o[i] = (u8)(a >> (24 - 8 * i));
			o[4 + i] = (u8)(b >> (24 - 8 * i));
		}
	}
};

// The toy hashes' descriptor state and operations; tests wrap update to
// watch the calls.
struct fl_state {
	u32 a, b;
};
static inline int fl_init(struct shash_op_state *desc)
{
	*(fl_state *)shash_desc_ctx(desc) = {1, 0};
	return 0;
}
static inline void fl_feed(struct shash_op_state *desc, const u8 *data, unsigned int len)
{
	auto *s = (fl_state *)shash_desc_ctx(desc);
	Fletcher f{s->a, s->b};
	f.feed(data, len);
	*s = {f.a, f.b};
}
static inline int fl_final(struct shash_op_state *desc, u8 *out)
{
	auto *s = (fl_state *)shash_desc_ctx(desc);
	Fletcher{s->a, s->b}.out(out);
	return 0;
}
static inline std::vector<u8> fl_reference(const u8 *d, size_t n)
{
	Fletcher f;
	f.feed(d, n);
	std::vector<u8> o(8);
	f.out(o.data());
	return o;
}

static inline std::vector<u8> pattern(size_t n, unsigned seed)
{
	std::vector<u8> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = (u8)(i * 13 + seed * 101 + (i >> 8));
	return v;
}

// Suites register their toys without a manager: whatever an earlier test
// left in the neighbours' fakes (a manager to load, threads) is cleared.
static inline void fresh_crypto_fakes()
{
	fake_crypto_deps_reset();
	fake_module_reset();
}

// Every walk unmaps what it mapped.
static inline int kmaps_outstanding() { return fake_kmap_atomics; }

static inline std::string show(const struct crypto_alg *alg)
{
	static char buffer[4096];
	struct seq_file m = {};
	m.buffer = buffer;
	m.size = sizeof(buffer);
	alg->alg_frontend->show(&m, const_cast<struct crypto_alg *>(alg));
	return std::string(buffer, m.count);
}

} // namespace kinds_test
