// vmalloc space over the simulated board: first-fit placement with the
// guard page and the gap, lazy freeing and address reuse after the purge,
// fragmentation, vmap of given pages, the small mappings in chunks, the
// copies out of and into the space, and the failures that only warn.
#include "../mm/mm_fixture.h"
#include "kernel_tables.h"
#include <orvane/vmalloc.h>
#include <orvane/radix-tree.h>
#include <orvane/mm_types.h>
#include <asm/pgtable.h>
#include <vector>

extern "C" char fake_printk_log[16384];
extern "C" void fake_printk_clear(void);

namespace {

struct area {
	unsigned long addr, size;
};

std::vector<area> listed()
{
	std::vector<area> v;
	vm_area_list_walk([](unsigned long a, unsigned long s, void *arg) { ((std::vector<area> *)arg)->push_back({a, s}); },
			  &v);
	return v;
}

bool is_listed(const void *p, unsigned long size)
{
	for (auto &a : listed())
		if (a.addr == (unsigned long)p && a.size == size)
			return true;
	return false;
}

// The page's own bytes, through its low-memory address.
char *bytes_of(const void *va) { return (char *)page_address(vmalloc_to_page(va)); }

class vmalloc_space : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		mm_boot(64u << 20);
		fake_slab_is_ready = 1;
		radix_tree_boot_init();
		memset(kernel_page_directory, 0, sizeof(pgd_t) * PTRS_PER_PGD);
		high_memory = 0xc4000000ul;
		early_io_floor = IOREMAP_TOP;
		vmalloc_boot_init();
	}
	static void TearDownTestSuite() { mm_unmap(); }
	// Every test leaves nothing behind: purge what is lazily freed so the
	// next one starts from an empty space.
	void SetUp() override { vm_unmap_aliases(); }
	void TearDown() override
	{
		vm_unmap_aliases();
		EXPECT_TRUE(listed().empty());
	}
	unsigned long base() { return vmalloc_range_start(); }
};

TEST_F(vmalloc_space, guard_page_and_gap)
{
	EXPECT_EQ(base(), 0xc5000000ul);
	EXPECT_EQ(vmalloc(0), nullptr);
	EXPECT_EQ(vmalloc((totalram_pages + 1) * PAGE_SIZE), nullptr);

	void *a = vmalloc(1), *b = vmalloc(3 * PAGE_SIZE);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ((unsigned long)a, base());
	EXPECT_TRUE(is_listed(a, 2 * PAGE_SIZE)) << "one page mapped, one guard";
	EXPECT_NE(vmalloc_to_page(a), nullptr);
	EXPECT_EQ(vmalloc_to_page((char *)a + PAGE_SIZE), nullptr) << "the guard page is never mapped";
	EXPECT_EQ((unsigned long)b, (unsigned long)a + 3 * PAGE_SIZE) << "a free page between ranges";
	for (int i = 0; i < 3; i++)
		EXPECT_NE(vmalloc_to_page((char *)b + i * PAGE_SIZE), nullptr);
	EXPECT_EQ(vmalloc_to_page((char *)b + 3 * PAGE_SIZE), nullptr);
	vfree(a);
	vfree(b);
}

TEST_F(vmalloc_space, freed_space_is_reused_only_after_the_purge)
{
	void *a = vmalloc(PAGE_SIZE), *b = vmalloc(PAGE_SIZE);
	vfree(a);
	EXPECT_EQ(vmalloc_to_page(a), nullptr) << "unmapped at once";
	EXPECT_FALSE(is_listed(a, PAGE_SIZE * 2));
	void *c = vmalloc(PAGE_SIZE);
	EXPECT_GT((unsigned long)c, (unsigned long)b) << "a lazily freed range is still reserved";
	vm_unmap_aliases();
	void *d = vmalloc(PAGE_SIZE);
	EXPECT_EQ(d, a) << "the purge gave the range back";
	vfree(b);
	vfree(c);
	vfree(d);
}

TEST_F(vmalloc_space, lazy_frees_share_one_flush)
{
	void *p[3];
	for (auto &x : p)
		x = vmalloc(PAGE_SIZE);
	kernel_flushes.clear();
	for (auto &x : p)
		vfree(x);
	EXPECT_TRUE(kernel_flushes.empty()) << "freed ranges wait for the batch";
	vm_unmap_aliases();
	ASSERT_EQ(kernel_flushes.size(), 1u);
	EXPECT_EQ(kernel_flushes[0].first, (unsigned long)p[0]);
	EXPECT_EQ(kernel_flushes[0].second, (unsigned long)p[2] + 2 * PAGE_SIZE);

	// Past the limit the next free purges by itself.
	void *q = vmalloc(PAGE_SIZE);
	kernel_flushes.clear();
	vmap_lazy_force_purge();
	vfree(q);
	ASSERT_EQ(kernel_flushes.size(), 1u);
	EXPECT_EQ(vmalloc(PAGE_SIZE), q) << "its range is free again";
	vfree(q);
}

TEST_F(vmalloc_space, first_fit_over_fragmented_space)
{
	void *p[6];
	for (auto &x : p)
		x = vmalloc(PAGE_SIZE); // two pages each, one apart: a stride of three
	for (int i = 0; i < 6; i += 2)
		vfree(p[i]);
	vm_unmap_aliases();
	// Each hole has room for a range of three pages: two pages and the guard
	// fit, four do not.
	void *big = vmalloc(4 * PAGE_SIZE);
	void *small = vmalloc(2 * PAGE_SIZE);
	EXPECT_GT((unsigned long)big, (unsigned long)p[5]) << "no hole is large enough";
	EXPECT_EQ(small, p[0]) << "the first hole that fits";
	vfree(big);
	vfree(small);
	for (int i = 1; i < 6; i += 2)
		vfree(p[i]);
}

TEST_F(vmalloc_space, vfree_gives_back_every_page_and_the_page_array)
{
	// A page array of at most a page is an ordinary allocation: a
	// vmalloc'd one could not be reached without an MMU.
	const unsigned long size = 500 * PAGE_SIZE;
	vfree(vmalloc(size)); // page tables stay once built
	vm_unmap_aliases();
	auto before = mm_snapshot();
	void *p = vmalloc(size);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(is_listed(p, size + PAGE_SIZE));
	auto during = mm_snapshot();
	EXPECT_GE(before.total - during.total, 500ul);
	vfree(p);
	vm_unmap_aliases();
	EXPECT_EQ(mm_snapshot(), before);
}

TEST_F(vmalloc_space, vmap_maps_the_given_pages_and_vunmap_keeps_them)
{
	struct page *pages[3];
	for (auto &pg : pages)
		pg = alloc_pages(GFP_KERNEL, 0);
	void *v = vmap(pages, 3, VMF_MAP, PAGE_KERNEL);
	ASSERT_NE(v, nullptr);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(vmalloc_to_page((char *)v + i * PAGE_SIZE), pages[i]);
	EXPECT_EQ(vmalloc_to_pfn((char *)v + PAGE_SIZE), page_to_pfn(pages[1]));
	vunmap(v);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(vmalloc_to_page((char *)v + i * PAGE_SIZE), nullptr);
		EXPECT_EQ(page_count(pages[i]), 1) << "vunmap frees no page";
		__free_pages(pages[i], 0);
	}
}

TEST_F(vmalloc_space, bad_frees_only_warn)
{
	void *p = vmalloc(2 * PAGE_SIZE);
	struct {
		const void *addr;
		const char *message;
	} cases[] = {
		{(char *)p + PAGE_SIZE, "Trying to vfree() nonexistent vm area"},
		{(char *)p + 12, "Trying to vfree() bad address"},
		{(char *)base() - PAGE_SIZE, "Trying to vfree() nonexistent vm area"},
	};
	vfree(nullptr);
	for (auto &c : cases) {
		SCOPED_TRACE(c.message);
		fake_printk_clear();
		unsigned warns = host_warn_count;
		vfree(c.addr);
		EXPECT_NE(strstr(fake_printk_log, c.message), nullptr) << fake_printk_log;
		EXPECT_EQ(host_warn_count, warns + 1);
		EXPECT_NE(vmalloc_to_page(p), nullptr) << "nothing freed";
	}
	vfree(p);
	fake_printk_clear();
	vfree(p);
	EXPECT_NE(strstr(fake_printk_log, "nonexistent vm area"), nullptr) << "a second free is refused";
}

TEST_F(vmalloc_space, full_space_purges_once_then_fails)
{
	unsigned long lo = base(), hi = lo + 8 * PAGE_SIZE;
	struct vm_struct *a = __get_vm_area(3 * PAGE_SIZE, VMF_IOREMAP, lo, hi);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->size, 4 * PAGE_SIZE);
	EXPECT_EQ(__get_vm_area(4 * PAGE_SIZE, 0, lo, hi), nullptr);
	free_vm_area(a); // lazily freed: still in the tree
	fake_printk_clear();
	struct vm_struct *b = __get_vm_area(6 * PAGE_SIZE, 0, lo, hi);
	ASSERT_NE(b, nullptr) << "the purge made room";
	EXPECT_EQ(b->addr, lo);
	EXPECT_EQ(strstr(fake_printk_log, "vmap allocation"), nullptr);
	EXPECT_EQ(__get_vm_area(PAGE_SIZE, 0, lo, hi), nullptr);
	EXPECT_NE(strstr(fake_printk_log, "vmap allocation for size 8192 failed"), nullptr) << fake_printk_log;
	free_vm_area(b);
}

TEST_F(vmalloc_space, small_mappings_share_a_chunk)
{
	struct page *pages[33];
	for (auto &pg : pages)
		pg = alloc_pages(GFP_KERNEL, 0);
	void *a = vm_map_ram(pages, 3, -1, PAGE_KERNEL);
	void *b = vm_map_ram(pages, 1, -1, PAGE_KERNEL);
	void *big = vm_map_ram(pages, 33, -1, PAGE_KERNEL);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ((unsigned long)a % (4 << 20), 0ul) << "the chunk is 4 MB aligned";
	EXPECT_EQ((unsigned long)b, (unsigned long)a + 4 * PAGE_SIZE) << "3 pages take a 4-page slice";
	EXPECT_TRUE((unsigned long)big < (unsigned long)a || (unsigned long)big >= (unsigned long)a + (4 << 20))
		<< "33 pages reserve their own range";
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(vmalloc_to_page((char *)a + i * PAGE_SIZE), pages[i]);
	EXPECT_EQ(vmalloc_to_page((char *)big + 32 * PAGE_SIZE), pages[32]);
	vm_unmap_ram(a, 3);
	vm_unmap_ram(big, 33);
	EXPECT_EQ(vmalloc_to_page(a), nullptr);
	EXPECT_EQ(vmalloc_to_page(big), nullptr);
	void *c = vm_map_ram(pages, 4, -1, PAGE_KERNEL);
	EXPECT_NE(c, a) << "a released slice is dirty until the chunk is flushed";
	vm_unmap_ram(b, 1);
	vm_unmap_ram(c, 4);
	// Every slice handed out is released: the purge retires the chunk and
	// its 4 MB range is free again.
	vm_unmap_aliases();
	void *v = vmalloc(PAGE_SIZE);
	EXPECT_EQ((unsigned long)v, std::min((unsigned long)a, (unsigned long)big));
	vfree(v);
	for (auto &pg : pages)
		__free_pages(pg, 0);
}

TEST_F(vmalloc_space, copies_over_holes_and_areas)
{
	unsigned long lo = base();
	void *filler = vmalloc(PAGE_SIZE); // the hole below the area we copy
	void *p = vmalloc(2 * PAGE_SIZE);
	vfree(filler);
	vm_unmap_aliases();
	ASSERT_EQ((unsigned long)p, lo + 3 * PAGE_SIZE);
	memset(bytes_of(p), 'a', PAGE_SIZE);
	memset(bytes_of((char *)p + PAGE_SIZE), 'b', PAGE_SIZE);

	std::vector<char> buf(2 * PAGE_SIZE, 'x');
	EXPECT_EQ(vmalloc_space_read(buf.data(), (char *)lo, PAGE_SIZE), 0) << "nothing but a hole";
	EXPECT_EQ(vmalloc_space_read(buf.data(), (char *)p - 16, 32), 32);
	EXPECT_EQ(std::string(buf.data(), 32), std::string(16, '\0') + std::string(16, 'a'));
	EXPECT_EQ(vmalloc_space_read(buf.data(), (char *)p + 2 * PAGE_SIZE - 4, 12), 12);
	EXPECT_EQ(std::string(buf.data(), 12), std::string(4, 'b') + std::string(8, '\0')) << "the guard reads as zeros";

	char in[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
	EXPECT_EQ(vmalloc_space_write(in, (char *)p - 4, 8), 8);
	EXPECT_EQ(std::string(bytes_of(p), 5), "5678a");
	EXPECT_EQ(vmalloc_space_write(in, (char *)lo, 8), 0) << "a hole is not written";
	vfree(p);
}

TEST_F(vmalloc_space, areas_at_fixed_offsets_come_from_the_top_below_what_is_taken)
{
	const unsigned long align = 16 * PAGE_SIZE;
	unsigned long offsets[] = {0, 2 * align}, sizes[] = {align, 2 * align};
	struct vm_struct **a = vm_area_multi_alloc(offsets, sizes, 2, align);
	ASSERT_NE(a, nullptr);
	unsigned long base = a[0]->addr;
	EXPECT_EQ(base % align, 0u);
	EXPECT_EQ(a[1]->addr, base + 2 * align);
	EXPECT_LE(a[1]->addr + a[1]->size, vmalloc_range_end());
	EXPECT_TRUE(is_listed((void *)a[0]->addr, align));
	// A second block goes below the first.
	struct vm_struct **b = vm_area_multi_alloc(offsets, sizes, 2, align);
	ASSERT_NE(b, nullptr);
	EXPECT_LE(b[1]->addr + b[1]->size, base);
	vm_area_multi_free(b, 2);
	vm_area_multi_free(a, 2);
}

TEST_F(vmalloc_space, remap_needs_a_user_mappable_area)
{
	struct vm_area_struct vma = {};
	vma.vm_start = 0x10000000;
	vma.vm_end = vma.vm_start + PAGE_SIZE;
	void *plain = vmalloc(PAGE_SIZE);
	void *user = vmalloc_user(PAGE_SIZE);
	EXPECT_EQ(remap_vmalloc_range(&vma, plain, 0), -EINVAL);
	EXPECT_EQ(remap_vmalloc_range(&vma, (char *)user + 8, 0), -EINVAL) << "not page-aligned";
	EXPECT_EQ(remap_vmalloc_range(&vma, user, 1), -EINVAL) << "past the end of the area";
	for (int i = 0; i < (int)PAGE_SIZE; i++)
		ASSERT_EQ(bytes_of(user)[i], 0) << "vmalloc_user memory is zeroed";
	vfree(plain);
	vfree(user);
}

} // namespace
