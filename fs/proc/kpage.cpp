// /proc/kpagecount and /proc/kpageflags: one 64-bit big-endian word per
// physical page frame.
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/bootmem.h>
#include <orvane/byteorder.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>
#include "info_private.h"

constexpr size_t KPMSIZE = sizeof(u64);

// The bits of a kpageflags word.
enum {
	KPF_LOCKED = 0,
	KPF_ERROR = 1,
	KPF_REFERENCED = 2,
	KPF_UPTODATE = 3,
	KPF_DIRTY = 4,
	KPF_LRU = 5,
	KPF_ACTIVE = 6,
	KPF_SLAB = 7,
	KPF_WRITEBACK = 8,
	KPF_RECLAIM = 9,
	KPF_MMAP = 11,
	KPF_ANON = 12,
	KPF_SWAPCACHE = 13,
	KPF_SWAPBACKED = 14,
	KPF_COMPOUND_HEAD = 15,
	KPF_COMPOUND_TAIL = 16,
	KPF_UNEVICTABLE = 18,
	KPF_NOPAGE = 20,
	KPF_RESERVED = 32,
	KPF_MLOCKED = 33,
	KPF_MAPPEDTODISK = 34,
	KPF_PRIVATE = 35,
	KPF_PRIVATE_2 = 36,
	KPF_OWNER_PRIVATE = 37,
	KPF_ARCH = 38,
};

// Page flag -> kpageflags bit, for the bits that are copied as they are.
static constexpr struct {
	u8 page_bit, kpf_bit;
} kpf_copied[] = {
	{PG_locked, KPF_LOCKED},         {PG_error, KPF_ERROR},
	{PG_referenced, KPF_REFERENCED}, {PG_uptodate, KPF_UPTODATE},
	{PG_dirty, KPF_DIRTY},           {PG_lru, KPF_LRU},
	{PG_active, KPF_ACTIVE},         {PG_slab, KPF_SLAB},
	{PG_writeback, KPF_WRITEBACK},   {PG_reclaim, KPF_RECLAIM},
	{PG_swapcache, KPF_SWAPCACHE},   {PG_swapbacked, KPF_SWAPBACKED},
	{PG_head, KPF_COMPOUND_HEAD},    {PG_tail, KPF_COMPOUND_TAIL},
	{PG_unevictable, KPF_UNEVICTABLE}, {PG_reserved, KPF_RESERVED},
	{PG_mlocked, KPF_MLOCKED},       {PG_mappedtodisk, KPF_MAPPEDTODISK},
	{PG_private, KPF_PRIVATE},       {PG_private_2, KPF_PRIVATE_2},
	{PG_owner_priv_1, KPF_OWNER_PRIVATE}, {PG_arch_1, KPF_ARCH},
};

static u64 kpagecount_entry(unsigned long pfn)
{
	if (!pfn_valid(pfn))
		return 0;
	memmap_unit_ensure(pfn); // a free block's records may not be written yet
	struct page *page = pfn_to_page(pfn);
	// A slab page's map-count word holds its object counts.
	if (PageSlab(page))
		return 0;
	return (u64)(s64)page_mapcount(page);
}

static u64 kpageflags_entry(unsigned long pfn)
{
	if (!pfn_valid(pfn))
		return 1ull << KPF_NOPAGE;
	memmap_unit_ensure(pfn); // a free block's records may not be written yet
	struct page *page = pfn_to_page(pfn);
	u32 flags = page->flags;
	u64 word = 0;
	for (const auto &c : kpf_copied)
		if (flags & (1u << c.page_bit))
			word |= 1ull << c.kpf_bit;
	if (!PageSlab(page) && atomic_read(&page->_mapcount) >= 0)
		word |= 1ull << KPF_MMAP;
	if (PageAnon(page))
		word |= 1ull << KPF_ANON;
	return word;
}

static ssize_t kpage_read(struct file *, io_buf buf, size_t count, loff_t *ppos, u64 (*entry)(unsigned long))
{
	loff_t pos = *ppos;
	if (pos < 0 || pos % KPMSIZE)
		return -EINVAL;
	u64 end = (u64)max_pfn * KPMSIZE;
	if ((u64)pos >= end)
		return 0;
	if (count > end - (u64)pos)
		count = (size_t)(end - (u64)pos);
	if (count % KPMSIZE)
		return -EINVAL;

	unsigned long pfn = (unsigned long)(pos / KPMSIZE);
	io_buf out = buf;
	ssize_t ret = 0;
	for (; count > 0; count -= KPMSIZE, pfn++, out += KPMSIZE) {
		u64 word = cpu_to_be64(entry(pfn));
		if (copy_to_iobuf(out, &word, KPMSIZE)) {
			ret = -EFAULT;
			break;
		}
	}
	*ppos += out - buf;
	return ret ? ret : out - buf;
}

static ssize_t kpagecount_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	return kpage_read(file, buf, count, ppos, kpagecount_entry);
}

static ssize_t kpageflags_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	return kpage_read(file, buf, count, ppos, kpageflags_entry);
}

constinit const struct file_operations proc_kpagecount_operations = {
	.llseek = proc_mem_lseek,
	.read = kpagecount_read,
};

constinit const struct file_operations proc_kpageflags_operations = {
	.llseek = proc_mem_lseek,
	.read = kpageflags_read,
};
