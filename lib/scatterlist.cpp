// Scatterlists: chained entry tables, their allocation in page-sized
// chunks, and the page-by-page mapping iterator with the copy routines.
#include <orvane/scatterlist.h>
#include <orvane/highmem.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/irqflags.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {

// The count alone picks the allocator: a full chunk gets a whole page, a shorter one comes from
// kmalloc. sg_kfree repeats the test, so it must be given the same count.
struct sg_entry *sg_kmalloc(unsigned int nents, gfp_t gfp_mask)
{
	if (nents == SG_MAX_SINGLE_ALLOC)
		return (struct sg_entry *)__get_free_page(gfp_mask);
	return (struct sg_entry *)kmalloc(nents * sizeof(struct sg_entry), gfp_mask);
}

void sg_kfree(struct sg_entry *sg, unsigned int nents)
{
	if (nents == SG_MAX_SINGLE_ALLOC)
		free_page((unsigned long)sg);
	else
		kfree(sg);
}

// Returns the bytes copied, which is less than buflen when the list runs out first.
size_t sg_copy_buffer(struct sg_entry *sgl, unsigned int nents, void *buf, size_t buflen, bool to_buffer)
{
	struct sg_mapping_iter miter;
	unsigned int sg_flags = SG_MITER_ATOMIC | (to_buffer ? SG_MITER_FROM_SG : SG_MITER_TO_SG);
	size_t offset = 0;

	sg_miter_start(&miter, sgl, nents, sg_flags);
	unsigned long flags;
	// Interrupts stay off from the first atomic mapping until sg_miter_stop has dropped the last
	// one, as the iterator's KM_BIO_SRC_IRQ slot requires.
	local_irq_save(flags);
	while (offset < buflen && sg_miter_next(&miter)) {
		size_t len = min(miter.length, buflen - offset);
		if (to_buffer)
			memcpy((char *)buf + offset, miter.addr, len);
		else
			memcpy(miter.addr, (char *)buf + offset, len);
		miter.consumed = len;
		offset += len;
	}
	sg_miter_stop(&miter);
	local_irq_restore(flags);
	return offset;
}

} // namespace

extern "C" {

struct sg_entry *sg_next(struct sg_entry *sg)
{
	// Tested before stepping, so the walk never reads beyond the end entry. A link entry is
	// followed, not returned.
	if (sg_is_last(sg))
		return nullptr;
	sg++;
	if (unlikely(sg_is_chain(sg)))
		sg = sg_chain_ptr(sg);
	return sg;
}
EXPORT_SYMBOL(sg_next);

// Walks the list because chained chunks are not contiguous. Gives null for nents 0, and stops
// early if the list ends before nents.
struct sg_entry *sg_last(struct sg_entry *sgl, unsigned int nents)
{
	struct sg_entry *ret = nullptr;
	for (unsigned int i = 0; i < nents && sgl; i++, sgl = sg_next(sgl))
		ret = sgl;
	return ret;
}
EXPORT_SYMBOL(sg_last);

// nents must be at least 1, since the last entry gets the end mark.
void sg_init_table(struct sg_entry *sgl, unsigned int nents)
{
	memset(sgl, 0, sizeof(*sgl) * nents);
	sg_mark_end(&sgl[nents - 1]);
}
EXPORT_SYMBOL(sg_init_table);

void sg_init_one(struct sg_entry *sg, const void *buf, unsigned int buflen)
{
	sg_init_table(sg, 1);
	sg_set_page(sg, virt_to_page(buf), buflen, offset_in_page(buf));
}
EXPORT_SYMBOL(sg_init_one);

// max_ents must be the value used for allocation, as chunk borders are worked out again from it.
// With max_ents 4 and orig_nents 10, the chunks give up 3, 3 and 4 entries; the first two also
// hold a link, so free_fn is told 4 each time.
void __sg_free_table(struct sg_table *table, unsigned int max_ents, sg_free_fn *free_fn)
{
	struct sg_entry *sgl = table->sgl;
	if (!sgl)
		return;
	while (table->orig_nents) {
		unsigned int alloc_size = table->orig_nents;
		unsigned int sg_size;
		struct sg_entry *next;
		if (alloc_size > max_ents) {
			// The link lives in the chunk itself, so it is read before free_fn releases it.
			next = sg_chain_ptr(&sgl[max_ents - 1]);
			alloc_size = max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
			next = nullptr;
		}
		table->orig_nents -= sg_size;
		free_fn(sgl, alloc_size);
		sgl = next;
	}
	table->sgl = nullptr;
}
EXPORT_SYMBOL(__sg_free_table);

void sg_free_table(struct sg_table *table)
{
	__sg_free_table(table, SG_MAX_SINGLE_ALLOC, sg_kfree);
}
EXPORT_SYMBOL(sg_free_table);

// On -ENOMEM the chunks obtained so far stay in the table, and the caller must release them with
// __sg_free_table.
int __sg_alloc_table(struct sg_table *table, unsigned int nents, unsigned int max_ents, gfp_t gfp_mask,
		     sg_alloc_fn *alloc_fn)
{
	struct sg_entry *prv = nullptr;
	unsigned int left = nents;

	memset(table, 0, sizeof(*table));
	// A chunk of one entry would hold only its link, and the loop would make no progress.
	if (nents == 0 || max_ents < 2)
		return -EINVAL;

	do {
		unsigned int alloc_size = left;
		unsigned int sg_size;
		if (alloc_size > max_ents) {
			alloc_size = max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
		}
		left -= sg_size;

		struct sg_entry *sg = alloc_fn(alloc_size, gfp_mask);
		if (unlikely(!sg)) {
			// The previous chunk is full: count its would-be link entry
			// (an empty end entry) so freeing sees the chunk's real size.
			if (prv)
				table->nents = ++table->orig_nents;
			return -ENOMEM;
		}
		sg_init_table(sg, alloc_size);
		table->nents = table->orig_nents += sg_size;

		if (prv)
			sg_chain(prv, max_ents, sg);
		else
			table->sgl = sg;
		if (!left)
			sg_mark_end(&sg[sg_size - 1]);

		// Later chunks must not sleep: the caller may be committed already.
		gfp_mask &= ~__GFP_WAIT;
		gfp_mask |= __GFP_HIGH;
		prv = sg;
	} while (left);

	return 0;
}
EXPORT_SYMBOL(__sg_alloc_table);

int sg_alloc_table(struct sg_table *table, unsigned int nents, gfp_t gfp_mask)
{
	int ret = __sg_alloc_table(table, nents, SG_MAX_SINGLE_ALLOC, gfp_mask, sg_kmalloc);
	// Frees a partial table; if nothing was allocated, sgl is null and this does nothing.
	if (unlikely(ret))
		__sg_free_table(table, SG_MAX_SINGLE_ALLOC, sg_kfree);
	return ret;
}
EXPORT_SYMBOL(sg_alloc_table);

void sg_miter_start(struct sg_mapping_iter *miter, struct sg_entry *sgl, unsigned int nents, unsigned int flags)
{
	memset(miter, 0, sizeof(*miter));
	miter->__sg = sgl;
	miter->__nents = nents;
	miter->__offset = 0;
	WARN_ON(!(flags & (SG_MITER_TO_SG | SG_MITER_FROM_SG)));
	miter->__flags = flags;
}
EXPORT_SYMBOL(sg_miter_start);

bool sg_miter_next(struct sg_mapping_iter *miter)
{
	if (!miter->__nents)
		return false;

	// Unmaps the previous piece and moves __offset on by what was consumed, so a caller that
	// lowered consumed resumes at the first unused byte.
	sg_miter_stop(miter);

	// A loop, because zero-length entries must be skipped too.
	while (miter->__offset == miter->__sg->length) {
		if (--miter->__nents) {
			miter->__sg = sg_next(miter->__sg);
			miter->__offset = 0;
		} else {
			return false;
		}
	}

	// An entry may span pages, but each step maps one. With 4096-byte pages, offset 5000 and
	// length 6000 yield 3192 bytes from the second page, then 2808 from the third.
	unsigned int off = miter->__sg->offset + miter->__offset;
	miter->page = nth_page(sg_page(miter->__sg), off >> PAGE_SHIFT);
	off &= ~PAGE_MASK;
	miter->length = min((unsigned int)(miter->__sg->length - miter->__offset), (unsigned int)(PAGE_SIZE - off));
	miter->consumed = miter->length;

	if (miter->__flags & SG_MITER_ATOMIC)
		miter->addr = (char *)kmap_atomic(miter->page, KM_BIO_SRC_IRQ) + off;
	else
		miter->addr = (char *)kmap(miter->page) + off;
	return true;
}
EXPORT_SYMBOL(sg_miter_next);

// Needed when a walk ends early; repeating it is harmless because addr is cleared.
void sg_miter_stop(struct sg_mapping_iter *miter)
{
	WARN_ON(miter->consumed > miter->length);

	if (miter->addr) {
		miter->__offset += miter->consumed;
		if (miter->__flags & SG_MITER_ATOMIC) {
			WARN_ON(!irqs_disabled());
			kunmap_atomic(miter->addr, KM_BIO_SRC_IRQ);
		} else {
			kunmap(miter->page);
		}
		miter->page = nullptr;
		miter->addr = nullptr;
		miter->length = 0;
		miter->consumed = 0;
	}
}
EXPORT_SYMBOL(sg_miter_stop);

size_t sg_copy_from_buffer(struct sg_entry *sgl, unsigned int nents, const void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, (void *)buf, buflen, false);
}
EXPORT_SYMBOL(sg_copy_from_buffer);

size_t sg_copy_to_buffer(struct sg_entry *sgl, unsigned int nents, void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, true);
}
EXPORT_SYMBOL(sg_copy_to_buffer);

}
