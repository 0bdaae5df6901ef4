// The user stack of the fatal-signal report: one entry per frame, named
// after the library file holding the address, with its offset from the
// start of that library's mapping.
#include "task_fixture.h"
#include <cstdio>
#include <string>
#include "fake_printk.h"
#include <orvane/kernel.h>

namespace {

struct user_stack : task_fixture {
	void SetUp() override
	{
		task_fixture::SetUp();
		task.addr_space = &mm;
		fake_areas = {
			{0x01800000, 0x01801000, "/bin/crash"},
			{0x0f000000, 0x0f010000, "/lib/libfoo.so.1"},
			{0x0f100000, 0x0f110000, "/usr/lib/libbar-2.so"},
			{0x0f200000, 0x0f201000, "/lib/ld.so.1"},
			{0x0f300000, 0x0f301000, nullptr},
			{0x0f400000, 0x0f401000, "/opt/libexec/tool"},
		};
		regs.msr = MSR_USER;
	}
	// The log's text without its level mark.
	std::string print()
	{
		fake_printk_clear();
		user_stack_trace_print(&regs);
		std::string s = fake_printk_log;
		return s.rfind("<4>", 0) == 0 ? s.substr(3) : s;
	}
	// A mapping's start as %p prints it (pointer width).
	static std::string p(unsigned long v)
	{
		char b[32];
		snprintf(b, sizeof(b), "%0*lx", (int)(2 * sizeof(void *)), v);
		return b;
	}
};

} // namespace

TEST_F(user_stack, entries_name_the_library_and_the_offset_in_its_mapping)
{
	u32 a = ubase + 0x100, b = ubase + 0x200, c = ubase + 0x300, d = ubase + 0x400;
	uword(a) = b;
	uword(a + 4) = 0x0f000111; // the first frame's own: not printed
	uword(b) = c;
	uword(b + 4) = 0x0f100abc;
	uword(c) = d;
	uword(c + 4) = 0x0f200010;
	uword(d) = 0;
	uword(d + 4) = 0x0f300020;
	regs.nip = 0x0f000234;
	regs.gpr[1] = a;
	EXPECT_EQ(print(), " foo:" + p(0x0f000000) + "+234 bar-2:" + p(0x0f100000) + "+abc :" + p(0x0f200000) + "+10 :" +
				   p(0x0f300000) + "+20\n");

	// The executable, a library-like name without ".so", an address past
	// every mapping and a zero return address.
	uword(a) = b;
	uword(b + 4) = 0x01800010;
	uword(c + 4) = 0x0f400008;
	uword(d + 4) = 0x20000000;
	regs.nip = 0;
	EXPECT_EQ(print(), " :" + p(0x01800000) + "+10 :" + p(0x0f400000) + "+8\n");
}

TEST_F(user_stack, at_most_33_frames_and_nothing_for_kernel_frames)
{
	u32 a = ubase + 0x100;
	uword(a) = a; // a frame chained to itself
	uword(a + 4) = 0x0f000004;
	regs.nip = 0x0f000000;
	regs.gpr[1] = a;
	std::string out = print();
	size_t n = 0;
	for (size_t at = 0; (at = out.find(" foo:", at)) != std::string::npos; at++)
		n++;
	EXPECT_EQ(n, 1u + 32u); // the program counter, then 32 saved return addresses
	// A frame that cannot be read ends the walk.
	uword(a) = ubase + 0x180;
	uword(ubase + 0x180) = 0x0badf000;
	uword(ubase + 0x184) = 0x0f000008;
	EXPECT_EQ(print(), " foo:" + p(0x0f000000) + "+0 foo:" + p(0x0f000000) + "+8\n");

	regs.msr = 0;
	EXPECT_EQ(print(), "");
}
