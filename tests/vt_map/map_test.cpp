// Unicode-to-glyph lookups over the default map, the user character map and
// its inverse, maps shared between consoles and split again, and the pair
// copies with short counts and bad addresses.
#include "../vt_kbd/vt_stand_in.h"
#include <cstring>
#include <orvane/abi/kd.h>
#include <orvane/errno.h>
#include <asm/host-user.h>

namespace {

struct Maps : ::testing::Test {
	u16 saved_user[256];
	void SetUp() override { memcpy(saved_user, vt_charset_maps[VT_MAP_USER], sizeof(saved_user)); }
	void TearDown() override
	{
		for (unsigned n = 0; n < (unsigned)MAX_NR_CONSOLES; n++)
			vt_stand_in_drop(n);
		EXPECT_EQ(unimap_default, nullptr) << "the default map outlived its consoles";
		memcpy(vt_charset_maps[VT_MAP_USER], saved_user, sizeof(saved_user));
		host_user_unmap();
	}
	struct vc_record *console(unsigned n, bool default_map = true)
	{
		struct vc_record *vc = vt_stand_in_console(n);
		if (default_map) {
			EXPECT_EQ(con_set_default_unimap(vc), 0);
		}
		return vc;
	}
	static struct unimap_table *map_of(struct vc_record *vc) { return (struct unimap_table *)vc->unimap; }
	// Pairs written at the start of the user range.
	static const struct unipair __user *user_pairs(std::initializer_list<struct unipair> pairs)
	{
		auto *p = static_cast<struct unipair *>(host_user_map(8192));
		for (const auto &q : pairs)
			*p++ = q;
		return reinterpret_cast<const struct unipair __user *>(HOST_USER_BASE);
	}
};

TEST_F(Maps, LookupsOverTheDefaultMap)
{
	struct vc_record *vc = console(0);
	struct {
		u32 ucs;
		int glyph;
	} cases[] = {
		{0x41, 0x41},   {0xc0, 0x41},  {0xc3, 0x41},   // look-alikes of A
		{0xe9, 0x82},   {0x2592, 0xb1}, {0x263a, 0x01}, // code page 437 positions
		{0xfffd, 0xfe},                                  // the replacement glyph
		{0x200b, -2},   {0x200f, -2},  {0xfeff, -2},    // zero width
		{0xf0ab, 0xab}, {0xf1ff, 0x1ff},                 // straight to the font
		{0x10000, -4},  {0x4e2d, -4},                    // beyond the map, not in it
		{0x07, -1},     {0x1f, -1},                      // controls
	};
	for (const auto &c : cases)
		EXPECT_EQ(unimap_lookup(vc, c.ucs), c.glyph) << std::hex << c.ucs;

	struct vc_record *bare = console(1, false);
	EXPECT_EQ(unimap_lookup(bare, 0x41), -3);
	EXPECT_EQ(unimap_lookup(bare, 0xf041), 0x41);
	EXPECT_EQ(inverse_translate(bare, 0x41, 0), 0x41);

	// Every default pair below glyph 512 comes back: 303 of them.
	auto *count = static_cast<u16 *>(host_user_map(8192));
	auto *ucount = reinterpret_cast<u16 __user *>(HOST_USER_BASE);
	auto *ulist = reinterpret_cast<struct unipair __user *>(HOST_USER_BASE + 4);
	auto *list = reinterpret_cast<struct unipair *>((char *)count + 4);
	EXPECT_EQ(unimap_get(vc, 10, ucount, ulist), -ENOMEM);
	EXPECT_EQ(*count, UNIMAP_FONT_PAIRS);
	EXPECT_EQ(list[0].unicode, 0);
	EXPECT_EQ(list[1].unicode, 0x20);
	EXPECT_EQ(list[10].unicode, 0) << "only 10 pairs are written";
	EXPECT_EQ(unimap_get(vc, UNIMAP_FONT_PAIRS, ucount, ulist), 0);
	EXPECT_EQ(unimap_get(vc, 0, reinterpret_cast<u16 __user *>(HOST_USER_BASE + 8192), ulist), -EFAULT);
}

TEST_F(Maps, UserMapAndItsInverse)
{
	struct vc_record *vc = console(0);
	u8 *bytes = static_cast<u8 *>(host_user_map(4096));
	for (int i = 0; i < 256; i++)
		bytes[i] = (u8)i;
	ASSERT_EQ(vt_set_user_map_old(reinterpret_cast<const u8 __user *>(HOST_USER_BASE)), 0);
	EXPECT_EQ(vt_charset_maps[VT_MAP_USER][0x41], 0xf041);
	EXPECT_EQ(unimap_to_8bit(0x41), 0x41);
	EXPECT_EQ(unimap_to_8bit(0x263a), -1);
	EXPECT_EQ(unimap_from_8bit(0x41), 0x41u);
	vt_select_charset_map(VT_MAP_USER, vc);
	EXPECT_EQ(inverse_translate(vc, 0x41, 0), 0x41);
	EXPECT_EQ(inverse_translate(vc, 0x41, 1), 0x41);
	EXPECT_EQ(inverse_translate(vc, 600, 1), 0);

	// The new form holds Unicode; reading the old form gives glyphs.
	auto *words = reinterpret_cast<u16 *>(bytes);
	for (int i = 0; i < 256; i++)
		words[i] = (u16)i;
	words[0x80] = 0x263a;
	ASSERT_EQ(vt_set_user_map_new(reinterpret_cast<const u16 __user *>(HOST_USER_BASE)), 0);
	EXPECT_EQ(unimap_to_8bit(0x263a), 0x80);
	EXPECT_EQ(unimap_from_8bit(0x80), 0x263au);
	EXPECT_EQ(inverse_translate(vc, 0x01, 0), 0x80) << "glyph 1 reads back as byte 0x80 of the user map";
	ASSERT_EQ(vt_get_user_map_old(reinterpret_cast<u8 __user *>(HOST_USER_BASE)), 0);
	EXPECT_EQ(bytes[0x80], 0x01);
	EXPECT_EQ(bytes[0x41], 0x41);
	EXPECT_EQ(bytes[0x05], 0) << "control positions have no glyph";

	// A short user area changes nothing.
	u16 before = vt_charset_maps[VT_MAP_USER][0];
	EXPECT_EQ(vt_set_user_map_new(reinterpret_cast<const u16 __user *>(HOST_USER_BASE + 4000)), -EFAULT);
	EXPECT_EQ(vt_set_user_map_old(reinterpret_cast<const u8 __user *>(HOST_USER_BASE + 4000)), -EFAULT);
	EXPECT_EQ(vt_charset_maps[VT_MAP_USER][0], before);
	EXPECT_EQ(vt_get_user_map_new(reinterpret_cast<u16 __user *>(HOST_USER_BASE + 4000)), -EFAULT);
}

// The inverse tables are filled at their first read: every glyph of every
// table reads as the tables built at once would give, on the default map,
// after new pairs and after user maps changed between reads.
TEST_F(Maps, InverseTablesFilledOnReadMatchBuiltOnes)
{
	struct vc_record *vc = console(0);
	// Tables 0-3 through the 8-bit map selected, 4 the Unicode one.
	auto read_all = [&](u16 (*out)[512]) {
		for (int t = 0; t < 5; t++)
			for (int g = 0; g < 512; g++) {
				if (t < 4)
					vt_select_charset_map(t, vc);
				out[t][g] = inverse_translate(vc, g, t == 4);
			}
	};
	auto reads = [&](const char *when) {
		struct unimap_table *map = map_of(vc);
		u16 lazy[5][512], built[5][512];
		read_all(lazy);
		for (int m = 0; m < 4; m++)
			unimap_build_inverse(vc, map, m);
		unimap_build_inverse_unicode(map);
		read_all(built);
		for (int t = 0; t < 5; t++)
			for (int g = 0; g < 512; g++)
				ASSERT_EQ(lazy[t][g], built[t][g]) << when << ": table " << t << " glyph " << g;
	};
	reads("default map");
	EXPECT_EQ(inverse_translate(vc, 0x01, 1), 0x263a);

	// A user map set after a read: the next read sees it.
	auto *words = static_cast<u16 *>(host_user_map(4096));
	for (int i = 0; i < 256; i++)
		words[i] = (u16)(0xf000 + (255 - i));
	ASSERT_EQ(vt_set_user_map_new(reinterpret_cast<const u16 __user *>(HOST_USER_BASE)), 0);
	vt_select_charset_map(VT_MAP_USER, vc);
	EXPECT_EQ(inverse_translate(vc, 0xfe, 0), 0x01);
	reads("user map");

	// New pairs on a private map, then the user map set twice with no
	// read between: the read sees the last.
	const struct unipair __user *pairs = user_pairs({{0x41, 7}, {0x263a, 0x41}});
	ASSERT_EQ(unimap_set(vc, 2, pairs), 0);
	for (int i = 0; i < 256; i++)
		words[i] = (u16)(0xf000 + i);
	ASSERT_EQ(vt_set_user_map_new(reinterpret_cast<const u16 __user *>(HOST_USER_BASE)), 0);
	words[0x30] = 0x263a;
	ASSERT_EQ(vt_set_user_map_new(reinterpret_cast<const u16 __user *>(HOST_USER_BASE)), 0);
	vt_select_charset_map(VT_MAP_USER, vc);
	EXPECT_EQ(inverse_translate(vc, 0x41, 0), 0x30) << "byte 0x30 of the last user map, ahead of 0x41";
	EXPECT_EQ(inverse_translate(vc, 0x07, 1), 0x41);
	reads("new pairs");
}

TEST_F(Maps, ConsolesShareIdenticalMapsAndSplitOnChange)
{
	struct vc_record *a = console(0), *b = console(1), *c = console(2);
	EXPECT_EQ(map_of(a), unimap_default);
	EXPECT_EQ(map_of(b), map_of(a));
	EXPECT_EQ(map_of(a)->refcount, 3);

	// The same pairs on two cleared consoles end in one map.
	ASSERT_EQ(unimap_clear(a), 0);
	ASSERT_EQ(unimap_clear(b), 0);
	EXPECT_NE(map_of(a), map_of(b));
	EXPECT_EQ(map_of(c)->refcount, 1);
	const struct unipair __user *pairs = user_pairs({{0x41, 1}, {0x42, 2}, {0x263a, 3}});
	ASSERT_EQ(unimap_set(a, 3, pairs), 0);
	ASSERT_EQ(unimap_set(b, 3, pairs), 0);
	ASSERT_EQ(map_of(a), map_of(b));
	EXPECT_EQ(map_of(a)->refcount, 2);

	// One more pair on b: a private copy with the old pairs plus the new.
	const struct unipair __user *more = user_pairs({{0x43, 4}});
	ASSERT_EQ(unimap_set(b, 1, more), 0);
	EXPECT_NE(map_of(a), map_of(b));
	EXPECT_EQ(map_of(a)->refcount, 1);
	EXPECT_EQ(map_of(b)->refcount, 1);
	EXPECT_EQ(unimap_lookup(b, 0x263a), 3);
	EXPECT_EQ(unimap_lookup(b, 0x43), 4);
	EXPECT_EQ(unimap_lookup(a, 0x43), -4);
	EXPECT_EQ(unimap_lookup(a, 0x41), 1);

	// Copy shares; copying from a console without a map is refused.
	ASSERT_EQ(con_copy_unimap(c, a), 0);
	EXPECT_EQ(map_of(c), map_of(a));
	EXPECT_EQ(map_of(a)->refcount, 2);
	struct vc_record *bare = console(3, false);
	EXPECT_EQ(con_copy_unimap(a, bare), -EINVAL);
	EXPECT_EQ(map_of(a)->refcount, 2);

	// Back to the default: the default map is built again and shared.
	ASSERT_EQ(con_set_default_unimap(a), 0);
	ASSERT_EQ(con_set_default_unimap(b), 0);
	EXPECT_EQ(map_of(a), unimap_default);
	EXPECT_EQ(map_of(b), unimap_default);
	EXPECT_EQ(unimap_default->refcount, 2);
	EXPECT_EQ(unimap_lookup(c, 0x41), 1);
}

// The default map, laid out when the kernel is built, is what inserting the
// font's pairs one by one makes: a console handed exactly those pairs finds
// it equal (checksum and every page) and shares it.
TEST_F(Maps, TheDefaultMapIsTheFontsPairsInserted)
{
	struct vc_record *a = console(0), *b = console(1, false);
	auto *p = static_cast<struct unipair *>(host_user_map(8192));
	const u16 *ucs = unimap_font_table;
	for (unsigned g = 0; g < 256; g++)
		for (unsigned k = 0; k < unimap_font_counts[g]; k++)
			*p++ = {*ucs++, (u16)g};
	ASSERT_EQ(unimap_set(b, UNIMAP_FONT_PAIRS, reinterpret_cast<const struct unipair __user *>(HOST_USER_BASE)), 0);
	EXPECT_EQ(map_of(b), map_of(a));
	EXPECT_EQ(map_of(a)->refcount, 2);
}

TEST_F(Maps, SettingPairsRefusesOrClipsBadInput)
{
	struct vc_record *a = console(0), *b = console(1);
	unimap_protect(a, 1);
	const struct unipair __user *pairs = user_pairs({{0x4e2d, 0x10}});
	EXPECT_EQ(unimap_set(a, 1, pairs), -EIO);
	EXPECT_EQ(unimap_clear(a), -EIO);
	unimap_protect(a, 0);
	EXPECT_EQ(unimap_set(a, 0, pairs), 0);
	EXPECT_EQ(map_of(a), map_of(b)) << "count 0 changes nothing";

	// A count running past the user's memory: the pairs there are taken,
	// the rest is dropped without a fault reported.
	auto *p = static_cast<struct unipair *>(host_user_map(4096));
	for (int i = 0; i < 1024; i++)
		p[i] = {(u16)(0x3000 + i), (u16)(i & 0xff)};
	ASSERT_EQ(unimap_set(a, 60000, reinterpret_cast<const struct unipair __user *>(HOST_USER_BASE)), 0);
	EXPECT_EQ(unimap_lookup(a, 0x3000 + 1023), 0xff);
	EXPECT_EQ(unimap_lookup(a, 0x3000 + 1024), -4);
	EXPECT_EQ(unimap_lookup(b, 0x3000), -4) << "the other console kept the default";

	// Glyphs beyond 511 are stored but never returned or counted.
	p[0] = {0x4e2d, 600};
	ASSERT_EQ(unimap_set(b, 1, reinterpret_cast<const struct unipair __user *>(HOST_USER_BASE)), 0);
	EXPECT_EQ(unimap_lookup(b, 0x4e2d), -4);
	auto *count = reinterpret_cast<u16 *>(p + 512);
	EXPECT_EQ(unimap_get(b, 1000, reinterpret_cast<u16 __user *>(count), reinterpret_cast<struct unipair __user *>(HOST_USER_BASE)), 0);
	EXPECT_EQ(*count, UNIMAP_FONT_PAIRS);
}

} // namespace
