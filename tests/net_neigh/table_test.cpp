// The table: creation and lookup with hash growth, forced and periodic
// collection with the thresholds, the output functions with the header
// cache, device flushes, parameter records and proxy entries with the
// delayed proxy queue.
#include "neigh_fixture.h"
#include <orvane/etherdevice.h>
#include <orvane/slab.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <algorithm>
#include "fake_crypto_deps.h"
#include "proc_read.h"

namespace {

const u8 mac_a[6] = {0x02, 0xaa, 0, 0, 0, 1};

using NeighTable = neigh_test;

TEST_F(NeighTable, SameKeyAndDeviceGiveOneEntryAndTheHashGrows)
{
	// neigh_create makes a copy before it looks in the hash, so the second call allocates, finds
	// the first entry and destroys its own: with the one on dev2 that is 3 allocs, 1 destroy and 2
	// entries. held now lists a twice, once per reference.
	struct neighbour *a = create(0x0a000001);
	struct neighbour *b = create(0x0a000001);
	EXPECT_EQ(a, b);
	struct net_device *dev2 = eth("nt1", 0x12);
	struct neighbour *c = create(0x0a000001, dev2);
	EXPECT_NE(a, c);
	EXPECT_EQ(atomic_read(&tbl.entries), 2);
	EXPECT_EQ(tbl.stats->allocs, 3ul);
	EXPECT_EQ(tbl.stats->destroys, 1ul) << "the losing copy";

	for (u32 k = 2; k <= 40; k++)
		create(0x0a000000 + k);
	EXPECT_GT(tbl.hash_mask + 1, 32u);
	// A bucket count that is a power of two shares no bit with its mask, such as 64 & 63 = 0; the
	// mask could not pick a bucket otherwise.
	EXPECT_EQ((tbl.hash_mask + 1) & tbl.hash_mask, 0u);
	EXPECT_GE(tbl.stats->hash_grows, 4ul);
	for (u32 k = 1; k <= 40; k++)
		EXPECT_NE(find(0x0a000000 + k), nullptr) << k;
	EXPECT_EQ(find(0x0a000000 + 41), nullptr);
	EXPECT_EQ(find(0x0a000001, dev2), c);
	// 40 finds on dev and one on dev2 make 41 hits; the miss just before adds a lookup without a
	// hit.
	EXPECT_GE(tbl.stats->hits, 41ul);
	EXPECT_GE(tbl.stats->lookups, tbl.stats->hits + 1);
}

TEST_F(NeighTable, AFullTableCollectsAndRefusesWhenEverythingIsHeld)
{
	tbl.gc_thresh2 = 4;
	tbl.gc_thresh3 = 6;
	for (u32 k = 1; k <= 6; k++)
		create(k);
	u32 key = 7;
	struct neighbour *n = neigh_create(&tbl, &key, dev);
	EXPECT_EQ(n, ERR_PTR(-ENOBUFS));
	// Collection ran, but each of the six entries is held by the test, so none could go and the
	// seventh was not added.
	EXPECT_EQ(atomic_read(&tbl.entries), 6);
	EXPECT_EQ(tbl.stats->forced_gc_runs, 1ul);

	// Unheld entries go; a permanent one stays even unheld.
	struct neighbour *perm = held[0];
	ASSERT_EQ(neigh_update(perm, mac_a, NUD_PERMANENT, NEIGH_UPD_ADMIN), 0);
	// drop erases from held, so the same expression names key 1 the first time and key 2 the
	// second.
	drop(held[0]);
	drop(held[0]);
	drain_events();
	// With six entries the upper threshold is reached again: collection takes key 2, passes over
	// the permanent key 1, and key 7 fills the place, 6 - 1 + 1 = 6.
	n = create(key);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(atomic_read(&tbl.entries), 6) << "one went, one came";
	EXPECT_NE(find(1), nullptr);
	EXPECT_EQ(find(2), nullptr);
	auto ev = drain_events();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].type, RTM_DELNEIGH);
	EXPECT_EQ(ev[0].key(), 2u);
}

TEST_F(NeighTable, AboveTheSecondThresholdCollectionWaitsFiveSeconds)
{
	tbl.gc_thresh2 = 3;
	for (u32 k = 1; k <= 3; k++)
		create(k);
	while (!held.empty())
		drop(held[0]);
	// 4000 ticks since the last flush is inside the 5000-tick wait, so reaching gc_thresh2 alone
	// does not collect and a fourth entry is added.
	tbl.last_flush = jiffies - 4000;
	create(4);
	EXPECT_EQ(tbl.stats->forced_gc_runs, 0ul);
	EXPECT_EQ(atomic_read(&tbl.entries), 4);

	// One tick past the wait: the three unheld entries go, key 4 is held, and key 5 comes in, 4 -
	// 3 + 1 = 2.
	tbl.last_flush = jiffies - 5001;
	create(5);
	EXPECT_EQ(tbl.stats->forced_gc_runs, 1ul);
	EXPECT_EQ(tbl.last_flush, (unsigned long)jiffies);
	EXPECT_EQ(atomic_read(&tbl.entries), 2) << "the unheld three went";
}

TEST_F(NeighTable, PeriodicCollectionRemovesFailedAndStaleEntries)
{
	// busy is the one entry left in held; the other four keep just the table's reference after the
	// loop of drops, so only their state and age decide.
	struct neighbour *failed = create(1), *stale = create(2), *fresh = create(3), *perm = create(4),
			 *busy = create(5);
	ASSERT_EQ(neigh_update(stale, mac_a, NUD_STALE, NEIGH_UPD_OVERRIDE), 0);
	ASSERT_EQ(neigh_update(fresh, mac_a, NUD_STALE, NEIGH_UPD_OVERRIDE), 0);
	ASSERT_EQ(neigh_update(perm, mac_a, NUD_PERMANENT, NEIGH_UPD_ADMIN), 0);
	ASSERT_EQ(neigh_update(busy, mac_a, NUD_STALE, NEIGH_UPD_OVERRIDE), 0);
	ASSERT_EQ(neigh_update(failed, nullptr, NUD_FAILED, NEIGH_UPD_ADMIN), 0);
	// gc_staletime is 60000, so 60001 ticks without use is one too many. The confirmation is older
	// still and does not move the last use forward.
	stale->used = jiffies - 60001;
	stale->confirmed = jiffies - 70000;
	perm->used = jiffies - 60001;
	busy->used = jiffies - 60001;
	// A confirmation newer than the use keeps the entry.
	fresh->used = jiffies - 60001;
	fresh->confirmed = jiffies - 100;
	for (struct neighbour *n : {failed, stale, fresh, perm})
		drop(n);
	drain_events();

	// Exactly one work item is pending, the table's own; running it also queues the next round, as
	// the pending count below shows.
	EXPECT_EQ(fake_workqueue_run_pending(), 1u);
	EXPECT_EQ(tbl.stats->periodic_gc_runs, 1ul);
	EXPECT_EQ(find(1), nullptr);
	EXPECT_EQ(find(2), nullptr);
	EXPECT_NE(find(3), nullptr);
	EXPECT_NE(find(4), nullptr);
	EXPECT_NE(find(5), nullptr) << "held by the test";
	EXPECT_EQ(drain_events().size(), 2u);
	EXPECT_EQ(fake_workqueue_pending(), 1u);
	// Half of the 30000 ticks of base_reachable_time.
	EXPECT_EQ(fake_workqueue_last_delay, 15000ul);
}

TEST_F(NeighTable, ReachableTimesAreRedrawnEveryFiveMinutes)
{
	tbl.last_rand = jiffies - 300001;
	for (int i = 0; i < 8; i++) {
		// 1 lies outside the range of a draw, so a value in range proves a new one was made. With
		// a base of 30000 the draw runs from 15000 up to but not including 45000; eight rounds
		// give a wrong bound more chances to show.
		tbl.parms.reachable_time = 1;
		tbl.last_rand = jiffies - 300001;
		fake_workqueue_run_pending();
		EXPECT_GE(tbl.parms.reachable_time, 15000);
		EXPECT_LT(tbl.parms.reachable_time, 45000);
		EXPECT_EQ(tbl.last_rand, (unsigned long)jiffies);
	}
	tbl.parms.reachable_time = 1;
	fake_workqueue_run_pending();
	EXPECT_EQ(tbl.parms.reachable_time, 1) << "not yet due";
	EXPECT_EQ(neigh_rand_reach_time(0), 0ul);
}

struct dst_methods test_dst_ops = {.family = TEST_FAMILY, .protocol = cpu_to_be16(0x0800)};

TEST_F(NeighTable, ResolveOutputQueuesThenBuildsTheHeaderAndCachesIt)
{
	struct neighbour *n = create(0x0a000009);
	struct dst d = {};
	d.ops = &test_dst_ops;
	d.neighbour = n;
	d.dev = dev;

	struct skbuff *skb = pkt(7);
	skb->dst = &d;
	// 0 means the packet was taken, not that it was sent: it waits in the entry's queue until the
	// address comes.
	EXPECT_EQ(neigh_resolve_output(skb), 0);
	EXPECT_EQ(n->nud_state, NUD_INCOMPLETE);
	EXPECT_TRUE(rec.frames.empty());

	ASSERT_EQ(neigh_update(n, mac_a, NUD_REACHABLE, NEIGH_UPD_OVERRIDE), 0);
	EXPECT_EQ(rec.connected, (std::vector<int>{7})) << "released through the route's entry";

	skb = pkt(8);
	skb->dst = &d;
	EXPECT_EQ(neigh_resolve_output(skb), 0);
	ASSERT_EQ(rec.frames.size(), 1u);
	const std::vector<unsigned char> &f = rec.frames[0];
	// 14 bytes of Ethernet header (destination, source and protocol), then the 20 bytes from pkt;
	// byte 14 is therefore the mark.
	ASSERT_EQ(f.size(), 14u + 20u);
	EXPECT_EQ(std::memcmp(&f[0], mac_a, 6), 0);
	EXPECT_EQ(std::memcmp(&f[6], dev->dev_addr, 6), 0);
	EXPECT_EQ(f[12], 0x08);
	EXPECT_EQ(f[14], 8);

	// The route now shares the entry's cached header, fed by connected output.
	ASSERT_NE(d.hh, nullptr);
	EXPECT_EQ(n->hh, d.hh);
	EXPECT_EQ(atomic_read(&d.hh->hh_refcnt), 2);
	EXPECT_EQ(d.hh->hh_output, test_neigh_ops.hh_output);
	// A new address rewrites the cached header.
	const u8 mac_c[6] = {0x02, 0xcc, 0, 0, 0, 3};
	ASSERT_EQ(neigh_update(n, mac_c, NUD_REACHABLE, NEIGH_UPD_OVERRIDE), 0);
	// The header does not start at the first byte of hh_data; HH_DATA_OFF skips the padding in
	// front of its 14 bytes.
	auto *eth = (const u8 *)d.hh->hh_data + HH_DATA_OFF(ETH_HLEN);
	EXPECT_EQ(std::memcmp(eth, mac_c, 6), 0);
	// Suspected: the cached header's output goes through resolution.
	ASSERT_EQ(neigh_update(n, nullptr, NUD_FAILED, NEIGH_UPD_ADMIN), 0);
	EXPECT_EQ(d.hh->hh_output, test_neigh_ops.output);

	// The pointer is kept aside as the route's reference, which keeps the cache alive once drop
	// and neigh_ifdown have removed the entry.
	struct link_header_cache *hh = d.hh;
	d.hh = nullptr;
	drop(n);
	neigh_ifdown(&tbl, dev);
	// The entry is gone: the route's cache is a black hole now.
	EXPECT_EQ(hh->hh_output(pkt(9)), -ENETDOWN);
	EXPECT_EQ(atomic_read(&hh->hh_refcnt), 1);
	kfree(hh);

	// Without a route entry the packet is refused.
	fake_printk_clear();
	EXPECT_EQ(neigh_resolve_output(pkt(10)), -EINVAL);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("neigh_resolve_output: dst="), std::string::npos);
}

TEST_F(NeighTable, DeviceDownUnlinksEntriesAndDisarmsTheHeldOnes)
{
	struct net_device *dev2 = eth("nt1", 0x12);
	struct neighbour *keep = create(1), *gone = create(2), *other = create(3, dev2);
	ASSERT_EQ(neigh_update(keep, mac_a, NUD_REACHABLE, NEIGH_UPD_OVERRIDE), 0);
	// A packet for an unresolved entry is queued and arms the timer, so the device goes down with
	// both outstanding.
	neigh_event_send(gone, pkt(1));
	drop(gone);
	drain_events();
	int dev_refs = atomic_read(&dev->refcnt);

	EXPECT_EQ(neigh_ifdown(&tbl, dev), 0);
	EXPECT_EQ(find(1), nullptr);
	EXPECT_EQ(find(2), nullptr);
	EXPECT_EQ(find(3, dev2), other);
	EXPECT_TRUE(keep->dead);
	EXPECT_EQ(keep->nud_state, NUD_NOARP);
	EXPECT_FALSE(timer_pending(&keep->timer));
	EXPECT_EQ(atomic_read(&keep->refcnt), 1);
	EXPECT_EQ(keep->output(pkt(5)), -ENETDOWN);
	// The entry with a pending timer let go of it and of the device.
	EXPECT_EQ(atomic_read(&dev->refcnt), dev_refs - 1);
	EXPECT_EQ(drain_events().size(), 2u);
	// keep is unlinked but still counted, because the count falls only when the last reference is
	// dropped: 3 - 1 = 2.
	EXPECT_EQ(atomic_read(&tbl.entries), 2);
}

TEST_F(NeighTable, DeviceParameterRecords)
{
	struct neigh_parms *p = neigh_parms_alloc(dev, &tbl);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->dev, dev);
	EXPECT_EQ(tbl.parms.next, p);
	// Copied from the table's default parameters; the reachable time is checked as a range instead
	// because it is drawn at random.
	EXPECT_EQ(p->queue_len, 3);
	EXPECT_GE(p->reachable_time, 15000);
	EXPECT_LT(p->reachable_time, 45000);
	EXPECT_EQ(atomic_read(&p->refcnt), 1);

	fake_printk_clear();
	neigh_parms_release(&tbl, &tbl.parms);
	EXPECT_EQ(tbl.parms.next, p) << "the default stays";
	neigh_parms_release(&tbl, p);
	EXPECT_EQ(tbl.parms.next, nullptr);
	// p can still be read after the release since freeing is deferred; past rcu_barrier it must
	// not be touched.
	EXPECT_TRUE(p->dead);
	rcu_barrier();
}

TEST_F(NeighTable, ProxyEntriesMatchTheirDeviceOrAny)
{
	u32 k1 = 0x0a0000f1, k2 = 0x0a0000f2;
	rtnl_lock();
	// A null device makes a record for any device, and the 1 asks for creation, which wants the
	// configuration lock; the searches below run without it.
	struct proxy_neighbour *any = pneigh_lookup(&tbl, &init_net, &k1, nullptr, 1);
	struct proxy_neighbour *one = pneigh_lookup(&tbl, &init_net, &k2, dev, 1);
	rtnl_unlock();
	ASSERT_NE(any, nullptr);
	ASSERT_NE(one, nullptr);
	EXPECT_EQ(pneigh_lookup(&tbl, &init_net, &k1, dev, 0), any);
	EXPECT_EQ(pneigh_lookup(&tbl, &init_net, &k2, dev, 0), one);
	struct net_device *dev2 = eth("nt1", 0x12);
	EXPECT_EQ(pneigh_lookup(&tbl, &init_net, &k2, dev2, 0), nullptr);
	EXPECT_EQ(pneigh_lookup(&tbl, vrf(1), &k1, dev, 0), nullptr) << "another namespace";

	// Made without the configuration lock: the assertion speaks, the entry is made.
	u32 k3 = 0x0a0000f3;
	fake_printk_clear();
	EXPECT_NE(pneigh_lookup(&tbl, &init_net, &k3, nullptr, 1), nullptr);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("RTNL: assertion failed at net/core/neighbour (528)"), std::string::npos);
	// Of the records only the one for k2 names dev and holds a reference, so the flush gives back
	// exactly one.
	int refs = atomic_read(&dev->refcnt);
	neigh_ifdown(&tbl, dev);
	EXPECT_EQ(pneigh_lookup(&tbl, &init_net, &k2, dev, 0), nullptr);
	EXPECT_EQ(atomic_read(&dev->refcnt), refs - 1);
	EXPECT_EQ(pneigh_lookup(&tbl, &init_net, &k1, dev, 0), any);
}

TEST_F(NeighTable, ProxyQueueDelaysAndBoundsRequests)
{
	// 66 requests: the queue takes them while it holds at most proxy_qlen.
	int refs = atomic_read(&dev->refcnt);
	// The length is tested before adding: 0 to 64 pass, so 65 requests are queued and the 66th is
	// dropped. Each queued one holds the device.
	for (int i = 0; i < 66; i++)
		pneigh_enqueue(&tbl, &tbl.parms, pkt(i));
	EXPECT_EQ(skb_queue_len(&tbl.proxy_queue), 65u);
	EXPECT_EQ(atomic_read(&dev->refcnt), refs + 65);
	for (struct skbuff *s = tbl.proxy_queue.next; s != (struct skbuff *)&tbl.proxy_queue; s = s->next) {
		EXPECT_TRUE(NEIGH_CB(s)->flags & LOCALLY_ENQUEUED);
		// The due time is now plus a random part below proxy_delay, at most 799 ticks, which is
		// why 800 ticks of running are enough for the whole queue.
		EXPECT_LT(NEIGH_CB(s)->sched_next - jiffies, 800ul);
	}
	EXPECT_TRUE(timer_pending(&tbl.proxy_timer));

	// Due requests are redone while the device runs.
	set_bit(__LINK_STATE_START, &dev->state);
	run_for(800);
	clear_bit(__LINK_STATE_START, &dev->state);
	EXPECT_EQ(rec.redone.size(), 65u);
	EXPECT_EQ(skb_queue_len(&tbl.proxy_queue), 0u);
	EXPECT_FALSE(timer_pending(&tbl.proxy_timer));
	EXPECT_EQ(atomic_read(&dev->refcnt), refs);

	// A stopped device's requests are dropped.
	tbl.parms.proxy_delay = 0;
	// The start bit is clear again, so the request falls due, is freed without being redone and
	// gives its device reference back.
	pneigh_enqueue(&tbl, &tbl.parms, pkt(1));
	run_for(1);
	EXPECT_EQ(rec.redone.size(), 65u);
	EXPECT_EQ(atomic_read(&dev->refcnt), refs);
}

} // namespace

namespace {

// The statistics file of the table, read whole through the operations it
// was made with (the host's /proc records them with their names).
std::string read_stat_file()
{
	const struct file_operations *fops = nullptr;
	for (auto &e : fake_proc_entries)
		if (e.name == "test_cache")
			fops = e.fops;
	EXPECT_NE(fops, nullptr);
	if (!fops)
		return "";
	struct proc_dir_entry entry {};
	entry.data = &tbl;
	return proc_read_whole(fops, &entry);
}

TEST_F(NeighTable, StatisticsFileShowsTheCounters)
{
	// The second create allocates and discards, giving 2 allocs and 1 destroy; creation is not
	// counted as a lookup, so find alone makes 1 lookup and 1 hit.
	create(1);
	create(1);
	find(1);
	std::string text = read_stat_file();
	EXPECT_EQ(text, "entries  allocs destroys hash_grows  lookups hits  res_failed  rcv_probes_mcast rcv_probes_ucast  "
			"periodic_gc_runs forced_gc_runs unresolved_discards\n"
			"00000001  00000002 00000001 00000000  00000001 00000001  00000000  00000000 00000000  00000000 "
			"00000000 00000000\n");
}

// A /proc walk as a protocol's file runs it: every record between start
// and stop.
std::vector<std::string> walk(unsigned int flags, void *(*sub)(struct neigh_seq_state *, struct neighbour *, loff_t *) = nullptr)
{
	struct neigh_seq_state st = {};
	st.p.net = &init_net;
	st.neigh_sub_iter = sub;
	struct seq_file seq = {};
	seq.private_data = &st;
	std::vector<std::string> out;
	loff_t pos = 0;
	// Start returns the title token at position 0 and each next moves pos on; st.flags tells,
	// after each step, whether v is an entry or a proxy record, which decides the cast.
	void *v = neigh_seq_start(&seq, &pos, &tbl, flags);
	while (v) {
		if (v == SEQ_START_TOKEN) {
			out.push_back("title");
		} else if (st.flags & NEIGH_SEQ_IS_PNEIGH) {
			u32 k;
			std::memcpy(&k, ((struct proxy_neighbour *)v)->key, 4);
			out.push_back("proxy " + std::to_string(k));
		} else {
			u32 k;
			std::memcpy(&k, ((struct neighbour *)v)->primary_key, 4);
			out.push_back(std::to_string(k));
		}
		v = neigh_seq_next(&seq, v, &pos);
	}
	// Each start is paired with a stop, also when the walk ran to its end.
	neigh_seq_stop(&seq, nullptr);
	// A restart at a later position finds the same record.
	if (out.size() > 2) {
		loff_t at = 2;
		struct neigh_seq_state st2 = {};
		st2.p.net = &init_net;
		st2.neigh_sub_iter = sub;
		struct seq_file seq2 = {};
		seq2.private_data = &st2;
		void *r = neigh_seq_start(&seq2, &at, &tbl, flags);
		EXPECT_NE(r, nullptr);
		neigh_seq_stop(&seq2, nullptr);
	}
	return out;
}

TEST_F(NeighTable, ProcWalkShowsEntriesThenProxyEntries)
{
	EXPECT_EQ(walk(0), (std::vector<std::string>{"title"}));
	u32 pk = 77;
	rtnl_lock();
	ASSERT_NE(pneigh_lookup(&tbl, &init_net, &pk, nullptr, 1), nullptr);
	rtnl_unlock();
	EXPECT_EQ(walk(0), (std::vector<std::string>{"title", "proxy 77"})) << "proxies follow the title";
	EXPECT_EQ(walk(NEIGH_SEQ_NEIGH_ONLY), (std::vector<std::string>{"title"}));

	struct neighbour *a = create(5), *b = create(6);
	ASSERT_EQ(neigh_update(b, mac_a, NUD_NOARP, NEIGH_UPD_ADMIN), 0);
	(void)a;
	auto v = walk(0);
	// Bucket order depends on the hash, so the entries between the title and the proxy are sorted
	// before comparing.
	std::sort(v.begin() + 1, v.end() - 1);
	EXPECT_EQ(v, (std::vector<std::string>{"title", "5", "6", "proxy 77"}));
	EXPECT_EQ(walk(NEIGH_SEQ_NEIGH_ONLY | NEIGH_SEQ_SKIP_NOARP), (std::vector<std::string>{"title", "5"}));
}

TEST_F(NeighTable, ParameterDirectoriesTakeTheCallersHandler)
{
	struct neigh_parms *p = neigh_parms_alloc(dev, &tbl);
	ASSERT_NE(p, nullptr);
	// A null handler keeps the handlers chosen by unit, which the checks on d show; the device's
	// directory gets proc_dointvec for four of its files.
	ASSERT_EQ(neigh_sysctl_register(nullptr, &tbl.parms, 5, 17, "tst", nullptr, nullptr), 0);
	ASSERT_EQ(neigh_sysctl_register(dev, p, 5, 17, "tst", proc_dointvec, nullptr), 0);

	auto names = [](const struct neigh_sysctl_table *t) {
		std::vector<std::string> v;
		for (const struct sysctl_table *e = t->vars; e->name; e++)
			v.push_back(e->name);
		return v;
	};
	std::vector<std::string> all = {"mcast_solicit", "ucast_solicit", "app_solicit", "retrans_time",
					"base_reachable_time", "delay_first_probe_time", "gc_stale_time", "unres_qlen",
					"proxy_qlen", "anycast_delay", "proxy_delay", "locktime", "retrans_time_ms",
					"base_reachable_time_ms", "gc_interval", "gc_thresh1", "gc_thresh2", "gc_thresh3"};
	struct neigh_sysctl_table *d = tbl.parms.sysctl_table, *t = p->sysctl_table;
	ASSERT_NE(d, nullptr);
	ASSERT_NE(t, nullptr);
	EXPECT_NE(d->sysctl_header, nullptr);
	EXPECT_EQ(names(d), all);
	EXPECT_EQ(std::string(d->dev_name), "default");
	// The last four files are table-wide collection settings, so they appear only under default:
	// 18 - 4 = 14.
	EXPECT_EQ(names(t), std::vector<std::string>(all.begin(), all.begin() + 14));
	EXPECT_EQ(std::string(t->dev_name), "nt0");
	// Indexes follow the order of all: 17 is gc_thresh3 and 7 is unres_qlen, so reordering the
	// files breaks these checks.
	EXPECT_EQ(d->vars[17].data, &tbl.gc_thresh3);
	EXPECT_EQ(t->vars[7].data, &p->queue_len);
	EXPECT_EQ(d->vars[3].handler, proc_dointvec_userhz_jiffies);
	EXPECT_EQ(d->vars[4].handler, proc_dointvec_jiffies);
	EXPECT_EQ(d->vars[12].handler, proc_dointvec_ms_jiffies);
	for (int i : {3, 4, 12, 13}) {
		EXPECT_EQ(t->vars[i].handler, proc_dointvec) << i;
		EXPECT_EQ(t->vars[i].extra1, dev) << i;
	}
	EXPECT_EQ(t->vars[5].handler, proc_dointvec_jiffies);
	for (int i = 0; i < 14; i++)
		EXPECT_EQ(t->vars[i].mode, 0644u);
	// The directories go before the record they point into is released.
	neigh_sysctl_unregister(p);
	EXPECT_EQ(p->sysctl_table, nullptr);
	neigh_sysctl_unregister(&tbl.parms);
	neigh_parms_release(&tbl, p);
	rcu_barrier();
}

} // namespace

namespace {

void count_entry(struct neighbour *, void *cookie) { ++*(int *)cookie; }
int odd_key(struct neighbour *n)
{
	u32 k;
	std::memcpy(&k, n->primary_key, 4);
	return k & 1;
}

TEST_F(NeighTable, WalksVisitEveryEntryAndReleaseTheChosenOnes)
{
	for (u32 k = 1; k <= 6; k++)
		create(k);
	// With the test's references gone, the table's is the last one and a chosen entry is freed at
	// once.
	while (!held.empty())
		drop(held[0]);
	int seen = 0;
	neigh_for_each(&tbl, count_entry, &seen);
	EXPECT_EQ(seen, 6);
	drain_events();
	write_lock_bh(&tbl.lock);
	__neigh_for_each_release(&tbl, odd_key);
	write_unlock_bh(&tbl.lock);
	EXPECT_EQ(atomic_read(&tbl.entries), 3);
	EXPECT_EQ(find(1), nullptr);
	EXPECT_NE(find(2), nullptr);
	EXPECT_EQ(drain_events().size(), 3u);
}

int refuse_proxy(struct proxy_neighbour *) { return -1; }
int proxy_gone;
void count_proxy_gone(struct proxy_neighbour *) { proxy_gone++; }

TEST_F(NeighTable, ProxyConstructorAndDestructor)
{
	u32 k = 0x0a0000e1;
	int refs = atomic_read(&dev->refcnt);
	tbl.pconstructor = refuse_proxy;
	rtnl_lock();
	EXPECT_EQ(pneigh_lookup(&tbl, &init_net, &k, dev, 1), nullptr);
	EXPECT_EQ(atomic_read(&dev->refcnt), refs);
	tbl.pconstructor = nullptr;
	tbl.pdestructor = count_proxy_gone;
	proxy_gone = 0;
	ASSERT_NE(pneigh_lookup(&tbl, &init_net, &k, dev, 1), nullptr);
	rtnl_unlock();
	EXPECT_EQ(atomic_read(&dev->refcnt), refs + 1);
	neigh_ifdown(&tbl, dev);
	EXPECT_EQ(proxy_gone, 1);
	EXPECT_EQ(atomic_read(&dev->refcnt), refs);
}

TEST_F(NeighTable, TeardownWithAHeldEntryLeavesItUsable)
{
	struct neighbour *n = create(1);
	ASSERT_EQ(neigh_update(n, mac_a, NUD_REACHABLE, NEIGH_UPD_OVERRIDE), 0);
	fake_printk_clear();
	// Clearing succeeds although an entry is held; it is unlinked, disarmed and reported in the
	// log instead.
	EXPECT_EQ(neigh_table_clear(&tbl), 0);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("neighbour leakage"), std::string::npos);
	EXPECT_TRUE(n->dead);
	EXPECT_EQ(n->nud_state, NUD_NOARP);
	EXPECT_EQ(n->output(pkt(1)), -ENETDOWN);
	// The entry is destroyed by the last release, which still counts in the table's statistics, so
	// tbl must outlive n.
	unsigned long destroys = tbl.stats->destroys;
	drop(n);
	EXPECT_EQ(tbl.stats->destroys, destroys + 1);
	EXPECT_EQ(atomic_read(&tbl.entries), 0);
	// Set up again for the fixture's own teardown.
	neigh_table_init(&tbl);
}

} // namespace

namespace {

TEST_F(NeighTable, ConnectedOutputBuildsTheHeaderFromTheCachedAddress)
{
	struct neighbour *n = create(0x0a00000a);
	ASSERT_EQ(neigh_update(n, mac_a, NUD_PERMANENT, NEIGH_UPD_ADMIN), 0);
	struct dst d = {};
	d.ops = &test_dst_ops;
	d.neighbour = n;
	struct skbuff *skb = pkt(4);
	skb->dst = &d;
	EXPECT_EQ(neigh_connected_output(skb), 0);
	ASSERT_EQ(rec.frames.size(), 1u);
	EXPECT_EQ(std::memcmp(rec.frames[0].data(), mac_a, 6), 0);
	EXPECT_EQ(rec.frames[0][14], 4);
	EXPECT_EQ(d.hh, nullptr) << "no header cache on this path";
}

} // namespace
