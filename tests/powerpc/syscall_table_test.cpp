// The system-call table's layout: 327 slots, the named slots lead to their
// handlers (the fakes of this program answer with recognisable values) and
// every other slot answers -ENOSYS.
#include <gtest/gtest.h>
#include <set>
#include <orvane/errno.h>
#include <asm/syscall.h>
#include <asm/host-user.h>

TEST(syscall_table, named_slots_reach_their_handlers)
{
	static_assert(sizeof(syscall_table) / sizeof(syscall_table[0]) == 327);
	struct {
		int nr;
		long want;
	} cases[] = {
		{1, 3001 + 0x10}, // exit
		{2, 2002},    // fork, full-register wrapper
		{120, 2120},  // clone, full-register wrapper
		{189, 2189},  // vfork, full-register wrapper
		{11, 1011},   // execve
		{62, 3062 + 0x10}, // ustat
		{135, 3135 + 0x10 + 7}, // sysfs
		{232, 3232 + 0x10},
		{282, 3282 + 0x10},
		{324, 3324 + 10 * 0x10 + 7},
		{21, 3021}, // mount: flags in the fourth word
		{22, 3022},
		{52, 3052 + 7},
		{182, 3182 + 7},
		{203, 3203},
		{82, 3142 + 0x10}, // select, old and new slot: one entry
		{142, 3142 + 0x10},
		{167, 3167 + 7},
		{280, 3280 + 0x10},
		{281, 3281 + 7},
	};
	for (const auto &c : cases)
		EXPECT_EQ(syscall_table[c.nr](0x10, 7, 0, 0, 0, 0, nullptr), c.want) << c.nr;
	// _sysctl and the time calls reach their bodies: an unreadable or
	// unwritable argument faults.
	for (int nr : {149, 13, 25, 78, 79, 124, 162})
		EXPECT_EQ(syscall_table[nr](HOST_USER_BASE, 0, 0, 0, 0, 0, nullptr), -EFAULT) << nr;
}

TEST(syscall_table, every_other_slot_is_not_implemented)
{
	const std::set<int> named = {1, 2, 11, 13, 21, 22, 25, 52, 62, 78, 79, 82, 120, 124, 128, 129, 135, 142, 149, 162, 167, 182, 189, 203, 232, 280, 281, 282, 324};
	for (int nr = 0; nr < NR_syscalls; nr++) {
		if (named.count(nr))
			continue;
		EXPECT_EQ(syscall_table[nr], &sys_ni_syscall) << nr;
	}
	EXPECT_EQ(sys_ni_syscall(1, 2, 3, 4, 5, 6, nullptr), -ENOSYS);
}
