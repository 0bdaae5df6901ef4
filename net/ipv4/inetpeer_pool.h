// net/ipv4/inetpeer_pool.h: the peer pool's state, for inetpeer.cpp and its
// tests. The tree is guarded by the pool lock (bottom halves off), the
// unused list by its own spinlock; the two are never held together.
#pragma once
#include <net/inetpeer.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>

extern "C" {
struct kmem_cache;

// The empty tree: both children point to itself, height 0.
extern struct inet_peer inet_peer_sentinel;
extern rwlock_t inet_peer_pool_lock;
extern struct inet_peer *inet_peer_root GUARDED_BY(inet_peer_pool_lock);
// Changed under the pool lock; the size checks read it without one.
extern int inet_peer_total;
extern spinlock_t inet_peer_unused_lock;
// Oldest first.
extern struct list_head inet_peer_unused GUARDED_BY(inet_peer_unused_lock);
extern struct timer inet_peer_gc_timer;
extern struct kmem_cache *inet_peer_cachep;
// The last identification of the fallback sequence, whole.
extern spinlock_t ip_fb_id_lock;
extern u32 ip_fallback_id GUARDED_BY(ip_fb_id_lock);
}
