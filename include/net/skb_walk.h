// include/net/skb_walk.h: the range walk the packet-data routines share:
// linear part, then page fragments, then the fragment-list members
// (recursively).
#pragma once
#include <orvane/skbuff.h>
#include <orvane/highmem.h>
#include <orvane/bottom_half.h>
#include <orvane/bug.h>
#include <orvane/errno.h>

// For each contiguous piece of [offset, offset + len), in packet order:
// linear(address, bytes, bytes done before) for a piece of a linear part,
// frag(fragment, offset inside it, bytes, bytes done before) for a piece of
// a page fragment. A non-zero answer stops the walk and is returned. When
// the packet ends first: -EFAULT, or a fatal assertion with end_is_bug.
template <bool end_is_bug, typename Linear, typename Frag>
static int skb_walk_pieces(const struct skbuff *skb, int offset, int len, int done, Linear &linear, Frag &frag)
{
	int start = skb_headlen(skb);
	int copy = start - offset;
	int err;
	if (copy > 0) {
		if (copy > len)
			copy = len;
		if ((err = linear(skb->data + offset, copy, done)) != 0)
			return err;
		if ((len -= copy) == 0)
			return 0;
		offset += copy;
		done += copy;
	}
	const struct skb_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; i < shinfo->nr_frags; i++) {
		const struct skb_frag *f = &shinfo->frags[i];
		WARN_ON(start > offset + len);
		int end = start + (int)f->size;
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			if ((err = frag(f, offset - start, copy, done)) != 0)
				return err;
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
			if ((err = skb_walk_pieces<end_is_bug>(list, offset - start, copy, done, linear, frag)) != 0)
				return err;
			if ((len -= copy) == 0)
				return 0;
			offset += copy;
			done += copy;
		}
		start = end;
	}
	if (end_is_bug)
		BUG_ON(len);
	return len ? -EFAULT : 0;
}

// op(address, bytes, bytes done before) for each contiguous piece of
// [offset, offset + len); a non-zero answer stops the walk and is
// returned. -EFAULT when the packet ends first. With user_copy the pages
// are mapped so that op may fault and sleep (copies to and from user
// memory); otherwise atomically with bottom halves off.
template <bool user_copy, typename Op>
static int skb_walk(const struct skbuff *skb, int offset, int len, int done, Op &op)
{
	auto frag = [&op](const struct skb_frag *f, int off, int n, int before) {
		int err;
		if (user_copy) {
			auto *vaddr = (u8 *)kmap(f->page);
			err = op(vaddr + f->page_offset + off, n, before);
			kunmap(f->page);
		} else {
			local_bh_disable();
			auto *vaddr = (u8 *)kmap_atomic(f->page, KM_SKB_DATA);
			err = op(vaddr + f->page_offset + off, n, before);
			kunmap_atomic(vaddr, KM_SKB_DATA);
			local_bh_enable();
		}
		return err;
	};
	return skb_walk_pieces<false>(skb, offset, len, done, op, frag);
}
