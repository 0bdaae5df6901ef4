// The vDSO on the board: preparing the image carried in the kernel (the
// data-page distance, the feature fix-ups, the functions this core gets)
// and the data page at start-up, and mapping both into each new program.
#include <asm/vdso.h>
#include <asm/vdso_datapage.h>
#include <asm/cputable.h>
#include <asm/feature-fixups.h>
#include <asm/syscall.h>
#include <orvane/binfmts.h>
#include <orvane/bug.h>
#include <orvane/elf.h>
#include <orvane/err.h>
#include <orvane/gfp.h>
#include <orvane/init.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/printk.h>
#include <orvane/rwsem.h>
#include <orvane/sched.h>
#include <orvane/slab.h>

// The image, page-aligned in the kernel's data (written at start-up).
extern "C" u8 vdso32_start[], vdso32_end[];

namespace {

// Start-up patches the one kernel copy of the image in place, then builds a page list of the text
// pages, the data page and a closing null. Each exec maps that list into the new address space and
// records the base in its mm. An unusable image sets vdso_text_pages to 0, and programs then run
// without the area. vdso_ready is set last and holds off mapping until the list exists.
constexpr u32 block_size = 32, block_log = 5;

void fixups_apply(const struct vdso_image *img)
{
	unsigned long size;
	// An absent section means nothing to patch; size is valid only when the lookup succeeds, hence
	// the test before each use.
	void *s = vdso_image_section(img, "__ftr_fixup", &size);
	if (s)
		feature_fixups_apply(cur_cpu_spec->core_features, s, (u8 *)s + size);
	s = vdso_image_section(img, "__mmu_ftr_fixup", &size);
	if (s)
		feature_fixups_apply(cur_cpu_spec->mmu_feature_bits, s, (u8 *)s + size);
	s = vdso_image_section(img, "__lwsync_fixup", &size);
	if (s)
		lwsync_fixups_apply(cur_cpu_spec->core_features, s, (u8 *)s + size);
}

struct elf32_sym *symbol_or_report(const struct vdso_image *img, const char *name)
{
	struct elf32_sym *s = vdso_image_symbol(img, name);
	if (!s)
		printk(KERN_ERR "vDSO32: Can't find symbol %s !\n", name);
	return s;
}

// The functions this core runs: a coherent instruction fetch takes the
// short cache helper, a core without a usable time base hides the time
// queries (their callers fall back to the system calls).
void alternatives_apply(const struct vdso_image *img)
{
	u32 features = cur_cpu_spec->core_features;
	if (features & CPU_FTR_COHERENT_ICACHE) {
		struct elf32_sym *to = symbol_or_report(img, "__kernel_sync_dicache");
		struct elf32_sym *from = symbol_or_report(img, "__kernel_sync_dicache_p5");
		if (to && from) {
			// The ordinary name now leads to the other function's code, because everything but
			// st_name is copied. If either symbol is missing, the general version stays.
			to->st_value = from->st_value;
			to->st_size = from->st_size;
			to->st_info = from->st_info;
			to->st_other = from->st_other;
			to->st_shndx = from->st_shndx;
		}
	}
	if (!(features & CPU_FTR_USE_TB)) {
		static const char *const time_calls[] = {"__kernel_gettimeofday", "__kernel_clock_gettime",
							 "__kernel_clock_getres", "__kernel_get_tbfreq"};
		for (const char *name : time_calls) {
			struct elf32_sym *s = symbol_or_report(img, name);
			if (s)
				s->st_name = 0;
		}
	}
}

// The result is relative to the image's link base, so it can be added to whatever base a process
// gets; 0 stands for not found.
u32 trampoline_offset(const struct vdso_image *img, const char *name)
{
	struct elf32_sym *s = vdso_image_symbol(img, name);
	if (!s || s->st_value < VDSO32_LBASE) {
		printk(KERN_WARNING "vDSO32: function %s not found !\n", name);
		return 0;
	}
	return s->st_value - VDSO32_LBASE;
}

// 0, or -1 when the image cannot be used.
int image_prepare(void)
{
	struct vdso_image img;
	unsigned long size = (unsigned long)(vdso32_end - vdso32_start);
	if (vdso_image_open(&img, vdso32_start, size))
		return -1;
	struct elf32_sym *dp = vdso_image_symbol(&img, "__kernel_datapage_offset");
	// The bound leaves room for the whole 4-byte word written below. size - 4 cannot wrap, since
	// vdso_image_open has already refused anything shorter than an ELF header.
	if (!dp || dp->st_value < VDSO32_LBASE || dp->st_value - VDSO32_LBASE > size - 4) {
		printk(KERN_ERR "vDSO32: Can't find symbol __kernel_datapage_offset !\n");
		return -1;
	}
	// The word holds the distance from itself to the data page, which is mapped right after the
	// text: with one 4096-byte text page and off 0x340 it becomes 0xcc0.
	u32 off = dp->st_value - VDSO32_LBASE;
	*(u32 *)(vdso32_start + off) = vdso_text_pages * PAGE_SIZE - off;
	fixups_apply(&img);
	alternatives_apply(&img);
	vdso32_sigtramp = trampoline_offset(&img, "__kernel_sigtramp32");
	vdso32_rt_sigtramp = trampoline_offset(&img, "__kernel_sigtramp_rt32");
	return 0;
}

} // namespace

extern "C" {

int vdso_start_up(void)
{
	struct vdso_data *d = &vdso_data_page;
	d->dcache_block_size = block_size;
	d->icache_block_size = block_size;
	d->dcache_log_block_size = block_log;
	d->icache_log_block_size = block_log;
	// Set before image_prepare, which uses it to work out the data-page distance.
	vdso_text_pages = 1;
	vdso_syscall_map_fill(d->syscall_map_32, (const void *const *)syscall_table, NR_syscalls,
			      (const void *)sys_ni_syscall);

	if (image_prepare()) {
		printk(KERN_ERR "vDSO setup failure, not enabled !\n");
		// Start-up still succeeds; the list below then holds just the data page and the null, and
		// exec skips the mapping.
		vdso_text_pages = 0;
	}

	// The two extra slots are for the data page and the terminating null.
	vdso_page_list = (struct page **)kcalloc(vdso_text_pages + 2, sizeof(struct page *), GFP_KERNEL);
	BUG_ON(!vdso_page_list);
	for (unsigned int i = 0; i < vdso_text_pages; i++) {
		struct page *pg = virt_to_page(vdso32_start + i * PAGE_SIZE);
		ClearPageReserved(pg);
		// The list keeps its own reference, so a process dropping its mapping does not release the
		// last one.
		get_page(pg);
		vdso_page_list[i] = pg;
	}
	struct page *data = virt_to_page(&vdso_data_page);
	get_page(data);
	vdso_page_list[vdso_text_pages] = data;
	vdso_page_list[vdso_text_pages + 1] = nullptr;
	vdso_ready = 1;
	return 0;
}
arch_initcall(vdso_start_up);

int vdso_map_into_process(struct binprm *, int)
{
	if (!vdso_ready)
		return 0;
	struct mm_struct *mm = current->addr_space;
	// Cleared before the early return below, so a program without the area has no stale base.
	mm->vdso_base = 0;
	if (!vdso_text_pages)
		return 0;
	unsigned long pages = vdso_text_pages;
	// Held across both the search and the mapping, so the range found cannot be taken in between.
	anon_down_write(&mm->mmap_sem);
	int ret;
	// The extra VDSO_AREA_ALIGN covers both the rounding below and the data page: moving a
	// page-aligned address up costs at most the alignment less one page, which leaves pages + 1
	// pages.
	unsigned long addr = get_unmapped_area(nullptr, VDSO32_LBASE, (pages << PAGE_SHIFT) + VDSO_AREA_ALIGN, 0, 0);
	if (IS_ERR_VALUE(addr)) {
		ret = (int)addr;
	} else {
		addr = vdso_area_base(addr);
		// Recorded before the mapping is made, so vdso_vma_label can already recognise the area by
		// its start; a failed mapping takes it back.
		mm->vdso_base = addr;
		ret = special_pages_map(mm, addr, (pages + 1) << PAGE_SHIFT, VDSO_AREA_FLAGS, vdso_page_list);
		if (ret)
			mm->vdso_base = 0;
	}
	anon_up_write(&mm->mmap_sem);
	return ret;
}
}
