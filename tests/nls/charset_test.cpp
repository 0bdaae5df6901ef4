/*
 * Checks the character-set tables and the list they are registered in, by calling the load,
 * register and conversion functions directly. The fixture registers three built-in tables before a
 * test and removes them after it, while "default" is listed without being registered there. The
 * list and the loader's request log are shared by the tests, so a test that changes the list has
 * to restore it before tear-down. koi_table plays a table owned by a module, which lets the tests
 * count references and see when load_nls turns to the loader.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "fake_module.h"
#include "../../fs/nls/nls_table.h"
#include <orvane/module.h>

namespace {

// The built-in tables registered as at start-up, and taken off again.
struct nls_fixture : ::testing::Test {
	// Registration puts a table at the head, so this order leaves iso8859-1 first and default
	// last. register_twice_refused depends on it.
	void SetUp() override
	{
		fake_module_reset();
		ASSERT_EQ(init_nls_cp437(), 0);
		ASSERT_EQ(init_nls_ascii(), 0);
		ASSERT_EQ(init_nls_iso8859_1(), 0);
	}
	void TearDown() override
	{
		exit_nls_cp437();
		exit_nls_ascii();
		exit_nls_iso8859_1();
		fake_module_reset();
	}
	struct nls_charset *get(const char *name)
	{
		struct nls_charset *nls = load_nls(name);
		EXPECT_NE(nls, nullptr) << name;
		return nls;
	}
};

// Each direction is the exact inverse of the other, over all bytes and
// all 16-bit code units.
void check_inverse(struct nls_charset *nls)
{
	int mapped = 0;
	for (int b = 0; b < 256; b++) {
		unsigned char in = (unsigned char)b, out = 0;
		// Preset to a nonzero value, so the 0 expected on failure must have been written by
		// char2uni.
		u16 u = 0xFFFF;
		int r = nls->char2uni(&in, 1, &u);
		if (r < 0) {
			EXPECT_EQ(r, -EINVAL);
			EXPECT_EQ(u, 0) << nls->charset << " byte " << b;
			continue;
		}
		EXPECT_EQ(r, 1);
		mapped++;
		EXPECT_EQ(nls->uni2char(u, &out, 1), 1) << nls->charset << " byte " << b;
		EXPECT_EQ(out, b) << nls->charset;
	}
	int back = 0;
	for (int u = 0; u < 0x10000; u++) {
		unsigned char out = 0;
		int r = nls->uni2char((u16)u, &out, 6);
		if (r < 0) {
			EXPECT_EQ(r, -EINVAL);
			continue;
		}
		back++;
		u16 again = 0;
		EXPECT_EQ(nls->char2uni(&out, 1, &again), 1);
		EXPECT_EQ(again, u) << nls->charset << " unit " << std::hex << u;
	}
	// Equal counts mean that no unit converts beyond those the bytes map to.
	EXPECT_EQ(back, mapped) << nls->charset;
	// Byte 0 and U+0000 never convert; no room is its own error.
	unsigned char zero = 0, out;
	u16 u;
	EXPECT_EQ(nls->char2uni(&zero, 1, &u), -EINVAL);
	EXPECT_EQ(nls->uni2char(0, &out, 1), -EINVAL);
	EXPECT_EQ(nls->uni2char('A', &out, 0), -ENAMETOOLONG);
}

TEST_F(nls_fixture, tables_are_inverse)
{
	for (const char *name : {"default", "cp437", "ascii", "iso8859-1"})
		if (struct nls_charset *nls = get(name)) {
			check_inverse(nls);
			unload_nls(nls);
		}
}

TEST_F(nls_fixture, known_codes)
{
	// A u of 0 marks a byte with no mapping: for ascii 0x80 the call must give -EINVAL and store
	// 0, while 0x7F gives 1.
	struct cp { const char *set; unsigned char b; u16 u; };
	const cp cases[] = {
		{"cp437", 0x80, 0x00C7}, {"cp437", 0x9E, 0x20A7}, {"cp437", 0xB0, 0x2591},
		{"cp437", 0xE1, 0x00DF}, {"cp437", 0xFF, 0x00A0}, {"cp437", 0x82, 0x00E9},
		{"cp437", 0x9F, 0x0192}, {"cp437", 0xE0, 0x03B1}, {"cp437", 0xEC, 0x221E},
		{"cp437", 0xA9, 0x2310}, {"cp437", 0x41, 'A'},
		{"ascii", 0x7F, 0x7F}, {"ascii", 0x80, 0},
		{"iso8859-1", 0xE9, 0xE9}, {"default", 0xFF, 0xFF},
	};
	for (const auto &c : cases) {
		struct nls_charset *nls = get(c.set);
		ASSERT_NE(nls, nullptr);
		u16 u = 0xFFFF;
		EXPECT_EQ(nls->char2uni(&c.b, 1, &u), c.u ? 1 : -EINVAL) << c.set << " " << (int)c.b;
		EXPECT_EQ(u, c.u) << c.set << " " << (int)c.b;
	}
	unsigned char out = 0;
	EXPECT_EQ(get("ascii")->uni2char(0xE9, &out, 1), -EINVAL);
	EXPECT_EQ(get("cp437")->uni2char(0x0100, &out, 1), -EINVAL);
}

// The case maps against the rules written out byte by byte.
TEST_F(nls_fixture, case_maps)
{
	// Moves A-Z or a-z by 0x20, as 'A' 0x41 to 'a' 0x61, and returns other bytes unchanged.
	// Letters above 0x7F are handled per table below.
	auto letter = [](int b, bool lower) -> int {
		if (lower && b >= 'A' && b <= 'Z')
			return b + 0x20;
		if (!lower && b >= 'a' && b <= 'z')
			return b - 0x20;
		return b;
	};
	for (int b = 0; b < 256; b++) {
		int lo = letter(b, true), up = letter(b, false);
		EXPECT_EQ(get("default")->lower_map[b], lo) << b;
		EXPECT_EQ(get("default")->upper_map[b], up) << b;
		// ascii has no characters from 0x80 up, and its maps say so with 0 rather than with the
		// byte itself.
		EXPECT_EQ(get("ascii")->lower_map[b], b < 0x80 ? lo : 0) << b;
		EXPECT_EQ(get("ascii")->upper_map[b], b < 0x80 ? up : 0) << b;
		int l1 = lo, u1 = up;
		// The ranges leave out 0xD7 and 0xF7, the multiplication and division signs, which have no
		// case and map to themselves.
		if ((b >= 0xC0 && b <= 0xD6) || (b >= 0xD8 && b <= 0xDE))
			l1 = b + 0x20;
		if ((b >= 0xE0 && b <= 0xF6) || (b >= 0xF8 && b <= 0xFE))
			u1 = b - 0x20;
		// The capitals of the micro sign and of y with diaeresis lie outside Latin-1, so the map
		// holds 0 for them.
		if (b == 0xB5 || b == 0xFF)
			u1 = 0;
		EXPECT_EQ(get("iso8859-1")->lower_map[b], l1) << b;
		EXPECT_EQ(get("iso8859-1")->upper_map[b], u1) << b;
	}
	struct nls_charset *cp = get("cp437");
	const unsigned char pairs[][2] = {{0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82}, {0x92, 0x91},
					  {0x99, 0x94}, {0x9A, 0x81}, {0xA5, 0xA4}, {0xE4, 0xE5}, {0xE8, 0xED}};
	for (const auto &p : pairs) {
		EXPECT_EQ(cp->lower_map[p[0]], p[1]);
		EXPECT_EQ(cp->upper_map[p[1]], p[0]);
	}
	// Capitals whose small letter cp437 lacks map to 0; the next loop checks the same for small
	// letters without a capital.
	for (int b : {0xE2, 0xE9, 0xEA})
		EXPECT_EQ(cp->lower_map[b], 0) << b;
	for (int b : {0x83, 0x85, 0x88, 0x8D, 0x93, 0x95, 0x98, 0x9F, 0xA0, 0xA3, 0xE0, 0xE3, 0xE6, 0xE7, 0xEB, 0xEE})
		EXPECT_EQ(cp->upper_map[b], 0) << b;
	EXPECT_EQ(cp->lower_map['Q'], 'q');
	EXPECT_EQ(cp->upper_map['q'], 'Q');
	// 0 is kept for a partner the page lacks; these two bytes map to themselves.
	EXPECT_EQ(cp->lower_map[0xB0], 0xB0);
	EXPECT_EQ(cp->upper_map[0xE1], 0xE1);
	EXPECT_EQ(fake_module_request_count, 0);
}

struct module test_mod;
struct nls_charset koi_table;

// A table as a loadable module would bring it, borrowing ascii's operations.
void make_koi(struct nls_fixture *f)
{
	struct nls_charset *a = f->get("ascii");
	// Cleared because the object is global and an earlier test may have changed its name or link.
	koi_table = {};
	koi_table.charset = "koi8-x";
	koi_table.alias = "koi";
	koi_table.uni2char = a->uni2char;
	koi_table.char2uni = a->char2uni;
	koi_table.lower_map = a->lower_map;
	koi_table.upper_map = a->upper_map;
	koi_table.owner = &test_mod;
	unload_nls(a);
}

TEST_F(nls_fixture, load_by_name)
{
	// Built-in tables are found without asking the loader; names are exact.
	EXPECT_EQ(strcmp(get("cp437")->charset, "cp437"), 0);
	EXPECT_EQ(strcmp(get("default")->charset, "default"), 0);
	EXPECT_EQ(fake_module_request_count, 0);
	// Upper case does not match, so the search goes on to the loader, with the name put behind
	// nls_ unchanged.
	EXPECT_EQ(load_nls("CP437"), nullptr);
	ASSERT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "nls_CP437");
	unload_nls(nullptr);
}

TEST_F(nls_fixture, module_table_by_alias)
{
	make_koi(this);
	// The module request is what brings the table in.
	fake_module_on_request = [](const char *name) {
		if (strcmp(name, "nls_koi") == 0) {
			EXPECT_EQ(register_nls(&koi_table), 0);
		}
	};
	// koi matches the alias, the charset being koi8-x. The first search misses, the request
	// registers the table, and the second search finds it and takes a module reference.
	struct nls_charset *k = load_nls("koi");
	ASSERT_EQ(k, &koi_table);
	EXPECT_EQ(fake_module_request_count, 1);
	EXPECT_EQ(fake_module_refcount(&test_mod), 1);
	EXPECT_EQ(load_nls("koi8-x"), &koi_table);
	EXPECT_EQ(fake_module_refcount(&test_mod), 2);
	unload_nls(k);
	unload_nls(k);
	EXPECT_EQ(fake_module_refcount(&test_mod), 0);
	EXPECT_EQ(fake_module_request_count, 1);
	// A module on its way out yields nothing.
	fake_module_on_request = nullptr;
	fake_module_set_going(&test_mod, true);
	// The table is still listed, as the unregister below shows; a module that is going gives no
	// reference, so load_nls returns null.
	EXPECT_EQ(load_nls("koi"), nullptr);
	EXPECT_EQ(unregister_nls(&koi_table), 0);
}

TEST_F(nls_fixture, newer_table_hides_older)
{
	make_koi(this);
	koi_table.charset = "ascii";
	ASSERT_EQ(register_nls(&koi_table), 0);
	EXPECT_EQ(load_nls("ascii"), &koi_table);
	EXPECT_EQ(unregister_nls(&koi_table), 0);
	struct nls_charset *a = get("ascii");
	EXPECT_NE(a, &koi_table);
	// Unregistering also clears the link, which leaves the table ready to be registered again.
	EXPECT_EQ(koi_table.next, nullptr);
}

TEST_F(nls_fixture, default_fallback)
{
	struct nls_charset *d = load_nls_default();
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d->charset, "iso8859-1");
	// With iso8859-1 gone the loader is asked for it first, and default is used once that brings
	// nothing. The table is put back at the end because tear-down removes it again.
	exit_nls_iso8859_1();
	d = load_nls_default();
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d->charset, "default");
	ASSERT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "nls_iso8859-1");
	EXPECT_EQ(init_nls_iso8859_1(), 0);
}

TEST_F(nls_fixture, register_twice_refused)
{
	struct nls_charset *head = get("iso8859-1");
	struct nls_charset *cp = get("cp437");
	struct nls_charset *tail = get("default");
	EXPECT_EQ(register_nls(head), -EBUSY);
	EXPECT_EQ(register_nls(cp), -EBUSY);
	// The last table's link is empty: only the walk catches it.
	ASSERT_EQ(tail->next, nullptr);
	EXPECT_EQ(register_nls(tail), -EBUSY);

	// "default" leaves and comes back like any other table.
	EXPECT_EQ(unregister_nls(tail), 0);
	EXPECT_EQ(load_nls("default"), nullptr);
	EXPECT_EQ(unregister_nls(tail), -EINVAL);
	EXPECT_EQ(register_nls(tail), 0);
	EXPECT_EQ(load_nls("default"), tail);
	// Back at the tail, where the fixture's tear-down expects it.
	EXPECT_EQ(unregister_nls(tail), 0);
	// default must be registered ahead of the others to end up last, so these come off first and
	// return in SetUp's order.
	exit_nls_cp437();
	exit_nls_ascii();
	exit_nls_iso8859_1();
	EXPECT_EQ(register_nls(tail), 0);
	EXPECT_EQ(init_nls_cp437(), 0);
	EXPECT_EQ(init_nls_ascii(), 0);
	EXPECT_EQ(init_nls_iso8859_1(), 0);
}

} // namespace
