#include "vma_fixture.h"
#include <ostream>
#include <orvane/rwsem.h>
#include <orvane/spinlock.h>
#include <asm/tlbflush.h>
#include <asm/cputable.h>

bool operator==(const area_shape &a, const area_shape &b)
{
	return a.start == b.start && a.end == b.end && a.prot == b.prot;
}
std::ostream &operator<<(std::ostream &os, const area_shape &a)
{
	return os << std::hex << "[" << a.start << "-" << a.end << " prot " << a.prot << "]";
}

// The host has no instruction cache to keep coherent with user pages.
extern "C" void flush_icache_user_range(struct vm_area_struct *, struct page *, unsigned long, int) {}

static int fake_file_mmap(struct file *, struct vm_area_struct *) { return 0; }

test_file::test_file(u32 mode)
{
	fops.mmap = fake_file_mmap;
	file.f_op = &fops;
	file.f_mode = mode;
	atomic_set(&file.f_count, 1);
	file.f_path.dentry = &dentry;
	file.f_mapping = &mapping;
	dentry.d_inode = &inode;
	inode.i_mode = S_IFREG | 0644;
	spin_lock_init(&inode.i_lock);
	mapping.host = &inode;
	prio_tree_root_init(&mapping.i_mmap, 1);
	INIT_LIST_HEAD(&mapping.i_mmap_nonlinear);
	spin_lock_init(&mapping.i_mmap_lock);
}

struct mm_struct *VmaTest::new_mm()
{
	auto *m = static_cast<struct mm_struct *>(std::calloc(1, sizeof(struct mm_struct)));
	init_anon_rwsem(&m->mmap_sem);
	spin_lock_init(&m->page_table_lock);
	INIT_LIST_HEAD(&m->mmlist);
	atomic_set(&m->mm_user_count, 1);
	atomic_set(&m->mm_refs, 1);
	m->get_unmapped_area = unmapped_area_bottomup;
	m->unmap_area = unmapped_area_release_bottomup;
	m->mmap_base = TASK_UNMAPPED_BASE;
	m->free_area_cache = TASK_UNMAPPED_BASE;
	m->cached_hole_size = ~0UL;
	m->pgd = std::calloc(PTRS_PER_PGD, sizeof(pgd_t));
	return m;
}

void VmaTest::free_mm(struct mm_struct *m)
{
	// Tables under no area outlive the teardown: they go as the kernel's do.
	auto *pgd = static_cast<pgd_t *>(m->pgd);
	for (unsigned i = 0; i < PTRS_PER_PGD; i++)
		if (pgd[i])
			free_page((unsigned long)pgd[i]);
	std::free(pgd);
	std::free(m);
}

// The TLB flushes of the unmap walk read the core's features: none here.
static struct cpu_spec plain_cpu;

// An ordinary user: no capabilities, so the address floor and the commit
// limits apply as to any unprivileged process. Root's accounting record
// stands in for the user's own.
static struct cred user_cred;

void VmaTest::SetUp()
{
	if (!cur_cpu_spec)
		cur_cpu_spec = &plain_cpu;
	if (!vm_area_cachep)
		vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(struct vm_area_struct), 4, 0, nullptr);
	static bool anon_ready;
	if (!anon_ready) {
		prio_tree_index_boot_init();
		anon_vma_cache_init();
		anon_ready = true;
	}
	vm_committed_as = 0;
	sysctl_overcommit_memory = 1;
	mm = new_mm();
	saved_mm = current->addr_space;
	current->addr_space = mm;
	saved_sig = current->group_signals;
	sig = static_cast<struct signal_cache *>(std::calloc(1, sizeof(struct signal_cache)));
	for (auto &r : sig->rlimits)
		r = {RLIM_INFINITY, RLIM_INFINITY};
	current->group_signals = sig;
	user_cred = {};
	atomic_set(&user_cred.usage, 1);
	user_cred.uid = user_cred.euid = user_cred.suid = user_cred.fsuid = 1000;
	user_cred.gid = user_cred.egid = user_cred.sgid = user_cred.fsgid = 1000;
	user_cred.user = &root_user_record;
	user_cred.group_info = &boot_group_list;
	saved_cred = current->cred;
	saved_real_cred = current->real_cred;
	current->cred = current->real_cred = &user_cred;
}

void VmaTest::TearDown()
{
	mm_teardown_mappings(mm);
	EXPECT_EQ(vm_committed_as, 0) << "a charge outlived its area";
	current->addr_space = saved_mm;
	current->group_signals = saved_sig;
	current->cred = saved_cred;
	current->real_cred = saved_real_cred;
	std::free(sig);
	free_mm(mm);
	sysctl_overcommit_memory = 0;
}

unsigned long VmaTest::map(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			   struct file *file, unsigned long pgoff)
{
	anon_down_write(&mm->mmap_sem);
	unsigned long r = do_mmap_pgoff(file, addr, len, prot, flags, pgoff);
	anon_up_write(&mm->mmap_sem);
	return r;
}

int VmaTest::unmap(unsigned long addr, unsigned long len)
{
	anon_down_write(&mm->mmap_sem);
	int r = do_munmap(mm, addr, len);
	anon_up_write(&mm->mmap_sem);
	return r;
}

std::vector<area_shape> VmaTest::shapes() const
{
	std::vector<area_shape> v;
	for (struct vm_area_struct *a = mm->mmap; a; a = a->vm_next)
		v.push_back({a->vm_start, a->vm_end, a->vm_flags & 7u});
	return v;
}

void VmaTest::check_invariants() const
{
	int n = 0;
	struct vm_area_struct *prev = nullptr;
	struct rbtree_node *rb = rb_first(&mm->mm_rb);
	for (struct vm_area_struct *a = mm->mmap; a; prev = a, a = a->vm_next, n++) {
		EXPECT_LT(a->vm_start, a->vm_end);
		EXPECT_EQ(a->vm_prev, prev);
		EXPECT_EQ(a->vm_mm, mm);
		if (prev) {
			EXPECT_LE(prev->vm_end, a->vm_start);
		}
		ASSERT_NE(rb, nullptr) << "tree shorter than the list";
		EXPECT_EQ(container_of(rb, struct vm_area_struct, vm_rb), a);
		rb = rb_next(rb);
		EXPECT_EQ(find_vma(mm, a->vm_start), a);
		EXPECT_EQ(find_vma(mm, a->vm_end - 1), a);
		if (!a->vm_file && !(a->vm_flags & AREA_SHARED)) {
			EXPECT_EQ(a->vm_pgoff, a->vm_start >> PAGE_SHIFT);
		}
	}
	EXPECT_EQ(rb, nullptr) << "tree longer than the list";
	EXPECT_EQ(mm->map_count, n);
}

pte_t *VmaTest::pte_of(struct mm_struct *m, unsigned long addr)
{
	auto *pgd = static_cast<pgd_t *>(m->pgd);
	// The table comes from the kernel's own allocation, so the unmap walk
	// can free it.
	if (!pgd[pgd_index(addr)]) {
		EXPECT_EQ(pte_table_alloc(m, &pgd[pgd_index(addr)]), 0);
	}
	return reinterpret_cast<pte_t *>(pgd[pgd_index(addr)]) + pte_index(addr);
}

void VmaTest::clear_entries(struct mm_struct *m)
{
	auto *pgd = static_cast<pgd_t *>(m->pgd);
	for (unsigned i = 0; i < PTRS_PER_PGD; i++)
		if (pgd[i])
			std::memset(reinterpret_cast<void *>(pgd[i]), 0, PTRS_PER_PTE * sizeof(pte_t));
}
