// Socket-buffer data access across the linear part, the page fragments and
// the fragment list: stores, checksums, the sequential reader and its text
// search, scatter-gather lists, splicing into a pipe, splitting, shifting
// and segmenting packets, the receive-offload merge and DMA mapping.
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/net.h>
#include <orvane/textsearch.h>
#include <orvane/scatterlist.h>
#include <orvane/splice.h>
#include <orvane/pipe.h>
#include <orvane/device.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/highmem.h>
#include <orvane/bottom_half.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/err.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/checksum.h>
#include <asm/dma-mapping.h>
#include <net/sock.h>

// Walks [offset, offset + len): op(address, bytes, bytes done before) for
// each contiguous piece, fragments mapped with bottom halves off. Returns
// the bytes left unwalked when the packet ends first (0 when it is whole).
template <typename Op>
static int walk_range(const struct skbuff *skb, int offset, int len, int done, Op &op)
{
	int start = skb_headlen(skb);
	int copy = start - offset;
	if (copy > 0) {
		if (copy > len)
			copy = len;
		op(skb->data + offset, copy, done);
		if ((len -= copy) == 0)
			return 0;
		offset += copy;
		done += copy;
	}
	const struct skb_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; i < shinfo->nr_frags; i++) {
		const struct skb_frag *frag = &shinfo->frags[i];
		WARN_ON(start > offset + len);
		int end = start + (int)frag->size;
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			local_bh_disable();
			auto *vaddr = (u8 *)kmap_atomic(frag->page, KM_SKB_DATA);
			op(vaddr + frag->page_offset + offset - start, copy, done);
			kunmap_atomic(vaddr, KM_SKB_DATA);
			local_bh_enable();
			if ((len -= copy) == 0)
				return 0;
			offset += copy;
			done += copy;
		}
		start = end;
	}
	for (const struct skbuff *list = shinfo->frag_list; list; list = list->next) {
		WARN_ON(start > offset + len);
		int end = start + (int)list->len;
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			int left = walk_range(list, offset - start, copy, done, op);
			if (left)
				return len - (copy - left);
			if ((len -= copy) == 0)
				return 0;
			offset += copy;
			done += copy;
		}
		start = end;
	}
	return len;
}

extern "C" {

int skb_store_bits(struct skbuff *skb, int offset, const void *from, int len)
{
	if (offset < -skb_headroom(skb) || len < 0 || offset > (int)skb->len - len)
		return -EFAULT;
	auto *src = (const u8 *)from;
	auto op = [src](u8 *p, int n, int done) { memcpy(p, src + done, n); };
	return walk_range(skb, offset, len, 0, op) ? -EFAULT : 0;
}
EXPORT_SYMBOL(skb_store_bits);

__wsum skb_checksum(const struct skbuff *skb, int offset, int len, __wsum csum)
{
	auto op = [&csum](u8 *p, int n, int done) { csum = csum_block_add(csum, csum_partial(p, n, 0), done); };
	BUG_ON(walk_range(skb, offset, len, 0, op));
	return csum;
}
EXPORT_SYMBOL(skb_checksum);

__wsum skb_copy_and_csum_bits(const struct skbuff *skb, int offset, u8 *to, int len, __wsum csum)
{
	auto op = [&csum, to](u8 *p, int n, int done) {
		__wsum piece = csum_partial_copy_generic(p, to + done, n, 0, nullptr, nullptr);
		csum = csum_block_add(csum, piece, done);
	};
	BUG_ON(walk_range(skb, offset, len, 0, op));
	return csum;
}
EXPORT_SYMBOL(skb_copy_and_csum_bits);

void skb_copy_and_csum_dev(const struct skbuff *skb, u8 *to)
{
	int csstart = skb->ip_summed == CHECKSUM_PARTIAL ? skb->csum_start - skb_headroom(skb) : (int)skb_headlen(skb);
	BUG_ON(csstart > (int)skb_headlen(skb));
	memcpy(to, skb->data, csstart);
	__wsum csum = 0;
	if (csstart != (int)skb->len)
		csum = skb_copy_and_csum_bits(skb, csstart, to + csstart, (int)skb->len - csstart, 0);
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		__sum16 folded = csum_fold(csum);
		memcpy(to + csstart + skb->csum_offset, &folded, sizeof(folded));
	}
}
EXPORT_SYMBOL(skb_copy_and_csum_dev);

}
