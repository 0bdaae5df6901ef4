// The PID allocator on the board, from the init thread: its tables lie in
// memory the kernel keeps (never in pages the page allocator can hand to a
// process), and 300 address spaces, more than there are PIDs, each see
// only their own page at one user address while PIDs are taken and given
// again and half of the spaces exit.
#include "../../arch/powerpc/mm/mmu_decl.h"
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/mman.h>
#include <orvane/rwsem.h>
#include <orvane/sched.h>
#include <orvane/page-flags.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/ktest.h>
#include <asm/mmu_context.h>
#include <asm/reg.h>

namespace {

constexpr int SPACES = 300;
constexpr unsigned long PAGE_VA = 0x10000000;

struct mm_struct *spaces[SPACES];

// Above the kernel's base and in reserved pages only.
bool kernel_owned(const void *p, size_t n)
{
	unsigned long a = (unsigned long)p;
	if (a < PAGE_OFFSET || a + n < a)
		return false;
	for (unsigned long pg = a & PAGE_MASK; pg < a + n; pg += PAGE_SIZE)
		if (!PageReserved(virt_to_page((void *)pg)))
			return false;
	return true;
}

u32 stamp(int i, int round) { return 0x5a000000u | (u32)i << 8 | (u32)round; }

// Runs in space i, as a kernel thread that adopts a user space does;
// false when the PID register does not hold the space's PID.
bool enter(int i)
{
	struct mm_struct *mm = spaces[i];
	kthread_adopt_user_mm(mm);
	return mm->context.id != MMU_NO_CONTEXT && mfspr(SPRN_PID) == mm->context.id && mm->context.active;
}

int mmu_context_reuse(void)
{
	size_t map_bytes = (last_pid / 32 + 1) * 4, owner_bytes = (last_pid + 1) * sizeof(void *);
	if (!kernel_owned(pid_map, map_bytes) || !kernel_owned(pid_stale_map, map_bytes) ||
	    !kernel_owned(pid_owner, owner_bytes)) {
		printk(KERN_ERR "mmu_context_reuse: context maps at %p %p %p not the kernel's own\n", pid_map,
		       pid_stale_map, pid_owner);
		return -EFAULT;
	}
	int made = 0, bad_pid = 0, bad_page = 0;
	for (; made < SPACES; made++) {
		struct mm_struct *mm = mm_struct_alloc_new();
		if (!mm)
			break;
		mm->get_unmapped_area = unmapped_area_bottomup;
		mm->unmap_area = unmapped_area_release_bottomup;
		mm->mmap_base = TASK_UNMAPPED_BASE;
		spaces[made] = mm;
		bad_pid += !enter(made);
		anon_down_write(&mm->mmap_sem);
		unsigned long m = do_mmap_pgoff(nullptr, PAGE_VA, PAGE_SIZE, PROT_READ | PROT_WRITE,
						MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0);
		anon_up_write(&mm->mmap_sem);
		if (m != PAGE_VA || put_user(stamp(made, 0), (u32 __user *)PAGE_VA))
			bad_page++;
		kthread_drop_user_mm(mm);
	}
	// Every space reads its own word through its (possibly new) PID, twice
	// round, then the even ones exit and the odd ones look again.
	for (int round = 1; round <= 3; round++) {
		for (int i = 0; i < made; i++) {
			if (!spaces[i])
				continue;
			bad_pid += !enter(i);
			u32 v = 0;
			if (get_user(v, (u32 __user *)PAGE_VA) || v != stamp(i, round - 1) ||
			    put_user(stamp(i, round), (u32 __user *)PAGE_VA))
				bad_page++;
			kthread_drop_user_mm(spaces[i]);
		}
		if (round == 2)
			for (int i = 0; i < made; i += 2) {
				mmput(spaces[i]);
				spaces[i] = nullptr;
			}
	}
	// The survivors ran last, with PIDs to spare: each holds its own.
	int unowned = 0;
	for (int i = 0; i < made; i++)
		if (spaces[i]) {
			u32 id = spaces[i]->context.id;
			unowned += id == MMU_NO_CONTEXT || pid_owner[id] != &spaces[i]->context;
		}
	for (int i = 0; i < made; i++)
		if (spaces[i])
			mmput(spaces[i]);
	printk(KERN_INFO "mmu_context_reuse: %d spaces, %d PID mismatches, %d wrong pages, %d survivors without their PID\n",
	       made, bad_pid, bad_page, unowned);
	return made == SPACES && !bad_pid && !bad_page && !unowned ? 0 : -EINVAL;
}
KTEST_LATE(mmu_context_reuse);

}
