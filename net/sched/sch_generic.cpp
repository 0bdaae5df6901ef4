// net/sched/sch_generic.cpp: the queueing disciplines every device gets
// ("pfifo_fast", "noop", "noqueue"), creating and destroying them, the run
// loop that drains one into the driver, activation and deactivation of a
// device's disciplines, the transmit watchdog and carrier on/off.
#include <net/sch_generic.h>
#include <orvane/netdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/nlattr.h>
#include <orvane/interrupt.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/err.h>
#include <orvane/sched.h>
#include <orvane/module.h>
#include <orvane/export.h>
#include <orvane/net.h>

namespace {
int noop_enqueue(struct skbuff *skb, struct qdisc *)
{
	kfree_skb(skb);
	return NET_XMIT_CN;
}

struct skbuff *noop_dequeue(struct qdisc *) { return nullptr; }
}

extern "C" {

constinit const struct qdisc_methods noop_qdisc_ops = {
	.id = "noop",
	.priv_size = 0,
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.peek = noop_dequeue,
};

constinit const struct qdisc_methods noqueue_qdisc_ops = {
	.id = "noqueue",
	.priv_size = 0,
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.peek = noop_dequeue,
};

}

// The built-ins serve pseudo queues of their own; their packet lists
// never hold a packet.
static constinit struct netdev_tx_queue noop_netdev_queue = {
	.qdisc = &noop_qdisc,
	.qdisc_sleeping = &noop_qdisc,
	.xmit_lock = __SPIN_LOCK_UNLOCKED(noop_netdev_queue.xmit_lock),
};
static constinit struct netdev_tx_queue noqueue_netdev_queue = {
	.qdisc = &qdisc_noqueue_builtin,
	.qdisc_sleeping = &qdisc_noqueue_builtin,
	.xmit_lock = __SPIN_LOCK_UNLOCKED(noqueue_netdev_queue.xmit_lock),
};

extern "C" {

constinit struct qdisc noop_qdisc = {
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.flags = TCQ_F_BUILTIN,
	.ops = &noop_qdisc_ops,
	.list = LIST_HEAD_INIT(noop_qdisc.list),
	.dev_queue = &noop_netdev_queue,
	.q = {nullptr, nullptr, 0, __SPIN_LOCK_UNLOCKED(noop_qdisc.q.lock)},
};
EXPORT_SYMBOL(noop_qdisc);

constinit struct qdisc qdisc_noqueue_builtin = {
	.enqueue = nullptr,
	.dequeue = noop_dequeue,
	.flags = TCQ_F_BUILTIN,
	.ops = &noqueue_qdisc_ops,
	.list = LIST_HEAD_INIT(qdisc_noqueue_builtin.list),
	.dev_queue = &noqueue_netdev_queue,
	.q = {nullptr, nullptr, 0, __SPIN_LOCK_UNLOCKED(qdisc_noqueue_builtin.q.lock)},
};

}


// ---- pfifo_fast ----

namespace {
constexpr u8 prio2band[TC_PRIO_MAX + 1] = {1, 2, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr int bitmap2band[] = {-1, 0, 1, 0, 2, 0, 1, 0};

inline struct pfifo_fast_bands *bands_of(struct qdisc *q) { return (struct pfifo_fast_bands *)qdisc_priv(q); }

int qdisc_drop(struct skbuff *skb, struct qdisc *q)
{
	kfree_skb(skb);
	q->qstats.drops++;
	return NET_XMIT_DROP;
}

int pfifo_fast_enqueue(struct skbuff *skb, struct qdisc *q)
{
	if (q->q.qlen >= qdisc_dev(q)->tx_queue_len)
		return qdisc_drop(skb, q);
	struct pfifo_fast_bands *priv = bands_of(q);
	int band = prio2band[skb->priority & TC_PRIO_MAX];
	priv->bitmap |= 1u << band;
	q->q.qlen++;
	__skb_queue_tail(&priv->q[band], skb);
	unsigned int len = qdisc_pkt_len(skb);
	q->qstats.backlog += len;
	q->bstats.bytes += len;
	q->bstats.packets++;
	return NET_XMIT_SUCCESS;
}

struct skbuff *pfifo_fast_dequeue(struct qdisc *q)
{
	struct pfifo_fast_bands *priv = bands_of(q);
	int band = bitmap2band[priv->bitmap & 7];
	if (band < 0)
		return nullptr;
	struct skbuff_head *list = &priv->q[band];
	struct skbuff *skb = __skb_dequeue(list);
	q->qstats.backlog -= qdisc_pkt_len(skb);
	q->q.qlen--;
	if (skb_queue_empty(list))
		priv->bitmap &= ~(1u << band);
	return skb;
}

struct skbuff *pfifo_fast_peek(struct qdisc *q)
{
	struct pfifo_fast_bands *priv = bands_of(q);
	int band = bitmap2band[priv->bitmap & 7];
	return band < 0 ? nullptr : skb_peek(&priv->q[band]);
}

void pfifo_fast_reset(struct qdisc *q)
{
	struct pfifo_fast_bands *priv = bands_of(q);
	for (int band = 0; band < PFIFO_FAST_BANDS; band++)
		__skb_queue_purge(&priv->q[band]);
	priv->bitmap = 0;
	q->qstats.backlog = 0;
	q->q.qlen = 0;
}

int pfifo_fast_init(struct qdisc *q, struct nla *)
{
	struct pfifo_fast_bands *priv = bands_of(q);
	for (int band = 0; band < PFIFO_FAST_BANDS; band++)
		__skb_queue_head_init(&priv->q[band]);
	return 0;
}

// The band count and the priority map, as the configuration tools read them.
struct pfifo_fast_opt {
	s32 bands;
	u8 priomap[TC_PRIO_MAX + 1];
};
static_assert(sizeof(struct pfifo_fast_opt) == 20);

int pfifo_fast_dump(struct qdisc *, struct skbuff *skb)
{
	struct pfifo_fast_opt opt = {.bands = PFIFO_FAST_BANDS, .priomap = {}};
	for (int i = 0; i <= TC_PRIO_MAX; i++)
		opt.priomap[i] = prio2band[i];
	if (nla_put(skb, 2, sizeof(opt), &opt))
		return -1;
	return (int)skb->len;
}
}

extern "C" {

constinit const struct qdisc_methods pfifo_fast_ops = {
	.id = "pfifo_fast",
	.priv_size = sizeof(struct pfifo_fast_bands),
	.enqueue = pfifo_fast_enqueue,
	.dequeue = pfifo_fast_dequeue,
	.peek = pfifo_fast_peek,
	.init = pfifo_fast_init,
	.reset = pfifo_fast_reset,
	.dump = pfifo_fast_dump,
};

// ---- Creating and destroying ----

struct qdisc *qdisc_new(struct netdev_tx_queue *dev_queue, const struct qdisc_methods *ops)
{
	size_t size = QDISC_ALIGN(sizeof(struct qdisc)) + ops->priv_size + (QDISC_ALIGNTO - 1);
	char *p = (char *)kzalloc(size, GFP_KERNEL);
	if (!p)
		return (struct qdisc *)ERR_PTR(-ENOBUFS);
	struct qdisc *sch = (struct qdisc *)QDISC_ALIGN((unsigned long)p);
	sch->padded = (s32)((char *)sch - p);
	INIT_LIST_HEAD(&sch->list);
	skb_queue_head_init(&sch->q);
	sch->ops = ops;
	sch->enqueue = ops->enqueue;
	sch->dequeue = ops->dequeue;
	sch->dev_queue = dev_queue;
	dev_hold(qdisc_dev(sch));
	atomic_set(&sch->refcnt, 1);
	return sch;
}

struct qdisc *qdisc_create_dflt(struct net_device *, struct netdev_tx_queue *dev_queue,
				const struct qdisc_methods *ops, u32 parentid)
{
	struct qdisc *sch = qdisc_new(dev_queue, ops);
	if (IS_ERR(sch))
		return nullptr;
	sch->parent = parentid;
	if (!ops->init || ops->init(sch, nullptr) == 0)
		return sch;
	qdisc_destroy(sch);
	return nullptr;
}
EXPORT_SYMBOL(qdisc_create_dflt);

void qdisc_reset(struct qdisc *q)
{
	if (q->ops->reset)
		q->ops->reset(q);
	if (q->gso_skb) {
		kfree_skb(q->gso_skb);
		q->gso_skb = nullptr;
	}
	q->q.qlen = 0;
}
EXPORT_SYMBOL(qdisc_reset);

void qdisc_destroy(struct qdisc *q)
{
	if ((q->flags & TCQ_F_BUILTIN) || !atomic_dec_and_test(&q->refcnt))
		return;
	// No rate estimator is ever started here: nothing configures one.
	const struct qdisc_methods *ops = q->ops;
	if (ops->reset)
		ops->reset(q);
	if (ops->destroy)
		ops->destroy(q);
	if (ops->owner)
		module_put(ops->owner);
	dev_put(qdisc_dev(q));
	if (q->gso_skb)
		kfree_skb(q->gso_skb);
	kfree((char *)q - q->padded);
}
EXPORT_SYMBOL(qdisc_destroy);

struct qdisc *qdisc_graft_on_queue(struct netdev_tx_queue *dev_queue, struct qdisc *qdisc)
{
	struct qdisc *oqdisc = dev_queue->qdisc_sleeping;
	spinlock_t *root_lock = qdisc_lock(oqdisc);
	spin_lock_bh(root_lock);
	if (atomic_read(&oqdisc->refcnt) <= 1)
		qdisc_reset(oqdisc);
	if (!qdisc)
		qdisc = &noop_qdisc;
	dev_queue->qdisc_sleeping = qdisc;
	rcu_assign_pointer(dev_queue->qdisc, &noop_qdisc);
	spin_unlock_bh(root_lock);
	return oqdisc;
}

// ---- Running a discipline ----

}

namespace {
// Sets the refused packet aside; the transmit softirq tries it first.
int dev_requeue_skb(struct skbuff *skb, struct qdisc *q)
{
	q->gso_skb = skb;
	q->qstats.requeues++;
	q->q.qlen++;
	__netif_schedule(q);
	return 0;
}

struct skbuff *dequeue_skb(struct qdisc *q)
{
	struct skbuff *skb = q->gso_skb;
	if (unlikely(skb)) {
		struct netdev_tx_queue *txq = netdev_get_tx_queue(qdisc_dev(q), skb->queue_mapping);
		if (netif_tx_queue_stopped(txq) || netif_tx_queue_frozen(txq))
			return nullptr;
		q->gso_skb = nullptr;
		q->q.qlen--;
		return skb;
	}
	return q->dequeue(q);
}

void tx_lock(struct netdev_tx_queue *txq) ACQUIRE(txq->xmit_lock)
{
	spin_lock(&txq->xmit_lock);
	txq->xmit_lock_owner = current;
}

void tx_unlock(struct netdev_tx_queue *txq) RELEASE(txq->xmit_lock)
{
	txq->xmit_lock_owner = NETDEV_TX_NO_OWNER;
	spin_unlock(&txq->xmit_lock);
}

// Every queue held still, for the watchdog and deactivation; the caller
// holds the device's transmit global lock.
void freeze_queues(struct net_device *dev)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		struct netdev_tx_queue *txq = netdev_get_tx_queue(dev, i);
		spin_lock(&txq->xmit_lock);
		set_bit(__QUEUE_STATE_FROZEN, &txq->state);
		spin_unlock(&txq->xmit_lock);
	}
}

void unfreeze_queues(struct net_device *dev)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		struct netdev_tx_queue *txq = netdev_get_tx_queue(dev, i);
		clear_bit(__QUEUE_STATE_FROZEN, &txq->state);
		if (!netif_tx_queue_stopped(txq))
			__netif_schedule(txq->qdisc);
	}
}
}

extern "C" {

// The caller's root lock is given up while the driver runs: the running
// bit keeps a second runner out meanwhile.
int qdisc_xmit_one(struct skbuff *skb, struct qdisc *q, struct net_device *dev, struct netdev_tx_queue *txq,
		   spinlock_t *root_lock) NO_THREAD_SAFETY_ANALYSIS // drops and retakes the caller's lock
{
	spin_unlock(root_lock);
	bool locked = !(dev->features & NETIF_F_LLTX);
	if (locked)
		tx_lock(txq);
	int ret = NETDEV_TX_BUSY;
	if (!netif_tx_queue_stopped(txq) && !netif_tx_queue_frozen(txq))
		ret = dev_hard_start_xmit(skb, dev, txq);
	if (locked)
		tx_unlock(txq);
	spin_lock(root_lock);

	if (ret < NET_XMIT_MASK) {
		ret = (int)qdisc_qlen(q);
	} else if (ret == NETDEV_TX_LOCKED) {
		if (txq->xmit_lock_owner == current) {
			// The driver called its own transmit again.
			kfree_skb(skb);
			if (net_ratelimit())
				printk(KERN_WARNING "Dead loop on netdevice %s, fix it urgently!\n", dev->name);
			ret = (int)qdisc_qlen(q);
		} else {
			softnet_data.cpu_collision++;
			ret = dev_requeue_skb(skb, q);
		}
	} else {
		if (ret != NETDEV_TX_BUSY && net_ratelimit())
			printk(KERN_WARNING "BUG %s code %d qlen %d\n", dev->name, ret, (int)qdisc_qlen(q));
		ret = dev_requeue_skb(skb, q);
	}
	if (ret && (netif_tx_queue_stopped(txq) || netif_tx_queue_frozen(txq)))
		ret = 0;
	return ret;
}

void qdisc_run_loop(struct qdisc *q)
{
	u32 start = jiffies;
	for (;;) {
		struct skbuff *skb = dequeue_skb(q);
		if (!skb)
			break;
		struct net_device *dev = qdisc_dev(q);
		struct netdev_tx_queue *txq = netdev_get_tx_queue(dev, skb->queue_mapping);
		if (!qdisc_xmit_one(skb, q, dev, txq, qdisc_lock(q)))
			break;
		// No packet budget: a tick or a waiting task hands over to NET_TX.
		if (need_resched() || jiffies != start) {
			__netif_schedule(q);
			break;
		}
	}
	clear_bit(__QDISC_STATE_RUNNING, &q->state);
}

// ---- Watchdog, carrier and transmit times ----

void netdev_tx_watchdog_arm(struct net_device *dev)
{
	if (!dev->netdev_ops->ndo_tx_timeout)
		return;
	if (dev->watchdog_timeo <= 0)
		dev->watchdog_timeo = 5 * HZ;
	if (!mod_timer(&dev->watchdog_timer, round_jiffies(jiffies + (u32)dev->watchdog_timeo)))
		dev_hold(dev);
}
EXPORT_SYMBOL(netdev_tx_watchdog_arm);

}

namespace {
bool qdisc_tx_is_noop(const struct net_device *dev)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		if (netdev_get_tx_queue(dev, i)->qdisc != &noop_qdisc)
			return false;
	return true;
}

bool watchdog_warned;

void netdev_tx_watchdog(unsigned long arg)
{
	auto *dev = (struct net_device *)arg;
	spin_lock(&dev->tx_global_lock);
	freeze_queues(dev);
	if (!qdisc_tx_is_noop(dev)) {
		if (netif_device_present(dev) && netif_running(dev) && netif_carrier_ok(dev)) {
			for (unsigned i = 0; i < dev->num_tx_queues; i++) {
				struct netdev_tx_queue *txq = netdev_get_tx_queue(dev, i);
				u32 trans_start = txq->trans_start ? txq->trans_start : dev->trans_start;
				if (!netif_tx_queue_stopped(txq) ||
				    !time_after(jiffies, trans_start + (u32)dev->watchdog_timeo))
					continue;
				if (!watchdog_warned) {
					watchdog_warned = true;
					char drivername[64];
					printk(KERN_INFO "NETDEV WATCHDOG: %s (%s): transmit queue %u timed out\n", dev->name,
					       netdev_drivername(dev, drivername, sizeof(drivername)), i);
					__arch_warn();
				}
				dev->netdev_ops->ndo_tx_timeout(dev);
				break;
			}
		}
		if (!mod_timer(&dev->watchdog_timer, round_jiffies(jiffies + (u32)dev->watchdog_timeo)))
			dev_hold(dev);
	}
	unfreeze_queues(dev);
	spin_unlock(&dev->tx_global_lock);
	dev_put(dev);
}

void attach_one_default_qdisc(struct net_device *dev, struct netdev_tx_queue *txq)
{
	struct qdisc *qdisc = &qdisc_noqueue_builtin;
	if (dev->tx_queue_len) {
		qdisc = qdisc_create_dflt(dev, txq, &pfifo_fast_ops, TC_H_ROOT);
		if (!qdisc) {
			printk(KERN_INFO "%s: activation failed\n", dev->name);
			return;
		}
		qdisc->flags |= TCQ_F_CAN_BYPASS;
	}
	txq->qdisc_sleeping = qdisc;
}

void attach_default_qdiscs(struct net_device *dev)
{
	if (dev->num_tx_queues <= 1 || dev->tx_queue_len == 0) {
		for (unsigned i = 0; i < dev->num_tx_queues; i++)
			attach_one_default_qdisc(dev, netdev_get_tx_queue(dev, i));
		dev->qdisc = netdev_get_tx_queue(dev, 0)->qdisc_sleeping;
		atomic_inc(&dev->qdisc->refcnt);
	} else {
		struct qdisc *qdisc = qdisc_create_dflt(dev, netdev_get_tx_queue(dev, 0), &mq_qdisc_ops, TC_H_ROOT);
		if (qdisc) {
			qdisc->ops->attach(qdisc);
			dev->qdisc = qdisc;
		}
	}
}

void transition_one_qdisc(struct netdev_tx_queue *txq, bool *need_watchdog)
{
	struct qdisc *q = txq->qdisc_sleeping;
	if (!(q->flags & TCQ_F_BUILTIN))
		clear_bit(__QDISC_STATE_DEACTIVATED, &q->state);
	rcu_assign_pointer(txq->qdisc, q);
	if (need_watchdog && q != &qdisc_noqueue_builtin) {
		txq->trans_start = 0;
		*need_watchdog = true;
	}
}

void deactivate_queue(struct netdev_tx_queue *txq)
{
	struct qdisc *q = txq->qdisc;
	if (!q)
		return;
	spinlock_t *root_lock = qdisc_lock(q);
	spin_lock_bh(root_lock);
	if (!(q->flags & TCQ_F_BUILTIN))
		set_bit(__QDISC_STATE_DEACTIVATED, &q->state);
	rcu_assign_pointer(txq->qdisc, &noop_qdisc);
	qdisc_reset(q);
	spin_unlock_bh(root_lock);
}

bool some_qdisc_is_busy(struct net_device *dev)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		struct qdisc *q = netdev_get_tx_queue(dev, i)->qdisc_sleeping;
		spinlock_t *root_lock = qdisc_lock(q);
		spin_lock_bh(root_lock);
		bool busy = test_bit(__QDISC_STATE_RUNNING, &q->state) || test_bit(__QDISC_STATE_SCHED, &q->state);
		spin_unlock_bh(root_lock);
		if (busy)
			return true;
	}
	return false;
}

void shutdown_queue(struct netdev_tx_queue *txq)
{
	struct qdisc *q = txq->qdisc_sleeping;
	if (!q)
		return;
	rcu_assign_pointer(txq->qdisc, &noop_qdisc);
	txq->qdisc_sleeping = &noop_qdisc;
	qdisc_destroy(q);
}
}

extern "C" {

void netdev_qdiscs_init(struct net_device *dev)
{
	dev->qdisc = &noop_qdisc;
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		struct netdev_tx_queue *txq = netdev_get_tx_queue(dev, i);
		txq->qdisc = &noop_qdisc;
		txq->qdisc_sleeping = &noop_qdisc;
	}
	dev->rx_queue.qdisc = &noop_qdisc;
	dev->rx_queue.qdisc_sleeping = &noop_qdisc;
	setup_timer(&dev->watchdog_timer, netdev_tx_watchdog, (unsigned long)dev);
}

void netdev_qdiscs_activate(struct net_device *dev)
{
	if (dev->qdisc == &noop_qdisc)
		attach_default_qdiscs(dev);
	// Without carrier the rest waits for carrier on.
	if (!netif_carrier_ok(dev))
		return;
	bool need_watchdog = false;
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		transition_one_qdisc(netdev_get_tx_queue(dev, i), &need_watchdog);
	transition_one_qdisc(&dev->rx_queue, nullptr);
	if (need_watchdog) {
		dev->trans_start = jiffies;
		netdev_tx_watchdog_arm(dev);
	}
}

void netdev_qdiscs_deactivate(struct net_device *dev)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		deactivate_queue(netdev_get_tx_queue(dev, i));
	deactivate_queue(&dev->rx_queue);

	spin_lock_bh(&dev->tx_global_lock);
	freeze_queues(dev);
	if (del_timer(&dev->watchdog_timer))
		dev_put(dev);
	unfreeze_queues(dev);
	spin_unlock_bh(&dev->tx_global_lock);

	// Transmitters that read the old discipline are done after this.
	synchronize_rcu();
	while (some_qdisc_is_busy(dev))
		msleep(1);
}

void netdev_qdiscs_shutdown(struct net_device *dev)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		shutdown_queue(netdev_get_tx_queue(dev, i));
	shutdown_queue(&dev->rx_queue);
	qdisc_destroy(dev->qdisc);
	dev->qdisc = &noop_qdisc;
	WARN_ON(timer_pending(&dev->watchdog_timer));
}

void netif_carrier_on(struct net_device *dev)
{
	if (!test_and_clear_bit(__LINK_STATE_NOCARRIER, &dev->state))
		return;
	if (dev->reg_state == NETREG_UNINITIALIZED)
		return;
	linkwatch_fire_event(dev);
	if (netif_running(dev))
		netdev_tx_watchdog_arm(dev);
}
EXPORT_SYMBOL(netif_carrier_on);

void netif_carrier_off(struct net_device *dev)
{
	if (test_and_set_bit(__LINK_STATE_NOCARRIER, &dev->state))
		return;
	if (dev->reg_state == NETREG_UNINITIALIZED)
		return;
	linkwatch_fire_event(dev);
}
EXPORT_SYMBOL(netif_carrier_off);

void netif_notify_peers(struct net_device *dev)
{
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_NOTIFY_PEERS, dev);
	rtnl_unlock();
}
EXPORT_SYMBOL(netif_notify_peers);

u32 dev_trans_start(struct net_device *dev)
{
	u32 res = dev->trans_start;
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		u32 val = netdev_get_tx_queue(dev, i)->trans_start;
		if (val && time_after(val, res))
			res = val;
	}
	dev->trans_start = res;
	return res;
}
EXPORT_SYMBOL(dev_trans_start);

void netif_tx_lock_bh(struct net_device *dev)
{
	local_bh_disable();
	spin_lock(&dev->tx_global_lock);
	freeze_queues(dev);
}
EXPORT_SYMBOL(netif_tx_lock_bh);

void netif_tx_unlock_bh(struct net_device *dev)
{
	unfreeze_queues(dev);
	spin_unlock(&dev->tx_global_lock);
	local_bh_enable();
}
EXPORT_SYMBOL(netif_tx_unlock_bh);

}
