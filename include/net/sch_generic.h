// include/net/sch_generic.h: queueing disciplines (net/sched/): the
// discipline record and its methods, the built-in instances, and the
// calls that create, run, activate and tear down a device's disciplines.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>

// flags.
#define TCQ_F_BUILTIN 0x1  // never freed, never marked deactivated
#define TCQ_F_CAN_BYPASS 0x8 // an empty discipline lets packets straight through
#define TCQ_F_MQROOT 0x10

// state bits.
#define __QDISC_STATE_RUNNING 0
#define __QDISC_STATE_SCHED 1
#define __QDISC_STATE_DEACTIVATED 2

#define TC_H_ROOT 0xffffffffu
#define TC_H_MAJ_MASK 0xffff0000u
#define TC_H_MIN_MASK 0x0000ffffu
#define TC_H_MAJ(h) ((h) & TC_H_MAJ_MASK)
#define TC_H_MIN(h) ((h) & TC_H_MIN_MASK)
#define TC_H_MAKE(maj, min) (((maj) & TC_H_MAJ_MASK) | ((min) & TC_H_MIN_MASK))

#define QDISC_ALIGNTO 32
#define QDISC_ALIGN(len) (((len) + QDISC_ALIGNTO - 1) & ~(QDISC_ALIGNTO - 1))

#define TC_PRIO_MAX 15
#define PFIFO_FAST_BANDS 3

extern "C" {
struct qdisc;
struct qdisc_methods;
struct module;
struct nla;
struct tcmsg;
struct gnet_dump;
struct tcf_proto;
struct qdisc_size_table;

struct qdisc_rate_est {
	u32 bps;
	u32 pps;
};

struct qdisc_basic_stats {
	u64 bytes;
	u32 packets;
};

struct qdisc_queue_stats {
	u32 qlen;
	u32 backlog;
	u32 drops;
	u32 requeues;
	u32 overlimits;
};

struct qdisc {
	int (*enqueue)(struct skbuff *skb, struct qdisc *q); // none: send directly
	struct skbuff *(*dequeue)(struct qdisc *q);
	u32 flags;                        // TCQ_F_*
	s32 padded;                       // from the allocation to the record
	const struct qdisc_methods *ops;
	struct qdisc_size_table *stab;
	struct list_head list;
	u32 handle;
	u32 parent;
	atomic_t refcnt;
	struct qdisc_rate_est rate_est;
	int (*reshape_fail)(struct skbuff *skb, struct qdisc *q);
	void *u32_node;
	struct qdisc *__parent;
	struct netdev_tx_queue *dev_queue;
	struct qdisc *next_sched;         // NET_TX's list
	struct skbuff *gso_skb;           // the requeued buffer
	unsigned long state;              // __QDISC_STATE_*
	struct skbuff_head q;             // its lock is the root lock
	struct qdisc_basic_stats bstats;
	struct qdisc_queue_stats qstats;
	// the private area follows, 32-byte aligned
};

// The multi-queue root's class operations; nothing here calls them but
// the traffic-control configuration, which this system does not have.
struct qdisc_walker {
	int stop;
	int skip;
	int count;
	int (*fn)(struct qdisc *q, unsigned long cl, struct qdisc_walker *w);
};

struct qdisc_class_methods {
	struct netdev_tx_queue *(*select_queue)(struct qdisc *q, struct tcmsg *tcm);
	int (*graft)(struct qdisc *q, unsigned long cl, struct qdisc *n, struct qdisc **old);
	struct qdisc *(*leaf)(struct qdisc *q, unsigned long cl);
	void (*qlen_notify)(struct qdisc *q, unsigned long cl);
	unsigned long (*get)(struct qdisc *q, u32 classid);
	void (*put)(struct qdisc *q, unsigned long cl);
	int (*change)(struct qdisc *q, u32 classid, u32 parentid, struct nla **tca, unsigned long *arg);
	int (*delete_class)(struct qdisc *q, unsigned long cl);
	void (*walk)(struct qdisc *q, struct qdisc_walker *w);
	struct tcf_proto **(*tcf_chain)(struct qdisc *q, unsigned long cl);
	unsigned long (*bind_tcf)(struct qdisc *q, unsigned long parent, u32 classid);
	void (*unbind_tcf)(struct qdisc *q, unsigned long cl);
	int (*dump)(struct qdisc *q, unsigned long cl, struct skbuff *skb, struct tcmsg *tcm);
	int (*dump_stats)(struct qdisc *q, unsigned long cl, struct gnet_dump *d);
};

struct qdisc_methods {
	struct qdisc_methods *next;
	const struct qdisc_class_methods *cl_ops;
	char id[16];
	int priv_size;
	int (*enqueue)(struct skbuff *skb, struct qdisc *q);
	struct skbuff *(*dequeue)(struct qdisc *q);
	struct skbuff *(*peek)(struct qdisc *q);
	unsigned int (*drop)(struct qdisc *q);
	int (*init)(struct qdisc *q, struct nla *arg);
	void (*reset)(struct qdisc *q);
	void (*destroy)(struct qdisc *q);
	int (*change)(struct qdisc *q, struct nla *arg);
	void (*attach)(struct qdisc *q);
	int (*dump)(struct qdisc *q, struct skbuff *skb);
	int (*dump_stats)(struct qdisc *q, struct gnet_dump *d);
	struct module *owner;
};

// The private area of "pfifo_fast".
struct pfifo_fast_bands {
	u32 bitmap; // bit b: band b holds packets
	struct skbuff_head q[PFIFO_FAST_BANDS];
};

// What every queue of an inactive device shows, and what a device with
// transmit queue length 0 gets.
extern struct qdisc noop_qdisc;
extern struct qdisc qdisc_noqueue_builtin;
extern const struct qdisc_methods noop_qdisc_ops;
extern const struct qdisc_methods noqueue_qdisc_ops;
extern const struct qdisc_methods pfifo_fast_ops;
extern const struct qdisc_methods mq_qdisc_ops;

struct qdisc *qdisc_create_dflt(struct net_device *dev, struct netdev_tx_queue *dev_queue,
				const struct qdisc_methods *ops, u32 parentid);
void qdisc_destroy(struct qdisc *q);
void qdisc_reset(struct qdisc *q);
// The record, or ERR_PTR(-ENOBUFS).
struct qdisc *qdisc_new(struct netdev_tx_queue *dev_queue, const struct qdisc_methods *ops);
struct qdisc *qdisc_graft_on_queue(struct netdev_tx_queue *dev_queue, struct qdisc *qdisc);
void qdisc_run_loop(struct qdisc *q);
int qdisc_xmit_one(struct skbuff *skb, struct qdisc *q, struct net_device *dev, struct netdev_tx_queue *txq,
		   spinlock_t *root_lock);
void netdev_qdiscs_init(struct net_device *dev);
void netdev_qdiscs_activate(struct net_device *dev);
void netdev_qdiscs_deactivate(struct net_device *dev);
void netdev_qdiscs_shutdown(struct net_device *dev);
}

static inline void *qdisc_priv(struct qdisc *q) { return (char *)q + QDISC_ALIGN(sizeof(struct qdisc)); }
static inline spinlock_t *qdisc_lock(struct qdisc *q) { return &q->q.lock; }
static inline spinlock_t *qdisc_root_lock(struct qdisc *q) { return qdisc_lock(q); }
static inline struct net_device *qdisc_dev(const struct qdisc *q) { return q->dev_queue->dev; }
static inline u32 qdisc_qlen(const struct qdisc *q) { return q->q.qlen; }
static inline bool qdisc_is_running(const struct qdisc *q) { return test_bit(__QDISC_STATE_RUNNING, &q->state); }
// The queueing length that the transmit road stores in the control block.
struct qdisc_skb_cb {
	unsigned int pkt_len;
};
static inline struct qdisc_skb_cb *qdisc_skb_cb(struct skbuff *skb) { return (struct qdisc_skb_cb *)skb->cb; }
static inline unsigned int qdisc_pkt_len(struct skbuff *skb) { return qdisc_skb_cb(skb)->pkt_len; }
// The running bit was clear and is now ours.
static inline bool qdisc_run_begin(struct qdisc *q) { return !test_and_set_bit(__QDISC_STATE_RUNNING, &q->state); }
static inline void qdisc_run(struct qdisc *q)
{
	if (qdisc_run_begin(q))
		qdisc_run_loop(q);
}
