// SCSI generic driver: the page groups that carry a request's data, the
// per-file reserve and its lending, and memory mapping of the reserve.
#include "sg_priv.h"
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/capability.h>
#include <orvane/fs.h>
#include <orvane/errno.h>

// Bytes of one page group of the given order.
static inline u32 sg_group_bytes(int order) { return SG_PAGE_BYTES << order; }

extern "C" {

int sg_build_indirect(struct sg_buffer *schp, struct sg_file *sfp, int buff_size)
{
	if (buff_size < 0)
		return -EFAULT;
	int blk_size = buff_size ? (int)(((u32)buff_size + 511u) & ~511u) : 512;
	// Rounding up may leave the int range.
	if (blk_size < buff_size)
		return -ENOMEM;
	sg_trace(5, "sg_build_indirect: buff_size=%d, blk_size=%d\n", buff_size, blk_size);

	int mx_sc_elems = sfp->parent->sg_tablesize;
	if (mx_sc_elems < 0)
		mx_sc_elems = 0;
	size_t list_bytes = (size_t)mx_sc_elems * sizeof(struct page *);
	schp->pages = (struct page **)kzalloc(list_bytes, GFP_ATOMIC | __GFP_NOWARN);
	if (!schp->pages)
		return -ENOMEM;
	schp->list_len = (unsigned)list_bytes;

	int num = scatter_elem_sz;
	if (num != scatter_elem_sz_prev) {
		if (num < (int)SG_PAGE_BYTES) {
			scatter_elem_sz = SG_PAGE_BYTES;
			scatter_elem_sz_prev = SG_PAGE_BYTES;
		} else {
			scatter_elem_sz_prev = num;
		}
	}
	if (num < (int)SG_PAGE_BYTES)
		num = SG_PAGE_BYTES;

	gfp_t gfp_mask = GFP_ATOMIC | __GFP_NOWARN | __GFP_COMP;
	if (sfp->low_dma)
		gfp_mask |= GFP_DMA;
	// Pages may hold another user's old data.
	if (!capable(CAP_SYS_ADMIN) || !capable(CAP_SYS_RAWIO))
		gfp_mask |= __GFP_ZERO;

	int order = 0;
	while (order < 20 && sg_group_bytes(order) < (u32)num)
		order++;

	for (;;) {
		u32 ret_sz = sg_group_bytes(order);
		long long rem_sz = blk_size;
		int k;
		bool failed = false;
		for (k = 0; rem_sz > 0 && k < mx_sc_elems; k++) {
			schp->pages[k] = alloc_pages(gfp_mask, (unsigned)order);
			if (!schp->pages[k]) {
				failed = true;
				break;
			}
			// A larger group than asked for: ask for that size from now on.
			if (num == scatter_elem_sz_prev && ret_sz > (u32)num && ret_sz <= 0x7fffffffu) {
				scatter_elem_sz = (int)ret_sz;
				scatter_elem_sz_prev = (int)ret_sz;
			}
			sg_trace(6, "sg_build_indirect: k=%d, num=%d, ret_sz=%d\n", k, num, (int)ret_sz);
			rem_sz -= ret_sz;
		}
		if (!failed) {
			schp->page_order = order;
			schp->k_use_sg = (u16)k;
			sg_trace(5, "sg_build_indirect: k_use_sg=%d, rem_sz=%d\n", k, (int)rem_sz);
			schp->bufflen = (unsigned)blk_size;
			// The table was too small for the size.
			return rem_sz > 0 ? -ENOMEM : 0;
		}
		for (int i = 0; i < k; i++) {
			__free_pages(schp->pages[i], (unsigned)order);
			schp->pages[i] = nullptr;
		}
		if (--order < 0)
			return -ENOMEM;
	}
}

void sg_remove_scat(struct sg_buffer *schp)
{
	sg_trace(5, "sg_remove_scat: k_use_sg=%d\n", (int)schp->k_use_sg);
	if (schp->pages && schp->list_len > 0 && !schp->direct) {
		for (int k = 0; k < schp->k_use_sg && schp->pages[k]; k++) {
			sg_trace(6, "sg_remove_scat: k=%d, pg=0x%p\n", k, schp->pages[k]);
			__free_pages(schp->pages[k], (unsigned)schp->page_order);
		}
		kfree(schp->pages);
	}
	memset(schp, 0, sizeof(*schp));
}

void sg_build_reserve(struct sg_file *sfp, int req_size)
{
	struct sg_buffer *schp = &sfp->reserve;
	sg_trace(5, "sg_build_reserve: req_size=%d\n", req_size);
	for (;;) {
		if (req_size < (int)SG_PAGE_BYTES)
			req_size = SG_PAGE_BYTES;
		if (sg_build_indirect(schp, sfp, req_size) == 0)
			return;
		sg_remove_scat(schp);
		if (req_size <= SG_RESERVE_FLOOR)
			return;
		req_size >>= 1;
	}
}

void sg_link_reserve(struct sg_file *sfp, struct sg_req *srp, int size)
{
	struct sg_buffer *req_schp = &srp->data;
	struct sg_buffer *rsv_schp = &sfp->reserve;
	srp->res_used = 1;
	sg_trace(5, "sg_link_reserve: size=%d\n", size);
	long long rem = size;
	long long num = sg_group_bytes(rsv_schp->page_order);
	int k;
	for (k = 0; k < rsv_schp->k_use_sg; k++) {
		if (rem <= num) {
			req_schp->k_use_sg = (u16)(k + 1);
			req_schp->list_len = rsv_schp->list_len;
			req_schp->pages = rsv_schp->pages;
			req_schp->bufflen = (unsigned)size;
			req_schp->page_order = rsv_schp->page_order;
			break;
		}
		rem -= num;
	}
	if (k >= rsv_schp->k_use_sg)
		sg_trace(2, "sg_link_reserve: BAD size\n");
}

void sg_unlink_reserve(struct sg_file *sfp, struct sg_req *srp)
{
	struct sg_buffer *req_schp = &srp->data;
	(void)sfp;
	sg_trace(5, "sg_unlink_reserve: req->k_use_sg=%d\n", (int)req_schp->k_use_sg);
	req_schp->k_use_sg = 0;
	req_schp->bufflen = 0;
	req_schp->pages = nullptr;
	req_schp->page_order = 0;
	req_schp->list_len = 0;
	srp->res_used = 0;
}

unsigned sg_vma_fault(struct vm_area_struct *vma, struct fault_request *vmf)
{
	auto *sfp = (struct sg_file *)vma->vm_private_data;
	if (!sfp)
		return FAULT_SIGBUS;
	struct sg_buffer *rsv_schp = &sfp->reserve;
	unsigned long offset = (unsigned long)vmf->pgoff * SG_PAGE_BYTES;
	if (offset >= rsv_schp->bufflen)
		return FAULT_SIGBUS;
	sg_trace(4, "sg_vma_fault: offset=%lu, scatg=%d\n", offset, (int)rsv_schp->k_use_sg);
	unsigned long sa = vma->vm_start;
	unsigned long length = sg_group_bytes(rsv_schp->page_order);
	for (int k = 0; k < rsv_schp->k_use_sg && sa < vma->vm_end; k++) {
		unsigned long len = vma->vm_end - sa;
		if (len > length)
			len = length;
		if (offset < len) {
			struct page *page = rsv_schp->pages[k] + (offset / SG_PAGE_BYTES);
			get_page(page);
			vmf->page = page;
			return 0;
		}
		sa += len;
		offset -= len;
	}
	return FAULT_SIGBUS;
}

static constinit const struct vm_area_ops sg_mmap_vm_ops = {
	.fault = sg_vma_fault,
};

int sg_mmap(struct file *filp, struct vm_area_struct *vma)
{
	auto *sfp = filp ? (struct sg_file *)filp->private_data : nullptr;
	if (!sfp || !vma)
		return -ENXIO;
	unsigned long req_sz = vma->vm_end - vma->vm_start;
	sg_trace(4, "sg_mmap starting, vm_start=%p, len=%d\n", (void *)vma->vm_start, (int)req_sz);
	if (vma->vm_pgoff)
		return -EINVAL;
	if (req_sz > sfp->reserve.bufflen)
		return -ENOMEM;
	sfp->mapped = 1;
	vma->vm_flags |= AREA_RESERVED;
	vma->vm_private_data = sfp;
	vma->vm_ops = &sg_mmap_vm_ops;
	return 0;
}

}
