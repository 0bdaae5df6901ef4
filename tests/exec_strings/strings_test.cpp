// The argument area of a new stack: strings copied last first, downwards,
// across pages; the per-string and whole-area limits; argument zero
// removed.
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/binfmts.h>
#include <orvane/mm_types.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/errno.h>
#include <asm/host-user.h>
#include "../../fs/exec_internal.h"

namespace {

// The new stack: pages by address, each with a page record of its own.
struct stack_page {
	struct page rec;
	unsigned char data[4096];
};
std::map<unsigned long, stack_page *> stack_pages;
// Page look-ups the copies made.
int page_lookups;
// Every page starts with this many references; a pin the copy forgets to
// drop shows above it.
constexpr int pinned_base = 1000;

bool all_pins_dropped()
{
	for (auto &e : stack_pages)
		if (atomic_read(&e.second->rec._count) != pinned_base)
			return false;
	return true;
}

stack_page *page_at(unsigned long addr)
{
	addr &= ~4095ul;
	auto &p = stack_pages[addr];
	if (!p) {
		p = new stack_page{};
		atomic_set(&p->rec._count, pinned_base);
	}
	return p;
}

void drop_stack()
{
	for (auto &e : stack_pages)
		delete e.second;
	stack_pages.clear();
}

// The stack area the pinning grows, as the fault code grows the real one.
struct vm_area_struct *growing_vma;

} // namespace

extern "C" {
// The memory services exec pins the stack pages through, over the map
// above; the area grows down to the lowest page pinned.
long get_user_pages(struct task_struct *, struct mm_struct *, unsigned long start, long, int, int, struct page **pages,
		    struct vm_area_struct **)
{
	if (growing_vma && start < growing_vma->vm_start)
		growing_vma->vm_start = start & ~4095ul;
	stack_page *p = page_at(start);
	page_lookups++;
	atomic_inc(&p->rec._count);
	pages[0] = &p->rec;
	return 1;
}
void *kmap(struct page *page)
{
	for (auto &e : stack_pages)
		if (&e.second->rec == page)
			return e.second->data;
	return nullptr;
}
void kunmap(struct page *) {}
void *kmap_atomic(struct page *page, int) { return kmap(page); }
void kunmap_atomic(void *, int) {}
void pagefault_disable(void) {}
void pagefault_enable(void) {}

// The rest of the memory services exec calls, so that the fault layer
// stays out of this program.
void mmap_layout_choose(struct mm_struct *) {}
}

namespace {

struct exec_strings : ::testing::Test {
	struct binprm bprm {};
	struct vm_area_struct vma {};
	struct mm_struct mm {};
	struct signal_cache *saved_signals;
	struct signal_cache sig {};
	char *user;

	void SetUp() override
	{
		drop_stack();
		page_lookups = 0;
		user = (char *)host_user_map(4 * 131072);
		saved_signals = current->group_signals;
		sig.rlimits[RLIMIT_STACK].rlim_cur = 8 * 1024 * 1024;
		current->group_signals = &sig;
		vma.vm_start = EXEC_STACK_START;
		vma.vm_end = EXEC_STACK_END;
		bprm.vma = &vma;
		bprm.mm = &mm;
		bprm.arg_pos = EXEC_STACK_END - 4;
		growing_vma = &vma;
	}
	void TearDown() override
	{
		drop_stack();
		current->group_signals = saved_signals;
		growing_vma = nullptr;
	}

	// n strings, all of len characters but the last of last_len, sharing
	// their bytes in user memory.
	char __user *__user *repeated(int n, size_t len, size_t last_len)
	{
		std::memset(user, 'r', len);
		user[len] = 0;
		std::memset(user + len + 1, 'l', last_len);
		user[len + 1 + last_len] = 0;
		unsigned long voff = (len + last_len + 2 + 7) & ~7ul;
		auto **v = (char __user **)(user + voff);
		for (int i = 0; i < n; i++)
			v[i] = (char __user *)(HOST_USER_BASE + (i == n - 1 ? len + 1 : 0));
		v[n] = nullptr;
		return (char __user *__user *)(HOST_USER_BASE + voff);
	}

	// A vector of user strings in the host user memory.
	char __user *__user *vector(const std::vector<std::string> &strs)
	{
		unsigned long off = 0;
		std::vector<u32> ptrs;
		for (const auto &s : strs) {
			std::memcpy(user + off, s.c_str(), s.size() + 1);
			ptrs.push_back((u32)(HOST_USER_BASE + off));
			off += s.size() + 1;
		}
		off = (off + 7) & ~7ul;
		auto **v = (char __user **)(user + off);
		for (size_t i = 0; i < ptrs.size(); i++)
			v[i] = (char __user *)(unsigned long)ptrs[i];
		v[ptrs.size()] = nullptr;
		return (char __user *__user *)(HOST_USER_BASE + off);
	}

	// The area grows as pages below it are pinned.
	void grow_to(unsigned long addr) { vma.vm_start = addr & ~4095ul; }

	std::string read_stack(unsigned long addr, size_t n)
	{
		std::string out;
		for (size_t i = 0; i < n; i++)
			out += (char)page_at(addr + i)->data[(addr + i) & 4095];
		return out;
	}
};

} // namespace

TEST_F(exec_strings, strings_land_last_first_ending_below_the_start)
{
	auto argv = vector({"prog", "-x", "arg"});
	ASSERT_EQ(count_user_strings(argv, MAX_ARG_STRINGS), 3);
	ASSERT_EQ(copy_user_strings(3, argv, &bprm), 0);
	// In memory the first string lies lowest.
	EXPECT_EQ(bprm.arg_pos, EXEC_STACK_END - 4 - 12);
	EXPECT_EQ(read_stack(bprm.arg_pos, 12), std::string("prog\0-x\0arg\0", 12));
	EXPECT_TRUE(all_pins_dropped());

	bprm.argc = 3;
	ASSERT_EQ(remove_arg_zero(&bprm), 0);
	EXPECT_EQ(bprm.argc, 2);
	EXPECT_EQ(read_stack(bprm.arg_pos, 3), std::string("-x\0", 3));
	EXPECT_TRUE(all_pins_dropped());
}

TEST_F(exec_strings, a_null_vector_counts_no_strings)
{
	EXPECT_EQ(count_user_strings(nullptr, MAX_ARG_STRINGS), 0);
	EXPECT_EQ(copy_user_strings(0, nullptr, &bprm), 0);
	bprm.argc = 0;
	EXPECT_EQ(remove_arg_zero(&bprm), 0);
}

TEST_F(exec_strings, one_string_may_take_131072_bytes_with_its_nul)
{
	std::string big(131071, 'a');
	auto argv = vector({big});
	EXPECT_EQ(copy_user_strings(1, argv, &bprm), 0);
	EXPECT_EQ(bprm.arg_pos, EXEC_STACK_END - 4 - 131072);
	EXPECT_EQ(read_stack(bprm.arg_pos + 131000, 72), std::string(71, 'a') + std::string(1, '\0'));

	SetUp();
	argv = vector({big + "a"});
	EXPECT_EQ(copy_user_strings(1, argv, &bprm), -E2BIG);
	EXPECT_TRUE(all_pins_dropped());
}

TEST_F(exec_strings, a_faulting_vector_or_string)
{
	auto argv = vector({"prog"});
	host_user_set_fault(HOST_USER_BASE, 4096, 1);
	EXPECT_EQ(count_user_strings(argv, MAX_ARG_STRINGS), -EFAULT);
	EXPECT_EQ(copy_user_strings(1, argv, &bprm), -EFAULT);
	EXPECT_TRUE(all_pins_dropped());
}

TEST_F(exec_strings, the_area_may_take_a_quarter_of_the_stack_limit)
{
	// 2 MB with an 8 MB limit, counted from the first string's end 4 bytes
	// below the top: 15 strings of 131072 bytes and one of 131068.
	EXPECT_EQ(copy_user_strings(16, repeated(16, 131071, 131067), &bprm), 0);
	EXPECT_EQ(vma.vm_end - vma.vm_start, 2ul * 1024 * 1024);
	EXPECT_TRUE(all_pins_dropped());

	SetUp();
	EXPECT_EQ(copy_user_strings(16, repeated(16, 131071, 131068), &bprm), -E2BIG);
	EXPECT_TRUE(all_pins_dropped());

	// 32 pages always fit, even with a 64 KB limit.
	SetUp();
	sig.rlimits[RLIMIT_STACK].rlim_cur = 64 * 1024;
	EXPECT_EQ(copy_user_strings(1, repeated(1, 0, 131067), &bprm), 0);
	SetUp();
	sig.rlimits[RLIMIT_STACK].rlim_cur = 64 * 1024;
	EXPECT_EQ(copy_user_strings(2, repeated(2, 0, 131067), &bprm), -E2BIG);
}

// A kernel exec's strings are kernel memory: they are copied without a user
// access (user memory faults throughout here) and within the same bounds.
TEST_F(exec_strings, kernel_strings_copy_without_user_access)
{
	host_user_set_fault(HOST_USER_BASE, 16 * 4096, 1);
	const char *const argv[] = {"/init", "-s", nullptr};
	ASSERT_EQ(copy_strings_kernel(2, argv, &bprm), 0);
	EXPECT_EQ(bprm.arg_pos, EXEC_STACK_END - 4 - 9);
	EXPECT_EQ(read_stack(bprm.arg_pos, 9), std::string("/init\0-s\0", 9));
	EXPECT_TRUE(all_pins_dropped());

	std::string fits(131071, 'k'), over(131072, 'k');
	const char *const big[] = {fits.c_str()};
	SetUp();
	host_user_set_fault(HOST_USER_BASE, 16 * 4096, 1);
	EXPECT_EQ(copy_strings_kernel(1, big, &bprm), 0);
	EXPECT_EQ(bprm.arg_pos, EXEC_STACK_END - 4 - 131072);
	const char *const too_big[] = {over.c_str()};
	SetUp();
	EXPECT_EQ(copy_strings_kernel(1, too_big, &bprm), -E2BIG);
	EXPECT_TRUE(all_pins_dropped());
}

// An exec copies its name, environment and arguments through one cursor:
// a page is looked up once however many vectors write into it, the page
// held between them is the one the next string goes to (here the arguments
// cross into the page below), and releasing the cursor drops the last pin.
TEST_F(exec_strings, one_cursor_carries_its_page_across_vectors)
{
	std::string envs(4096 - 4 - 6 - 20, 'e');
	auto envp = vector({envs});
	const char *const name[] = {"/a/b", nullptr};
	struct exec_arg_cursor c = {nullptr, nullptr, 0};
	ASSERT_EQ(exec_strv_copy_at(&c, 1, exec_strv_kernel(name), &bprm), 0);
	ASSERT_EQ(exec_strv_copy_at(&c, 1, exec_strv_user((char __user *__user *)envp), &bprm), 0);
	EXPECT_EQ(page_lookups, 1);
	// 20 bytes are left in the top page: "argument-number-one" and its NUL
	// are 20, "two" goes below.
	auto argv = vector({"two", "argument-number-one"});
	ASSERT_EQ(exec_strv_copy_at(&c, 2, exec_strv_user(argv), &bprm), 0);
	EXPECT_EQ(page_lookups, 2);
	EXPECT_FALSE(all_pins_dropped());
	exec_arg_cursor_release(&c);
	EXPECT_TRUE(all_pins_dropped());

	unsigned long top = EXEC_STACK_END - 4;
	EXPECT_EQ(bprm.arg_pos, top - 5 - envs.size() - 1 - 20 - 4);
	EXPECT_EQ(read_stack(bprm.arg_pos, 24), std::string("two\0argument-number-one\0", 24));
	EXPECT_EQ(read_stack(top - 5, 5), std::string("/a/b\0", 5));
	EXPECT_EQ(read_stack(top - 5 - envs.size() - 1, 2), "ee");
}
