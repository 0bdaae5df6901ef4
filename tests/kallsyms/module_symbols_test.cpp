// Address and name lookup over a loaded module's symbol table: the closest
// symbol at or below the address, bounded by the next one or the end of
// the text; mapping symbols and undefined entries never answer.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <cstring>
#include "ktypes.h"
#include <orvane/module.h>
#include <orvane/kallsyms.h>
#include <orvane/elf.h>
#include <orvane/errno.h>

namespace {

struct ModuleSymbols : ::testing::Test {
	u8 *area = nullptr;
	module mod = {};
	elf32_sym syms[6] = {};
	exported_symbol exports[1] = {};
	char names[64] = "\0first\0second\0$a\0missing\0data";

	u32 at(u32 off) { return (u32)(unsigned long)(area + off); }
	void SetUp() override
	{
		area = (u8 *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
		ASSERT_NE(area, MAP_FAILED);
		strcpy(mod.name, "modx");
		mod.core_area = area;
		mod.core_area_size = 0x400;
		mod.core_text_length = 0x200;
		// name offsets: first 1, second 7, $a 14, missing 17, data 25
		syms[1] = { 1, at(0x10), 0, 't', 0, 1 };
		syms[2] = { 7, at(0x80), 0, 'T', 0, 1 };
		syms[3] = { 14, at(0x40), 0, 't', 0, 1 };  // mapping symbol: ignored
		syms[4] = { 17, 0, 0, 'U', 0, SHN_UNDEF }; // undefined: ignored
		syms[5] = { 25, at(0x300), 0, 'd', 0, 2 };
		mod.symbols = syms;
		mod.symbol_count = 6;
		mod.symbol_names = names;
		exports[0] = { (unsigned long)at(0x80), "second" };
		mod.exports = exports;
		mod.export_count = 1;
		module_area_note(area, mod.core_area_size);
		list_add(&mod.list_link, &module_list);
	}
	void TearDown() override
	{
		list_del(&mod.list_link);
		munmap(area, 4096);
	}
};

TEST_F(ModuleSymbols, AddressesResolveToTheClosestSymbolBelow)
{
	struct {
		u32 off;
		const char *name;
		unsigned long size, offset;
	} cases[] = {
		{ 0x10, "first", 0x70, 0 },
		{ 0x44, "first", 0x70, 0x34 }, // past "$a": mapping symbols do not count
		{ 0x80, "second", 0x180, 0 },  // bounded by the end of the text
		{ 0x1ff, "second", 0x180, 0x17f },
		{ 0x310, "data", 0x100, 0x10 }, // past the text: bounded by the area's end
	};
	for (auto &c : cases) {
		char buf[KSYM_NAME_LEN];
		unsigned long size = 0, offset = 0;
		char *modname = nullptr;
		const char *n = kallsyms_resolve_address(at(c.off), &size, &offset, &modname, buf);
		ASSERT_TRUE(n) << c.off;
		EXPECT_STREQ(n, c.name) << c.off;
		EXPECT_EQ(size, c.size) << c.off;
		EXPECT_EQ(offset, c.offset) << c.off;
		EXPECT_STREQ(modname, "modx");
	}
	char buf[KSYM_NAME_LEN];
	EXPECT_EQ(kallsyms_resolve_address(at(0x8), nullptr, nullptr, nullptr, buf), nullptr) << "below every symbol";
	EXPECT_EQ(kallsyms_resolve_address(at(0x500), nullptr, nullptr, nullptr, buf), nullptr) << "outside the module";
}

TEST_F(ModuleSymbols, SymbolicFormAndNames)
{
	char text[256];
	sprint_symbol(text, at(0x84));
	EXPECT_STREQ(text, "second+0x4/0x180 [modx]");
	sprint_symbol(text, 0x1234);
	EXPECT_STREQ(text, "0x1234");
	EXPECT_EQ(kallsyms_lookup_name("modx:second"), at(0x80));
	EXPECT_EQ(kallsyms_lookup_name("data"), at(0x300));
	EXPECT_EQ(kallsyms_lookup_name("missing"), 0u) << "undefined entries give no value";
	EXPECT_EQ(kallsyms_lookup_name("other:second"), 0u);
	char modname[MODULE_NAME_LEN], name[KSYM_NAME_LEN];
	unsigned long size, offset;
	EXPECT_EQ(kallsyms_address_attrs(at(0x12), &size, &offset, modname, name), 0);
	EXPECT_STREQ(modname, "modx");
	EXPECT_STREQ(name, "first");
	EXPECT_NE(kallsyms_name_of_address(0x10, name), 0);
}

TEST_F(ModuleSymbols, EntriesByIndexCopyOutWithTheirExportCase)
{
	unsigned long value;
	char type, name[KSYM_NAME_LEN], modname[MODULE_NAME_LEN];
	int exported;
	ASSERT_EQ(module_symbol_by_index(2, &value, &type, name, modname, &exported), 0);
	EXPECT_EQ(value, at(0x80));
	EXPECT_STREQ(name, "second");
	EXPECT_STREQ(modname, "modx");
	EXPECT_TRUE(exported);
	EXPECT_EQ(type, 'T');
	syms[1].st_info = 'T'; // a letter the loader never gives an unexported symbol
	ASSERT_EQ(module_symbol_by_index(1, &value, &type, name, modname, &exported), 0);
	EXPECT_FALSE(exported);
	EXPECT_EQ(type, 't');
	EXPECT_EQ(module_symbol_by_index(6, &value, &type, name, modname, &exported), -ERANGE) << "past the last module";
	EXPECT_EQ(module_address_name(at(0x12), name), 0);
	EXPECT_STREQ(name, "first");
	EXPECT_TRUE(module_address_known(at(0x3ff)));
	EXPECT_FALSE(module_address_known(at(0x400)));
}

} // namespace
