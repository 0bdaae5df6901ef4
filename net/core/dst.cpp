// Destination entries: allocation and references, destruction down the
// child chain, and the collector that frees entries their owners gave up
// once the last holder lets go. Entries still held when their device goes
// away are moved to the namespace's loopback device.
#include <net/dst.h>
#include <net/neighbour.h>
#include <net/net_namespace.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/workqueue.h>
#include <orvane/timer.h>
#include <orvane/jiffies.h>
#include <orvane/notifier.h>
#include <orvane/sched.h>
#include <orvane/bug.h>
#include <orvane/export.h>

namespace {

// Entries given up by __dst_free, waiting for the collector, and the
// collector's period: the increment grows while a pass frees little, and
// DST_GC_MAX means the collector is quiet.
struct dst_garbage_state {
	spinlock_t lock;
	struct dst *list GUARDED_BY(lock);
	unsigned long timer_inc GUARDED_BY(lock);
	unsigned long timer_expires GUARDED_BY(lock);
};

struct dst_garbage_state dst_garbage = { __SPIN_LOCK_UNLOCKED(dst_garbage.lock), nullptr, DST_GC_MAX, 0 };

// Serialises the collector and the device handler over the busy list.
DEFINE_MUTEX(dst_gc_mutex);
// Entries the collector found still referenced.
struct dst *dst_busy_list GUARDED_BY(dst_gc_mutex);

struct delayed_work dst_gc_work;

// The part of giving up that the collector repeats for orphaned children.
void dst_mark_freed(struct dst *dst)
{
	if (!dst->dev || !(dst->dev->flags & IFF_UP))
		dst->input = dst->output = dst_discard;
	dst->obsolete = DST_OBSOLETE_FREED;
}

// Walks list (then whatever was given up meanwhile): destroys what nobody
// holds and keeps the rest, in order, as the new busy list. The counts
// steer the next period.
void dst_gc_task(struct work *)
{
	int delayed = 0, work_performed = 0;
	struct dst *kept = nullptr, **tail = &kept;

	mutex_guard g(&dst_gc_mutex);
	struct dst *next = dst_busy_list;
	for (;;) {
		struct dst *dst;
		while ((dst = next) != nullptr) {
			next = dst->next;
			cond_resched();
			if (atomic_read(&dst->__refcnt)) {
				*tail = dst;
				tail = &dst->next;
				delayed++;
				continue;
			}
			work_performed++;
			dst = dst_destroy(dst);
			// A child still held by others: unless its owner gave it up
			// already (it is on a list then), it waits here.
			if (dst && dst->obsolete <= 1) {
				dst_mark_freed(dst);
				dst->next = next;
				next = dst;
			}
		}
		spin_lock_bh(&dst_garbage.lock);
		next = dst_garbage.list;
		if (!next)
			break;
		dst_garbage.list = nullptr;
		spin_unlock_bh(&dst_garbage.lock);
	}
	*tail = nullptr;
	dst_busy_list = kept;

	if (!kept) {
		dst_garbage.timer_inc = DST_GC_MAX;
	} else {
		if (work_performed <= delayed / 10) {
			dst_garbage.timer_expires += dst_garbage.timer_inc;
			if (dst_garbage.timer_expires > DST_GC_MAX)
				dst_garbage.timer_expires = DST_GC_MAX;
			dst_garbage.timer_inc += DST_GC_INC;
		} else {
			dst_garbage.timer_inc = DST_GC_INC;
			dst_garbage.timer_expires = DST_GC_MIN;
		}
		unsigned long expires = dst_garbage.timer_expires;
		// Long periods need no precision: let them share a wake-up.
		if (expires > 4 * HZ)
			expires = round_jiffies_relative((u32)expires);
		schedule_delayed_work(&dst_gc_work, expires);
	}
	spin_unlock_bh(&dst_garbage.lock);
}

void dst_ifdown(struct dst *dst, struct net_device *dev, int unregister)
{
	if (dst->ops->ifdown)
		dst->ops->ifdown(dst, dev, unregister);
	if (dev != dst->dev)
		return;
	if (!unregister) {
		dst->input = dst->output = dst_discard;
		return;
	}
	// Holders keep a working entry; the device can go.
	struct net_device *lo = dev_net(dev)->loopback_dev;
	dst->dev = lo;
	dev_hold(lo);
	dev_put(dev);
	struct neighbour *n = dst->neighbour;
	if (n && n->dev == dev) {
		n->dev = lo;
		dev_hold(lo);
		dev_put(dev);
	}
}

int dst_dev_event(struct notifier *, unsigned long event, void *ptr)
{
	if (event != NETDEV_DOWN && event != NETDEV_UNREGISTER)
		return NOTIFY_DONE;
	auto *dev = static_cast<struct net_device *>(ptr);
	int unregister = event == NETDEV_UNREGISTER;

	mutex_guard g(&dst_gc_mutex);
	struct dst **tail = &dst_busy_list;
	for (struct dst *dst = dst_busy_list; dst; dst = dst->next) {
		dst_ifdown(dst, dev, unregister);
		tail = &dst->next;
	}
	spin_lock_bh(&dst_garbage.lock);
	struct dst *garbage = dst_garbage.list;
	dst_garbage.list = nullptr;
	spin_unlock_bh(&dst_garbage.lock);
	// The collector's next pass finds them on the busy list.
	*tail = garbage;
	for (struct dst *dst = garbage; dst; dst = dst->next)
		dst_ifdown(dst, dev, unregister);
	return NOTIFY_DONE;
}

struct notifier dst_dev_notifier = { dst_dev_event, nullptr, 0 };

} // namespace

extern "C" {

int dst_discard(struct skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}
EXPORT_SYMBOL(dst_discard);

void *dst_alloc(struct dst_methods *ops)
{
	if (ops->gc && atomic_read(&ops->entries) > (int)ops->gc_thresh) {
		if (ops->gc(ops))
			return nullptr;
	}
	auto *dst = static_cast<struct dst *>(kmem_cache_zalloc(ops->kmem_cachep, GFP_ATOMIC));
	if (!dst)
		return nullptr;
	atomic_set(&dst->__refcnt, 0);
	dst->ops = ops;
	dst->lastuse = jiffies;
	dst->path = dst;
	dst->input = dst->output = dst_discard;
	atomic_inc(&ops->entries);
	return dst;
}
EXPORT_SYMBOL(dst_alloc);

struct dst *dst_clone(struct dst *entry)
{
	if (entry)
		dst_hold(entry);
	return entry;
}
EXPORT_SYMBOL(dst_clone);

void dst_release(struct dst *entry)
{
	if (entry)
		WARN_ON(atomic_dec_return(&entry->__refcnt) < 0);
}
EXPORT_SYMBOL(dst_release);

void __dst_free(struct dst *dst)
{
	spin_lock_bh(&dst_garbage.lock);
	dst_mark_freed(dst);
	dst->next = dst_garbage.list;
	dst_garbage.list = dst;
	// The collector is backing off or quiet: start it over soon.
	if (dst_garbage.timer_inc > DST_GC_INC) {
		dst_garbage.timer_inc = DST_GC_INC;
		dst_garbage.timer_expires = DST_GC_MIN;
		cancel_delayed_work(&dst_gc_work);
		schedule_delayed_work(&dst_gc_work, dst_garbage.timer_expires);
	}
	spin_unlock_bh(&dst_garbage.lock);
}
EXPORT_SYMBOL(__dst_free);

struct dst *dst_destroy(struct dst *dst)
{
	for (;;) {
		struct dst *child = dst->child;
		struct link_header_cache *hh = dst->hh;
		dst->hh = nullptr;
		if (hh && atomic_dec_and_test(&hh->hh_refcnt))
			kfree(hh);
		struct neighbour *neigh = dst->neighbour;
		if (neigh) {
			dst->neighbour = nullptr;
			neigh_release(neigh);
		}

		struct dst_methods *ops = dst->ops;
		atomic_dec(&ops->entries);
		if (ops->destroy)
			ops->destroy(dst);
		if (dst->dev)
			dev_put(dst->dev);
		kmem_cache_free(ops->kmem_cachep, dst);

		if (!child)
			return nullptr;
		// A hashed child belongs to its table, which frees it; an
		// unhashed one was ours to free.
		bool nohash = child->flags & DST_NOHASH;
		if (atomic_dec_and_test(&child->__refcnt)) {
			if (!nohash)
				return nullptr;
			dst = child;
			continue;
		}
		return nohash ? child : nullptr;
	}
}
EXPORT_SYMBOL(dst_destroy);

void dst_free(struct dst *dst)
{
	if (dst->obsolete > 1)
		return;
	if (!atomic_read(&dst->__refcnt)) {
		dst = dst_destroy(dst);
		if (!dst)
			return;
	}
	__dst_free(dst);
}
EXPORT_SYMBOL(dst_free);

void dst_init(void)
{
	INIT_DELAYED_WORK(&dst_gc_work, dst_gc_task);
	register_netdevice_notifier(&dst_dev_notifier);
}

} // extern "C"
