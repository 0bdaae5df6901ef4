// Loading a second kernel: the images and their entry lists, and the
// segments copied in from user space.
#include <orvane/kexec.h>
#include <orvane/capability.h>
#include <orvane/syscalls.h>
#include <orvane/mutex.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/highmem.h>
#include <orvane/memblock.h>
#include <orvane/ioport.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <orvane/kernel.h>

namespace {

// The destination of a page that is no segment's: never page-aligned.
constexpr u32 NO_DESTINATION = ~0u;

u32 page_phys(const struct page *page) { return (u32)(page_to_pfn(page) << PAGE_SHIFT); }
struct page *entry_page(kexec_entry e) { return pfn_to_page(e >> PAGE_SHIFT); }
kexec_entry *entry_list_page(kexec_entry e) { return (kexec_entry *)lowmem_virt(e & PAGE_MASK); }

// The next slot of the list after p, whose entry was e (read before the
// caller may have freed p's page).
kexec_entry *entry_next(kexec_entry *p, kexec_entry e)
{
	return (e & KEXEC_ENTRY_INDIRECTION) ? entry_list_page(e) : p + 1;
}

#define for_each_entry(ptr, e, image)                                                              \
	for (ptr = &(image)->entry_head; (e = *ptr) && !(e & KEXEC_ENTRY_DONE); ptr = entry_next(ptr, e))

// Pages of an image are reserved while it holds them, so nothing mistakes
// them for free or movable memory; the order rides in private_.
struct page *image_pages_alloc(gfp_t gfp, unsigned int order)
{
	struct page *pages = alloc_pages(gfp, order);
	if (!pages)
		return nullptr;
	pages->private_ = order;
	INIT_LIST_HEAD(&pages->lru);
	for (unsigned long i = 0; i < (1ul << order); i++)
		SetPageReserved(pages + i);
	return pages;
}

void image_pages_free(struct page *pages)
{
	unsigned int order = (unsigned int)pages->private_;
	for (unsigned long i = 0; i < (1ul << order); i++)
		ClearPageReserved(pages + i);
	__free_pages(pages, order);
}

void page_list_free(struct list_head *list)
{
	struct page *p, *n;
	list_for_each_entry_safe(p, n, list, lru) {
		list_del(&p->lru);
		image_pages_free(p);
	}
}

// True when [start, end) meets some segment's memory.
bool meets_destination(const struct kexec_image *image, u64 start, u64 end)
{
	for (u32 i = 0; i < image->segment_count; i++) {
		u64 mstart = image->segments[i].mem, mend = mstart + image->segments[i].memsz;
		if (end > mstart && start < mend)
			return true;
	}
	return false;
}

// The list slot of the source page headed for destination addr, or null.
kexec_entry *source_for(struct kexec_image *image, u32 addr)
{
	kexec_entry *ptr, e;
	u32 dest = 0;
	for_each_entry(ptr, e, image) {
		if (e & KEXEC_ENTRY_DESTINATION) {
			dest = e & PAGE_MASK;
		} else if (e & KEXEC_ENTRY_SOURCE) {
			if (dest == addr)
				return ptr;
			dest += PAGE_SIZE;
		}
	}
	return nullptr;
}

void copy_page_contents(struct page *to, struct page *from)
{
	void *d = kmap(to), *s = kmap(from);
	memcpy(d, s, PAGE_SIZE);
	kunmap(from);
	kunmap(to);
}

void entry_list_terminate(struct kexec_image *image)
{
	if (*image->entry_cursor)
		image->entry_cursor++;
	*image->entry_cursor = KEXEC_ENTRY_DONE;
}

// The segment array's rules, checked before a byte of any segment is read.
int segments_check(const struct kexec_image *image)
{
	const struct kexec_segment *s = image->segments;
	for (u32 i = 0; i < image->segment_count; i++) {
		u64 mstart = s[i].mem, mend = mstart + s[i].memsz;
		if ((mstart & ~PAGE_MASK) || (mend & ~PAGE_MASK))
			return -EADDRNOTAVAIL;
		if (mend >= KEXEC_DESTINATION_MEMORY_LIMIT)
			return -EADDRNOTAVAIL;
		// The relocation code would write where there is no memory.
		if (s[i].memsz && !memblock_range_is_memory(mstart, s[i].memsz))
			return -EADDRNOTAVAIL;
	}
	for (u32 i = 0; i < image->segment_count; i++) {
		u64 mstart = s[i].mem, mend = mstart + s[i].memsz;
		for (u32 j = 0; j < i; j++) {
			u64 pstart = s[j].mem, pend = pstart + s[j].memsz;
			if (mend > pstart && mstart < pend)
				return -EINVAL;
		}
	}
	for (u32 i = 0; i < image->segment_count; i++)
		if (s[i].bufsz > s[i].memsz)
			return -EINVAL;
	return 0;
}

// The page the relocation code runs from; without one the image goes.
int control_code_page_take(struct kexec_image *image)
{
	image->control_code_page = kexec_control_pages_alloc(image, 0);
	if (image->control_code_page)
		return 0;
	printk(KERN_ERR "Could not allocate control_code_buffer\n");
	kexec_image_free(image);
	return -ENOMEM;
}

int normal_image_alloc(struct kexec_image **out, u32 entry, u32 nr, const struct kexec_segment __user *segs)
{
	struct kexec_image *image;
	int r = kexec_image_alloc(&image, entry, nr, segs);
	if (r)
		return r;
	r = control_code_page_take(image);
	if (r)
		return r;
	image->swap_page = kexec_control_pages_alloc(image, 0);
	if (!image->swap_page) {
		printk(KERN_ERR "Could not allocate swap buffer\n");
		kexec_image_free(image);
		return -ENOMEM;
	}
	*out = image;
	return 0;
}

bool in_crash_region(u64 start, u64 last) { return start >= crashk_res.start && last <= crashk_res.end; }

int crash_image_alloc(struct kexec_image **out, u32 entry, u32 nr, const struct kexec_segment __user *segs)
{
	if (!in_crash_region(entry, entry))
		return -EADDRNOTAVAIL;
	struct kexec_image *image;
	int r = kexec_image_alloc(&image, entry, nr, segs);
	if (r)
		return r;
	image->next_control_address = (u32)crashk_res.start;
	image->is_crash = 1;
	// The region's records, held unwritten since the set-up, are wanted now.
	memmap_range_ensure((unsigned long)(crashk_res.start >> PAGE_SHIFT),
			    (unsigned long)((crashk_res.end + 1) >> PAGE_SHIFT));
	for (u32 i = 0; i < image->segment_count; i++) {
		u64 mstart = image->segments[i].mem, mend = mstart + image->segments[i].memsz - 1;
		if (!in_crash_region(mstart, mend)) {
			kexec_image_free(image);
			return -EADDRNOTAVAIL;
		}
	}
	r = control_code_page_take(image);
	if (r)
		return r;
	*out = image;
	return 0;
}

// Where a segment's copy stands: the next destination byte, what is left
// of the segment and of its buffer.
struct segment_cursor {
	u32 maddr, mbytes, ubytes;
	const char __user *buf;
};

struct segment_cursor segment_cursor_start(const struct kexec_segment *segment)
{
	return {segment->mem, segment->memsz, segment->bufsz, (const char __user *)(unsigned long)segment->buf};
}

// The share of the segment that falls in the page mapped at ptr: the
// buffer's bytes, then zeros up to the segment's size; the cursor moves on.
int segment_chunk_copy(struct segment_cursor *c, u8 *ptr)
{
	u32 off = c->maddr & ~PAGE_MASK;
	u32 mchunk = min(c->mbytes, (u32)(PAGE_SIZE - off));
	u32 uchunk = min(c->ubytes, mchunk);
	if (mchunk > uchunk)
		memset(ptr + off + uchunk, 0, mchunk - uchunk);
	if (copy_from_user(ptr + off, c->buf, uchunk))
		return -EIO;
	c->ubytes -= uchunk;
	c->maddr += mchunk;
	c->buf += mchunk;
	c->mbytes -= mchunk;
	return 0;
}

int normal_segment_load(struct kexec_image *image, const struct kexec_segment *segment)
{
	struct segment_cursor c = segment_cursor_start(segment);
	image->destination = c.maddr & PAGE_MASK;
	int r = kexec_entry_add(image, image->destination | KEXEC_ENTRY_DESTINATION);
	if (r)
		return r;
	while (c.mbytes) {
		struct page *page = kexec_page_for_destination(image, GFP_HIGHUSER, c.maddr & PAGE_MASK);
		if (!page)
			return -ENOMEM;
		r = kexec_entry_add(image, page_phys(page) | KEXEC_ENTRY_SOURCE);
		if (r) {
			image_pages_free(page);
			return r;
		}
		image->destination += PAGE_SIZE;
		u8 *ptr = (u8 *)kmap(page);
		memset(ptr, 0, PAGE_SIZE);
		r = segment_chunk_copy(&c, ptr);
		kunmap(page);
		if (r)
			return r;
	}
	return 0;
}

// The crash region is memory of its own: segments go straight into place.
int crash_segment_load(const struct kexec_segment *segment)
{
	struct segment_cursor c = segment_cursor_start(segment);
	while (c.mbytes) {
		struct page *page = pfn_to_page(c.maddr >> PAGE_SHIFT);
		int r = segment_chunk_copy(&c, (u8 *)kmap(page));
		kunmap(page);
		if (r)
			return r;
	}
	return 0;
}

} // namespace

extern "C" {

int kexec_image_alloc(struct kexec_image **out, u32 entry, u32 nr_segments, const struct kexec_segment __user *segments)
{
	auto *image = (struct kexec_image *)kzalloc(sizeof(struct kexec_image), GFP_KERNEL);
	if (!image)
		return -ENOMEM;
	image->entry_head = 0;
	image->entry_cursor = &image->entry_head;
	image->entry_last = &image->entry_head;
	image->entry_point = entry;
	image->next_control_address = ~0u;
	image->is_crash = 0;
	INIT_LIST_HEAD(&image->control_pages);
	INIT_LIST_HEAD(&image->destination_pages);
	INIT_LIST_HEAD(&image->unusable_pages);
	image->segment_count = nr_segments;
	if (copy_from_user(image->segments, segments, nr_segments * sizeof(struct kexec_segment))) {
		kfree(image);
		return -EFAULT;
	}
	int r = image->segment_count ? segments_check(image) : 0;
	if (r) {
		kfree(image);
		return r;
	}
	*out = image;
	return 0;
}

int kexec_entry_add(struct kexec_image *image, kexec_entry entry)
{
	if (*image->entry_cursor)
		image->entry_cursor++;
	if (image->entry_cursor == image->entry_last) {
		struct page *page = kexec_page_for_destination(image, GFP_KERNEL, NO_DESTINATION);
		if (!page)
			return -ENOMEM;
		auto *list = (kexec_entry *)page_address(page);
		*image->entry_cursor = page_phys(page) | KEXEC_ENTRY_INDIRECTION;
		image->entry_cursor = list;
		image->entry_last = list + KEXEC_ENTRIES_PER_PAGE;
	}
	*image->entry_cursor = entry;
	image->entry_cursor++;
	*image->entry_cursor = 0;
	return 0;
}

struct page *kexec_page_for_destination(struct kexec_image *image, gfp_t gfp, u32 destination)
{
	struct page *page;
	list_for_each_entry(page, &image->destination_pages, lru) {
		if (page_phys(page) == destination) {
			list_del(&page->lru);
			return page;
		}
	}
	for (;;) {
		page = image_pages_alloc(gfp, 0);
		if (!page)
			return nullptr;
		if (page_to_pfn(page) >= KEXEC_SOURCE_PFN_LIMIT) {
			list_add(&page->lru, &image->unusable_pages);
			continue;
		}
		u32 addr = page_phys(page);
		if (addr == destination || !meets_destination(image, addr, (u64)addr + PAGE_SIZE))
			return page;
		// The page is where some segment goes. A source page already
		// headed here moves into it, so the copy never overwrites a page
		// it has yet to read.
		kexec_entry *old = source_for(image, addr);
		if (old) {
			struct page *old_page = entry_page(*old);
			copy_page_contents(page, old_page);
			*old = addr | (*old & ~PAGE_MASK);
			if (!(gfp & __GFP_HIGHMEM) && PageHighMem(old_page)) {
				list_add(&old_page->lru, &image->destination_pages);
				continue;
			}
			return old_page;
		}
		list_add(&page->lru, &image->destination_pages);
	}
}

struct page *kexec_control_pages_alloc(struct kexec_image *image, unsigned int order)
{
	u64 size = (u64)PAGE_SIZE << order;
	if (!image->is_crash) {
		LIST_HEAD(extra);
		struct page *pages;
		for (;;) {
			pages = image_pages_alloc(GFP_KERNEL, order);
			if (!pages)
				break;
			unsigned long pfn = page_to_pfn(pages), epfn = pfn + (1ul << order);
			u64 addr = (u64)pfn << PAGE_SHIFT;
			if (epfn > KEXEC_CONTROL_PFN_LIMIT || meets_destination(image, addr, addr + size)) {
				list_add(&pages->lru, &extra);
				continue;
			}
			list_add(&pages->lru, &image->control_pages);
			break;
		}
		page_list_free(&extra);
		return pages;
	}
	u64 hole_start = (image->next_control_address + size - 1) & ~(size - 1);
	for (;;) {
		u64 hole_end = hole_start + size - 1;
		if (hole_end > KEXEC_CRASH_CONTROL_MEMORY_LIMIT || hole_end > crashk_res.end)
			return nullptr;
		bool moved = false;
		for (u32 i = 0; i < image->segment_count; i++) {
			u64 mstart = image->segments[i].mem, mend = mstart + image->segments[i].memsz - 1;
			if (image->segments[i].memsz && hole_end >= mstart && hole_start <= mend) {
				hole_start = (mend + size) & ~(size - 1);
				moved = true;
				break;
			}
		}
		if (!moved) {
			image->next_control_address = (u32)(hole_end + 1);
			return pfn_to_page((unsigned long)(hole_start >> PAGE_SHIFT));
		}
	}
}

int kexec_segment_load(struct kexec_image *image, const struct kexec_segment *segment)
{
	return image->is_crash ? crash_segment_load(segment) : normal_segment_load(image, segment);
}

void kexec_image_free(struct kexec_image *image)
{
	if (!image)
		return;
	page_list_free(&image->destination_pages);
	page_list_free(&image->unusable_pages);
	kexec_entry *ptr, e, list = 0;
	for_each_entry(ptr, e, image) {
		if (e & KEXEC_ENTRY_INDIRECTION) {
			// The page before is done with once the walk has left it.
			if (list)
				image_pages_free(entry_page(list));
			list = e;
		} else if (e & KEXEC_ENTRY_SOURCE) {
			image_pages_free(entry_page(e));
		}
	}
	if (list)
		image_pages_free(entry_page(list));
	kexec_arch_cleanup(image);
	page_list_free(&image->control_pages);
	kfree(image);
}

long sys_kexec_load(u32 entry, u32 nr_segments, const struct kexec_segment __user *segments, u32 flags)
{
	if (!capable(CAP_SYS_BOOT))
		return -EPERM;
	if (flags & ~(KEXEC_ON_CRASH | KEXEC_ARCH_MASK))
		return -EINVAL;
	u32 arch = flags & KEXEC_ARCH_MASK;
	if (arch != KEXEC_ARCH_DEFAULT && arch != KEXEC_ARCH_PPC)
		return -EINVAL;
	if (nr_segments > KEXEC_SEGMENT_MAX)
		return -EINVAL;
	if (!mutex_trylock(&kexec_lock))
		return -EBUSY;

	bool crash = flags & KEXEC_ON_CRASH;
	struct kexec_image **slot = crash ? &kexec_crash_loaded_image : &kexec_loaded_image;
	struct kexec_image *image = nullptr;
	int r = 0;
	if (nr_segments == 0) {
		image = __atomic_exchange_n(slot, nullptr, __ATOMIC_SEQ_CST);
		goto out;
	}
	if (crash) {
		// A failed load must leave no crash image behind.
		kexec_image_free(__atomic_exchange_n(slot, nullptr, __ATOMIC_SEQ_CST));
		r = crash_image_alloc(&image, entry, nr_segments, segments);
	} else {
		r = normal_image_alloc(&image, entry, nr_segments, segments);
	}
	if (r)
		goto out;
	r = kexec_arch_prepare(image);
	if (r)
		goto out;
	for (u32 i = 0; i < image->segment_count; i++) {
		r = kexec_segment_load(image, &image->segments[i]);
		if (r)
			goto out;
	}
	entry_list_terminate(image);
	image = __atomic_exchange_n(slot, image, __ATOMIC_SEQ_CST);
out:
	mutex_unlock(&kexec_lock);
	kexec_image_free(image);
	return r;
}

}
