// The argument area of an exec: strings copied onto the new stack, page
// by page, within the limits of one string and of the whole area.
#include <orvane/binfmts.h>
#include <orvane/mm.h>
#include <orvane/mman.h>
#include <orvane/memory.h>
#include <orvane/mm_types.h>
#include <orvane/highmem.h>
#include <orvane/pagemap.h>
#include <orvane/cacheflush.h>
#include <orvane/rwsem.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "exec_internal.h"

// 32 pages always fit; beyond that the area may take a quarter of the stack.
extern "C" bool exec_arg_size_allowed(unsigned long size, unsigned long stack_limit)
{
	if (size <= EXEC_ARG_MIN_BYTES)
		return true;
	// With a stack limit of 8 MB, an area of up to 2 MB passes.
	return size <= stack_limit / 4;
}

// Charges the growth of the argument area to the caller's address space. vma_pages remembers what
// is already charged, so a call adds just the difference: going from 1 page to 3 adds 2. A caller
// without an address space is charged nothing, and vma_pages stays as it was.
extern "C" void exec_arg_pages_account(struct binprm *bprm, unsigned long pages)
{
	struct mm_struct *mm = current->addr_space;
	if (!mm || pages == bprm->vma_pages)
		return;
	// Signed, since a smaller page count has to lower total_vm.
	long diff = (long)pages - (long)bprm->vma_pages;
	bprm->vma_pages = (unsigned int)pages;
	anon_down_write(&mm->mmap_sem);
	mm->total_vm += diff;
	anon_up_write(&mm->mmap_sem);
}

// Returns the page of the new address space that holds pos, with a reference the caller must drop
// by put_page, or null. A write lookup also charges the area and checks its size; a read lookup
// skips both.
extern "C" struct page *exec_arg_page_get(struct binprm *bprm, unsigned long pos, int write)
{
	struct page *page;
	int ret = get_user_pages(current, bprm->mm, pos, 1, write, 1, &page, nullptr);
	if (ret <= 0)
		return nullptr;
	if (write) {
		// The size is read after the page lookup, so growth during the lookup is counted.
		unsigned long size = bprm->vma->vm_end - bprm->vma->vm_start;
		exec_arg_pages_account(bprm, size / PAGE_SIZE);
		unsigned long limit = current->group_signals->rlimits[RLIMIT_STACK].rlim_cur;
		if (!exec_arg_size_allowed(size, limit)) {
			put_page(page);
			return nullptr;
		}
	}
	return page;
}

// The vector's string i, or -EFAULT.
static int strv_get(const struct exec_strv &v, int i, const char **str)
{
	if (v.kernel) {
		*str = v.kern[i];
		return 0;
	}
	char __user *p;
	if (get_user(p, (char __user *__user *)v.user + i))
		return -EFAULT;
	*str = (const char *)p;
	return 0;
}

// Length of str including the NUL, MAX_ARG_STRLEN + 1 when longer, 0 on a
// fault.
static unsigned long strv_len(const struct exec_strv &v, const char *str)
{
	// strnlen stops at MAX_ARG_STRLEN, so a longer string yields MAX_ARG_STRLEN + 1, which
	// exec_strv_copy_at refuses.
	if (v.kernel)
		return strnlen(str, MAX_ARG_STRLEN) + 1;
	return strnlen_user((const char __user *)str, MAX_ARG_STRLEN);
}

extern "C" int exec_strv_count(struct exec_strv v, int max)
{
	int i = 0;
	// The two pointers share a union, so this test covers a null kernel vector too.
	if (!v.user)
		return 0;
	for (;;) {
		const char *p;
		if (strv_get(v, i, &p))
			return -EFAULT;
		if (!p)
			break;
		// With max 2, a third string gives -E2BIG.
		if (++i > max)
			return -E2BIG;
		if (fatal_signal_pending_now())
			return -ERESTARTNOHAND;
		cond_resched();
	}
	return i;
}

extern "C" int count_user_strings(char __user *__user *argv, int max)
{
	return exec_strv_count(exec_strv_user(argv), max);
}

extern "C" void exec_arg_cursor_release(struct exec_arg_cursor *c)
{
	if (c->page) {
		flush_dcache_page(c->page);
		kunmap(c->page);
		put_page(c->page);
		// Clearing page makes a second release do nothing.
		c->page = nullptr;
	}
}

extern "C" int exec_strv_copy_at(struct exec_arg_cursor *c, int argc, struct exec_strv v, struct binprm *bprm)
{
	// Counting down leaves string 0 lowest, so the strings lie in memory in vector order.
	while (argc-- > 0) {
		const char *str;
		if (strv_get(v, argc, &str))
			return -EFAULT;
		unsigned long len = strv_len(v, str);
		if (!len)
			return -EFAULT;
		if (len > MAX_ARG_STRLEN)
			return -E2BIG;
		// The string, NUL included, ends just below the current position.
		unsigned long pos = bprm->arg_pos;
		// From here the copy runs backwards. With 4096-byte pages, a 30-byte string ending at
		// offset 10 of a page goes out as its last 10 bytes to offset 0, then its first 20 to
		// offset 4076 of the page below.
		str += len;
		bprm->arg_pos -= (u32)len;

		while (len > 0) {
			if (fatal_signal_pending_now())
				return -ERESTARTNOHAND;
			cond_resched();
			unsigned long offset = pos % PAGE_SIZE;
			if (offset == 0)
				offset = PAGE_SIZE;
			unsigned long bytes = offset < len ? offset : len;
			offset -= bytes;
			pos -= bytes;
			str -= bytes;
			len -= bytes;

			if (!c->page || c->kpos != (pos & PAGE_MASK)) {
				struct page *page = exec_arg_page_get(bprm, pos, 1);
				if (!page)
					return -E2BIG;
				// Done after the new page is in hand: on failure the cursor still holds the old
				// one, and its owner releases it.
				exec_arg_cursor_release(c);
				c->page = page;
				c->kaddr = (char *)kmap(page);
				c->kpos = pos & PAGE_MASK;
			}
			if (v.kernel)
				__builtin_memcpy(c->kaddr + offset, str, bytes);
			else if (copy_from_user(c->kaddr + offset, (const char __user *)str, bytes))
				return -EFAULT;
		}
	}
	return 0;
}

extern "C" int exec_strv_copy(int argc, struct exec_strv v, struct binprm *bprm)
{
	struct exec_arg_cursor c = {nullptr, nullptr, 0};
	int ret = exec_strv_copy_at(&c, argc, v, bprm);
	exec_arg_cursor_release(&c);
	return ret;
}

extern "C" int copy_user_strings(int argc, char __user *__user *argv, struct binprm *bprm)
{
	return exec_strv_copy(argc, exec_strv_user(argv), bprm);
}

extern "C" int copy_strings_kernel(int argc, const char *const *argv, struct binprm *bprm)
{
	return exec_strv_copy(argc, exec_strv_kernel(argv), bprm);
}
EXPORT_SYMBOL(copy_strings_kernel);

// Drops the first string by moving arg_pos past its NUL; the bytes themselves stay.
extern "C" int remove_arg_zero(struct binprm *bprm)
{
	if (!bprm->argc)
		return 0;
	for (;;) {
		unsigned long offset = bprm->arg_pos & ~PAGE_MASK;
		struct page *page = exec_arg_page_get(bprm, bprm->arg_pos, 0);
		if (!page)
			return -EFAULT;
		char *kaddr = (char *)kmap(page);
		bool found = false;
		for (; offset < PAGE_SIZE; offset++, bprm->arg_pos++) {
			if (kaddr[offset] == '\0') {
				found = true;
				break;
			}
		}
		kunmap(page);
		put_page(page);
		if (found) {
			// Steps over the NUL. If that was the page's last byte, arg_pos now starts the next
			// page.
			bprm->arg_pos++;
			break;
		}
	}
	bprm->argc--;
	return 0;
}
EXPORT_SYMBOL(remove_arg_zero);
