// The bug table: kernel and module lookups and the report for each kind of
// trap.
#include <gtest/gtest.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <new>

#include "low_alloc.h"
#include "fake_printk.h"

#include "ktypes.h"
#include <orvane/extable.h>
#include <orvane/module.h>
#include <orvane/elf.h>
#include <asm/ptrace.h>

// The kernel's own bug table of this test program (bracketed by the linker).
__attribute__((section("__bug_table"), used)) static bug_entry kernel_bugs[] = {
	{0xc0000100, 0, 0},
	{0xc0000200, BUGFLAG_WARNING, 0},
};

static int regs_shown;
extern "C" u32 tainted_mask; // the kernel's own taint mask

// What the reporter calls besides printk and the taint mask: the register dump.
extern "C" bool bug_addr_in_kernel(unsigned long addr) { return addr >= 0xc0000000ul; }
extern "C" void show_regs(struct trap_frame *) { regs_shown++; }

// The kernel prints a plain %p as the address zero-padded to the pointer
// width: rewrite the "0x..." of an expected text that way.
static std::string kptr(const std::string &want)
{
	std::string out;
	for (size_t i = 0; i < want.size(); i++) {
		if (want.compare(i, 2, "0x") == 0) {
			size_t j = i + 2;
			while (j < want.size() && isxdigit((unsigned char)want[j]))
				j++;
			out += std::string(2 * sizeof(void *) - (j - i - 2), '0') + want.substr(i + 2, j - i - 2);
			i = j - 1;
		} else {
			out += want[i];
		}
	}
	return out;
}

struct bug_report : ::testing::Test {
	trap_frame frame{};
	void SetUp() override
	{
		fake_printk_clear();
		regs_shown = 0;
		tainted_mask = 0;
	}
};

TEST_F(bug_report, kernel_table_entries_by_kind)
{
	struct tcase { unsigned long addr; int result; const char *text; int regs; };
	const tcase cases[] = {
		{0xc0000200, 1, "<0>------------[ cut here ]------------\n<3>Badness at 0xc0000200 [verbose debug info unavailable]\n", 1},
		{0xc0000100, 2, "<0>------------[ cut here ]------------\n<2>Kernel BUG at 0xc0000100 [verbose debug info unavailable]\n", 0},
		// A trap word nobody listed is a bug too.
		{0xc0000300, 2, "<0>------------[ cut here ]------------\n<2>Kernel BUG at 0xc0000300 [verbose debug info unavailable]\n", 0},
		// A user address is not a kernel trap at all and prints nothing.
		{0x10000100, 0, "", 0},
	};
	for (const auto &c : cases) {
		SetUp();
		EXPECT_EQ(bug_trap_report(c.addr, &frame), c.result) << std::hex << c.addr;
		std::string got = fake_printk_log, want = kptr(c.text);
		if (c.result == 1) {
			// A warning's report ends with the end-of-trace line and its id.
			const std::string end = "<4>---[ end trace ";
			ASSERT_GE(got.size(), want.size() + end.size() + 16 + 5) << got;
			EXPECT_EQ(got.substr(want.size(), end.size()), end) << got;
			EXPECT_EQ(got.substr(want.size() + end.size() + 16), " ]---\n") << got;
			got.resize(want.size());
		}
		EXPECT_EQ(got, want) << std::hex << c.addr;
		EXPECT_EQ(regs_shown, c.regs) << std::hex << c.addr;
		EXPECT_EQ(tainted_mask, c.result == 1 ? 1u << TAINT_WARN : 0u) << std::hex << c.addr;
	}
}

// A loaded module image: null section, the names, the bug table, another section.
struct fake_module_image {
	elf32_hdr hdr{};
	elf32_shdr sh[4]{};
	char names[64] = "\0.shstrtab\0__bug_table\0.text";
	bug_entry bugs[2] = {{0xd0000040, BUGFLAG_WARNING, 0}, {0xd0000080, 0, 0}};
	module mod{};

	fake_module_image()
	{
		hdr.e_shnum = 4;
		hdr.e_shstrndx = 1;
		sh[1] = {1, 3, 0, (u32)(unsigned long)names, 0, sizeof(names), 0, 0, 1, 0};
		sh[2] = {11, 1, 2, (u32)(unsigned long)bugs, 0, sizeof(bugs), 0, 0, 4, 0};
		sh[3] = {23, 1, 6, 0, 0, 0x100, 0, 0, 4, 0};
	}
};

// Section addresses are 32-bit words, as on the board: keep the image in the
// low 2 GB of the test process.
struct low_image {
	void *mem;
	fake_module_image *img;
	low_image()
	{
		mem = test_alloc_low(sizeof(fake_module_image));
		img = mem ? new (mem) fake_module_image : nullptr;
	}
	~low_image()
	{
		test_free_low(mem, sizeof(fake_module_image));
	}
};

TEST_F(bug_report, module_warning_found_until_its_table_is_removed)
{
	low_image low;
	ASSERT_NE(low.img, nullptr);
	fake_module_image &img = *low.img;
	ASSERT_EQ(module_bug_list_add(&img.hdr, img.sh, &img.mod), 0);
	EXPECT_EQ(img.mod.assert_sites, img.bugs);
	EXPECT_EQ(img.mod.assert_site_count, 2u);
	EXPECT_EQ(bug_table_find(0xd0000080), &img.bugs[1]);
	EXPECT_EQ(bug_trap_report(0xd0000040, &frame), 1);
	EXPECT_NE(std::string(fake_printk_log).find(kptr("Badness at 0xd0000040")), std::string::npos) << std::string(fake_printk_log);

	module_bug_list_remove(&img.mod);
	EXPECT_EQ(img.mod.assert_site_link.next, LIST_POISON1);
	EXPECT_EQ(img.mod.assert_site_link.prev, LIST_POISON2);
	EXPECT_EQ(bug_table_find(0xd0000040), nullptr);
	fake_printk_clear();
	EXPECT_EQ(bug_trap_report(0xd0000040, &frame), 2);
	EXPECT_NE(std::string(fake_printk_log).find(kptr("Kernel BUG at 0xd0000040")), std::string::npos) << std::string(fake_printk_log);
	// The kernel's own table is still searched.
	EXPECT_EQ(bug_table_find(0xc0000200), &kernel_bugs[1]);
}

TEST_F(bug_report, module_without_bug_table_is_still_listed)
{
	low_image low;
	ASSERT_NE(low.img, nullptr);
	fake_module_image &img = *low.img;
	std::memcpy(img.names + 11, "__bug_tablX", 11);
	img.mod.assert_sites = img.bugs; // stale values are cleared
	img.mod.assert_site_count = 7;
	ASSERT_EQ(module_bug_list_add(&img.hdr, img.sh, &img.mod), 0);
	EXPECT_EQ(img.mod.assert_sites, nullptr);
	EXPECT_EQ(img.mod.assert_site_count, 0u);
	EXPECT_EQ(bug_table_find(0xd0000040), nullptr);
	module_bug_list_remove(&img.mod);
}
