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
#include <orvane/pagemap.h>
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
#include <net/skb_walk.h>

extern "C" {

int skb_store_bits(struct skbuff *skb, int offset, const void *from, int len)
{
	if (offset < -skb_headroom(skb) || len < 0 || offset > (int)skb->len - len)
		return -EFAULT;
	auto *src = (const u8 *)from;
	auto op = [src](u8 *p, int n, int done) {
		memcpy(p, src + done, n);
		return 0;
	};
	return skb_walk<false>(skb, offset, len, 0, op);
}
EXPORT_SYMBOL(skb_store_bits);

__wsum skb_checksum(const struct skbuff *skb, int offset, int len, __wsum csum)
{
	auto op = [&csum](u8 *p, int n, int done) {
		csum = csum_block_add(csum, csum_partial(p, n, 0), done);
		return 0;
	};
	BUG_ON(skb_walk<false>(skb, offset, len, 0, op));
	return csum;
}
EXPORT_SYMBOL(skb_checksum);

__wsum skb_copy_and_csum_bits(const struct skbuff *skb, int offset, u8 *to, int len, __wsum csum)
{
	auto op = [&csum, to](u8 *p, int n, int done) {
		__wsum piece = csum_partial_copy_generic(p, to + done, n, 0, nullptr, nullptr);
		csum = csum_block_add(csum, piece, done);
		return 0;
	};
	BUG_ON(skb_walk<false>(skb, offset, len, 0, op));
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

static u8 *kmap_skb_frag(const struct skb_frag *frag)
{
	local_bh_disable();
	return (u8 *)kmap_atomic(frag->page, KM_SKB_DATA);
}

static void kunmap_skb_frag(u8 *vaddr)
{
	kunmap_atomic(vaddr, KM_SKB_DATA);
	local_bh_enable();
}

void skb_prepare_seq_read(struct skbuff *skb, unsigned int from, unsigned int to, struct skb_seq_state *st)
{
	st->lower_offset = from;
	st->upper_offset = to;
	st->root_skb = st->cur_skb = skb;
	st->frag_idx = st->stepped_offset = 0;
	st->frag_data = nullptr;
}
EXPORT_SYMBOL(skb_prepare_seq_read);

unsigned int skb_seq_read(unsigned int consumed, const u8 **data, struct skb_seq_state *st)
{
	unsigned int abs_offset = consumed + st->lower_offset;
	if (abs_offset >= st->upper_offset)
		return 0;
	for (;;) {
		struct skbuff *cur = st->cur_skb;
		unsigned int block_limit = skb_headlen(cur) + st->stepped_offset;
		if (abs_offset < block_limit && !st->frag_data) {
			*data = cur->data + (abs_offset - st->stepped_offset);
			return block_limit - abs_offset;
		}
		if (st->frag_idx == 0 && !st->frag_data)
			st->stepped_offset += skb_headlen(cur);

		struct skb_shared_info *shinfo = skb_shinfo(cur);
		while (st->frag_idx < shinfo->nr_frags) {
			const struct skb_frag *frag = &shinfo->frags[st->frag_idx];
			block_limit = frag->size + st->stepped_offset;
			if (abs_offset < block_limit) {
				// Kept mapped while the reader stays inside it.
				if (!st->frag_data)
					st->frag_data = kmap_skb_frag(frag);
				*data = st->frag_data + frag->page_offset + (abs_offset - st->stepped_offset);
				return block_limit - abs_offset;
			}
			if (st->frag_data) {
				kunmap_skb_frag(st->frag_data);
				st->frag_data = nullptr;
			}
			st->frag_idx++;
			st->stepped_offset += frag->size;
		}
		if (st->frag_data) {
			kunmap_skb_frag(st->frag_data);
			st->frag_data = nullptr;
		}

		if (st->root_skb == cur && skb_has_frags(cur))
			st->cur_skb = skb_shinfo(cur)->frag_list;
		else if (cur != st->root_skb && cur->next)
			st->cur_skb = cur->next;
		else
			return 0;
		st->frag_idx = 0;
	}
}
EXPORT_SYMBOL(skb_seq_read);

void skb_abort_seq_read(struct skb_seq_state *st)
{
	if (st->frag_data) {
		kunmap_skb_frag(st->frag_data);
		st->frag_data = nullptr;
	}
}
EXPORT_SYMBOL(skb_abort_seq_read);

static_assert(sizeof(struct skb_seq_state) <= sizeof(((struct textsearch_state *)nullptr)->cb));

static unsigned int skb_ts_get_next_block(unsigned int offset, const u8 **text, struct textsearch_config *conf,
					  struct textsearch_state *state)
{
	return skb_seq_read(offset, text, (struct skb_seq_state *)state->cb);
}

static void skb_ts_finish(struct textsearch_config *conf, struct textsearch_state *state)
{
	skb_abort_seq_read((struct skb_seq_state *)state->cb);
}

unsigned int skb_find_text(struct skbuff *skb, unsigned int from, unsigned int to, struct textsearch_config *config,
			   struct textsearch_state *state)
{
	config->get_next_block = skb_ts_get_next_block;
	config->finish = skb_ts_finish;
	skb_prepare_seq_read(skb, from, to, (struct skb_seq_state *)state->cb);
	state->offset = 0;
	unsigned int ret = config->ops->find(config, state);
	skb_ts_finish(config, state);
	// The configuration may serve a linear search next.
	config->finish = nullptr;
	return ret <= to - from ? ret : UINT_MAX;
}
EXPORT_SYMBOL(skb_find_text);

static int __skb_to_sgvec(struct skbuff *skb, struct sg_entry *sg, int offset, int len)
{
	int elt = 0;
	auto linear = [&](const u8 *p, int n, int) {
		sg_set_page(&sg[elt++], virt_to_page(p), n, offset_in_page(p));
		return 0;
	};
	auto frag = [&](const struct skb_frag *f, int off, int n, int) {
		sg_set_page(&sg[elt++], f->page, n, f->page_offset + off);
		return 0;
	};
	skb_walk_pieces<true>(skb, offset, len, 0, linear, frag);
	return elt;
}

int skb_to_sgvec(struct skbuff *skb, struct sg_entry *sg, int offset, int len)
{
	int nsg = __skb_to_sgvec(skb, sg, offset, len);
	sg_mark_end(&sg[nsg - 1]);
	return nsg;
}
EXPORT_SYMBOL(skb_to_sgvec);

// Pipe buffers of spliced socket data: plain page references.
static void sock_pipe_buf_release(struct pipe *pipe, struct pipe_buf *buf) { put_page(buf->page); }
static void sock_pipe_buf_get(struct pipe *pipe, struct pipe_buf *buf) { get_page(buf->page); }
static int sock_pipe_buf_steal(struct pipe *pipe, struct pipe_buf *buf) { return 1; }

static const struct pipe_buf_ops sock_pipe_buf_ops = {
	.mergeable = 0,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = generic_pipe_buf_confirm,
	.release = sock_pipe_buf_release,
	.steal = sock_pipe_buf_steal,
	.get = sock_pipe_buf_get,
};

static void sock_splice_release(struct splice_page_set *set, unsigned int i) { put_page(set->pages[i]); }

// Linear bytes go into the socket's partial-send page: the page to use
// (with a reference for the pipe), *len cut to its room, *offset moved.
static struct page *linear_to_page(struct page *page, unsigned int *len, unsigned int *offset, struct sock *sk)
{
	struct page *p = sk->sndmsg_page;
	unsigned int off;
	if (p) {
		off = sk->sndmsg_off;
		unsigned int mlen = PAGE_SIZE - off;
		if (mlen < 64 && mlen < *len) {
			put_page(p);
			p = nullptr;
		} else {
			*len = min(*len, mlen);
		}
	}
	if (!p) {
		// The socket holds one reference until the page is full.
		p = sk->sndmsg_page = alloc_pages(sk->allocation, 0);
		if (!p)
			return nullptr;
		off = sk->sndmsg_off = 0;
	}
	memcpy((u8 *)page_address(p) + off, (u8 *)page_address(page) + *offset, *len);
	sk->sndmsg_off += *len;
	*offset = off;
	get_page(p);
	return p;
}

// Adds one page piece to the set; true when the set is full or a page
// could not be had.
static bool splice_fill_page(struct splice_page_set *set, struct page *page, unsigned int *len, unsigned int offset,
			     bool linear, struct sock *sk)
{
	if (set->count == PIPE_BUFFERS)
		return true;
	if (linear) {
		page = linear_to_page(page, len, &offset, sk);
		if (!page)
			return true;
	} else {
		get_page(page);
	}
	set->pages[set->count] = page;
	set->pieces[set->count].len = *len;
	set->pieces[set->count].offset = offset;
	set->pieces[set->count].priv = 0;
	set->count++;
	return false;
}

// One contiguous segment (page, poff, plen) against the remaining window
// (*off to skip, *len to take); true stops the walk.
static bool splice_segment(struct page *page, unsigned int poff, unsigned int plen, unsigned int *off,
			   unsigned int *len, struct splice_page_set *set, bool linear, struct sock *sk)
{
	if (!*len)
		return true;
	if (*off >= plen) {
		*off -= plen;
		return false;
	}
	poff += *off;
	plen -= *off;
	*off = 0;
	do {
		// Page-sized pieces: a linear part may cross a page end.
		page += poff / PAGE_SIZE;
		poff %= PAGE_SIZE;
		unsigned int flen = min(*len, plen);
		flen = min(flen, (unsigned int)(PAGE_SIZE - poff));
		if (splice_fill_page(set, page, &flen, poff, linear, sk))
			return true;
		poff += flen;
		plen -= flen;
		*len -= flen;
	} while (*len && plen);
	return false;
}

static bool __skb_splice_frags(struct skbuff *skb, unsigned int *offset, unsigned int *len,
			       struct splice_page_set *set, struct sock *sk)
{
	const u8 *data = skb->data;
	if (splice_segment(virt_to_page(data), offset_in_page(data), skb_headlen(skb), offset, len, set, true, sk))
		return true;
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; i < shinfo->nr_frags; i++) {
		const struct skb_frag *f = &shinfo->frags[i];
		if (splice_segment(f->page, f->page_offset, f->size, offset, len, set, false, sk))
			return true;
	}
	return false;
}

int skb_splice_frags(struct skbuff *skb, unsigned int offset, struct pipe *pipe, unsigned int tlen,
		     unsigned int flags)
{
	struct splice_page_set set = {};
	set.flags = flags;
	set.ops = &sock_pipe_buf_ops;
	set.release_page = sock_splice_release;
	struct sock *sk = skb->sk;

	if (!__skb_splice_frags(skb, &offset, &tlen, &set, sk) && tlen) {
		for (struct skbuff *m = skb_shinfo(skb)->frag_list; m && tlen; m = m->next)
			if (__skb_splice_frags(m, &offset, &tlen, &set, sk))
				break;
	}
	if (!set.count)
		return 0;
	release_sock(sk);
	int ret = (int)splice_to_pipe(pipe, &set);
	lock_sock(sk);
	return ret;
}
EXPORT_SYMBOL(skb_splice_frags);

void skb_split(struct skbuff *skb, struct skbuff *skb1, const u32 len)
{
	u32 pos = skb_headlen(skb);
	struct skb_shared_info *sh = skb_shinfo(skb), *sh1 = skb_shinfo(skb1);
	if (len < pos) {
		// Inside the linear part: its rest and every fragment move.
		memcpy(skb_put(skb1, pos - len), skb->data + len, pos - len);
		for (int i = 0; i < sh->nr_frags; i++)
			sh1->frags[i] = sh->frags[i];
		sh1->nr_frags = sh->nr_frags;
		sh->nr_frags = 0;
		skb1->data_len = skb->data_len;
		skb1->len += skb1->data_len;
		skb->data_len = 0;
		skb->len = len;
		skb->tail = skb->data + len;
		return;
	}
	const int nfrags = sh->nr_frags;
	int k = 0;
	sh->nr_frags = 0;
	skb1->len = skb1->data_len = skb->len - len;
	skb->len = len;
	skb->data_len = len - pos;
	for (int i = 0; i < nfrags; i++) {
		u32 size = sh->frags[i].size;
		if (pos + size > len) {
			sh1->frags[k] = sh->frags[i];
			if (pos < len) {
				// Straddles the cut: shared, each side its part.
				get_page(sh->frags[i].page);
				sh1->frags[0].page_offset += len - pos;
				sh1->frags[0].size -= len - pos;
				sh->frags[i].size = len - pos;
				sh->nr_frags++;
			}
			k++;
		} else {
			sh->nr_frags++;
		}
		pos += size;
	}
	sh1->nr_frags = (u16)k;
}
EXPORT_SYMBOL(skb_split);

// Makes a packet's data private before its fragments change; non-zero
// when that fails.
static int skb_prepare_for_shift(struct skbuff *skb)
{
	return skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
}

static bool skb_can_coalesce(const struct skbuff *skb, int i, const struct page *page, u32 off)
{
	if (i) {
		const struct skb_frag *frag = &skb_shinfo(skb)->frags[i - 1];
		return page == frag->page && off == frag->page_offset + frag->size;
	}
	return false;
}

int skb_shift_frags(struct skbuff *tgt, struct skbuff *skb, int shiftlen)
{
	BUG_ON(shiftlen > (int)skb->len);
	BUG_ON(skb_headlen(skb));
	int todo = shiftlen, from = 0, to = skb_shinfo(tgt)->nr_frags, merge;
	struct skb_frag *fragfrom = &skb_shinfo(skb)->frags[from], *fragto;

	// The merge with the target's last fragment is committed only once
	// everything is known to fit.
	if (!skb_can_coalesce(tgt, to, fragfrom->page, fragfrom->page_offset)) {
		merge = -1;
	} else {
		merge = to - 1;
		todo -= (int)fragfrom->size;
		if (todo < 0) {
			if (skb_prepare_for_shift(skb) || skb_prepare_for_shift(tgt))
				return 0;
			fragfrom = &skb_shinfo(skb)->frags[from];
			fragto = &skb_shinfo(tgt)->frags[merge];
			fragto->size += shiftlen;
			fragfrom->size -= shiftlen;
			fragfrom->page_offset += shiftlen;
			goto onlymerged;
		}
		from++;
	}

	if (shiftlen == (int)skb->len && skb_shinfo(skb)->nr_frags - from > MAX_SKB_FRAGS - to)
		return 0;
	if (skb_prepare_for_shift(skb) || skb_prepare_for_shift(tgt))
		return 0;

	while (todo > 0 && from < skb_shinfo(skb)->nr_frags) {
		if (to == MAX_SKB_FRAGS)
			return 0;
		fragfrom = &skb_shinfo(skb)->frags[from];
		fragto = &skb_shinfo(tgt)->frags[to];
		if (todo >= (int)fragfrom->size) {
			*fragto = *fragfrom;
			todo -= (int)fragfrom->size;
			from++;
			to++;
		} else {
			get_page(fragfrom->page);
			fragto->page = fragfrom->page;
			fragto->page_offset = fragfrom->page_offset;
			fragto->size = (u32)todo;
			fragfrom->page_offset += todo;
			fragfrom->size -= todo;
			todo = 0;
			to++;
			break;
		}
	}

	skb_shinfo(tgt)->nr_frags = (u16)to;
	if (merge >= 0) {
		fragfrom = &skb_shinfo(skb)->frags[0];
		fragto = &skb_shinfo(tgt)->frags[merge];
		fragto->size += fragfrom->size;
		put_page(fragfrom->page);
	}
	to = 0;
	while (from < skb_shinfo(skb)->nr_frags)
		skb_shinfo(skb)->frags[to++] = skb_shinfo(skb)->frags[from++];
	skb_shinfo(skb)->nr_frags = (u16)to;
	BUG_ON(todo > 0 && !skb_shinfo(skb)->nr_frags);

onlymerged:
	tgt->ip_summed = CHECKSUM_PARTIAL;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->len -= shiftlen;
	skb->data_len -= shiftlen;
	skb->truesize -= shiftlen;
	tgt->len += shiftlen;
	tgt->data_len += shiftlen;
	tgt->truesize += shiftlen;
	return shiftlen;
}
EXPORT_SYMBOL(skb_shift_frags);

// At least headroom bytes (never fewer than NET_SKB_PAD) before data, and
// a header not shared with another view.
static int skb_cow_head(struct skbuff *skb, unsigned int headroom)
{
	if (headroom < NET_SKB_PAD)
		headroom = NET_SKB_PAD;
	int delta = 0;
	if ((int)headroom > skb_headroom(skb))
		delta = (int)headroom - skb_headroom(skb);
	if (delta || skb_header_cloned(skb))
		return pskb_expand_head(skb, ALIGN(delta, NET_SKB_PAD), 0, GFP_ATOMIC);
	return 0;
}

struct skbuff *skb_segment(struct skbuff *skb, int features)
{
	struct skbuff *segs = nullptr, *tail = nullptr;
	struct skbuff *fskb = skb_shinfo(skb)->frag_list;
	unsigned int mss = skb_shinfo(skb)->gso_size;
	unsigned int doffset = skb->data - skb_mac_header(skb);
	unsigned int offset = doffset;
	int sg = features & NETIF_F_SG;
	int nfrags = skb_shinfo(skb)->nr_frags;
	int i = 0;
	int nh_len = skb->transport_header - skb->network_header;

	__skb_push(skb, doffset);
	unsigned int headroom = skb_headroom(skb);
	unsigned int pos = skb_headlen(skb);
	unsigned int len;

	do {
		struct skbuff *nskb;
		len = skb->len - offset;
		if (len > mss)
			len = mss;
		int hsize = (int)skb_headlen(skb) - (int)offset;
		if (hsize < 0)
			hsize = 0;
		if (hsize > (int)len || !sg)
			hsize = (int)len;

		if (!hsize && i >= nfrags) {
			// Exactly the next fragment-list member: reuse its data.
			BUG_ON(fskb->len != len);
			pos += len;
			nskb = skb_clone(fskb, GFP_ATOMIC);
			fskb = fskb->next;
			if (!nskb)
				goto err;
			unsigned int old_size = nskb->end - nskb->head;
			if (skb_cow_head(nskb, doffset + headroom)) {
				kfree_skb(nskb);
				goto err;
			}
			nskb->truesize += (nskb->end - nskb->head) - old_size;
			skb_release_head_state(nskb);
			__skb_push(nskb, doffset);
		} else {
			nskb = alloc_skb(hsize + doffset + headroom, GFP_ATOMIC);
			if (!nskb)
				goto err;
			skb_reserve(nskb, headroom);
			__skb_put(nskb, doffset);
		}

		if (segs)
			tail->next = nskb;
		else
			segs = nskb;
		tail = nskb;

		__copy_skb_header(nskb, skb);
		nskb->mac_len = skb->mac_len;
		if (nskb->ip_summed == CHECKSUM_PARTIAL)
			nskb->csum_start += skb_headroom(nskb) - headroom;
		skb_reset_mac_header(nskb);
		nskb->network_header = nskb->data + skb->mac_len;
		nskb->transport_header = nskb->network_header + nh_len;
		memcpy(nskb->data, skb->data, doffset);

		if (fskb != skb_shinfo(skb)->frag_list)
			continue;

		if (!sg) {
			nskb->ip_summed = CHECKSUM_NONE;
			nskb->csum = skb_copy_and_csum_bits(skb, offset, skb_put(nskb, len), len, 0);
			continue;
		}

		{
			struct skb_frag *frag = skb_shinfo(nskb)->frags;
			memcpy(skb_put(nskb, hsize), skb->data + offset, hsize);
			bool cut = false;
			while (pos < offset + len && i < nfrags) {
				*frag = skb_shinfo(skb)->frags[i];
				get_page(frag->page);
				unsigned int size = frag->size;
				if (pos < offset) {
					frag->page_offset += offset - pos;
					frag->size -= offset - pos;
				}
				skb_shinfo(nskb)->nr_frags++;
				if (pos + size <= offset + len) {
					i++;
					pos += size;
				} else {
					frag->size -= pos + size - (offset + len);
					cut = true;
					break;
				}
				frag++;
			}
			if (!cut && pos < offset + len) {
				struct skbuff *fskb2 = fskb;
				BUG_ON(pos + fskb->len != offset + len);
				pos += fskb->len;
				fskb = fskb->next;
				if (fskb2->next) {
					fskb2 = skb_clone(fskb2, GFP_ATOMIC);
					if (!fskb2)
						goto err;
				} else {
					skb_get(fskb2);
				}
				BUG_ON(skb_shinfo(nskb)->frag_list);
				skb_shinfo(nskb)->frag_list = fskb2;
			}
		}
		nskb->data_len = len - hsize;
		nskb->len += nskb->data_len;
		nskb->truesize += nskb->data_len;
	} while ((offset += len) < skb->len);

	return segs;

err:
	while ((skb = segs) != nullptr) {
		segs = skb->next;
		kfree_skb(skb);
	}
	return (struct skbuff *)ERR_PTR(-ENOMEM);
}
EXPORT_SYMBOL(skb_segment);

// Marks a view as payload only: its header bytes belong to another view.
static void skb_header_release(struct skbuff *skb)
{
	BUG_ON(skb->nohdr);
	skb->nohdr = 1;
	atomic_add(1 << SKB_DATAREF_SHIFT, &skb_shinfo(skb)->dataref);
}

int skb_gro_receive(struct skbuff **head, struct skbuff *skb)
{
	struct skbuff *p = *head;
	struct skb_shared_info *skbinfo = skb_shinfo(skb), *pinfo = skb_shinfo(p);
	unsigned int offset = NAPI_GRO_CB(skb)->data_offset;
	unsigned int len = skb->len - offset;
	unsigned int headlen = skb_headlen(skb);

	if (p->len + len >= 65536)
		return -E2BIG;

	if (!pinfo->frag_list) {
		if (headlen <= offset) {
			// The payload is all in fragments: they move over.
			int i = skbinfo->nr_frags;
			int nr_frags = pinfo->nr_frags + i;
			offset -= headlen;
			if (nr_frags > MAX_SKB_FRAGS)
				return -E2BIG;
			if (i) {
				memcpy(pinfo->frags + pinfo->nr_frags, skbinfo->frags, i * sizeof(struct skb_frag));
				struct skb_frag *first = &pinfo->frags[pinfo->nr_frags];
				first->page_offset += offset;
				first->size -= offset;
			}
			pinfo->nr_frags = (u16)nr_frags;
			skbinfo->nr_frags = 0;
			skb->truesize -= skb->data_len;
			skb->len -= skb->data_len;
			skb->data_len = 0;
			NAPI_GRO_CB(skb)->free = 1;
			goto done;
		}
		if (p->len - NAPI_GRO_CB(p)->data_offset != pinfo->gso_size)
			return -E2BIG;

		// A new head carries the headers; the held packet becomes its
		// first payload member.
		unsigned int headroom = skb_headroom(p);
		unsigned int poff = NAPI_GRO_CB(p)->data_offset;
		struct skbuff *nskb = alloc_skb(headroom + poff, GFP_ATOMIC);
		if (!nskb)
			return -ENOMEM;
		__copy_skb_header(nskb, p);
		nskb->mac_len = p->mac_len;
		skb_reserve(nskb, headroom);
		__skb_put(nskb, poff);
		nskb->mac_header = nskb->data + (skb_mac_header(p) - p->data);
		nskb->network_header = nskb->data + (skb_network_header(p) - p->data);
		nskb->transport_header = nskb->data + (skb_transport_header(p) - p->data);

		__skb_pull(p, poff);
		memcpy(skb_mac_header(nskb), skb_mac_header(p), p->data - skb_mac_header(p));

		*NAPI_GRO_CB(nskb) = *NAPI_GRO_CB(p);
		skb_shinfo(nskb)->frag_list = p;
		skb_shinfo(nskb)->gso_size = pinfo->gso_size;
		pinfo->gso_size = 0;
		skb_header_release(p);
		nskb->prev = p;
		nskb->data_len += p->len;
		nskb->truesize += p->len;
		nskb->len += p->len;

		*head = nskb;
		nskb->next = p->next;
		p->next = nullptr;
		p = nskb;
	}

	if (offset > headlen) {
		skbinfo->frags[0].page_offset += offset - headlen;
		skbinfo->frags[0].size -= offset - headlen;
		offset = headlen;
	}
	__skb_pull(skb, offset);
	p->prev->next = skb;
	p->prev = skb;
	skb_header_release(skb);

done:
	NAPI_GRO_CB(p)->count++;
	p->data_len += len;
	p->truesize += len;
	p->len += len;
	NAPI_GRO_CB(skb)->same_flow = 1;
	return 0;
}
EXPORT_SYMBOL(skb_gro_receive);

static bool dma_map_failed(const struct dma_map_ops *ops, struct device *dev, u64 addr)
{
	return ops->mapping_error && ops->mapping_error(dev, addr);
}

int skb_dma_map(struct device *dev, struct skbuff *skb, int dir)
{
	BUG_ON(dir < DMA_BIDIRECTIONAL || dir > DMA_FROM_DEVICE);
	const struct dma_map_ops *ops = get_dma_ops(dev);
	auto d = (enum dma_data_direction)dir;
	struct skb_shared_info *sp = skb_shinfo(skb);
	u64 map = ops->map_page(dev, virt_to_page(skb->data), offset_in_page(skb->data), skb_headlen(skb), d, 0);
	if (dma_map_failed(ops, dev, map))
		return -ENOMEM;
	sp->dma_head = map;
	int i;
	for (i = 0; i < sp->nr_frags; i++) {
		struct skb_frag *fp = &sp->frags[i];
		map = ops->map_page(dev, fp->page, fp->page_offset, fp->size, d, 0);
		if (dma_map_failed(ops, dev, map))
			goto unwind;
		sp->dma_maps[i] = map;
	}
	return 0;
unwind:
	while (--i >= 0)
		if (ops->unmap_page)
			ops->unmap_page(dev, sp->dma_maps[i], sp->frags[i].size, d, 0);
	if (ops->unmap_page)
		ops->unmap_page(dev, sp->dma_head, skb_headlen(skb), d, 0);
	return -ENOMEM;
}
EXPORT_SYMBOL(skb_dma_map);

void skb_dma_unmap(struct device *dev, struct skbuff *skb, int dir)
{
	BUG_ON(dir < DMA_BIDIRECTIONAL || dir > DMA_FROM_DEVICE);
	const struct dma_map_ops *ops = get_dma_ops(dev);
	if (!ops->unmap_page)
		return;
	auto d = (enum dma_data_direction)dir;
	struct skb_shared_info *sp = skb_shinfo(skb);
	ops->unmap_page(dev, sp->dma_head, skb_headlen(skb), d, 0);
	for (int i = 0; i < sp->nr_frags; i++)
		ops->unmap_page(dev, sp->dma_maps[i], sp->frags[i].size, d, 0);
}
EXPORT_SYMBOL(skb_dma_unmap);

int skb_append_datato_frags(struct sock *sk, struct skbuff *skb,
			    int (*getfrag)(void *from, char *to, int offset, int len, int odd, struct skbuff *skb),
			    void *from, int length)
{
	int copied = 0;
	while (skb_shinfo(skb)->nr_frags < MAX_SKB_FRAGS) {
		int frg_cnt = skb_shinfo(skb)->nr_frags;
		struct page *page = alloc_pages(sk->allocation, 0);
		if (!page)
			return -ENOMEM;
		skb_add_rx_frag(skb, frg_cnt, page, 0, 0);
		skb->truesize += PAGE_SIZE;
		atomic_add(PAGE_SIZE, &sk->wmem_alloc);
		// The newest page is the socket's current send page.
		sk->sndmsg_page = page;
		sk->sndmsg_off = 0;

		struct skb_frag *frag = &skb_shinfo(skb)->frags[frg_cnt];
		int left = (int)PAGE_SIZE - (int)frag->page_offset;
		int copy = length > left ? left : length;
		int ret = getfrag(from, (char *)page_address(frag->page) + frag->page_offset + frag->size, copied, copy,
				  0, skb);
		if (ret < 0)
			return -EFAULT;

		sk->sndmsg_off += copy;
		frag->size += copy;
		skb->len += copy;
		skb->data_len += copy;
		length -= copy;
		copied += copy;
		if (length <= 0)
			return 0;
	}
	return -EFAULT;
}
EXPORT_SYMBOL(skb_append_datato_frags);

}
