// Module relocation: each RELA type's arithmetic, branch stubs past the
// 24-bit reach (sized once per target, reused), and refused entries.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include "ktypes.h"
#include <orvane/module.h>
#include <orvane/elf.h>
#include <orvane/errno.h>

namespace {

// Section addresses are 32-bit: the arena lives in the low 4 GB.
struct Arena {
	u8 *base;
	Arena() { base = (u8 *)mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0); }
	~Arena() { munmap(base, 1 << 20); }
	u32 addr(u32 off) const { return (u32)(unsigned long)(base + off); }
};

u32 be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }
u16 be16(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }

// Sections: 1 text (at 0x1000), 2 symbols, 3 relocations of 1, 4 .plt, 5 .init.plt.
struct ModuleReloc : ::testing::Test {
	Arena a;
	elf32_shdr sh[6] = {};
	elf32_sym *syms;
	elf32_rela *rela;
	module mod = {};

	void SetUp() override
	{
		ASSERT_NE(a.base, MAP_FAILED);
		sh[1] = { 0, 1, SHF_ALLOC | SHF_EXECINSTR, a.addr(0x1000), 0, 0x100, 0, 0, 4, 0 };
		sh[2] = { 0, SHT_SYMTAB, 0, a.addr(0x2000), 0, 4 * sizeof(elf32_sym), 0, 0, 4, 0 };
		sh[3] = { 0, SHT_RELA, 0, a.addr(0x3000), 0, 0, 2, 1, 4, 0 };
		sh[4] = { 0, SHT_NOBITS, SHF_ALLOC | SHF_EXECINSTR, a.addr(0x4000), 0, 32, 0, 0, 16, 0 };
		sh[5] = { 0, SHT_NOBITS, SHF_ALLOC | SHF_EXECINSTR, a.addr(0x5000), 0, 16, 0, 0, 16, 0 };
		syms = (elf32_sym *)(a.base + 0x2000);
		rela = (elf32_rela *)(a.base + 0x3000);
		mod.core_branch_table_index = 4;
		mod.init_branch_table_index = 5;
		strcpy(mod.name, "m");
	}
	void add(u32 off, u32 sym, u32 type, s32 addend)
	{
		rela[sh[3].sh_size / 12] = { off, sym << 8 | type, addend };
		sh[3].sh_size += 12;
	}
	int apply() { return module_apply_rela(sh, "", 2, 3, &mod); }
	u8 *text(u32 off) { return a.base + 0x1000 + off; }
};

TEST_F(ModuleReloc, DataTypesStoreTheirPartOfSymbolPlusAddend)
{
	syms[1].st_value = 0x12348000;
	add(0, 1, R_PPC_ADDR32, 4);
	add(4, 1, R_PPC_ADDR16_LO, 0x10);
	add(8, 1, R_PPC_ADDR16_HI, 0);
	add(12, 1, R_PPC_ADDR16_HA, 0);
	add(16, 1, R_PPC_REL32, 0);
	ASSERT_EQ(apply(), 0);
	EXPECT_EQ(be32(text(0)), 0x12348004u);
	EXPECT_EQ(be16(text(4)), 0x8010);
	EXPECT_EQ(be16(text(8)), 0x1234);
	EXPECT_EQ(be16(text(12)), 0x1235); // adjusted for the signed low half
	EXPECT_EQ(be32(text(16)), 0x12348000u - a.addr(0x1010));
}

TEST_F(ModuleReloc, NearBranchIsPatchedDirectlyFarOnesShareAStub)
{
	text(0)[0] = 0x48; // "bl" with its link bit kept
	text(0)[3] = 0x01;
	syms[1].st_value = a.addr(0x1080);
	syms[2].st_value = 0x7000000; // out of reach unless the arena lands near it
	add(0, 1, R_PPC_REL24, 0);
	add(4, 2, R_PPC_REL24, 0);
	add(8, 2, R_PPC_REL24, 0);
	ASSERT_EQ(apply(), 0);
	EXPECT_EQ(be32(text(0)), 0x48000081u);
	s64 delta = (s64)0x7000000 - (s64)a.addr(0x1004);
	if (delta >= -0x2000000 && delta <= 0x1ffffff)
		GTEST_SKIP() << "arena within branch reach of the far target";
	const u8 *stub = a.base + 0x4000;
	EXPECT_EQ(be32(stub), 0x3d600700u);
	EXPECT_EQ(be32(stub + 4), 0x396b0000u);
	EXPECT_EQ(be32(stub + 8), 0x7d6903a6u);
	EXPECT_EQ(be32(stub + 12), 0x4e800420u);
	EXPECT_EQ(be32(stub + 16), 0u) << "second branch reuses the stub";
	EXPECT_EQ(be32(text(4)) & 0x03fffffc, (a.addr(0x4000) - a.addr(0x1004)) & 0x03fffffc);
	EXPECT_EQ(be32(text(8)) & 0x03fffffc, (a.addr(0x4000) - a.addr(0x1008)) & 0x03fffffc);
}

TEST_F(ModuleReloc, RefusedEntries)
{
	struct {
		u32 off, sym, type;
	} cases[] = {
		{ 0, 1, 99 },              // unknown type
		{ 0xfe, 1, R_PPC_ADDR32 }, // runs past the section's end
		{ 0x100, 1, R_PPC_ADDR16_LO },
		{ 0, 4, R_PPC_ADDR32 },    // symbol beyond the table
	};
	for (auto &c : cases) {
		sh[3].sh_size = 0;
		add(c.off, c.sym, c.type, 0);
		EXPECT_EQ(apply(), -ENOEXEC) << c.off << " " << c.type;
	}
	EXPECT_EQ(module_apply_rel(sh, "", 2, 3, &mod), -ENOEXEC);
}

TEST_F(ModuleReloc, ElevenBytesApplyNothing)
{
	add(0, 1, 99, 0);
	sh[3].sh_size = 11;
	EXPECT_EQ(apply(), 0);
}

TEST(ModulePlt, StubSectionsAreSizedPerDistinctBranchTarget)
{
	// An object: header, names, two relocation sections (core, init), .plt, .init.plt.
	alignas(8) static u8 obj[1024];
	memset(obj, 0, sizeof(obj));
	elf32_hdr *h = (elf32_hdr *)obj;
	const char names[] = "\0.rela.text\0.rela.init.text\0.plt\0.init.plt\0.rela.debug_x";
	memcpy(obj + 64, names, sizeof(names));
	elf32_shdr sh[7] = {};
	sh[1] = { 1, SHT_RELA, 0, 0, 256, 4 * 12, 0, 0, 4, 0 };
	sh[2] = { 12, SHT_RELA, 0, 0, 512, 2 * 12, 0, 0, 4, 0 };
	sh[3] = { 28, 1, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 0, 0, 16, 0 };
	sh[4] = { 33, 1, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 0, 0, 16, 0 };
	sh[5] = { 43, SHT_RELA, 0, 0, 768, 12, 0, 0, 4, 0 };
	h->e_shnum = 6;
	elf32_rela *core = (elf32_rela *)(obj + 256), *init = (elf32_rela *)(obj + 512);
	core[0] = { 0, 1u << 8 | R_PPC_REL24, 0 };
	core[1] = { 4, 2u << 8 | R_PPC_REL24, 0 };
	core[2] = { 8, 1u << 8 | R_PPC_REL24, 0 }; // same target as the first
	core[3] = { 12, 1u << 8 | R_PPC_ADDR32, 0 };
	init[0] = { 0, 1u << 8 | R_PPC_REL24, 8 };
	init[1] = { 4, 1u << 8 | R_PPC_REL24, 0 };
	*(elf32_rela *)(obj + 768) = { 0, 3u << 8 | R_PPC_REL24, 0 };
	module mod = {};
	ASSERT_EQ(module_size_plt_sections(h, sh, (const char *)obj + 64, &mod), 0);
	EXPECT_EQ(sh[3].sh_size, 2u * 16);
	EXPECT_EQ(sh[4].sh_size, 2u * 16);
	EXPECT_EQ(sh[3].sh_type, (u32)SHT_NOBITS);
	EXPECT_EQ(mod.core_branch_table_index, 3u);
	EXPECT_EQ(mod.init_branch_table_index, 4u);

	sh[4].sh_name = 1; // no ".init.plt" any more
	EXPECT_EQ(module_size_plt_sections(h, sh, (const char *)obj + 64, &mod), -ENOEXEC);
}

} // namespace
