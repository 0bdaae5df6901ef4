// The architecture's adapters of the old calling conventions: the IPC
// multiplexer's refusals, the three uname layouts, select's argument block
// and the mmap offset checks.
#include <gtest/gtest.h>
#include <cstring>
#include <orvane/errno.h>
#include <orvane/utsname.h>
#include <asm/syscall.h>
#include <asm/host-user.h>

namespace {

struct sys_ppc : ::testing::Test {
	char *user = nullptr;
	struct new_utsname saved;
	void SetUp() override
	{
		user = (char *)host_user_map(2 * 4096);
		saved = *uts_name_record();
	}
	void TearDown() override { *uts_name_record() = saved; }
	void __user *uaddr(unsigned long off) { return (void __user *)(HOST_USER_BASE + off); }
};

} // namespace

TEST_F(sys_ppc, ipc_refuses_unknown_operations_and_a_null_message_record)
{
	for (unsigned call : {0u, 5u, 10u, 15u, 20u, 25u, 26u, 0xffffu, 0x10019u})
		EXPECT_EQ(sys_ipc(call, 0, 0, 0, nullptr, 0), -ENOSYS) << call;
	// Version 0 of receive reads its record from the pointer.
	EXPECT_EQ(sys_ipc(12, 1, 16, 0, nullptr, 0), -EINVAL);
	host_user_set_fault(HOST_USER_BASE, 4096, 1);
	EXPECT_EQ(sys_ipc(12, 1, 16, 0, uaddr(0), 0), -EFAULT);
	// Semaphore control reads its argument word likewise.
	EXPECT_EQ(sys_ipc(3, 1, 0, 0, nullptr, 0), -EINVAL);
	EXPECT_EQ(sys_ipc(3, 1, 0, 0, uaddr(0), 0), -EFAULT);
}

TEST_F(sys_ppc, the_three_uname_layouts)
{
	struct new_utsname *u = uts_name_record();
	std::strcpy(u->nodename, "routerprocessor7");
	std::strcpy(u->machine, "ppc");

	std::memset(user, 0x55, 4096);
	ASSERT_EQ(sys_oldolduname(uaddr(0)), 0);
	// Five fields of 9 bytes, the node name cut to 8 characters.
	EXPECT_STREQ(user + 9, "routerpr");
	EXPECT_STREQ(user + 36, "ppc");
	EXPECT_EQ((unsigned char)user[45], 0x55);

	std::memset(user, 0x55, 4096);
	ASSERT_EQ(sys_olduname(uaddr(0)), 0);
	EXPECT_STREQ(user + 65, "routerprocessor7");
	EXPECT_STREQ(user + 4 * 65, "ppc");
	EXPECT_EQ((unsigned char)user[325], 0x55);

	std::memset(user, 0x55, 4096);
	ASSERT_EQ(sys_uname(uaddr(0)), 0);
	EXPECT_EQ(std::memcmp(user, u, 390), 0);
	EXPECT_EQ((unsigned char)user[390], 0x55);

	// A buffer that runs into a faulting page.
	host_user_set_fault(HOST_USER_BASE + 4096, 4096, 1);
	EXPECT_EQ(sys_oldolduname(uaddr(4096 - 44)), -EFAULT);
	EXPECT_EQ(sys_olduname(uaddr(4096 - 324)), -EFAULT);
	EXPECT_EQ(sys_uname(uaddr(4096 - 389)), -EFAULT);
	EXPECT_EQ(sys_uname(nullptr), -EFAULT);
}

TEST_F(sys_ppc, select_takes_a_large_count_as_the_argument_block)
{
	// 4096 is the block's address: a faulting one fails the call.
	host_user_set_fault(HOST_USER_BASE, 4096, 1);
	EXPECT_EQ(sys_select(HOST_USER_BASE, nullptr, nullptr, nullptr, nullptr), -EFAULT);
	host_user_set_fault(HOST_USER_BASE, 4096, 0);
	// The count comes from the block: a negative one is refused as such.
	u32 *block = (u32 *)user;
	block[0] = 0xffffffffu;
	block[1] = block[2] = block[3] = block[4] = 0;
	EXPECT_EQ(sys_select(HOST_USER_BASE, nullptr, nullptr, nullptr, nullptr), -EINVAL);
}

TEST_F(sys_ppc, mmap_offsets_and_protections)
{
	EXPECT_EQ((long)sys_mmap(0, 4096, 3, 0x22, (unsigned long)-1, 4097), -EINVAL);
	EXPECT_EQ((long)sys_mmap(0, 4096, 16, 0x22, (unsigned long)-1, 0), -EINVAL);
	EXPECT_EQ((long)sys_mmap2(0, 4096, 16, 0x22, (unsigned long)-1, 1), -EINVAL);
}
