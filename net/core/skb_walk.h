// net/core/skb_walk.h: the range walk the packet-data routines share:
// linear part, then page fragments (each mapped while handled), then the
// fragment-list members (recursively).
#pragma once
#include <orvane/skbuff.h>
#include <orvane/highmem.h>
#include <orvane/bottom_half.h>
#include <orvane/bug.h>
#include <orvane/errno.h>

// op(address, bytes, bytes done before) for each contiguous piece of
// [offset, offset + len); a non-zero answer stops the walk and is
// returned. -EFAULT when the packet ends first. With user_copy the pages
// are mapped so that op may fault and sleep (copies to and from user
// memory); otherwise atomically with bottom halves off.
template <bool user_copy, typename Op>
static int skb_walk(const struct skbuff *skb, int offset, int len, int done, Op &op)
{
	int start = skb_headlen(skb);
	int copy = start - offset;
	int err;
	if (copy > 0) {
		if (copy > len)
			copy = len;
		if ((err = op(skb->data + offset, copy, done)) != 0)
			return err;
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
			if (user_copy) {
				auto *vaddr = (u8 *)kmap(frag->page);
				err = op(vaddr + frag->page_offset + offset - start, copy, done);
				kunmap(frag->page);
			} else {
				local_bh_disable();
				auto *vaddr = (u8 *)kmap_atomic(frag->page, KM_SKB_DATA);
				err = op(vaddr + frag->page_offset + offset - start, copy, done);
				kunmap_atomic(vaddr, KM_SKB_DATA);
				local_bh_enable();
			}
			if (err)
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
			if ((err = skb_walk<user_copy>(list, offset - start, copy, done, op)) != 0)
				return err;
			if ((len -= copy) == 0)
				return 0;
			offset += copy;
			done += copy;
		}
		start = end;
	}
	return len ? -EFAULT : 0;
}
