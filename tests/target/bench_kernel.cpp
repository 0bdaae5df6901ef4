// The costs that only the kernel can time, in guest instructions, for the
// benchmark runner (scripts/bench.py boots the test image with
// "ktest=bench_kernel" under instruction counting). Under -icount shift=0 the
// time base advances 0.4 ticks per instruction, so ticks * 2.5 counts
// instructions; each figure has its empty loop's cost taken off. The steps
// stay out of line: a profile of one step starts and stops at them.
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/kthread.h>
#include <orvane/completion.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/err.h>
#include <orvane/rcupdate.h>
#include <orvane/errno.h>
#include <orvane/netdevice.h>
#include <orvane/timer.h>
#include <orvane/skbuff.h>
#include <orvane/byteorder.h>
#include <net/sch_generic.h>
#include <asm/time-hw.h>

namespace {
u32 loop_ticks(int n)
{
	u32 t0 = tb_read_low();
	for (int i = 0; i < n; i++)
		asm volatile("" ::: "memory");
	return tb_read_low() - t0;
}

void report(const char *name, u32 ticks, int n)
{
	u32 base = loop_ticks(n);
	// A loop here stays far below 2^32 / 5 ticks.
	u32 t = ticks > base ? ticks - base : 0;
	printk(KERN_INFO "BENCH %s: %u instructions\n", name, (t * 5 / 2 + (u32)n / 2) / (u32)n);
}

struct ping_pong {
	struct completion ping, pong;
	int turns;
};

int pong_thread(void *arg)
{
	auto *pp = static_cast<ping_pong *>(arg);
	for (int i = 0; i < pp->turns; i++) {
		wait_for_completion(&pp->ping);
		complete(&pp->pong);
	}
	return 0;
}

noinline int bench_switch(void)
{
	enum { TURNS = 2000 };
	static ping_pong pp;
	init_completion(&pp.ping);
	init_completion(&pp.pong);
	pp.turns = TURNS + 1;
	struct task_struct *t = kthread_create(pong_thread, &pp, "bench_pong");
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	wake_up_process(t);
	// The first turn lets the partner reach its wait: not counted.
	complete(&pp.ping);
	wait_for_completion(&pp.pong);
	u32 t0 = tb_read_low();
	for (int i = 0; i < TURNS; i++) {
		complete(&pp.ping);
		wait_for_completion(&pp.pong);
	}
	u32 ticks = tb_read_low() - t0;
	kthread_stop(t);
	// Each turn is two switches: there and back.
	report("kthread-switch-completion", ticks / 2, TURNS);
	return 0;
}

int quick_exit(void *) { return 0; }

// One round of n threads made, run and stopped.
int kthread_round(int n)
{
	for (int i = 0; i < n; i++) {
		struct task_struct *t = kthread_create(quick_exit, nullptr, "bench_quick");
		if (IS_ERR(t))
			return (int)PTR_ERR(t);
		wake_up_process(t);
		kthread_stop(t);
	}
	return 0;
}

// The median of rounds that each start right after a grace period: the
// frees that grace periods defer (the exited tasks' records) come
// after the round, never inside one, and a round of twenty threads is far
// shorter than a tick. One long run had one tick or two in it, as the boot
// before it happened to place them, and moved by some 300 a thread with
// changes elsewhere.
noinline int bench_kthread(void)
{
	enum { ROUNDS = 9, THREADS = 20 };
	u32 ticks[ROUNDS];
	if (int err = kthread_round(THREADS))
		return err;
	for (int r = 0; r < ROUNDS; r++) {
		rcu_barrier();
		u32 t0 = tb_read_low();
		if (int err = kthread_round(THREADS))
			return err;
		ticks[r] = tb_read_low() - t0;
	}
	for (int i = 1; i < ROUNDS; i++)
		for (int j = i; j > 0 && ticks[j - 1] > ticks[j]; j--) {
			u32 x = ticks[j];
			ticks[j] = ticks[j - 1];
			ticks[j - 1] = x;
		}
	report("kthread-create-exit", ticks[ROUNDS / 2], THREADS);
	return 0;
}

noinline int bench_kmalloc(void)
{
	enum { CALLS = 5000 };
	kfree(kmalloc(64, GFP_KERNEL));
	u32 t0 = tb_read_low();
	for (int i = 0; i < CALLS; i++) {
		void *p = kmalloc(64, GFP_KERNEL);
		if (!p)
			return -ENOMEM;
		kfree(p);
	}
	report("kmalloc64-kfree", tb_read_low() - t0, CALLS);
	return 0;
}

noinline int bench_pages(void)
{
	enum { CALLS = 5000 };
	__free_pages(alloc_pages(GFP_KERNEL, 0), 0);
	u32 t0 = tb_read_low();
	for (int i = 0; i < CALLS; i++) {
		struct page *p = alloc_pages(GFP_KERNEL, 0);
		if (!p)
			return -ENOMEM;
		__free_pages(p, 0);
	}
	report("alloc-free-page", tb_read_low() - t0, CALLS);
	return 0;
}

// The test device of the network roads: its receive handler and its
// transmit method take the frame and give it back untouched, so one
// buffer serves every turn and neither figure counts an allocation.
int bench_frames;

int bench_rx_handler(struct skbuff *, struct net_device *, struct packet_handler *, struct net_device *)
{
	bench_frames++;
	return NET_RX_SUCCESS;
}

netdev_tx_t bench_xmit(struct skbuff *, struct net_device *)
{
	bench_frames++;
	return NETDEV_TX_OK;
}

const struct netdev_methods bench_netdev_ops = {.ndo_start_xmit = bench_xmit};

void bench_netdev_setup(struct net_device *dev)
{
	dev->netdev_ops = &bench_netdev_ops;
	dev->tx_queue_len = 1000;
	dev->mtu = 1500;
	dev->hard_header_len = 14;
	dev->flags = IFF_UP;
}

// A local experimental Ethernet type: no protocol of the system takes it.
constexpr u16 BENCH_ETH_TYPE = 0x88b5;

struct bench_netdev {
	struct net_device *dev;
	struct skbuff *skb;
};

int bench_netdev_open(struct bench_netdev *b)
{
	b->dev = alloc_netdev(0, "bench0", bench_netdev_setup);
	if (!b->dev)
		return -ENOMEM;
	b->skb = alloc_skb(128, GFP_KERNEL);
	if (!b->skb) {
		free_netdev(b->dev);
		return -ENOMEM;
	}
	set_bit(__LINK_STATE_START, &b->dev->state);
	netdev_qdiscs_init(b->dev);
	netdev_qdiscs_activate(b->dev);
	skb_reserve(b->skb, NET_SKB_PAD);
	skb_put(b->skb, 60);
	b->skb->dev = b->dev;
	b->skb->protocol = cpu_to_be16(BENCH_ETH_TYPE);
	return 0;
}

void bench_netdev_close(struct bench_netdev *b)
{
	kfree_skb(b->skb);
	netdev_qdiscs_deactivate(b->dev);
	netdev_qdiscs_shutdown(b->dev);
	free_netdev(b->dev);
}

// A frame from the driver's receive call to its protocol's handler, no tap.
noinline int bench_net_rx(void)
{
	enum { FRAMES = 5000 };
	struct bench_netdev b;
	if (int err = bench_netdev_open(&b))
		return err;
	struct packet_handler pt = {};
	pt.type = cpu_to_be16(BENCH_ETH_TYPE);
	pt.func = bench_rx_handler;
	dev_add_pack(&pt);
	unsigned char *data = b.skb->data;
	skb_reset_mac_header(b.skb);
	bench_frames = 0;
	netif_receive_skb(b.skb);
	u32 t0 = tb_read_low();
	for (int i = 0; i < FRAMES; i++)
		netif_receive_skb(b.skb);
	u32 ticks = tb_read_low() - t0;
	dev_remove_pack(&pt);
	int err = bench_frames == FRAMES + 1 && b.skb->data == data ? 0 : -EIO;
	bench_netdev_close(&b);
	if (err)
		return err;
	report("net-rx-frame", ticks, FRAMES);
	return 0;
}

// A frame from dev_queue_xmit to the driver's transmit call, through the
// idle default discipline. The cheapest of ten batches, each after a
// sleep of a tick: once a tick has raised the timer softirq, every
// bottom-half enable of the road would wake the softirq thread (about 165
// a frame) until that thread runs, which a loop that never sleeps never
// lets it.
noinline int bench_net_tx(void)
{
	enum { BATCHES = 10, FRAMES = 500 };
	struct bench_netdev b;
	if (int err = bench_netdev_open(&b))
		return err;
	bench_frames = 0;
	dev_queue_xmit(b.skb);
	u32 best = ~0u;
	for (int r = 0; r < BATCHES; r++) {
		schedule_timeout_uninterruptible(1);
		u32 t0 = tb_read_low();
		for (int i = 0; i < FRAMES; i++)
			dev_queue_xmit(b.skb);
		u32 ticks = tb_read_low() - t0;
		if (ticks < best)
			best = ticks;
	}
	struct qdisc *q = netdev_get_tx_queue(b.dev, 0)->qdisc;
	int err = bench_frames == BATCHES * FRAMES + 1 && q->ops == &pfifo_fast_ops && !qdisc_qlen(q) ? 0 : -EIO;
	bench_netdev_close(&b);
	if (err)
		return err;
	report("net-tx-frame", best, FRAMES);
	return 0;
}

int bench_kernel(void)
{
	int (*const steps[])(void) = {bench_switch, bench_kthread, bench_kmalloc, bench_pages, bench_net_rx,
				      bench_net_tx};
	for (auto step : steps)
		if (int err = step())
			return err;
	return 0;
}
}
KTEST_LATE(bench_kernel);
