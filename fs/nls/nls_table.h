// fs/nls/nls_table.h: what the single-byte tables share. A table is its
// byte-to-Unicode array; the reverse pages and the case maps are computed
// from it at compile time, so the two directions cannot disagree.
#pragma once
#include <orvane/nls.h>
#include <orvane/errno.h>

struct nls_case_maps {
	unsigned char lower[256];
	unsigned char upper[256];
};

// Reverse pages for a set whose code units fall in the high bytes pages[].
template <int N>
struct nls_rev_pages {
	unsigned char page[N][256];
};

template <int N>
constexpr nls_rev_pages<N> nls_build_rev(const u16 (&c2u)[256], const unsigned char (&pages)[N])
{
	nls_rev_pages<N> r{};
	for (int b = 1; b < 256; b++) {
		u16 u = c2u[b];
		if (!u)
			continue;
		for (int p = 0; p < N; p++)
			if (pages[p] == (u >> 8))
				r.page[p][u & 0xff] = (unsigned char)b;
	}
	return r;
}

// The first level of the lookup: a page per high byte, null where none.
struct nls_page_index {
	const unsigned char *page[256];
};

template <int N>
constexpr nls_page_index nls_build_index(const nls_rev_pages<N> &r, const unsigned char (&pages)[N])
{
	nls_page_index idx{};
	for (int p = 0; p < N; p++)
		idx.page[pages[p]] = r.page[p];
	return idx;
}

// Identity maps with A-Z and a-z folded: where every table starts.
constexpr nls_case_maps nls_ascii_case(void)
{
	nls_case_maps m{};
	for (int b = 0; b < 256; b++)
		m.lower[b] = m.upper[b] = (unsigned char)b;
	for (int b = 'A'; b <= 'Z'; b++) {
		m.lower[b] = (unsigned char)(b + 0x20);
		m.upper[b + 0x20] = (unsigned char)b;
	}
	return m;
}

static inline int nls_single_uni2char(const unsigned char *const *u2c, u16 uni, unsigned char *out, int boundlen)
{
	if (boundlen <= 0)
		return -ENAMETOOLONG;
	const unsigned char *page = u2c[uni >> 8];
	unsigned char c = page ? page[uni & 0xff] : 0;
	if (!c)
		return -EINVAL;
	out[0] = c;
	return 1;
}

static inline int nls_single_char2uni(const u16 *c2u, const unsigned char *raw, int boundlen, u16 *uni)
{
	u16 u = boundlen > 0 ? c2u[raw[0]] : 0;
	*uni = u;
	return u ? 1 : -EINVAL;
}

// Start-up and module-exit calls of the built-in tables.
extern "C" {
int init_nls_cp437(void);
void exit_nls_cp437(void);
int init_nls_ascii(void);
void exit_nls_ascii(void);
int init_nls_iso8859_1(void);
void exit_nls_iso8859_1(void);
}
