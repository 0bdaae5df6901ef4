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
#include <orvane/etherdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/inetdevice.h>
#include <orvane/string.h>
#include <orvane/syscalls.h>
#include <orvane/abi/if.h>
#include <orvane/abi/in.h>
#include <orvane/abi/ip.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/sysctl.h>
#include <net/sch_generic.h>
#include <net/net_namespace.h>
#include <net/neighbour.h>
#include <net/arp.h>
#include <net/ip.h>
#include <net/snmp.h>
#include <net/checksum.h>
#include <net/netfilter/ip_tables.h>
#include <net/xfrm.h>
#include <net/xfrm4_transforms.h>
#include <orvane/abi/nf_nat.h>
#include <orvane/net.h>
#include <orvane/netfilter.h>
#include <asm/time-hw.h>
#include "user_scratch.h"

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

// The forwarding road: two registered Ethernet test devices, "bfwd0" on
// 10.1.0.1/24 and "bfwd1" on 10.2.0.1/24, set up through the address ioctl
// and the forwarding setting's binary call as a program would, and a
// permanent neighbour for 10.2.0.2 behind bfwd1. The outgoing driver checks
// and frees what it is given, as a real one frees a sent frame.
constexpr u8 FWD_MAC_IN[ETH_ALEN] = {0x02, 0, 0, 0, 0xf0, 0x01};
constexpr u8 FWD_MAC_OUT[ETH_ALEN] = {0x02, 0, 0, 0, 0xf0, 0x02};
constexpr u8 FWD_MAC_PEER_IN[ETH_ALEN] = {0x02, 0, 0, 0, 0xf1, 0x02};
constexpr u8 FWD_MAC_PEER_OUT[ETH_ALEN] = {0x02, 0, 0, 0, 0xf2, 0x02};
constexpr u32 FWD_SRC = 0x0a010002, FWD_DST = 0x0a020002; // 10.1.0.2 -> 10.2.0.2
constexpr u8 FWD_TTL = 64;
constexpr unsigned int FWD_FRAME = 60; // the Ethernet minimum, UDP inside

struct fwd_count {
	int good, bad;
	int back; // frames to 10.1.0.2 behind bfwd0 (the NAT figure's reply)
	__sum16 check; // the header checksum with one hop fewer
} fwd_seen;

// Link addresses are 2-byte aligned in a frame.
inline bool fwd_mac_eq(const u8 *a, const u8 *b)
{
	const auto *x = (const u16 *)a, *y = (const u16 *)b;
	return x[0] == y[0] && x[1] == y[1] && x[2] == y[2];
}

netdev_tx_t fwd_xmit(struct skbuff *skb, struct net_device *dev)
{
	// What left: the peer's link address, our own as source, IPv4 with
	// one hop fewer and its checksum adjusted to match. Cheap checks: the
	// driver's time is in the figure.
	const auto *eth = (const struct ethhdr *)skb->data;
	const auto *iph = (const struct iphdr *)(skb->data + ETH_HLEN);
	bool ok = skb->len == FWD_FRAME && fwd_mac_eq(eth->h_dest, FWD_MAC_PEER_OUT) &&
		  fwd_mac_eq(eth->h_source, dev->dev_addr) && eth->h_proto == cpu_to_be16(ETH_P_IP) &&
		  iph->ttl == FWD_TTL - 1 && iph->daddr == cpu_to_be32(FWD_DST) && iph->check == fwd_seen.check;
	if (ok)
		fwd_seen.good++;
	else if (iph->daddr == cpu_to_be32(FWD_SRC) && fwd_mac_eq(eth->h_dest, FWD_MAC_PEER_IN))
		fwd_seen.back++;
	else
		fwd_seen.bad++;
	dev_kfree_skb(skb);
	return NETDEV_TX_OK;
}

const struct netdev_methods fwd_netdev_ops = {.ndo_start_xmit = fwd_xmit};

struct net_device *fwd_dev_add(const char *name, const u8 *mac)
{
	struct net_device *dev = alloc_etherdev(0);
	if (!dev)
		return nullptr;
	strlcpy(dev->name, name, IFNAMSIZ);
	memcpy(dev->dev_addr, mac, ETH_ALEN);
	dev->netdev_ops = &fwd_netdev_ops;
	if (register_netdev(dev)) {
		free_netdev(dev);
		return nullptr;
	}
	rtnl_lock();
	int err = dev_change_flags(dev, dev->flags | IFF_UP);
	rtnl_unlock();
	if (err) {
		unregister_netdev(dev);
		free_netdev(dev);
		return nullptr;
	}
	return dev;
}

void fwd_dev_remove(struct net_device *dev)
{
	if (!dev)
		return;
	unregister_netdev(dev);
	free_netdev(dev);
}

// An address and a /24 mask on name, through the address ioctl.
int fwd_set_addr(user_scratch &mem, const char *name, u32 addr)
{
	const unsigned int cmds[] = {SIOCSIFADDR, SIOCSIFNETMASK};
	const u32 values[] = {addr, 0xffffff00};
	for (int i = 0; i < 2; i++) {
		struct ifreq ifr = {};
		strlcpy(ifr.ifr_name, name, IFNAMSIZ);
		auto *sin = (struct sockaddr_in *)&ifr.ifr_ifru.ifru_addr;
		sin->sin_family = AF_INET;
		sin->sin_addr.s_addr = cpu_to_be32(values[i]);
		void __user *u = mem.put(ifr);
		if (!u)
			return -ENOMEM;
		if (int err = inet_addr_ioctl(&init_net, cmds[i], io_buf::user(u)))
			return err;
	}
	return 0;
}

// net.ipv4.ip_forward (the "all" setting) through the binary call.
int fwd_set_forwarding(user_scratch &mem, s32 on)
{
	const s32 name[] = {3 /* net */, 5 /* ipv4 */, 8 /* ip_forward */};
	struct sysctl_call_args args = {};
	const s32 __user *uname = (const s32 __user *)mem.put(&name, sizeof(name));
	s32 __user *uval = mem.put(on);
	if (!uname || !uval)
		return -ENOMEM;
	args.name = (u32)(unsigned long)uname;
	args.nlen = 3;
	args.newval = (u32)(unsigned long)uval;
	args.newlen = sizeof(s32);
	struct sysctl_call_args __user *uargs = mem.put(args);
	if (!uargs)
		return -ENOMEM;
	return (int)sys_sysctl(uargs);
}

// One UDP datagram as dev's driver would pass it up: the link header
// taken off, the protocol and packet type set.
struct skbuff *fwd_frame(struct net_device *dev, const u8 *to, const u8 *from, u32 saddr, u32 daddr, u16 sport,
			 u16 dport)
{
	struct skbuff *skb = alloc_skb(NET_SKB_PAD + FWD_FRAME, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, NET_SKB_PAD);
	u8 *p = (u8 *)skb_put(skb, FWD_FRAME);
	memset(p, 0, FWD_FRAME);
	auto *eth = (struct ethhdr *)p;
	memcpy(eth->h_dest, to, ETH_ALEN);
	memcpy(eth->h_source, from, ETH_ALEN);
	eth->h_proto = cpu_to_be16(ETH_P_IP);
	auto *iph = (struct iphdr *)(p + ETH_HLEN);
	iph->ihl = 5;
	iph->version = 4;
	iph->tot_len = cpu_to_be16(FWD_FRAME - ETH_HLEN);
	iph->ttl = FWD_TTL;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = cpu_to_be32(saddr);
	iph->daddr = cpu_to_be32(daddr);
	ip_send_check(iph);
	u8 *udp = p + ETH_HLEN + sizeof(*iph);
	udp[0] = (u8)(sport >> 8), udp[1] = (u8)sport, udp[2] = (u8)(dport >> 8), udp[3] = (u8)dport;
	udp[5] = FWD_FRAME - ETH_HLEN - sizeof(*iph);
	skb->dev = dev;
	skb->protocol = eth_type_trans(skb, dev);
	return skb;
}

// The plain figure's flow: 10.1.0.2 port 12345 to 10.2.0.2 port 12346.
constexpr u16 FWD_SPORT = 12345, FWD_DPORT = 12346;

// A permanent neighbour for addr behind dev.
int fwd_neigh(struct net_device *dev, u32 addr, const u8 *mac)
{
	__be32 a = cpu_to_be32(addr);
	struct neighbour *n = neigh_create(&arp_tbl, &a, dev);
	if (IS_ERR(n))
		return (int)PTR_ERR(n);
	int err = neigh_update(n, mac, NUD_PERMANENT, NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN);
	neigh_release(n);
	return err;
}

unsigned long fwd_datagrams(void) { return snmp_fold_field(&init_net.ipv4.mib.ip_statistics, IP_MIB_OUTFORWDATAGRAMS); }

int fwd_prepare(user_scratch &mem, struct net_device **in, struct net_device **out)
{
	if (int err = mem.error())
		return err;
	*in = fwd_dev_add("bfwd0", FWD_MAC_IN);
	*out = fwd_dev_add("bfwd1", FWD_MAC_OUT);
	if (!*in || !*out)
		return -ENODEV;
	if (int err = fwd_set_addr(mem, "bfwd0", 0x0a010001))
		return err;
	if (int err = fwd_set_addr(mem, "bfwd1", 0x0a020001))
		return err;
	if (int err = fwd_set_forwarding(mem, 1))
		return err;
	return fwd_neigh(*out, FWD_DST, FWD_MAC_PEER_OUT);
}

enum { FWD_BATCHES = 10, FWD_PACKETS = 100 };

// The timed packets, made beforehand (their allocation is not counted):
// the flow sport -> dport from 10.1.0.2 into bfwd0. The driver's count is
// reset to expect them with the source saddr and one hop fewer. Null when
// memory is short.
struct skbuff **fwd_batch(struct net_device *in, u16 sport, u16 dport, u32 saddr)
{
	constexpr int N = FWD_BATCHES * FWD_PACKETS;
	auto **packets = (struct skbuff **)kmalloc(sizeof(struct skbuff *) * N, GFP_KERNEL);
	for (int i = 0; packets && i < N; i++)
		if (!(packets[i] = fwd_frame(in, FWD_MAC_IN, FWD_MAC_PEER_IN, FWD_SRC, FWD_DST, sport, dport))) {
			while (i--)
				kfree_skb(packets[i]);
			kfree(packets);
			packets = nullptr;
		}
	fwd_seen = {};
	if (packets) {
		struct iphdr h = *(const struct iphdr *)packets[0]->data;
		h.ttl--;
		h.saddr = cpu_to_be32(saddr);
		ip_send_check(&h);
		fwd_seen.check = h.check;
	}
	return packets;
}

// The batch after a failure before its run.
void fwd_batch_free(struct skbuff **packets)
{
	for (int i = 0; packets && i < FWD_BATCHES * FWD_PACKETS; i++)
		kfree_skb(packets[i]);
	kfree(packets);
}

// A packet from netif_receive_skb on bfwd0 to bfwd1's transmit call: the
// receive, a route-cache hit, the forwarding checks, the lowered TTL, the
// output and the neighbour's cached link header, the idle default
// discipline and the driver's free. The cheapest of ten batches each after
// a tick's sleep, as the transmit figure. The packets are made beforehand
// (their allocation is not counted) and the set-up and tear-down stay out
// of this step, so that its profile is the road's.
noinline u32 fwd_run(struct skbuff **packets)
{
	u32 best = ~0u;
	for (int r = 0; r < FWD_BATCHES; r++) {
		struct skbuff **batch = packets + r * FWD_PACKETS;
		schedule_timeout_uninterruptible(1);
		u32 t0 = tb_read_low();
		for (int i = 0; i < FWD_PACKETS; i++)
			netif_receive_skb(batch[i]);
		u32 ticks = tb_read_low() - t0;
		if (ticks < best)
			best = ticks;
	}
	return best;
}

noinline void fwd_teardown(user_scratch &mem, struct net_device *in, struct net_device *out, bool forwarding)
{
	if (forwarding)
		fwd_set_forwarding(mem, 0);
	fwd_dev_remove(in);
	fwd_dev_remove(out);
}

noinline int bench_ip_forward(void)
{
	constexpr int N = FWD_BATCHES * FWD_PACKETS;
	user_scratch mem(PAGE_SIZE);
	struct net_device *in = nullptr, *out = nullptr;
	int err = fwd_prepare(mem, &in, &out);
	struct skbuff **packets = err ? nullptr : fwd_batch(in, FWD_SPORT, FWD_DPORT, FWD_SRC);
	if (!err && !packets)
		err = -ENOMEM;
	unsigned long forwarded = fwd_datagrams();
	u32 best = 0;
	// The first packet fills the route cache.
	struct skbuff *first =
		err ? nullptr : fwd_frame(in, FWD_MAC_IN, FWD_MAC_PEER_IN, FWD_SRC, FWD_DST, FWD_SPORT, FWD_DPORT);
	if (first) {
		netif_receive_skb(first);
		best = fwd_run(packets);
		kfree(packets);
	} else if (!err) {
		err = -ENOMEM;
	}
	if (err)
		fwd_batch_free(packets);
	forwarded = fwd_datagrams() - forwarded;
	fwd_teardown(mem, in, out, !err);
	if (err) {
		printk(KERN_INFO "BENCH failed: ip-forward-packet set-up (errno %d)\n", -err);
		return err;
	}
	if (fwd_seen.good != N + 1 || fwd_seen.bad || forwarded != N + 1ul) {
		printk(KERN_INFO "BENCH failed: ip-forward-packet: %d of %d sent as forwarded, %d wrong, %lu counted forwarded\n",
		       fwd_seen.good, N + 1, fwd_seen.bad, forwarded);
		return -EIO;
	}
	report("ip-forward-packet", best, FWD_PACKETS);
	return 0;
}

// ---- forwarding through tracking and SNAT ----

// The flow of this figure: other ports than the plain figure's, whose
// connection (tracked with null bindings) is still alive.
constexpr u16 NAT_SPORT = 12347, NAT_DPORT = 12348;
constexpr u32 NAT_ADDR = 0x0a020001; // bfwd1's address

// A rule of the blob: the header, then a target record of tsize bytes.
struct ip_rule_entry *nat_rule(u8 *at, unsigned int tsize, const char *target)
{
	auto *e = (struct ip_rule_entry *)at;
	e->target_offset = sizeof(*e);
	e->next_offset = (u16)(sizeof(*e) + tsize);
	auto *t = (struct xt_target_record *)e->elems;
	t->target_size = (u16)tsize;
	strlcpy(t->name, target, sizeof(t->name));
	return e;
}

// The "nat" table with, at POSTROUTING, "SNAT to 10.2.0.1" for what leaves
// bfwd1, laid out as a program lays it out (ACCEPT policies, the closing
// "ERROR" rule); or, without snat, the table's initial rules. Loaded
// through the replace option of a raw socket, naming the rule count the
// information option gives.
int nat_load(struct socket *sock, bool snat)
{
	constexpr unsigned int STD = sizeof(struct ip_rule_entry) + sizeof(struct xt_standard_target);
	constexpr unsigned int ERR = sizeof(struct ip_rule_entry) + sizeof(struct xt_error_target);
	constexpr unsigned int SNAT =
		sizeof(struct ip_rule_entry) + sizeof(struct xt_target_record) + XT_ALIGN(sizeof(struct nat_multi_range));
	const unsigned int size = 3 * STD + ERR + (snat ? SNAT : 0);
	struct ip_rule_getinfo info = {};
	strlcpy(info.name, "nat", sizeof(info.name));
	int len = sizeof(info);
	if (int err = kernel_getsockopt(sock, IPPROTO_IP, IPT_SO_GET_INFO, (char *)&info, &len))
		return err;
	auto *r = (struct ip_rule_replace *)kzalloc(sizeof(struct ip_rule_replace) + size, GFP_KERNEL);
	auto *old = (struct ip_rule_counters *)kzalloc(sizeof(struct ip_rule_counters) * info.num_entries, GFP_KERNEL);
	int err = -ENOMEM;
	if (r && old) {
		strlcpy(r->name, "nat", sizeof(r->name));
		r->valid_hooks = info.valid_hooks;
		r->num_entries = snat ? 5 : 4;
		r->size = size;
		r->num_counters = info.num_entries;
		r->counters = (u32)(uintptr_t)old;
		unsigned int off = 0;
		static const unsigned int hooks[] = {NF_INET_PRE_ROUTING, NF_INET_LOCAL_OUT, NF_INET_POST_ROUTING};
		for (unsigned int h : hooks) {
			r->hook_entry[h] = off;
			if (snat && h == NF_INET_POST_ROUTING) {
				struct ip_rule_entry *e = nat_rule(r->entries + off, SNAT - sizeof(*e), "SNAT");
				strlcpy(e->ip.outiface, "bfwd1", sizeof(e->ip.outiface));
				memset(e->ip.outiface_mask, 0xFF, sizeof("bfwd1"));
				auto *range = (struct nat_multi_range *)(e->elems + sizeof(struct xt_target_record));
				range->rangesize = 1;
				range->range[0].flags = NAT_RANGE_MAP_IPS;
				range->range[0].min_ip = range->range[0].max_ip = cpu_to_be32(NAT_ADDR);
				off += SNAT;
			}
			r->underflow[h] = off;
			struct ip_rule_entry *e = nat_rule(r->entries + off, STD - sizeof(*e), XT_STANDARD_TARGET);
			((struct xt_standard_target *)e->elems)->verdict = -VERDICT_ACCEPT - 1;
			off += STD;
		}
		struct ip_rule_entry *e = nat_rule(r->entries + off, ERR - sizeof(*e), XT_ERROR_TARGET);
		strlcpy(((struct xt_error_target *)e->elems)->errorname, XT_ERROR_TARGET, XT_FUNCTION_MAXNAMELEN);
		err = kernel_setsockopt(sock, IPPROTO_IP, IPT_SO_SET_REPLACE, (char *)r, sizeof(*r) + size);
	}
	kfree(old);
	kfree(r);
	return err;
}

// The packets of an established connection (its reply seen) from bfwd0
// to bfwd1, each tracked, its source rewritten to bfwd1's address (the
// header checksum adjusted; the UDP one is unset) and forwarded: the same
// batches as the plain figure, of another flow.
noinline u32 fwd_nat_run(struct skbuff **packets) { return fwd_run(packets); }

noinline void fwd_nat_teardown(user_scratch &mem, struct net_device *in, struct net_device *out, struct socket *sock,
			       bool forwarding)
{
	if (sock) {
		if (int err = nat_load(sock, false))
			printk(KERN_INFO "BENCH failed: ip-forward-nat-packet: the initial table back (errno %d)\n", -err);
		sock_release(sock);
	}
	fwd_teardown(mem, in, out, forwarding);
}

noinline int bench_ip_forward_nat(void)
{
	constexpr int N = FWD_BATCHES * FWD_PACKETS;
	user_scratch mem(PAGE_SIZE);
	struct net_device *in = nullptr, *out = nullptr;
	struct socket *sock = nullptr;
	int err = fwd_prepare(mem, &in, &out);
	// The reply goes back to 10.1.0.2 behind bfwd0.
	if (!err)
		err = fwd_neigh(in, FWD_SRC, FWD_MAC_PEER_IN);
	if (!err)
		err = sock_create_kern(AF_INET, SOCK_RAW, IPPROTO_RAW, &sock);
	if (!err && (err = nat_load(sock, true)) != 0) {
		sock_release(sock);
		sock = nullptr;
	}
	struct skbuff **packets = err ? nullptr : fwd_batch(in, NAT_SPORT, NAT_DPORT, NAT_ADDR);
	if (!err && !packets)
		err = -ENOMEM;
	unsigned long forwarded = fwd_datagrams();
	u32 best = 0;
	// The first packet binds the connection and fills the route cache;
	// the reply to the board's address, turned back to 10.1.0.2, makes
	// it established.
	struct skbuff *first =
		err ? nullptr : fwd_frame(in, FWD_MAC_IN, FWD_MAC_PEER_IN, FWD_SRC, FWD_DST, NAT_SPORT, NAT_DPORT);
	struct skbuff *reply =
		err ? nullptr : fwd_frame(out, FWD_MAC_OUT, FWD_MAC_PEER_OUT, FWD_DST, NAT_ADDR, NAT_DPORT, NAT_SPORT);
	if (first && reply) {
		netif_receive_skb(first);
		netif_receive_skb(reply);
		best = fwd_nat_run(packets);
		kfree(packets);
	} else if (!err) {
		kfree_skb(first);
		kfree_skb(reply);
		err = -ENOMEM;
	}
	if (err)
		fwd_batch_free(packets);
	forwarded = fwd_datagrams() - forwarded;
	fwd_nat_teardown(mem, in, out, sock, !err);
	if (err) {
		printk(KERN_INFO "BENCH failed: ip-forward-nat-packet set-up (errno %d)\n", -err);
		return err;
	}
	if (fwd_seen.good != N + 1 || fwd_seen.back != 1 || fwd_seen.bad || forwarded != N + 2ul) {
		printk(KERN_INFO "BENCH failed: ip-forward-nat-packet: %d of %d sent translated, %d replies back, %d wrong, "
				 "%lu counted forwarded\n",
		       fwd_seen.good, N + 1, fwd_seen.back, fwd_seen.bad, forwarded);
		return -EIO;
	}
	report("ip-forward-nat-packet", best, FWD_PACKETS);
	return 0;
}

// ESP in transport mode (3DES, HMAC-MD5-96) on a 1,400-byte packet, linear
// with room: the type and mode calls of one output and one input, on an
// association made as the configuration interface leaves it. The cheapest
// of five batches, each packet made before its batch is timed.
struct esp_bench_sa {
	struct xfrm_state x;
	alignas(4) u8 ealg[sizeof(struct xfrmu_algorithm) + 24];
	alignas(4) u8 aalg[sizeof(struct xfrmu_algorithm) + 16];
};

int esp_bench_sa_init(struct esp_bench_sa *b)
{
	memset(b, 0, sizeof(*b));
	spin_lock_init(&b->x.lock);
	b->x.id.proto = IPPROTO_ESP;
	b->x.id.spi = cpu_to_be32(0x100);
	b->x.props.family = AF_INET;
	b->x.props.mode = XFRM_SAMODE_TRANSPORT;
	auto *e = (struct xfrmu_algorithm *)b->ealg;
	auto *a = (struct xfrmu_algorithm *)b->aalg;
	strcpy(e->name, "cbc(des3_ede)");
	e->key_len = 192;
	strcpy(a->name, "hmac(md5)");
	a->key_len = 128;
	for (int i = 0; i < 24; i++)
		e->key[i] = (char)(0x11 * i + 1);
	for (int i = 0; i < 16; i++)
		a->key[i] = (char)(0x37 * i);
	b->x.ealg = e;
	b->x.aalg = a;
	return esp4_type.state_init(&b->x);
}

struct skbuff *esp_bench_packet(void)
{
	enum { LEN = 1400 };
	struct skbuff *skb = alloc_skb(128 + LEN + 64, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 128);
	u8 *p = skb_put(skb, LEN);
	for (int i = 0; i < LEN; i++)
		p[i] = (u8)i;
	auto *iph = (struct iphdr *)p;
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = cpu_to_be16(LEN);
	iph->protocol = IPPROTO_UDP;
	skb_reset_network_header(skb);
	return skb;
}

// The timed batches; the profile of both figures runs from here to the
// tear-down.
noinline int esp_bench_run(struct esp_bench_sa *sa, u32 *best_out, u32 *best_in)
{
	enum { BATCHES = 5, PACKETS = 8 };
	struct skbuff *pkts[PACKETS] = {};
	int err = 0;
	*best_out = *best_in = ~0u;
	for (int r = 0; r < BATCHES && !err; r++) {
		for (auto &skb : pkts)
			if (!(skb = esp_bench_packet()))
				err = -ENOMEM;
		u32 t0 = tb_read_low();
		for (int i = 0; i < PACKETS && !err; i++) {
			XFRM_SKB_CB(pkts[i])->output_seq.low = (u32)i + 1;
			err = xfrm4_transport_mode.output(&sa->x, pkts[i]) ?: esp4_type.output(&sa->x, pkts[i]);
		}
		u32 ticks = tb_read_low() - t0;
		*best_out = ticks < *best_out ? ticks : *best_out;
		// Received as the IPv4 receive path hands them on.
		for (auto skb : pkts)
			if (!err) {
				skb_pull(skb, 20);
				skb_reset_transport_header(skb);
			}
		t0 = tb_read_low();
		for (int i = 0; i < PACKETS && !err; i++)
			if (esp4_type.input(&sa->x, pkts[i]) != IPPROTO_UDP || xfrm4_transport_mode.input(&sa->x, pkts[i]))
				err = -EIO;
		ticks = tb_read_low() - t0;
		*best_in = ticks < *best_in ? ticks : *best_in;
		for (auto &skb : pkts) {
			if (!err && skb->len != 1380)
				err = -EIO;
			if (skb)
				kfree_skb(skb);
			skb = nullptr;
		}
	}
	return err ? err : PACKETS;
}

noinline void esp_bench_teardown(struct esp_bench_sa *sa) { esp4_type.state_destroy(&sa->x); }

noinline int bench_esp(void)
{
	static struct esp_bench_sa sa;
	u32 best_out, best_in;
	int n = esp_bench_sa_init(&sa);
	if (!n)
		n = esp_bench_run(&sa, &best_out, &best_in);
	esp_bench_teardown(&sa);
	if (n < 0) {
		printk(KERN_INFO "BENCH failed: esp-output-1400 (errno %d)\n", -n);
		return n;
	}
	report("esp-output-1400", best_out, n);
	report("esp-input-1400", best_in, n);
	return 0;
}

int bench_kernel(void)
{
	int (*const steps[])(void) = {bench_switch, bench_kthread, bench_kmalloc, bench_pages, bench_net_rx,
				      bench_net_tx, bench_ip_forward, bench_ip_forward_nat, bench_esp};
	for (auto step : steps)
		if (int err = step())
			return err;
	return 0;
}
}
KTEST_LATE(bench_kernel);
