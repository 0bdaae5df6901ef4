// include/orvane/skbuff.h: socket buffers. One `skbuff` record is one view
// of a packet; clones share the data area behind it, whose shared info
// (at `end`) holds the page fragments, the fragment list and the data
// reference count. Also the locked packet queues and the error-queue
// control block.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/spinlock.h>
#include <orvane/ktime.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/abi/errqueue.h>

#define MAX_SKB_FRAGS 18
// Data areas are aligned to the cache line.
#define SKB_DATA_ALIGN_BYTES 32
#define SKB_DATA_ALIGN(x) (((x) + (SKB_DATA_ALIGN_BYTES - 1)) & ~(u32)(SKB_DATA_ALIGN_BYTES - 1))
// Headroom of receive buffers from dev_alloc_skb and friends.
#define NET_SKB_PAD 32
#define SKB_CB_SIZE 48

// ip_summed.
#define CHECKSUM_NONE 0
#define CHECKSUM_UNNECESSARY 1
#define CHECKSUM_COMPLETE 2
#define CHECKSUM_PARTIAL 3

// fclone.
#define SKB_FCLONE_UNAVAILABLE 0
#define SKB_FCLONE_ORIG 1
#define SKB_FCLONE_CLONE 2

// dataref: the low half counts all views, the high half payload-only ones.
#define SKB_DATAREF_SHIFT 16
#define SKB_DATAREF_MASK ((1 << SKB_DATAREF_SHIFT) - 1)

// tx_flags of the shared info.
#define SKBTX_HW_TSTAMP 0x1
#define SKBTX_SW_TSTAMP 0x2
#define SKBTX_IN_PROGRESS 0x4

// gso_type: the device offload bits shifted right by 16.
#define SKB_GSO_TCPV4 0x1
#define SKB_GSO_UDP 0x2
#define SKB_GSO_DODGY 0x4
#define SKB_GSO_TCP_ECN 0x8
#define SKB_GSO_TCPV6 0x10
#define SKB_GSO_FCOE 0x20

extern "C" {
struct page;
struct sock;
struct net_device;
struct dst;
struct sec_path;
struct nf_conntrack;
struct kmem_cache;

struct skb_frag {
	struct page *page;
	u32 page_offset;
	u32 size;
};

struct skb_shared_hwtstamps {
	ktime_t hwtstamp;  // raw hardware time
	ktime_t syststamp; // converted to system time
};

// One per data area, at `end`, shared by all views of the area.
struct skb_shared_info {
	u16 nr_frags;
	u16 gso_size; // 0: not a large packet
	u64 dma_head;
	u16 gso_segs;
	u16 gso_type;
	u32 ip6_frag_id;
	u8 tx_flags;
	struct skbuff *frag_list; // linked through next
	struct skb_shared_hwtstamps hwtstamps;
	atomic_t dataref;
	struct skb_frag frags[MAX_SKB_FRAGS];
	u64 dma_maps[MAX_SKB_FRAGS];
	void *destructor_arg;
};

struct skbuff {
	struct skbuff *next;
	struct skbuff *prev;
	struct sock *sk;
	ktime_t tstamp; // zero when none was taken
	struct net_device *dev;
	struct dst *dst;         // one reference held
	struct sec_path *sp;     // one reference held
	char cb[SKB_CB_SIZE] __attribute__((aligned(8))); // the current layer's
	u32 len;                 // linear + paged + fragment list
	u32 data_len;            // bytes outside the linear part
	u16 mac_len;
	u16 hdr_len;             // writable header length of a clone
	union {
		__wsum csum;
		struct {
			u16 csum_start;  // from head
			u16 csum_offset; // from csum_start
		};
	};
	u32 priority;
	// The flag word, most significant bit first, then the protocol.
	u16 local_df : 1, cloned : 1, ip_summed : 2, nohdr : 1, nfctinfo : 3, pkt_type : 3, fclone : 2,
		hdr_flag_a : 1, peeked : 1, hdr_flag_b : 1;
	__be16 protocol;          // link-layer protocol, network order
	void (*destructor)(struct skbuff *skb);
	struct nf_conntrack *nfct;
	struct skbuff *nfct_reasm;
	int iif;
	u16 queue_mapping;
	u16 clone_mark : 1, : 15;
	u8 vrfid;
	u8 opaque_tag_a;
	u8 opaque_tag_b;
	union {
		u32 mark;
		u32 dropcount; // on a socket receive queue
	};
	u16 vlan_tci;
	unsigned char *transport_header;
	unsigned char *network_header;
	unsigned char *mac_header; // null: not set
	// Zeroed at allocation: everything above.
	unsigned char *tail;
	unsigned char *end;
	unsigned char *head;
	unsigned char *data;
	u32 truesize;
	atomic_t users;
};

// A packet queue: the head is the sentinel of a ring, reached through
// packets' next and prev pointers as if it were a packet. may_alias tells
// the compiler so: without it, a store through a packet's pointer into the
// head (an unlink) need not be seen by a later read of the head's own
// fields, and an emptied queue could still show its last packet.
struct __attribute__((__may_alias__)) skbuff_head {
	struct skbuff *next;
	struct skbuff *prev;
	u32 qlen;
	spinlock_t lock;
};

// The control block of a packet on a socket's error queue (44 bytes).
struct sock_exterr_skb {
	u8 header[24]; // the network layer's area
	struct sock_extended_err ee;
	u16 addr_offset;
	__be16 port;
};

// The two record caches ("skbuff_head_cache", "skbuff_fclone_cache").
extern struct kmem_cache *skbuff_head_cache;
extern struct kmem_cache *skbuff_fclone_cache;

// Creates both caches; a failure stops the system.
void skb_init(void);

// Allocation and release. `node` is ignored (one memory node).
struct skbuff *__alloc_skb(unsigned int size, gfp_t gfp_mask, int fclone, int node);
struct skbuff *dev_alloc_skb(unsigned int length);
struct skbuff *__netdev_alloc_skb(struct net_device *dev, unsigned int length, gfp_t gfp_mask);
struct page *__netdev_alloc_page(struct net_device *dev, gfp_t gfp_mask);
void kfree_skb(struct skbuff *skb);
// Drops what connection tracking holds of the packet: its entry and the
// reassembled original.
void nf_reset(struct skbuff *skb);
void consume_skb(struct skbuff *skb);
void __kfree_skb(struct skbuff *skb);
int skb_recycle_check(struct skbuff *skb, int skb_size);

// Sharing and copying.
struct skbuff *skb_clone(struct skbuff *skb, gfp_t gfp_mask);
struct skbuff *skb_morph(struct skbuff *dst, struct skbuff *src);
struct skbuff *skb_copy(const struct skbuff *skb, gfp_t gfp_mask);
struct skbuff *pskb_copy(struct skbuff *skb, gfp_t gfp_mask);
struct skbuff *skb_copy_expand(const struct skbuff *skb, int newheadroom, int newtailroom, gfp_t gfp_mask);
int pskb_expand_head(struct skbuff *skb, int nhead, int ntail, gfp_t gfp_mask);
struct skbuff *skb_realloc_headroom(struct skbuff *skb, unsigned int headroom);
int skb_cow_data(struct skbuff *skb, int tailbits, struct skbuff **trailer);

// Reshaping. skb_put and skb_push stop the system when they would leave the
// data area; the caller checks the room first.
unsigned char *skb_put(struct skbuff *skb, unsigned int len);
unsigned char *skb_push(struct skbuff *skb, unsigned int len);
unsigned char *skb_pull(struct skbuff *skb, unsigned int len);
unsigned char *skb_pull_rcsum(struct skbuff *skb, unsigned int len);
void skb_trim(struct skbuff *skb, unsigned int len);
int ___pskb_trim(struct skbuff *skb, unsigned int len);
unsigned char *__pskb_pull_tail(struct skbuff *skb, int delta);
int skb_pad(struct skbuff *skb, int pad);
bool skb_partial_csum_set(struct skbuff *skb, u16 start, u16 off);
void skb_add_rx_frag(struct skbuff *skb, int i, struct page *page, int off, int size);
int skb_append_datato_frags(struct sock *sk, struct skbuff *skb,
			    int (*getfrag)(void *from, char *to, int offset, int len, int odd, struct skbuff *skb),
			    void *from, int length);
void __skb_warn_lro_forwarding(const struct skbuff *skb);

// Locked queues (the queue lock with interrupts saved).
void skb_queue_head(struct skbuff_head *list, struct skbuff *newsk);
void skb_queue_tail(struct skbuff_head *list, struct skbuff *newsk);
struct skbuff *skb_dequeue(struct skbuff_head *list);
struct skbuff *skb_dequeue_tail(struct skbuff_head *list);
void skb_unlink(struct skbuff *skb, struct skbuff_head *list);
void skb_append(struct skbuff *old, struct skbuff *newsk, struct skbuff_head *list);
void skb_insert(struct skbuff *old, struct skbuff *newsk, struct skbuff_head *list);
void skb_queue_purge(struct skbuff_head *list);

// The error queue and transmit time stamps.
int sock_queue_err_skb(struct sock *sk, struct skbuff *skb);
void skb_tstamp_tx(struct skbuff *orig_skb, struct skb_shared_hwtstamps *hwtstamps);

// Packet data access: offset may reach back into the headroom; 0 or
// -EFAULT past len. The rest of the data access is net/core/skbuff_data.cpp.
int skb_copy_bits(const struct skbuff *skb, int offset, void *to, int len);

// The header state a clone or copy takes over (references included), and
// its release (route, security path, destructor, connection tracking).
void __copy_skb_header(struct skbuff *n, const struct skbuff *old);
void skb_release_head_state(struct skbuff *skb);

// Range walks over the linear part, the fragments and the fragment list.
int skb_store_bits(struct skbuff *skb, int offset, const void *from, int len);
__wsum skb_checksum(const struct skbuff *skb, int offset, int len, __wsum csum);
__wsum skb_copy_and_csum_bits(const struct skbuff *skb, int offset, u8 *to, int len, __wsum csum);
// A whole packet copied for a device that cannot sum, a pending partial
// checksum filled in.
void skb_copy_and_csum_dev(const struct skbuff *skb, u8 *to);

// Reading a range block by block.
struct skb_seq_state {
	u32 lower_offset;
	u32 upper_offset;
	u32 frag_idx;
	u32 stepped_offset;
	struct skbuff *root_skb;
	struct skbuff *cur_skb;
	u8 *frag_data; // the mapped fragment, null when none
};
void skb_prepare_seq_read(struct skbuff *skb, unsigned int from, unsigned int to, struct skb_seq_state *st);
// The next contiguous block after consumed bytes; 0 at the end.
unsigned int skb_seq_read(unsigned int consumed, const u8 **data, struct skb_seq_state *st);
void skb_abort_seq_read(struct skb_seq_state *st);
struct textsearch_config;
struct textsearch_state;
// The first match in [from, to) relative to from, or UINT_MAX.
unsigned int skb_find_text(struct skbuff *skb, unsigned int from, unsigned int to, struct textsearch_config *config,
			   struct textsearch_state *state);

struct sg_entry;
// Scatter-gather entries for the range, the last one marked; their number.
int skb_to_sgvec(struct skbuff *skb, struct sg_entry *sg, int offset, int len);
struct pipe;
// Splices up to tlen bytes from offset into the pipe (the socket's lock
// held, dropped while the pipe fills); the bytes spliced or the pipe's error.
int skb_splice_frags(struct skbuff *skb, unsigned int offset, struct pipe *pipe, unsigned int tlen,
		     unsigned int flags);
void skb_split(struct skbuff *skb, struct skbuff *skb1, const u32 len);
int skb_shift_frags(struct skbuff *tgt, struct skbuff *skb, int shiftlen);
// The segments of a large packet, or an error pointer.
struct skbuff *skb_segment(struct skbuff *skb, int features);
int skb_gro_receive(struct skbuff **head, struct skbuff *skb);
struct device;
int skb_dma_map(struct device *dev, struct skbuff *skb, int dir);
void skb_dma_unmap(struct device *dev, struct skbuff *skb, int dir);

// Datagram receive (net/core/datagram.cpp).
struct msghdr;
struct file;
struct socket;
struct poll_hook;
struct skbuff *__skb_recv_datagram(struct sock *sk, unsigned int flags, int *peeked, int *err);
struct skbuff *skb_recv_datagram(struct sock *sk, unsigned int flags, int noblock, int *err);
void skb_free_datagram(struct sock *sk, struct skbuff *skb);
void skb_free_datagram_locked(struct sock *sk, struct skbuff *skb);
int skb_kill_datagram(struct sock *sk, struct skbuff *skb, unsigned int flags);
unsigned int datagram_poll(struct file *file, struct socket *sock, struct poll_hook *wait);
// Copies between a packet and a message's vector, in the message's space
// (struct msghdr, include/orvane/socket.h); 0 or -EFAULT.
int skb_copy_datagram_iovec(const struct skbuff *from, int offset, struct msghdr *to, int size);
int skb_copy_datagram_const_iovec(const struct skbuff *from, int offset, const struct msghdr *to, int to_offset,
				  int size);
int skb_copy_datagram_from_iovec(struct skbuff *skb, int offset, const struct msghdr *from, int from_offset, int len);
int skb_copy_and_csum_datagram_iovec(struct skbuff *skb, int hlen, struct msghdr *msg);
__sum16 __skb_checksum_complete_head(struct skbuff *skb, int len);
__sum16 __skb_checksum_complete(struct skbuff *skb);
// Verified, or a packet of this host's own whose sum a device was still to
// fill in (partial, as the loopback hands it back): nothing to check.
static inline bool skb_csum_unnecessary(const struct skbuff *skb)
{
	return skb->ip_summed == CHECKSUM_UNNECESSARY || skb->ip_summed == CHECKSUM_PARTIAL;
}
}

static inline struct skb_shared_info *skb_shinfo(const struct skbuff *skb)
{
	return (struct skb_shared_info *)skb->end;
}
static inline struct sock_exterr_skb *SKB_EXT_ERR(struct skbuff *skb)
{
	return (struct sock_exterr_skb *)skb->cb;
}

static inline struct skbuff *alloc_skb(unsigned int size, gfp_t priority)
{
	return __alloc_skb(size, priority, 0, -1);
}
static inline struct skbuff *alloc_skb_fclone(unsigned int size, gfp_t priority)
{
	return __alloc_skb(size, priority, 1, -1);
}
static inline struct skbuff *skb_get(struct skbuff *skb)
{
	atomic_inc(&skb->users);
	return skb;
}

static inline bool skb_is_nonlinear(const struct skbuff *skb) { return skb->data_len; }
static inline unsigned int skb_headlen(const struct skbuff *skb) { return skb->len - skb->data_len; }
// The len bytes at offset: in place when they lie in the linear part
// (the common case, no copy), else copied into buffer; null when the
// packet is shorter.
static inline void *skb_header_pointer(const struct skbuff *skb, unsigned int offset, unsigned int len, void *buffer)
{
	if (offset + len >= offset && offset + len <= skb_headlen(skb))
		return skb->data + offset;
	if (offset + len < offset || offset + len > skb->len || skb_copy_bits(skb, (int)offset, buffer, (int)len) < 0)
		return nullptr;
	return buffer;
}
static inline int skb_headroom(const struct skbuff *skb) { return skb->data - skb->head; }
// end - tail, or 0 while the packet has paged data.
static inline int skb_tailroom(const struct skbuff *skb)
{
	return skb_is_nonlinear(skb) ? 0 : skb->end - skb->tail;
}
static inline int skb_cloned(const struct skbuff *skb)
{
	return skb->cloned && (atomic_read(&skb_shinfo(skb)->dataref) & SKB_DATAREF_MASK) != 1;
}
// The header part is shared with another view.
static inline int skb_header_cloned(const struct skbuff *skb)
{
	if (!skb->cloned)
		return 0;
	int dataref = atomic_read(&skb_shinfo(skb)->dataref);
	dataref = (dataref & SKB_DATAREF_MASK) - (dataref >> SKB_DATAREF_SHIFT);
	return dataref != 1;
}
static inline int skb_shared(const struct skbuff *skb) { return atomic_read(&skb->users) != 1; }

static inline void skb_reserve(struct skbuff *skb, int len)
{
	skb->data += len;
	skb->tail += len;
}
static inline unsigned char *__skb_put(struct skbuff *skb, unsigned int len)
{
	unsigned char *tmp = skb->tail;
	skb->tail += len;
	skb->len += len;
	return tmp;
}
static inline unsigned char *__skb_push(struct skbuff *skb, unsigned int len)
{
	skb->data -= len;
	skb->len += len;
	return skb->data;
}
static inline unsigned char *__skb_pull(struct skbuff *skb, unsigned int len)
{
	skb->len -= len;
	BUG_ON(skb->len < skb->data_len);
	return skb->data += len;
}
static inline void __skb_trim(struct skbuff *skb, unsigned int len)
{
	skb->len = len;
	skb->tail = skb->data + len;
}
static inline int pskb_trim(struct skbuff *skb, unsigned int len)
{
	if (len >= skb->len)
		return 0;
	if (skb->data_len)
		return ___pskb_trim(skb, len);
	__skb_trim(skb, len);
	return 0;
}
// Makes len bytes linear: 1 when they are, 0 when memory ran out.
static inline int pskb_may_pull(struct skbuff *skb, unsigned int len)
{
	if (len <= skb_headlen(skb))
		return 1;
	if (len > skb->len)
		return 0;
	return __pskb_pull_tail(skb, len - skb_headlen(skb)) != nullptr;
}
static inline bool skb_has_frags(const struct skbuff *skb) { return skb_shinfo(skb)->frag_list != nullptr; }
// Removes len bytes from the front, pulling paged bytes in when needed;
// NULL when len exceeds the packet or memory ran out.
static inline unsigned char *pskb_pull(struct skbuff *skb, unsigned int len)
{
	if (len > skb->len)
		return nullptr;
	if (len > skb_headlen(skb) && !__pskb_pull_tail(skb, len - skb_headlen(skb)))
		return nullptr;
	return __skb_pull(skb, len);
}
static inline int skb_linearize(struct skbuff *skb)
{
	return skb_is_nonlinear(skb) ? (__pskb_pull_tail(skb, skb->data_len) ? 0 : -ENOMEM) : 0;
}

static inline void skb_reset_mac_header(struct skbuff *skb) { skb->mac_header = skb->data; }
static inline void skb_reset_network_header(struct skbuff *skb) { skb->network_header = skb->data; }
static inline void skb_reset_transport_header(struct skbuff *skb) { skb->transport_header = skb->data; }
static inline unsigned char *skb_mac_header(const struct skbuff *skb) { return skb->mac_header; }
static inline unsigned char *skb_network_header(const struct skbuff *skb) { return skb->network_header; }
static inline unsigned char *skb_transport_header(const struct skbuff *skb) { return skb->transport_header; }
static inline bool skb_mac_header_was_set(const struct skbuff *skb) { return skb->mac_header != nullptr; }
static inline int skb_network_offset(const struct skbuff *skb) { return skb->network_header - skb->data; }

// Unlocked queue primitives: the caller holds the queue lock.
static inline void skb_queue_head_init(struct skbuff_head *list)
{
	spin_lock_init(&list->lock);
	list->prev = list->next = (struct skbuff *)list;
	list->qlen = 0;
}
static inline void __skb_queue_head_init(struct skbuff_head *list)
{
	list->prev = list->next = (struct skbuff *)list;
	list->qlen = 0;
}
static inline u32 skb_queue_len(const struct skbuff_head *list) { return list->qlen; }
static inline int skb_queue_empty(const struct skbuff_head *list) { return list->next == (const struct skbuff *)list; }
static inline struct skbuff *skb_peek(const struct skbuff_head *list)
{
	struct skbuff *skb = list->next;
	return skb == (const struct skbuff *)list ? nullptr : skb;
}
static inline struct skbuff *skb_peek_tail(const struct skbuff_head *list)
{
	struct skbuff *skb = list->prev;
	return skb == (const struct skbuff *)list ? nullptr : skb;
}
static inline void __skb_insert(struct skbuff *newsk, struct skbuff *prev, struct skbuff *next,
				struct skbuff_head *list)
{
	newsk->next = next;
	newsk->prev = prev;
	next->prev = prev->next = newsk;
	list->qlen++;
}
static inline void __skb_queue_after(struct skbuff_head *list, struct skbuff *prev, struct skbuff *newsk)
{
	__skb_insert(newsk, prev, prev->next, list);
}
static inline void __skb_queue_before(struct skbuff_head *list, struct skbuff *next, struct skbuff *newsk)
{
	__skb_insert(newsk, next->prev, next, list);
}
static inline void __skb_queue_head(struct skbuff_head *list, struct skbuff *newsk)
{
	__skb_queue_after(list, (struct skbuff *)list, newsk);
}
static inline void __skb_queue_tail(struct skbuff_head *list, struct skbuff *newsk)
{
	__skb_queue_before(list, (struct skbuff *)list, newsk);
}
static inline void __skb_unlink(struct skbuff *skb, struct skbuff_head *list)
{
	list->qlen--;
	struct skbuff *next = skb->next, *prev = skb->prev;
	skb->next = skb->prev = nullptr;
	next->prev = prev;
	prev->next = next;
}
static inline struct skbuff *__skb_dequeue(struct skbuff_head *list)
{
	struct skbuff *skb = skb_peek(list);
	if (skb)
		__skb_unlink(skb, list);
	return skb;
}
static inline struct skbuff *__skb_dequeue_tail(struct skbuff_head *list)
{
	struct skbuff *skb = skb_peek_tail(list);
	if (skb)
		__skb_unlink(skb, list);
	return skb;
}
static inline void __skb_queue_purge(struct skbuff_head *list)
{
	struct skbuff *skb;
	while ((skb = __skb_dequeue(list)) != nullptr)
		kfree_skb(skb);
}
#define skb_queue_walk(queue, skb) \
	for (skb = (queue)->next; skb != (struct skbuff *)(queue); skb = skb->next)
#define skb_queue_walk_safe(queue, skb, tmp) \
	for (skb = (queue)->next, tmp = skb->next; skb != (struct skbuff *)(queue); skb = tmp, tmp = skb->next)
// Detaches a packet from its socket: the socket's charge goes back now.
static inline void skb_orphan(struct skbuff *skb)
{
	if (skb->destructor)
		skb->destructor(skb);
	skb->destructor = nullptr;
	skb->sk = nullptr;
}
