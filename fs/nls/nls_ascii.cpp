// fs/nls/nls_ascii.cpp: 7-bit ASCII; the upper half of the byte range has
// no characters.
#include "nls_table.h"
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/module.h>

namespace {

struct ascii_c2u_table {
	u16 map[256];
};

constexpr ascii_c2u_table build_c2u(void)
{
	ascii_c2u_table t{};
	for (int b = 0; b < 0x80; b++)
		t.map[b] = (u16)b;
	return t;
}

constexpr nls_case_maps build_case(void)
{
	nls_case_maps m = nls_ascii_case();
	for (int b = 0x80; b < 0x100; b++)
		m.lower[b] = m.upper[b] = 0;
	return m;
}

constexpr ascii_c2u_table ascii_c2u = build_c2u();
constexpr unsigned char ascii_pages[] = {0x00};
constexpr nls_rev_pages<1> ascii_rev = nls_build_rev(ascii_c2u.map, ascii_pages);
constexpr nls_page_index ascii_u2c = nls_build_index(ascii_rev, ascii_pages);
constexpr nls_case_maps ascii_case = build_case();

int ascii_uni2char(u16 uni, unsigned char *out, int boundlen)
{
	return nls_single_uni2char(ascii_u2c.page, uni, out, boundlen);
}

int ascii_char2uni(const unsigned char *raw, int boundlen, u16 *uni)
{
	return nls_single_char2uni(ascii_c2u.map, raw, boundlen, uni);
}

} // namespace

static constinit struct nls_charset table_ascii = {
	.charset = "ascii",
	.alias = nullptr,
	.uni2char = ascii_uni2char,
	.char2uni = ascii_char2uni,
	.lower_map = ascii_case.lower,
	.upper_map = ascii_case.upper,
	.owner = THIS_MODULE,
	.next = nullptr,
};

extern "C" {
int init_nls_ascii(void) { return register_nls(&table_ascii); }
void exit_nls_ascii(void) { unregister_nls(&table_ascii); }
}

module_init(init_nls_ascii);
