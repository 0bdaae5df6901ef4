// net/sched/sch_mq.cpp: the multi-queue root. It only exists to give every
// transmit queue of a multi-queue device its own "pfifo_fast" child at
// activation; class c stands for transmit queue c - 1.
#include <net/sch_generic.h>
#include <orvane/abi/rtnetlink.h>
#include <net/gen_stats.h>
#include <orvane/netdevice.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {
// The children while the root is being set up; attach hands them over.
struct mq_sched {
	// Filled by mq_init with one entry per transmit queue, index 0 for class 1. Null once
	// mq_attach or mq_destroy has run.
	struct qdisc **qdiscs;
};

inline struct mq_sched *mq_priv(struct qdisc *sch) { return (struct mq_sched *)qdisc_priv(sch); }

// Undoes mq_init for children that were never attached. The loop stops at the first null entry, so
// a partly filled array works too: with 4 queues and a failure at index 2, entries 0 and 1 are
// destroyed and the array is freed.
void mq_destroy(struct qdisc *sch)
{
	struct mq_sched *priv = mq_priv(sch);
	// After mq_attach the children belong to their queues, so there is nothing left here to
	// destroy.
	if (!priv->qdiscs)
		return;
	struct net_device *dev = qdisc_dev(sch);
	for (unsigned ntx = 0; ntx < dev->num_tx_queues && priv->qdiscs[ntx]; ntx++)
		qdisc_destroy(priv->qdiscs[ntx]);
	kfree(priv->qdiscs);
	priv->qdiscs = nullptr;
}

int mq_init(struct qdisc *sch, struct nla *)
{
	struct net_device *dev = qdisc_dev(sch);
	struct mq_sched *priv = mq_priv(sch);
	// Refused anywhere but at the root of the device, and on a device with a single transmit
	// queue.
	if (sch->parent != TC_H_ROOT || dev->num_tx_queues <= 1)
		return -EOPNOTSUPP;
	// Bounds the count before the array is sized: with 4-byte pointers, 2^30 entries would already
	// need 2^32 bytes.
	if (dev->num_tx_queues >= (1u << 30))
		return -ENOMEM;
	// The zeroed array matters: mq_destroy takes the first null entry as the end of the children.
	priv->qdiscs = (struct qdisc **)kcalloc(dev->num_tx_queues, sizeof(priv->qdiscs[0]), GFP_KERNEL);
	if (!priv->qdiscs)
		return -ENOMEM;
	for (unsigned ntx = 0; ntx < dev->num_tx_queues; ntx++) {
		struct netdev_tx_queue *txq = netdev_get_tx_queue(dev, ntx);
		// The child's parent is the root's major number joined with the class number, so under a
		// root with handle 0x80010000 queue 0's child gets parent 0x80010001.
		struct qdisc *q = qdisc_create_dflt(dev, txq, &pfifo_fast_ops,
						    TC_H_MAKE(TC_H_MAJ(sch->handle), TC_H_MIN(ntx + 1)));
		if (!q) {
			mq_destroy(sch);
			return -ENOMEM;
		}
		q->flags |= TCQ_F_CAN_BYPASS;
		priv->qdiscs[ntx] = q;
	}
	sch->flags |= TCQ_F_MQROOT;
	return 0;
}

void mq_attach(struct qdisc *sch)
{
	struct net_device *dev = qdisc_dev(sch);
	struct mq_sched *priv = mq_priv(sch);
	for (unsigned ntx = 0; ntx < dev->num_tx_queues; ntx++) {
		// From here the queue owns the child. Whatever sat on the queue before is handed back and
		// destroyed at once.
		struct qdisc *old = qdisc_graft_on_queue(netdev_get_tx_queue(dev, ntx), priv->qdiscs[ntx]);
		if (old)
			qdisc_destroy(old);
	}
	kfree(priv->qdiscs);
	priv->qdiscs = nullptr;
}

// Rebuilds the root's totals from the children on each call. They start from zero because the
// children's counters are running totals, and adding to the last result would count them twice.
int mq_dump(struct qdisc *sch, struct skbuff *)
{
	struct net_device *dev = qdisc_dev(sch);
	sch->q.qlen = 0;
	sch->bstats = {};
	sch->qstats = {};
	for (unsigned ntx = 0; ntx < dev->num_tx_queues; ntx++) {
		struct qdisc *q = netdev_get_tx_queue(dev, ntx)->qdisc_sleeping;
		spinlock_t *root_lock = qdisc_lock(q);
		// Each child is read under its own lock, one after the other, so a child's figures agree
		// with each other but the sum is no single instant's snapshot.
		spin_lock_bh(root_lock);
		sch->q.qlen += q->q.qlen;
		sch->bstats.bytes += q->bstats.bytes;
		sch->bstats.packets += q->bstats.packets;
		sch->qstats.qlen += q->qstats.qlen;
		sch->qstats.backlog += q->qstats.backlog;
		sch->qstats.drops += q->qstats.drops;
		sch->qstats.requeues += q->qstats.requeues;
		sch->qstats.overlimits += q->qstats.overlimits;
		spin_unlock_bh(root_lock);
	}
	return 0;
}

struct netdev_tx_queue *mq_queue_get(struct qdisc *sch, unsigned long cl)
{
	struct net_device *dev = qdisc_dev(sch);
	// Class 0 wraps to the largest unsigned long and fails the range check below, so one
	// comparison rejects both 0 and numbers past the last queue.
	unsigned long ntx = cl - 1;
	if (ntx >= dev->num_tx_queues)
		return nullptr;
	return netdev_get_tx_queue(dev, (unsigned)ntx);
}

// Swaps the child of one queue. The previous child goes back through old and is not destroyed
// here.
int mq_graft(struct qdisc *sch, unsigned long cl, struct qdisc *n, struct qdisc **old)
{
	struct netdev_tx_queue *txq = mq_queue_get(sch, cl);
	if (!txq)
		return -ENOENT;
	struct net_device *dev = qdisc_dev(sch);
	// Read once, so that the activation after the swap matches the deactivation before it.
	bool up = dev->flags & IFF_UP;
	if (up)
		netdev_qdiscs_deactivate(dev);
	*old = qdisc_graft_on_queue(txq, n);
	if (up)
		netdev_qdiscs_activate(dev);
	return 0;
}

struct qdisc *mq_leaf(struct qdisc *sch, unsigned long cl)
{
	struct netdev_tx_queue *txq = mq_queue_get(sch, cl);
	return txq ? txq->qdisc_sleeping : nullptr;
}

// Turns a class id into the number the other class methods take, or 0 for no such class. No
// reference is taken, which is why mq_put is empty.
unsigned long mq_get(struct qdisc *sch, u32 classid)
{
	unsigned long ntx = TC_H_MIN(classid);
	return mq_queue_get(sch, ntx) ? ntx : 0;
}

void mq_put(struct qdisc *, unsigned long) {}

void mq_walk(struct qdisc *sch, struct qdisc_walker *arg)
{
	if (arg->stop)
		return;
	struct net_device *dev = qdisc_dev(sch);
	// Counting starts at skip, as if the skipped classes had been visited: with 4 queues and skip
	// 2, classes 3 and 4 are visited and count ends at 4. A refused class is not counted.
	arg->count = arg->skip;
	for (unsigned ntx = (unsigned)arg->skip; ntx < dev->num_tx_queues; ntx++) {
		if (arg->fn(sch, ntx + 1, arg) < 0) {
			arg->stop = 1;
			break;
		}
		arg->count++;
	}
}

// A class's statistics are its queue's discipline's.
int mq_dump_class_stats(struct qdisc *sch, unsigned long cl, struct gnet_dump *d)
{
	struct netdev_tx_queue *txq = mq_queue_get(sch, cl);
	if (!txq)
		return -1;
	struct qdisc *q = txq->qdisc_sleeping;
	// The queue length is kept in q.qlen, so it is copied into the statistics record before that
	// is dumped.
	q->qstats.qlen = q->q.qlen;
	if (gnet_stats_copy_basic(d, &q->bstats) < 0 || gnet_stats_copy_queue(d, &q->qstats) < 0)
		return -1;
	return 0;
}

// The queue of the class a new child names as its parent; queue 0 when
// it names none.
struct netdev_tx_queue *mq_select_queue(struct qdisc *sch, struct tcmsg *tcm)
{
	unsigned long ntx = TC_H_MIN(tcm->tcm_parent);
	struct netdev_tx_queue *txq = mq_queue_get(sch, ntx);
	return txq ? txq : netdev_get_tx_queue(qdisc_dev(sch), 0);
}

int mq_dump_class(struct qdisc *sch, unsigned long cl, struct skbuff *skb, struct tcmsg *tcm)
{
	struct netdev_tx_queue *txq = mq_queue_get(sch, cl);
	if (!txq)
		return -1;
	tcm->tcm_parent = TC_H_ROOT;
	// The minor number is merged into the handle the caller has already put in the message. The
	// info field then names the child sitting on the queue.
	tcm->tcm_handle |= TC_H_MIN(cl);
	tcm->tcm_info = txq->qdisc_sleeping->handle;
	return 0;
}

constinit const struct qdisc_class_methods mq_class_ops = {
	.select_queue = mq_select_queue,
	.graft = mq_graft,
	.leaf = mq_leaf,
	.get = mq_get,
	.put = mq_put,
	.walk = mq_walk,
	.dump = mq_dump_class,
	.dump_stats = mq_dump_class_stats,
};
}

extern "C" {
// The priv_size given here is what makes room for the record mq_priv returns. The init method must
// succeed before attach, which reads the array without a null check.
constinit const struct qdisc_methods mq_qdisc_ops = {
	.cl_ops = &mq_class_ops,
	.id = "mq",
	.priv_size = sizeof(struct mq_sched),
	.init = mq_init,
	.destroy = mq_destroy,
	.attach = mq_attach,
	.dump = mq_dump,
};
}
