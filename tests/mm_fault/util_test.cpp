// The memory helpers over the real slab allocator: duplication, resizing,
// clearing frees, copies in from the user-memory model, fault-tolerant
// kernel access, and the argument checks of the mmap body.
#include <gtest/gtest.h>
#include <cstring>
#include "fake_pages.h"
#include "fake_printk.h"
#include "fake_sched.h"
#include "kstring.h"
#include "kheaders_prep.h"
#include <orvane/slab.h>
#include <orvane/uaccess.h>
#include <orvane/highmem.h>
#include <orvane/hardirq.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/mman.h>
#include <orvane/mm_types.h>
#include <orvane/mm.h>
#include <orvane/sched.h>
#include <asm/host-user.h>

namespace {

struct util_test : ::testing::Test {
	void SetUp() override
	{
		fake_pages_setup();
		if (!slab_ready())
			slub_boot_init();
	}
};

TEST_F(util_test, duplicates_strings_and_buffers)
{
	EXPECT_EQ(kstrdup(nullptr, GFP_KERNEL), nullptr);
	EXPECT_EQ(kstrndup(nullptr, 4, GFP_KERNEL), nullptr);
	char *s = kstrdup("router", GFP_KERNEL);
	EXPECT_STREQ(s, "router");
	char *t = kstrndup("router", 3, GFP_KERNEL);
	EXPECT_STREQ(t, "rou");
	char *m = (char *)kmemdup("ab\0cd", 5, GFP_KERNEL);
	EXPECT_EQ(std::memcmp(m, "ab\0cd", 5), 0);
	kfree(s);
	kfree(t);
	kfree(m);
}

TEST_F(util_test, resizes_in_place_while_the_buffer_holds_the_size)
{
	char *p = (char *)kmalloc(20, GFP_KERNEL);
	std::strcpy(p, "keep me");
	size_t room = ksize(p);
	EXPECT_EQ(krealloc(p, 5, GFP_KERNEL), p);    // shrinking
	EXPECT_EQ(__krealloc(p, room, GFP_KERNEL), p); // growing within the usable size
	char *q = (char *)__krealloc(p, room + 1, GFP_KERNEL);
	ASSERT_NE(q, p);
	EXPECT_STREQ(q, "keep me");
	EXPECT_STREQ(p, "keep me"); // __krealloc leaves the old buffer alone
	kfree(p);
	EXPECT_EQ(__krealloc(q, 0, GFP_KERNEL), ZERO_SIZE_PTR);
	EXPECT_EQ(krealloc(q, 0, GFP_KERNEL), ZERO_SIZE_PTR); // and frees q
	void *n = krealloc(nullptr, 10, GFP_KERNEL);
	ASSERT_NE(n, nullptr);
	EXPECT_GE(ksize(n), 10u);
	kfree(n);
}

TEST_F(util_test, kzfree_clears_the_whole_buffer_before_freeing_it)
{
	kzfree(nullptr);
	kzfree(ZERO_SIZE_PTR);
	unsigned char *p = (unsigned char *)kmalloc(40, GFP_KERNEL);
	size_t room = ksize(p);
	size_t free_ptr = (size_t)compound_head(virt_to_page(p))->slab->free_offset;
	std::memset(p, 0xa5, room);
	kzfree(p);
	// The freed object stays in its cache's memory: read in place (another
	// thread may take it at once, so it is not allocated again), it shows
	// zeroes apart from the free pointer the allocator keeps in it, whose
	// bytes are an address's and may be anything.
	size_t nonzero = 0;
	for (size_t i = 0; i < room; i++)
		if (i - free_ptr >= sizeof(void *))
			nonzero += __atomic_load_n(&p[i], __ATOMIC_RELAXED) == 0xa5;
	EXPECT_EQ(nonzero, 0u);
}

TEST_F(util_test, copies_in_from_user_memory)
{
	char *u = (char *)host_user_map(2 * HOST_USER_PAGE);
	std::memcpy(u, "hello", 6);
	std::memset(u + 100, 'x', 8);
	// The last page faults: a string that runs into it has no end.
	std::memcpy(u + HOST_USER_PAGE - 3, "ab", 3);
	host_user_set_fault(HOST_USER_BASE + HOST_USER_PAGE, HOST_USER_PAGE, 1);

	char *k = (char *)memdup_user(u, 6);
	EXPECT_STREQ(k, "hello");
	kfree(k);
	EXPECT_EQ(PTR_ERR(memdup_user(u + HOST_USER_PAGE - 2, 4)), -EFAULT);

	struct { const char *user; long n; long err; const char *want; } cases[] = {
		{u, 6, 0, "hello"},                           // NUL exactly at byte n
		{u, 5, -EINVAL, nullptr},                     // no NUL within n bytes
		{u + 100, 8, -EINVAL, nullptr},
		{u + HOST_USER_PAGE - 3, 8, 0, "ab"},
		{u + HOST_USER_PAGE, 8, -EFAULT, nullptr},    // faulting memory
		{(const char *)0xd0000000ul, 8, -EFAULT, nullptr}, // above the limit
	};
	for (auto &c : cases) {
		char *r = strndup_user(c.user, c.n);
		if (c.err) {
			EXPECT_EQ(PTR_ERR(r), c.err) << (const void *)c.user << " " << c.n;
		} else {
			ASSERT_FALSE(IS_ERR(r));
			EXPECT_STREQ(r, c.want);
			kfree(r);
		}
	}
	host_user_unmap();
}

TEST_F(util_test, probe_kernel_access_fails_cleanly_and_restores_the_limit)
{
	char *u = (char *)host_user_map(HOST_USER_PAGE);
	host_user_set_fault(HOST_USER_BASE, HOST_USER_PAGE, 1);
	unsigned long limit = uaccess_user_limit();
	s32 count = *preempt_count_ptr();
	char buf[8] = "kernel", out[8] = {};
	EXPECT_EQ(probe_kernel_read(out, u, 4), -EFAULT);
	EXPECT_EQ(probe_kernel_write(u, buf, 4), -EFAULT);
	EXPECT_EQ(probe_kernel_read(out, buf, 7), 0);
	EXPECT_STREQ(out, "kernel");
	EXPECT_EQ(probe_kernel_write(out, "probe", 6), 0);
	EXPECT_STREQ(out, "probe");
	EXPECT_EQ(uaccess_user_limit(), limit);
	EXPECT_EQ(*preempt_count_ptr(), count);
	host_user_unmap();
}

TEST_F(util_test, mmap_body_checks_its_flags_and_descriptor)
{
	struct mm_struct mm {};
	__init_anon_rwsem(&mm.mmap_sem, "&mm->mmap_sem", nullptr);
	struct task_struct *saved = fake_current, task {};
	task.addr_space = &mm;
	fake_current = &task;
	EXPECT_EQ(mmap_syscall_common(0, 4096, 3, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, (unsigned long)-1, 0),
		  -ENOSYS);
	EXPECT_EQ(mmap_syscall_common(0, 4096, 3, MAP_PRIVATE | MAP_HUGETLB, 3, 0), -EINVAL);
	EXPECT_EQ(mmap_syscall_common(0, 4096, 3, MAP_PRIVATE, 3, 0), -EBADF);
	fake_current = saved;

	mmap_layout_choose(&mm);
	EXPECT_EQ(mm.mmap_base, 0x30000000ul);
	EXPECT_EQ(mm.get_unmapped_area, &unmapped_area_bottomup);
	EXPECT_EQ(mm.unmap_area, &unmapped_area_release_bottomup);
}

} // namespace
