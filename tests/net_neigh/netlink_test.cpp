// The neighbour messages of routing netlink: adding, changing, deleting
// and dumping entries with the malformed requests refused, proxy entries,
// and the table dump and settings.
#include "neigh_fixture.h"

namespace {

const u8 mac_a[6] = {0x02, 0xaa, 0, 0, 0, 1};
const u8 mac_b[6] = {0x02, 0xbb, 0, 0, 0, 2};

struct NeighMsg : neigh_test {
	// The defaults describe a valid permanent entry, so a test passes only what it wants to
	// differ. Index 0 names no device.
	struct ndmsg body(int ifindex, u16 state = NUD_PERMANENT, u8 flags = 0, u8 family = TEST_FAMILY)
	{
		struct ndmsg m = {};
		m.ndm_family = family;
		m.ndm_ifindex = ifindex;
		m.ndm_state = state;
		m.ndm_flags = flags;
		return m;
	}
	// A null key or ll leaves that attribute out altogether, while key_len and ll_len let a test
	// send one that is too short.
	int request(int type, int flags, const struct ndmsg &m, const u32 *key, const u8 *ll = nullptr,
		    size_t key_len = 4, size_t ll_len = 6)
	{
		rtnl_req r(type, NLM_F_REQUEST | flags, &m, sizeof(m));
		if (key)
			r.attr(NDA_DST, key, key_len);
		if (ll)
			r.attr(NDA_LLADDR, ll, ll_len);
		return send(r);
	}
	std::vector<nd_msg> dump(int type, u8 family = 0)
	{
		struct rtgenmsg g = {family};
		rtnl_req r(type, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof(g));
		// A dump that has started comes back as -EINTR rather than 0; the records themselves are
		// read from what was sent.
		EXPECT_EQ(send(r, false), -EINTR);
		std::vector<nd_msg> v;
		for (const sent_msg &m : netlink_sent())
			if (m.how == sent_msg::DUMP)
				for (nd_msg &d : parse_nd(m.bytes))
					v.push_back(d);
		return v;
	}
};

TEST_F(NeighMsg, AddChangeAndDeleteAnEntry)
{
	u32 key = 0x0a000001;
	EXPECT_EQ(request(RTM_NEWNEIGH, 0, body(dev->ifindex), &key, mac_a), -ENOENT) << "no create flag";
	EXPECT_EQ(request(RTM_NEWNEIGH, NLM_F_CREATE, body(dev->ifindex), &key, mac_a), 0);
	// find keeps no reference; n stays valid through the rest of the test because the table holds
	// the entry, even after the delete request below.
	struct neighbour *n = find(key);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->nud_state, NUD_PERMANENT);
	EXPECT_EQ(std::memcmp(n->ha, mac_a, 6), 0);
	auto ev = drain_events();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].type, RTM_NEWNEIGH);
	EXPECT_EQ(ev[0].key(), key);

	EXPECT_EQ(request(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_EXCL, body(dev->ifindex), &key, mac_b), -EEXIST);
	// Without replace a different address is not taken.
	EXPECT_EQ(request(RTM_NEWNEIGH, 0, body(dev->ifindex), &key, mac_b), 0);
	EXPECT_EQ(std::memcmp(n->ha, mac_a, 6), 0);
	// NLM_F_REPLACE is what lets the new address overwrite mac_a; the state follows the message as
	// well.
	EXPECT_EQ(request(RTM_NEWNEIGH, NLM_F_REPLACE, body(dev->ifindex, NUD_REACHABLE), &key, mac_b), 0);
	EXPECT_EQ(std::memcmp(n->ha, mac_b, 6), 0);
	EXPECT_EQ(n->nud_state, NUD_REACHABLE);

	drain_events();
	// Deleting moves the entry to NUD_FAILED and leaves it in the table for collection to remove,
	// which is why n can still be read.
	EXPECT_EQ(request(RTM_DELNEIGH, 0, body(dev->ifindex), &key), 0);
	EXPECT_EQ(n->nud_state, NUD_FAILED);
	ev = drain_events();
	ASSERT_EQ(ev.size(), 1u);
	u32 other = 0x0a000002;
	EXPECT_EQ(request(RTM_DELNEIGH, 0, body(dev->ifindex), &other), -ENOENT);

	// The use flag only starts resolution.
	EXPECT_EQ(request(RTM_NEWNEIGH, NLM_F_CREATE, body(dev->ifindex, NUD_PERMANENT, NTF_USE), &other), 0);
	ASSERT_NE(find(other), nullptr);
	// The message asks for NUD_PERMANENT and brings no address; with NTF_USE that state is ignored
	// and the entry begins resolving as it would for a packet.
	EXPECT_EQ(find(other)->nud_state, NUD_INCOMPLETE);
}

TEST_F(NeighMsg, MalformedRequestsAreRefused)
{
	u32 key = 0x0a000001;
	u8 tiny[4] = {1, 2, 3, 4};
	// Each add row spoils one thing in a request that would otherwise succeed, so the error can be
	// traced to it.
	struct {
		const char *what;
		int type;
		struct ndmsg m;
		const u32 *key;
		size_t key_len;
		const u8 *ll;
		size_t ll_len;
		int result;
	} cases[] = {
		{"no destination", RTM_NEWNEIGH, body(dev->ifindex), nullptr, 4, mac_a, 6, -EINVAL},
		{"short destination", RTM_NEWNEIGH, body(dev->ifindex), &key, 2, mac_a, 6, -EINVAL},
		{"short link address", RTM_NEWNEIGH, body(dev->ifindex), &key, 4, tiny, 4, -EINVAL},
		{"unknown device", RTM_NEWNEIGH, body(9999), &key, 4, mac_a, 6, -ENODEV},
		{"unknown family", RTM_NEWNEIGH, body(dev->ifindex, NUD_PERMANENT, 0, 31), &key, 4, mac_a, 6,
		 -EAFNOSUPPORT},
		{"no device", RTM_NEWNEIGH, body(0), &key, 4, mac_a, 6, -EINVAL},
		{"delete: no destination", RTM_DELNEIGH, body(dev->ifindex), nullptr, 4, nullptr, 0, -EINVAL},
		{"delete: no device", RTM_DELNEIGH, body(0), &key, 4, nullptr, 0, -EINVAL},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Without NLM_F_CREATE an add for the absent key could fail with -ENOENT and hide the
		// check being tested.
		EXPECT_EQ(request(c.type, NLM_F_CREATE, c.m, c.key, c.ll, c.key_len, c.ll_len), c.result);
	}
	// A message that ends inside its body.
	rtnl_req r(RTM_NEWNEIGH, NLM_F_REQUEST | NLM_F_CREATE, "\x1e\0\0\0", 4);
	// Four bytes are fewer than struct ndmsg needs, so there is no full body to read the device or
	// state from.
	EXPECT_EQ(send(r), -EINVAL);
	// An attribute that runs past the message.
	struct ndmsg m = body(dev->ifindex);
	rtnl_req bad(RTM_NEWNEIGH, NLM_F_REQUEST | NLM_F_CREATE, &m, sizeof(m));
	bad.attr(NDA_DST, &key, 4);
	// The header claims 40 bytes but nothing follows it, so the length check on attributes has to
	// stop here.
	struct nla over = {40, NDA_LLADDR};
	bad.raw(&over, sizeof(over));
	// The cut attribute is not read: the entry is made, but stays without
	// an address.
	EXPECT_EQ(send(bad), -EINVAL);
	ASSERT_NE(find(key), nullptr);
	EXPECT_EQ(find(key)->nud_state, NUD_NONE);
	// Only the administrator changes entries.
	rtnl_req unpriv(RTM_NEWNEIGH, NLM_F_REQUEST | NLM_F_CREATE, &m, sizeof(m));
	unpriv.attr(NDA_DST, &key, 4).attr(NDA_LLADDR, mac_a, 6);
	EXPECT_EQ(send(unpriv, false), -EPERM);
	// The one entry is the one the cut message made; neither the rows above nor the unprivileged
	// request added any.
	EXPECT_EQ(atomic_read(&tbl.entries), 1);
}

TEST_F(NeighMsg, DumpShowsEveryEntryWithItsAttributes)
{
	struct neighbour *valid = create(0x0a000001);
	ASSERT_EQ(neigh_update(valid, mac_a, NUD_REACHABLE, NEIGH_UPD_OVERRIDE), 0);
	create(0x0a000002);
	// Enough entries for more than one reply buffer.
	for (u32 k = 3; k <= 120; k++)
		create(0x0a000000 + k);
	// The far device lives in another namespace but its entry goes into the same tbl, which then
	// holds 121 entries while a dump from here shows 120.
	struct net_namespace *other = clone_isolated();
	struct net_device *far = make("ntx", other);
	ether_setup(far);
	rtnl_lock();
	ASSERT_EQ(register_netdevice(far), 0);
	rtnl_unlock();
	registered.push_back(far);
	create(0x0a0000ff, far);

	auto v = dump(RTM_GETNEIGH);
	ASSERT_EQ(v.size(), 120u) << "the other namespace's entry is not shown";
	std::map<u32, nd_msg> by_key;
	for (const nd_msg &m : v) {
		EXPECT_EQ(m.type, RTM_NEWNEIGH);
		EXPECT_TRUE(m.flags & NLM_F_MULTI);
		by_key[m.key()] = m;
	}
	// The map folds repeated keys together, so 120 keys from 120 messages means none was sent
	// twice when the dump went over to a new buffer.
	EXPECT_EQ(by_key.size(), 120u);
	nd_msg &a = by_key[0x0a000001];
	EXPECT_EQ(a.ndm.ndm_family, TEST_FAMILY);
	EXPECT_EQ(a.ndm.ndm_ifindex, dev->ifindex);
	EXPECT_EQ(a.ndm.ndm_state, NUD_REACHABLE);
	EXPECT_EQ(a.attrs[NDA_LLADDR], std::vector<unsigned char>(mac_a, mac_a + 6));
	ASSERT_EQ(a.attrs[NDA_CACHEINFO].size(), sizeof(struct nda_cacheinfo));
	struct nda_cacheinfo ci;
	std::memcpy(&ci, a.attrs[NDA_CACHEINFO].data(), sizeof(ci));
	// The entry has three references, from the hash, its timer and the test; the dump reports one
	// fewer, 3 - 1 = 2.
	EXPECT_EQ(ci.ndm_refcnt, 2u) << "the hash's and the timer's, beyond the test's";
	EXPECT_EQ(a.attrs[NDA_PROBES].size(), 4u);
	nd_msg &b = by_key[0x0a000002];
	EXPECT_EQ(b.ndm.ndm_state, NUD_NONE);
	EXPECT_EQ(b.attrs.count(NDA_LLADDR), 0u) << "no address while not valid";

	EXPECT_TRUE(dump(RTM_GETNEIGH, 31).empty()) << "no table of that family";
	EXPECT_EQ(dump(RTM_GETNEIGH, TEST_FAMILY).size(), 120u);
}

TEST_F(NeighMsg, ProxyEntriesByMessage)
{
	u32 key = 0x0a0000f0;
	// For a proxy entry index 0 is allowed and means any device, where an ordinary entry with
	// index 0 gets -EINVAL.
	EXPECT_EQ(request(RTM_NEWNEIGH, NLM_F_CREATE, body(0, 0, NTF_PROXY), &key), 0);
	// The last argument 0 only searches; 1 would create the record. The search with dev finds it
	// although it was made without a device.
	struct proxy_neighbour *pn = pneigh_lookup(&tbl, &init_net, &key, dev, 0);
	ASSERT_NE(pn, nullptr);
	EXPECT_EQ(pn->dev, nullptr);
	EXPECT_EQ(pn->flags, NTF_PROXY);
	EXPECT_EQ(atomic_read(&tbl.entries), 0);
	// Lookup accepts the device-less record for dev, but deletion compares the device itself, so
	// this request misses it.
	EXPECT_EQ(request(RTM_DELNEIGH, 0, body(dev->ifindex, 0, NTF_PROXY), &key), -ENOENT) << "exact device";
	EXPECT_EQ(request(RTM_DELNEIGH, 0, body(0, 0, NTF_PROXY), &key), 0);
	EXPECT_EQ(pneigh_lookup(&tbl, &init_net, &key, dev, 0), nullptr);
	EXPECT_EQ(request(RTM_DELNEIGH, 0, body(0, 0, NTF_PROXY), &key), -ENOENT);
}

TEST_F(NeighMsg, TableDumpAndSettings)
{
	struct neigh_parms *p = neigh_parms_alloc(dev, &tbl);
	ASSERT_NE(p, nullptr);
	create(1);

	auto v = dump(RTM_GETNEIGHTBL);
	// One message for the table with its default parameters and one for each device record, here 1
	// + 1.
	ASSERT_EQ(v.size(), 2u);
	nd_msg &t = v[0];
	EXPECT_EQ(t.type, RTM_NEWNEIGHTBL);
	EXPECT_EQ(std::string((const char *)t.attrs[NDTA_NAME].data()), "test_cache");
	u32 th3;
	std::memcpy(&th3, t.attrs[NDTA_THRESH3].data(), 4);
	EXPECT_EQ(th3, 1024u);
	u64 gc;
	std::memcpy(&gc, t.attrs[NDTA_GC_INTERVAL].data(), 8);
	EXPECT_EQ(gc, 30000u);
	ASSERT_EQ(t.attrs[NDTA_CONFIG].size(), sizeof(struct ndt_config));
	struct ndt_config c;
	std::memcpy(&c, t.attrs[NDTA_CONFIG].data(), sizeof(c));
	EXPECT_EQ(c.ndtc_key_len, 4);
	EXPECT_EQ(c.ndtc_entries, 1u);
	EXPECT_EQ(c.ndtc_hash_mask, tbl.hash_mask);
	ASSERT_EQ(t.attrs[NDTA_STATS].size(), sizeof(struct ndt_stats));
	struct ndt_stats st;
	std::memcpy(&st, t.attrs[NDTA_STATS].data(), sizeof(st));
	EXPECT_EQ(st.ndts_allocs, 1u);
	EXPECT_TRUE(t.attrs.count(NDTA_PARMS));
	nd_msg &d = v[1];
	EXPECT_EQ(d.attrs.count(NDTA_THRESH1), 0u);
	ASSERT_TRUE(d.attrs.count(NDTA_PARMS));
	struct nla *nt[NDTPA_MAX + 1] = {};
	// nla_parse stores pointers into this copy, so nest must live as long as nt is used.
	std::vector<unsigned char> nest = d.attrs[NDTA_PARMS];
	ASSERT_EQ(nla_parse(nt, NDTPA_MAX, (struct nla *)nest.data(), nest.size(), nullptr), 0);
	ASSERT_NE(nt[NDTPA_IFINDEX], nullptr);
	EXPECT_EQ(nla_get_u32(nt[NDTPA_IFINDEX]), (u32)dev->ifindex);

	// Settings: the device's record by index, and the table-wide ones.
	struct ndtmsg m = {TEST_FAMILY, 0, 0};
	rtnl_req r(RTM_SETNEIGHTBL, NLM_F_REQUEST, &m, sizeof(m));
	r.str(NDTA_NAME, "test_cache").u32_(NDTA_THRESH1, 7);
	size_t at = r.nest();
	u64 base_ms = 12000;
	// NDTPA_IFINDEX picks the record to change; the time travels as 64-bit milliseconds, and 12000
	// ms become 12000 ticks.
	r.u32_(NDTPA_IFINDEX, dev->ifindex).u32_(NDTPA_QUEUE_LEN, 9).attr(NDTPA_BASE_REACHABLE_TIME, &base_ms, 8);
	r.nest_end(at, NDTA_PARMS);
	EXPECT_EQ(send(r), 0);
	EXPECT_EQ(tbl.gc_thresh1, 7);
	EXPECT_EQ(p->queue_len, 9);
	EXPECT_EQ(p->base_reachable_time, 12000);
	EXPECT_EQ(tbl.parms.queue_len, 3);

	// Name and family select the table and NDTPA_IFINDEX the record: family 0 matches any table
	// and index 0 the default parameters.
	struct {
		const char *what;
		const char *name;
		u8 family;
		int ifindex;
		int result;
	} cases[] = {
		{"no name", nullptr, TEST_FAMILY, 0, -EINVAL},
		{"unknown name", "arp_cache", TEST_FAMILY, 0, -ENOENT},
		{"other family", "test_cache", 31, 0, -ENOENT},
		{"unknown record", "test_cache", 0, 9999, -ENOENT},
		{"any family, default record", "test_cache", 0, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		struct ndtmsg cm = {c.family, 0, 0};
		rtnl_req q(RTM_SETNEIGHTBL, NLM_F_REQUEST, &cm, sizeof(cm));
		if (c.name)
			q.str(NDTA_NAME, c.name);
		size_t n = q.nest();
		q.u32_(NDTPA_IFINDEX, c.ifindex).u32_(NDTPA_UCAST_PROBES, 5);
		q.nest_end(n, NDTA_PARMS);
		EXPECT_EQ(send(q), c.result);
	}
	EXPECT_EQ(tbl.parms.ucast_probes, 5);
	// A value of the wrong size is refused before anything changes.
	rtnl_req w(RTM_SETNEIGHTBL, NLM_F_REQUEST, &m, sizeof(m));
	w.str(NDTA_NAME, "test_cache").u8_(NDTA_THRESH2, 1);
	EXPECT_LT(send(w), 0);
	EXPECT_EQ(tbl.gc_thresh2, 512);
	neigh_parms_release(&tbl, p);
	// The released record is freed after a grace period; waiting here finishes that before the
	// fixture takes the table down.
	rcu_barrier();
}

} // namespace
