// fs/nls/nls_iso8859-1.cpp: Latin-1, whose bytes are the first 256 code
// points; the default set for long names.
#include "nls_table.h"
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/module.h>

namespace {

struct latin1_c2u_table {
	u16 map[256];
};

constexpr latin1_c2u_table build_c2u(void)
{
	latin1_c2u_table t{};
	for (int b = 0; b < 0x100; b++)
		t.map[b] = (u16)b;
	return t;
}

// The accented capitals sit 0x20 below their small letters, but for the
// multiplication and division signs; micro and y-diaeresis have no capital.
constexpr nls_case_maps build_case(void)
{
	nls_case_maps m = nls_ascii_case();
	for (int b = 0xC0; b <= 0xDE; b++) {
		if (b == 0xD7)
			continue;
		m.lower[b] = (unsigned char)(b + 0x20);
		m.upper[b + 0x20] = (unsigned char)b;
	}
	m.upper[0xB5] = 0;
	m.upper[0xFF] = 0;
	return m;
}

constexpr latin1_c2u_table latin1_c2u = build_c2u();
constexpr unsigned char latin1_pages[] = {0x00};
constexpr nls_rev_pages<1> latin1_rev = nls_build_rev(latin1_c2u.map, latin1_pages);
constexpr nls_page_index latin1_u2c = nls_build_index(latin1_rev, latin1_pages);
constexpr nls_case_maps latin1_case = build_case();

int latin1_uni2char(u16 uni, unsigned char *out, int boundlen)
{
	return nls_single_uni2char(latin1_u2c.page, uni, out, boundlen);
}

int latin1_char2uni(const unsigned char *raw, int boundlen, u16 *uni)
{
	return nls_single_char2uni(latin1_c2u.map, raw, boundlen, uni);
}

} // namespace

static constinit struct nls_charset table_iso8859_1 = {
	.charset = "iso8859-1",
	.alias = nullptr,
	.uni2char = latin1_uni2char,
	.char2uni = latin1_char2uni,
	.lower_map = latin1_case.lower,
	.upper_map = latin1_case.upper,
	.owner = THIS_MODULE,
	.next = nullptr,
};

extern "C" {
int init_nls_iso8859_1(void) { return register_nls(&table_iso8859_1); }
void exit_nls_iso8859_1(void) { unregister_nls(&table_iso8859_1); }
}

module_init(init_nls_iso8859_1);
