// The IPsec configuration socket driven as user space drives it: requests
// handed to the namespace's kernel socket with the sender's rights
// stamped, replies read off the requester's socket and events off a
// listener joined to all eight groups. The association and policy
// databases are the namespace's own, looked into after each request; the
// IPv4 family record and modes are the real ones, the ESP type a stand-in
// whose set-up can be made to refuse.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "fake_printk.h"
#include "../net_netlink/sock_fixture.h"
#include "fake_workqueue.h"
#include "fake_services.h"
#include <net/flow.h>
#include <net/xfrm4_transforms.h>
#include "../../net/ipv4/xfrm4_glue.h"
#include "../../net/xfrm/xfrm_user.h"
#include <net/xfrm.h>
#include <net/xfrm_algo.h>
#include <net/netlink.h>
#include <orvane/slab.h>
#include <orvane/byteorder.h>
#include <orvane/capability.h>
#include <orvane/abi/in.h>

namespace {

// The copy comes from kmalloc because the tests hang it on an SA's coaddr and encap pointers,
// where it must outlive the test's locals: TearDown flushes the SA after the test body has
// returned. Ownership passes to the SA.
template <typename T> T *kcopy(const T &v)
{
	auto *p = (T *)kmalloc(sizeof(T), GFP_KERNEL);
	memcpy(p, &v, sizeof(T));
	return p;
}

// ESP as the database binds it; the crypto behind it is not this test's.
int esp_init_err;
// Reads esp_init_err afresh on each call, so a test can turn refusal on between two requests.
// flush_all sets it back to 0, which keeps a refusal from leaking into the next test.
int esp_init(struct xfrm_state *) { return esp_init_err; }
const xfrm_transform_type test_esp = {.description = "ESP4", .owner = nullptr, .proto = IPPROTO_ESP,
				      .flags = XFRM_TFLAG_REPLAY_PROT, .state_init = esp_init};

// The requester's port. It is bound to the requester socket, written in the request header and
// stamped on the buffer, and these must agree for replies to land where send drains them.
constexpr u32 REQ = 5151;
constexpr u32 LISTEN = 5152;

// One netlink message cut out of a datagram. The attribute walks take their length from
// h.nlmsg_len, so it must equal b.size(), as drain arranges.
struct msg {
	netlink_msg_header h;
	std::vector<unsigned char> b; // the whole message
	const unsigned char *payload() const { return b.data() + NLMSG_HDRLEN; }
	// Copies the fixed part out, so the caller gets an aligned value. The length is not compared
	// with sizeof(T); tests check the message type or length beside it.
	template <typename T> T body() const
	{
		T t;
		memcpy(&t, payload(), sizeof(t));
		return t;
	}
	// Attribute types in order, after a fixed payload of len bytes.
	std::vector<int> attr_types(int len) const
	{
		std::vector<int> v;
		auto *a = (const nla *)(payload() + NLMSG_ALIGN(len));
		// What is left for attributes once the header and the padded fixed part are taken off. For
		// the 440-byte GETSA reply further down: 440 - 16 - 224 = 200, which is its four
		// attributes of 20, 12, 88 and 80 bytes.
		int rem = (int)h.nlmsg_len - NLMSG_HDRLEN - NLMSG_ALIGN(len);
		for (; nla_ok(a, rem); a = nla_next(a, &rem))
			v.push_back(nla_type(a));
		// Zero means the attributes fill the message to its last byte. A remainder would mean that
		// nla_ok stopped at a malformed or cut-off attribute, or that the caller gave the wrong
		// fixed length.
		EXPECT_EQ(rem, 0);
		return v;
	}
	// Finds the first attribute of the type after a fixed part of len bytes, or null. The result
	// points into b, so it is good just as long as this msg exists.
	const nla *attr(int len, int type) const
	{
		auto *a = (const nla *)(payload() + NLMSG_ALIGN(len));
		int rem = (int)h.nlmsg_len - NLMSG_HDRLEN - NLMSG_ALIGN(len);
		for (; nla_ok(a, rem); a = nla_next(a, &rem))
			if (nla_type(a) == type)
				return a;
		return nullptr;
	}
};

// What one socket buffer held: a dump packs several messages into one buffer, while an event or
// single reply is usually alone. The group is how event_msgs sorts the listener's traffic.
struct datagram {
	std::vector<msg> msgs;
	u32 group;
};

// A request: header, payload, attributes.
struct req {
	std::vector<unsigned char> b;
	// Builds the header first, then appends the body and pads to four bytes so that the first
	// attribute starts aligned. A null body with length 0 gives a bare header, as the policy flush
	// uses.
	req(int type, const void *body, size_t len, int flags = NLM_F_REQUEST)
	{
		b.resize(NLMSG_HDRLEN);
		// Points into b's storage, which the insert below may move. The header is therefore filled
		// in before the body is appended, and fix() looks the header up again.
		auto *h = (netlink_msg_header *)b.data();
		h->nlmsg_type = (u16)type;
		h->nlmsg_flags = (u16)flags;
		// An arbitrary fixed number; the tests look for 77 in replies and in events that answer a
		// request.
		h->nlmsg_seq = 77;
		h->nlmsg_pid = REQ;
		b.insert(b.end(), (const unsigned char *)body, (const unsigned char *)body + len);
		b.resize(NLMSG_ALIGN(b.size()));
		fix();
	}
	// Must run after any change of size, since the parser trusts nlmsg_len. Tests that want a
	// false length overwrite it after the last call of this.
	void fix() { ((netlink_msg_header *)b.data())->nlmsg_len = (u32)b.size(); }
	// Appends one attribute and returns the request for chaining. The length field leaves the
	// padding out while the buffer includes it: 67 bytes of data give a length of 71 and take 72
	// bytes.
	req &attr(int type, const void *p, size_t len)
	{
		nla a = {(u16)(NLA_HDRLEN + len), (u16)type};
		// An offset and not a pointer, because the resize may move the storage. The bytes it adds
		// are zero, so the padding is too.
		size_t at = b.size();
		b.resize(at + NLA_ALIGN(NLA_HDRLEN + len));
		memcpy(&b[at], &a, sizeof(a));
		memcpy(&b[at + NLA_HDRLEN], p, len);
		fix();
		return *this;
	}
	// An algorithm attribute with a key of bits bits (key bytes given).
	req &alg(int type, const char *name, u32 bits, int key_bytes = -1)
	{
		// Rounds bits up to whole bytes, 64 bits to 8. A caller can give key_bytes itself to make
		// the declared and the real key length disagree, as 64 bits with 7 bytes does.
		if (key_bytes < 0)
			key_bytes = (int)((bits + 7) / 8);
		// The fill reaches the whole structure and the key behind it, so the name is cleared
		// before it is copied in; the key bytes stay 0x11.
		std::vector<unsigned char> v(sizeof(xfrmu_algorithm) + key_bytes, 0x11);
		auto *a = (xfrmu_algorithm *)v.data();
		memset(a->name, 0, sizeof(a->name));
		strcpy(a->name, name);
		a->key_len = bits;
		return attr(type, v.data(), v.size());
	}
	req &u32_(int type, u32 v) { return attr(type, &v, 4); }
};

// Takes host order and stores network order, as the kernel structures hold addresses. The rest of
// the union is zero, which matters where the whole 16 bytes go out as an attribute.
union xfrm_address a4(u32 host)
{
	union xfrm_address a = {};
	a.a4 = cpu_to_be32(host);
	return a;
}

// The kernel side and both sockets are built once and shared, since the namespace is a global.
// What keeps tests apart is SetUp and TearDown, which empty the databases, and the draining of
// both sockets before a test begins.
struct XfrmUser : ::testing::Test {
	static socket *requester, *listener;

	// Makes a user-space netlink socket. With groups 0 it gets just what is sent to its port; a
	// mask joins it to multicast groups as well.
	static socket *user(u32 port, u32 groups)
	{
		socket *s = nullptr;
		EXPECT_EQ(sock_create_lite(PF_NETLINK, SOCK_RAW, NETLINK_XFRM, &s), 0);
		EXPECT_EQ(netlink_create(&init_net, s, NETLINK_XFRM), 0);
		EXPECT_EQ(nl_sockets::bind(s, port, groups), 0);
		return s;
	}
	static void SetUpTestSuite()
	{
		nl_boot_once();
		// A function-local static runs its initialiser once per process. The suite set-up can be
		// entered again when the tests are repeated, and these registrations are not meant to be
		// made twice.
		static bool done = [] {
			EXPECT_EQ(net_sysctl_init(), 0);
			EXPECT_EQ(flow_cache_init(), 0);
			EXPECT_EQ(register_pernet_subsys(&xfrm_net_ops), 0);
			// The family record goes in before the modes and the ESP type, which are registered
			// into the family they belong to.
			EXPECT_EQ(xfrm_state_register_afinfo(&xfrm4_sa_family), 0);
			EXPECT_EQ(xfrm4_transport_setup(), 0);
			EXPECT_EQ(xfrm4_tunnel_setup(), 0);
			EXPECT_EQ(xfrm_register_type(&test_esp, AF_INET), 0);
			// Lets a socket without administrative rights join this protocol's multicast groups;
			// it grants no right to send to them.
			netlink_set_nonroot(NETLINK_XFRM, NL_NONROOT_RECV);
			// Cleared here so that the search below can find just what xfrm_user_init itself
			// printed.
			fake_printk_clear();
			EXPECT_EQ(xfrm_user_init(), 0);
			EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("Initializing XFRM netlink socket\n"), std::string::npos);
			// The catalogue's rows as the crypto API would have them.
			for (unsigned i = 0; xfrm_aalg_get_byidx(i); i++)
				xfrm_aalg_get_byidx(i)->flags |= XFRM_ALG_AVAILABLE;
			// The index lookup gives null past the last row, which ends the loop.
			for (unsigned i = 0; xfrm_ealg_get_byidx(i); i++)
				xfrm_ealg_get_byidx(i)->flags |= XFRM_ALG_AVAILABLE;
			// The sockets come last, when the protocol's kernel side is already in place.
			requester = user(REQ, 0);
			listener = user(LISTEN, 0xff);
			return true;
		}();
		(void)done;
	}
	// The flush comes before the draining, so that messages left by an earlier test and any the
	// flush itself causes are thrown away together. Draining the requester also runs out a dump a
	// failed test may have left half done.
	void SetUp() override
	{
		flush_all();
		drain(requester);
		drain(listener);
		fake_printk_clear();
	}
	void TearDown() override { flush_all(); }

	// Empties both databases and lets the collector free what they held.
	static void flush_all()
	{
		// Reset first, so a test that ended early with the ESP set-up refusing does not affect the
		// next.
		esp_init_err = 0;
		// Protocol 0 takes SAs of any protocol, so the IPcomp ones made by the SPI test go too.
		xfrm_state_flush(&init_net, 0, nullptr);
		xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr);
		fake_workqueue_run();
		// Also a check on the test just run: a count above 0 means an SA outlived the flush.
		EXPECT_EQ(init_net.xfrm.state_num, 0u);
	}
	// The namespace's SAs by the database's own walk, oldest first.
	static std::vector<xfrm_state *> sas()
	{
		// The pointers collected are borrowed: no reference is taken, so one is good until its SA
		// is deleted or flushed.
		std::vector<xfrm_state *> v;
		xfrm_state_walker w;
		xfrm_state_walk_init(&w, 0);
		// The walk visits the newest SA first, so inserting at the front turns the order round and
		// sas()[0] is the oldest. Returning 0 from the callback lets the walk go on.
		xfrm_state_walk(&init_net, &w,
				[](xfrm_state *x, int, void *d) {
					((std::vector<xfrm_state *> *)d)->insert(((std::vector<xfrm_state *> *)d)->begin(), x);
					return 0;
				},
				&v);
		// Takes the walker off the namespace's list. Without it the list would keep a pointer to
		// this stack variable.
		xfrm_state_walk_done(&w);
		return v;
	}
	// The ESP SA the database's lookup finds, or null; the database keeps
	// its reference.
	static xfrm_state *sa(u32 spi, u32 dst = 0x0a000001)
	{
		union xfrm_address d = a4(dst);
		xfrm_state *x = xfrm_state_lookup(&init_net, &d, cpu_to_be32(spi), IPPROTO_ESP, AF_INET);
		// The lookup returns with a reference taken. It is given back at once so that a later
		// check of the count sees the database's alone, as the test of NEWSA does.
		if (x)
			xfrm_state_put(x);
		return x;
	}
	struct pol {
		xfrm_policy *xp;
		int dir;
	};
	// The namespace's policies by the database's own walk.
	static std::vector<pol> pols()
	{
		// Unlike sas(), this keeps the walk's order, so with several policies the newest is first.
		// The pointers are borrowed here as well.
		std::vector<pol> v;
		xfrm_policy_walker w;
		xfrm_policy_walk_init(&w, XFRM_POLICY_TYPE_ANY);
		xfrm_policy_walk(&init_net, &w,
				 [](xfrm_policy *xp, int dir, int, void *d) {
					 ((std::vector<pol> *)d)->push_back({xp, dir});
					 return 0;
				 },
				 &v);
		xfrm_policy_walk_done(&w);
		return v;
	}
	// A dump's walker left on the database's list would stall deletions
	// and later walks.
	static bool walkers_left()
	{
		list_head *p;
		// Walkers sit on the same list as the SAs, linked through the same kind of entry. A
		// walker's entry is told apart by carrying the dead state, so one found here is a walk
		// that was not ended.
		list_for_each(p, &init_net.xfrm.state_all)
			if (container_of(p, xfrm_state_walker, all)->state == XFRM_SA_DEAD)
				return true;
		// The same for policies, where the mark is the dead flag of the walk entry.
		list_for_each(p, &init_net.xfrm.policy_all)
			if (container_of(p, xfrm_policy_walk_entry, all)->dead)
				return true;
		return false;
	}

	// Everything queued on s, running the rounds of a dump in progress.
	static std::vector<datagram> drain(socket *s)
	{
		std::vector<datagram> out;
		// The bound turns a dump that makes no progress into a test failure instead of a hang. One
		// pass takes one buffer or runs one dump round.
		for (int i = 0; i < 1000; i++) {
			skbuff *skb = skb_dequeue(&s->sk->receive_queue);
			if (!skb) {
				// A dump fills a buffer at a time and goes on when the reader has made room; here
				// the test plays the reader. A set cb means a dump is under way, and a result of 0
				// means the queue is worth looking at again.
				if (nlk_sk(s->sk)->cb && netlink_dump(s->sk) == 0)
					continue;
				return out;
			}
			// The group and the bytes are copied out now because the buffer is freed two lines
			// down.
			datagram d{{}, NETLINK_CB(skb)->dst_group};
			std::vector<unsigned char> bytes(skb->data, skb->data + skb->len);
			kfree_skb(skb);
			size_t off = 0;
			while (off + NLMSG_HDRLEN <= bytes.size()) {
				msg m;
				memcpy(&m.h, &bytes[off], sizeof(m.h));
				// Takes exactly nlmsg_len bytes, without padding, while the offset below moves on
				// by the padded length to the next header.
				m.b.assign(bytes.begin() + off, bytes.begin() + off + m.h.nlmsg_len);
				d.msgs.push_back(m);
				off += NLMSG_ALIGN(m.h.nlmsg_len);
			}
			// The messages must fill the buffer exactly; bytes left over would be a truncated
			// header or a wrong length.
			EXPECT_EQ(off, bytes.size());
			out.push_back(d);
		}
		ADD_FAILURE() << "the socket does not run dry";
		return out;
	}

	// What the last send produced, overwritten by the next one: the replies without
	// acknowledgements, and the events as the listener got them. Tests that call the key manager
	// directly refill events themselves.
	std::vector<datagram> replies, events;
	// Runs one request; the acknowledgement's code (or -EINTR for a dump).
	int send(req &r, bool admin = true)
	{
		((netlink_msg_header *)r.b.data())->nlmsg_flags |= NLM_F_ACK;
		// The request is copied into a fresh buffer, so the same req can be sent again; the
		// deletion tests send one twice to see the second fail.
		skbuff *skb = alloc_skb(r.b.size(), GFP_KERNEL);
		memcpy(skb_put(skb, r.b.size()), r.b.data(), r.b.size());
		// The input path finds its namespace through the buffer's socket. It is lent for the call
		// and taken off again before the buffer is freed.
		skb->sk = init_net.xfrm.nlsk;
		NETLINK_CB(skb)->portid = REQ;
		// The sender's rights as one bit of a capability mask. Zero stands for an ordinary user.
		NETLINK_CB(skb)->eff_cap = admin ? (1ull << CAP_NET_ADMIN) : 0;
		xfrm_user_input(skb);
		skb->sk = nullptr;
		kfree_skb(skb);
		// Draining the requester also drives a dump to its end, so a dump is complete, its DONE
		// message included, before send returns.
		replies = drain(requester);
		events = drain(listener);
		// Stands for no acknowledgement seen. Real codes are 0 or negative, so 1 cannot be
		// mistaken for one.
		int code = 1;
		bool dump = false;
		std::vector<datagram> keep;
		for (auto &d : replies) {
			// Success is also reported as an NLMSG_ERROR message, with error 0, because the ACK
			// flag was set above. Such messages give the return value and are kept out of replies.
			if (d.msgs.size() == 1 && d.msgs[0].h.nlmsg_type == NLMSG_ERROR) {
				code = ((const netlink_error_payload *)d.msgs[0].payload())->error;
				continue;
			}
			dump |= d.msgs[0].h.nlmsg_flags & NLM_F_MULTI || d.msgs[0].h.nlmsg_type == NLMSG_DONE;
			keep.push_back(d);
		}
		replies = keep;
		// A dump that starts gets no acknowledgement, so its messages are the sign that it ran. A
		// refused dump does get one and returns its code, such as -EPERM.
		if (code == 1 && dump)
			return -EINTR;
		EXPECT_NE(code, 1) << "no acknowledgement";
		return code;
	}
	std::vector<msg> reply_msgs() const
	{
		std::vector<msg> v;
		for (auto &d : replies)
			for (auto &m : d.msgs)
				v.push_back(m);
		return v;
	}

	// A request body that is accepted once it is given suitable algorithms; tests change one field
	// to get a case. The selector stays zero, its family included, and the byte limit of all ones
	// is read back by the GETSA test.
	static xfrmu_sa_info esp_info(u32 spi = 0x1000, u32 dst = 0x0a000001)
	{
		xfrmu_sa_info p = {};
		p.id.daddr = a4(dst);
		p.id.spi = cpu_to_be32(spi);
		p.id.proto = IPPROTO_ESP;
		p.saddr = a4(0x0a000002);
		p.family = AF_INET;
		p.mode = XFRM_SAMODE_TUNNEL;
		p.replay_window = 32;
		p.reqid = 9;
		p.seq = 3;
		p.lft.hard_byte_limit = ~0ull;
		return p;
	}
	// Adds an SA with 16-byte and 8-byte keys. The destination is fixed, so the SPI must differ
	// for a second one to be accepted.
	int add_esp(u32 spi = 0x1000)
	{
		xfrmu_sa_info p = esp_info(spi);
		req r(XFRMNL_NEWSA, &p, sizeof(p));
		r.alg(XFRMATTR_AUTH, "md5", 128).alg(XFRMATTR_CRYPT, "des", 64);
		return send(r);
	}
	// The database keys a policy by direction, type and selector; the
	// priority only orders.
	static xfrmu_policy_info pol_info(int dir = XFRM_DIR_OUT, u32 prio = 10, u32 net = 0x0a000000)
	{
		xfrmu_policy_info p = {};
		p.sel.family = AF_INET;
		p.sel.daddr = a4(net);
		p.sel.prefixlen_d = 8;
		p.priority = prio;
		p.dir = (u8)dir;
		p.action = XFRM_ACTION_ALLOW;
		return p;
	}
	static xfrmu_template tmpl(u16 family = 0)
	{
		xfrmu_template t = {};
		t.id.proto = IPPROTO_ESP;
		t.id.daddr = a4(0x0a000001);
		t.family = family;
		t.reqid = 9;
		t.mode = XFRM_SAMODE_TUNNEL;
		// All bits set in the three masks means any algorithm will do; the policy test sees it as
		// allalgs.
		t.aalgos = t.ealgos = t.calgos = ~0u;
		return t;
	}
	int add_policy(int dir = XFRM_DIR_OUT, u32 prio = 10, int ntmpl = 1, u32 net = 0x0a000000)
	{
		xfrmu_policy_info p = pol_info(dir, prio, net);
		req r(XFRMNL_NEWPOLICY, &p, sizeof(p));
		// With ntmpl 0 the attribute is left out altogether, which gives a policy without
		// templates.
		std::vector<xfrmu_template> t(ntmpl, tmpl());
		if (ntmpl)
			r.attr(XFRMATTR_TMPL, t.data(), t.size() * sizeof(t[0]));
		return send(r);
	}
	// Picks by multicast group, so an event sent to the wrong group shows as missing.
	std::vector<msg> event_msgs(u32 group) const
	{
		std::vector<msg> v;
		for (auto &d : events)
			if (d.group == group)
				for (auto &m : d.msgs)
					v.push_back(m);
		return v;
	}
};
socket *XfrmUser::requester, *XfrmUser::listener;

// ---- dispatch ---------------------------------------------------------------

TEST_F(XfrmUser, DispatchRefusesBadTypesRightsAndLengths)
{
	unsigned char big[300] = {};
	struct {
		const char *what;
		int type;
		size_t len;
		bool admin;
		int flags;
		int want;
	} cases[] = {
		{"type above 38", 39, 24, true, NLM_F_REQUEST, -EINVAL},
		{"get without the right", XFRMNL_GETSA, 24, false, NLM_F_REQUEST, -EPERM},
		{"dump without the right", XFRMNL_GETSA, 24, false, NLM_F_REQUEST | NLM_F_DUMP, -EPERM},
		{"short NEWSA", XFRMNL_NEWSA, 223, true, NLM_F_REQUEST, -EINVAL},
		{"short DELSA", XFRMNL_DELSA, 23, true, NLM_F_REQUEST, -EINVAL},
		{"short GETSADINFO", XFRMNL_GETSADINFO, 3, true, NLM_F_REQUEST, -EINVAL},
		{"the root flag starts no dump of NEWSA", XFRMNL_NEWSA, 224, true, NLM_F_REQUEST | NLM_F_ROOT, -EINVAL},
		{"report has no handler", XFRMNL_REPORT, 60, true, NLM_F_REQUEST, -EINVAL},
		{"mapping has no handler", XFRMNL_MAPPING, 0, true, NLM_F_REQUEST, -EINVAL},
		{"new SA counts has no handler", XFRMNL_NEWSADINFO, 0, true, NLM_F_REQUEST, -EINVAL},
		{"migrate", XFRMNL_MIGRATE, 64, true, NLM_F_REQUEST, -ENOPROTOOPT},
		{"missing SA", XFRMNL_GETSA, 24, true, NLM_F_REQUEST, -ESRCH},
	};
	// Offset 22 follows the 16-byte address, the 4-byte SPI and the 2-byte family. With ESP there,
	// the GETSA case gets as far as the lookup and fails with -ESRCH; a protocol found by
	// addresses would fail earlier for want of a source.
	big[22] = IPPROTO_ESP; // the SA identity's protocol
	for (auto &c : cases) {
		// The constructor pads to four bytes, which would turn the 223-byte NEWSA body into a full
		// 224. The exact length, 16 + 223 = 239, is therefore written back into the header before
		// sending.
		req r(c.type, big, c.len, c.flags);
		((netlink_msg_header *)r.b.data())->nlmsg_len = (u32)(NLMSG_HDRLEN + c.len);
		EXPECT_EQ(send(r, c.admin), c.want) << c.what;
	}
}

TEST_F(XfrmUser, AttributesAreCheckedForSize)
{
	xfrmu_sa_info p = esp_info();
	unsigned char small[8] = {};
	struct {
		// Each length is one byte below the least the attribute may have: 67 where an algorithm's
		// fixed part is 68, 23 where the encapsulation record is 24.
		int type;
		size_t len;
	} cases[] = {{XFRMATTR_AUTH, 67}, {XFRMATTR_ENCAP, 23}, {XFRMATTR_TMPL, 63}, {XFRMATTR_SEC_CTX, 7},
		     {XFRMATTR_LIFETIME, 31}, {XFRMATTR_REPLAY, 11}, {XFRMATTR_REPLAY_THRESH, 3},
		     {XFRMATTR_SRCADDR, 15}, {XFRMATTR_POLICY_TYPE, 5}, {XFRMATTR_AEAD, 71}};
	for (auto &c : cases) {
		std::vector<unsigned char> v(c.len, 0);
		req r(XFRMNL_NEWSA, &p, sizeof(p));
		// The encryption attribute makes the request acceptable otherwise, so the refusal can come
		// from the size of the attribute under test alone.
		r.alg(XFRMATTR_CRYPT, "des", 64).attr(c.type, v.data(), v.size());
		EXPECT_EQ(send(r), -ERANGE) << "attribute " << c.type;
	}
	EXPECT_TRUE(sas().empty());
	// Types above the table are passed over.
	req r(XFRMNL_NEWSA, &p, sizeof(p));
	r.alg(XFRMATTR_CRYPT, "des", 64).attr(25, small, 1);
	EXPECT_EQ(send(r), 0);
	EXPECT_EQ(sas().size(), 1u);
}

// ---- associations -------------------------------------------------------------

TEST_F(XfrmUser, NewSaBuildsTheAssociationAndTellsListeners)
{
	xfrmu_sa_info p = esp_info();
	p.sel.family = 0;
	xfrm_encap e = {2, cpu_to_be16(4500), cpu_to_be16(4500), 0, {}};
	// In order: outbound sequence, inbound sequence and bitmap. They differ so that swapped fields
	// would show, and one is read from the live counters and the other from the saved copy below.
	xfrm_replay_counters rc = {5, 6, 0x3};
	req r(XFRMNL_NEWSA, &p, sizeof(p));
	r.alg(XFRMATTR_AUTH, "md5", 128).alg(XFRMATTR_CRYPT, "des", 64).attr(XFRMATTR_ENCAP, &e, sizeof(e));
	r.attr(XFRMATTR_REPLAY, &rc, sizeof(rc)).u32_(XFRMATTR_TIMER_THRESH, 55);
	ASSERT_EQ(send(r), 0);
	ASSERT_EQ(sas().size(), 1u);
	xfrm_state *x = sas()[0];
	EXPECT_EQ(sa(0x1000), x) << "found by the database's lookup";
	EXPECT_EQ(init_net.xfrm.state_num, 1u);
	EXPECT_EQ(x->id.spi, cpu_to_be32(0x1000));
	EXPECT_EQ(x->props.reqid, 9u);
	EXPECT_EQ(x->props.mode, XFRM_SAMODE_TUNNEL);
	EXPECT_EQ(x->sel.family, AF_INET) << "family 0 takes the SA's";
	EXPECT_EQ(x->km.seq, 3u);
	ASSERT_TRUE(x->aalg && x->ealg && x->encap);
	EXPECT_STREQ(x->aalg->name, "hmac(md5)") << "the catalogue's name";
	EXPECT_STREQ(x->ealg->name, "cbc(des)");
	EXPECT_EQ(x->props.aalgo, xfrm_aalg_get_byname("md5", 0)->desc.alg_id);
	EXPECT_EQ(x->props.ealgo, xfrm_ealg_get_byname("des", 0)->desc.alg_id);
	EXPECT_EQ(x->replay.seq, 6u);
	EXPECT_EQ(x->preplay.oseq, 5u);
	EXPECT_EQ(x->replay_maxage, 55u) << "set as given";
	EXPECT_EQ(x->replay_maxdiff, init_net.xfrm.sysctl_aevent_rseqth);
	EXPECT_EQ(atomic_read(&x->refcnt), 1) << "only the database's";

	auto ev = event_msgs(XFRMGRP_SA);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].h.nlmsg_type, XFRMNL_NEWSA);
	EXPECT_EQ(ev[0].h.nlmsg_seq, 77u);
	EXPECT_EQ(ev[0].h.nlmsg_pid, REQ);
	// Optional attributes appear when the SA has them: no last-use time or care-of address is set
	// here, so neither is listed. The GETSA test sets both and finds them in front.
	EXPECT_EQ(ev[0].attr_types(224), (std::vector<int>{XFRMATTR_AUTH, XFRMATTR_CRYPT, XFRMATTR_ENCAP}));

	// Flag 0x20 keeps the selector's family 0; the environment's age is
	// converted from tenths of a second.
	p = esp_info(0x2000);
	p.flags = XFRM_SAFLAG_AF_UNSPEC;
	req r2(XFRMNL_NEWSA, &p, sizeof(p));
	r2.alg(XFRMATTR_CRYPT, "des", 64);
	ASSERT_EQ(send(r2), 0);
	EXPECT_EQ(sas()[1]->sel.family, 0);
	// No age was given, so the namespace's default applies. One tenth of a second is 100 ticks
	// here, the same factor by which GETAE turns 3000 ticks into 30.
	EXPECT_EQ(sas()[1]->replay_maxage, init_net.xfrm.sysctl_aevent_etime * 100);
	// The same identity again is the database's error.
	EXPECT_EQ(send(r2), -EEXIST);
	EXPECT_EQ(sas().size(), 2u);
}

TEST_F(XfrmUser, NewSaRefusesBadCombinationsAndChangesNothing)
{
	// Builds a NEWSA from a body and a list of algorithm attributes. It returns the request by
	// value, so the table below owns complete requests that can be sent later.
	auto with = [](xfrmu_sa_info p, std::initializer_list<int> algs) {
		req r(XFRMNL_NEWSA, &p, sizeof(p));
		for (int a : algs) {
			if (a == XFRMATTR_AEAD) {
				// The fixed part of 72 bytes plus 16 for the 128-bit key declared below.
				std::vector<unsigned char> v(sizeof(xfrmu_aead_algorithm) + 16, 0);
				strcpy((char *)v.data(), "rfc4106(gcm(aes))");
				((xfrmu_aead_algorithm *)v.data())->key_len = 128;
				((xfrmu_aead_algorithm *)v.data())->icv_len = 64;
				r.attr(a, v.data(), v.size());
			} else if (a == XFRMATTR_COADDR) {
				union xfrm_address c = a4(1);
				r.attr(a, &c, sizeof(c));
			} else {
				r.alg(a, a == XFRMATTR_AUTH ? "md5" : a == XFRMATTR_CRYPT ? "des" : "deflate", 64);
			}
		}
		return r;
	};
	xfrmu_sa_info esp = esp_info(), ah = esp_info(), comp = esp_info(), rt = esp_info();
	ah.id.proto = IPPROTO_AH;
	comp.id.proto = 108;
	rt.id.proto = 43;
	// Copies of the valid ESP body, each then broken in one field, so that the field is what the
	// refusal is about.
	xfrmu_sa_info fam = esp, mode3 = esp, mode5 = esp, proto = esp;
	fam.family = 7;
	mode3.mode = XFRM_SAMODE_IN_TRIGGER;
	mode5.mode = 5;
	proto.id.proto = 17;
	xfrmu_sa_info esp0 = esp, ah0 = ah;
	esp0.id.spi = ah0.id.spi = 0;
	struct {
		const char *what;
		req r;
		int want;
	} cases[] = {
		{"ESP with encryption and AEAD", with(esp, {XFRMATTR_CRYPT, XFRMATTR_AEAD}), -EINVAL},
		{"ESP with no algorithm", with(esp, {}), -EINVAL},
		{"ESP with compression", with(esp, {XFRMATTR_CRYPT, XFRMATTR_COMP}), -EINVAL},
		{"AH with encryption", with(ah, {XFRMATTR_AUTH, XFRMATTR_CRYPT}), -EINVAL},
		{"AH without authentication", with(ah, {}), -EINVAL},
		{"IPcomp with authentication", with(comp, {XFRMATTR_COMP, XFRMATTR_AUTH}), -EINVAL},
		{"routing header without care-of address", with(rt, {}), -EINVAL},
		{"routing header with an algorithm", with(rt, {XFRMATTR_COADDR, XFRMATTR_AUTH}), -EINVAL},
		{"unknown family", with(fam, {XFRMATTR_CRYPT}), -EINVAL},
		{"mode 3", with(mode3, {XFRMATTR_CRYPT}), -EINVAL},
		{"mode above 4", with(mode5, {XFRMATTR_CRYPT}), -EINVAL},
		{"UDP is no IPsec protocol", with(proto, {XFRMATTR_CRYPT}), -EINVAL},
		{"ESP of SPI 0", with(esp0, {XFRMATTR_CRYPT}), -EINVAL},
		{"AH of SPI 0", with(ah0, {XFRMATTR_AUTH}), -EINVAL},
	};
	for (auto &c : cases)
		EXPECT_EQ(send(c.r), c.want) << c.what;

	// A key longer than its attribute, an unknown name, a bad context.
	xfrmu_sa_info p = esp_info();
	req shortkey(XFRMNL_NEWSA, &p, sizeof(p));
	// Declares 64 bits but carries 7 bytes, one short, so the declared length would read past the
	// attribute.
	shortkey.alg(XFRMATTR_CRYPT, "des", 64, 7);
	EXPECT_EQ(send(shortkey), -EINVAL);
	req unknown(XFRMNL_NEWSA, &p, sizeof(p));
	unknown.alg(XFRMATTR_CRYPT, "nonesuch", 64);
	EXPECT_EQ(send(unknown), -ENOSYS);
	// The first field claims 9 bytes in all, while the 8-byte header and the 4 bytes of context
	// declared in the last field would make 12.
	xfrmu_sec_ctx ctx = {9, XFRMATTR_SEC_CTX, 1, 1, 4};
	req badctx(XFRMNL_NEWSA, &p, sizeof(p));
	badctx.alg(XFRMATTR_CRYPT, "des", 64).attr(XFRMATTR_SEC_CTX, &ctx, sizeof(ctx));
	EXPECT_EQ(send(badctx), -EINVAL);
	// The type's set-up refuses: nothing is added.
	esp_init_err = -EPROTONOSUPPORT;
	req ok(XFRMNL_NEWSA, &p, sizeof(p));
	ok.alg(XFRMATTR_CRYPT, "des", 64);
	EXPECT_EQ(send(ok), -EPROTONOSUPPORT);
	EXPECT_TRUE(sas().empty());
	// events holds just the last request's, so this speaks for the refused set-up, while the line
	// above covers the whole test.
	EXPECT_TRUE(events.empty());
}

TEST_F(XfrmUser, GetSaRepliesWithTheFullRecord)
{
	xfrmu_sa_info p = esp_info();
	union xfrm_address co = a4(0x01020304);
	req r(XFRMNL_NEWSA, &p, sizeof(p));
	r.alg(XFRMATTR_AUTH, "md5", 128).alg(XFRMATTR_CRYPT, "des", 64);
	ASSERT_EQ(send(r), 0);
	// Set on the SA directly, as the request above carries neither. Both go out just when present,
	// which is why they show in the reply's attribute list.
	sas()[0]->lastused = 1234;
	sas()[0]->coaddr = kcopy(co);

	xfrmu_sa_id id = {p.id.daddr, p.id.spi, AF_INET, IPPROTO_ESP, 0};
	req g(XFRMNL_GETSA, &id, sizeof(id));
	ASSERT_EQ(send(g), 0);
	auto m = reply_msgs();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].h.nlmsg_type, XFRMNL_NEWSA);
	EXPECT_EQ(m[0].h.nlmsg_seq, 77u);
	EXPECT_EQ(m[0].h.nlmsg_pid, REQ);
	// A single reply is not part of a multipart message, so the flags are 0, where the dump's
	// records carry NLM_F_MULTI.
	EXPECT_EQ(m[0].h.nlmsg_flags, 0);
	auto info = m[0].body<xfrmu_sa_info>();
	EXPECT_EQ(info.id.spi, p.id.spi);
	EXPECT_EQ(info.reqid, 9u);
	EXPECT_EQ(info.replay_window, 32);
	EXPECT_EQ(info.lft.hard_byte_limit, ~0ull);
	EXPECT_EQ(m[0].attr_types(224), (std::vector<int>{XFRMATTR_COADDR, XFRMATTR_LASTUSED, XFRMATTR_AUTH,
							  XFRMATTR_CRYPT}));
	EXPECT_EQ(nla_len(m[0].attr(224, XFRMATTR_AUTH)), 68 + 16);
	EXPECT_EQ(nla_len(m[0].attr(224, XFRMATTR_CRYPT)), 68 + 8);
	// Header, fixed record, then the attributes with their 4-byte headers: the 16-byte address,
	// the 8-byte time, 68 + 16 for authentication and 68 + 8 for encryption, 440 in all.
	EXPECT_EQ(m[0].h.nlmsg_len, 16u + 224 + 20 + 12 + 88 + 80);

	// Other protocols are found by addresses and need the source.
	id.proto = 43;
	req g2(XFRMNL_GETSA, &id, sizeof(id));
	EXPECT_EQ(send(g2), -EINVAL);
}

TEST_F(XfrmUser, SaDumpResumesAcrossBuffers)
{
	constexpr int N = 40; // about 16 records a buffer
	for (int i = 0; i < N; i++)
		ASSERT_EQ(add_esp(0x100 + i), 0);
	xfrmu_sa_id id = {};
	// The root flag alone asks for a dump.
	req d(XFRMNL_GETSA, &id, sizeof(id), NLM_F_REQUEST | NLM_F_ROOT);
	// The return value is left aside; it is -EINTR for a dump that ran, and the checks below look
	// at the replies.
	send(d);
	std::vector<u32> spis;
	for (auto &dg : replies)
		for (auto &m : dg.msgs)
			if (m.h.nlmsg_type == XFRMNL_NEWSA) {
				EXPECT_EQ(m.h.nlmsg_flags, NLM_F_MULTI);
				EXPECT_EQ(m.h.nlmsg_seq, 77u);
				spis.push_back(be32_to_cpu(m.body<xfrmu_sa_info>().id.spi));
			}
	EXPECT_GE(replies.size(), 3u) << "several buffers";
	// Each SA once, in the database's walk order (newest first).
	ASSERT_EQ(spis.size(), (size_t)N);
	// The SPIs run from 0x100 to 0x127, so the first expected is 0x100 + 40 - 1 = 0x127. An SA
	// skipped or repeated where one buffer ends and the next begins would shift the entries after
	// it.
	for (int i = 0; i < N; i++)
		EXPECT_EQ(spis[i], 0x100u + N - 1 - i);
	EXPECT_EQ(replies.back().msgs.back().h.nlmsg_type, NLMSG_DONE);
	EXPECT_FALSE(walkers_left()) << "the dump's walk is ended";
}

TEST_F(XfrmUser, DeleteSaAndTunnelOwnedOnes)
{
	ASSERT_EQ(add_esp(), 0);
	xfrmu_sa_info p = esp_info();
	xfrmu_sa_id id = {p.id.daddr, p.id.spi, AF_INET, IPPROTO_ESP, 0};
	// A positive count marks the SA as in use by a tunnel, and deletion by request is refused. Put
	// back to 0, the very same request succeeds.
	atomic_set(&sas()[0]->tunnel_users, 1);
	req del(XFRMNL_DELSA, &id, sizeof(id));
	EXPECT_EQ(send(del), -EPERM);
	EXPECT_EQ(sas().size(), 1u);
	atomic_set(&sas()[0]->tunnel_users, 0);
	EXPECT_EQ(send(del), 0);
	EXPECT_TRUE(sas().empty());
	EXPECT_EQ(sa(0x1000), nullptr) << "gone from the database's lookup";
	auto ev = event_msgs(XFRMGRP_SA);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].h.nlmsg_type, XFRMNL_DELSA);
	auto sid = ev[0].body<xfrmu_sa_id>();
	EXPECT_EQ(sid.spi, p.id.spi);
	EXPECT_EQ(sid.family, AF_INET);
	// The fixed part is just the identity, so the full 224-byte record travels as an attribute for
	// listeners that want to know what was removed.
	EXPECT_EQ(ev[0].attr_types(24), (std::vector<int>{XFRMATTR_SA, XFRMATTR_AUTH, XFRMATTR_CRYPT}));
	EXPECT_EQ(nla_len(ev[0].attr(24, XFRMATTR_SA)), 224);
	EXPECT_EQ(send(del), -ESRCH);
}

TEST_F(XfrmUser, AllocSpi)
{
	xfrmu_spi_info s = {};
	s.info = esp_info(0);
	// Zero means the request names no acquire, so the larval SA is sought or made by the other
	// parameters. The later part of the test sets it to 42.
	s.info.seq = 0;
	s.min = 0x200;
	s.max = 0x2ff;
	struct {
		const char *what;
		u8 proto;
		u32 min, max;
		int want;
	} cases[] = {
		{"IPcomp maximum 65536", 108, 1, 65536, -EINVAL},
		{"minimum above maximum", IPPROTO_ESP, 5, 4, -EINVAL},
		{"UDP", 17, 1, 4, -EINVAL},
		{"IPcomp maximum 65535", 108, 0x300, 65535, 0},
		{"ESP", IPPROTO_ESP, 0x200, 0x2ff, 0},
	};
	for (auto &c : cases) {
		s.info.id.proto = c.proto;
		s.min = c.min;
		s.max = c.max;
		req r(XFRMNL_ALLOCSPI, &s, sizeof(s));
		EXPECT_EQ(send(r), c.want) << c.what;
		if (c.want)
			continue;
		auto m = reply_msgs();
		ASSERT_EQ(m.size(), 1u) << c.what;
		// The test counts on the lowest number of a free range being given out.
		EXPECT_EQ(be32_to_cpu(m[0].body<xfrmu_sa_info>().id.spi), c.min) << c.what;
	}
	EXPECT_EQ(sas().size(), 2u) << "one larval SA for each served request";
	// Family and mode are checked before a larval SA is made for them.
	struct {
		u16 family;
		u8 mode;
	} refused[] = {{7, XFRM_SAMODE_TUNNEL}, {AF_INET, 5}};
	for (auto &c : refused) {
		// Works on a copy, so s keeps its good family and mode for the requests that follow.
		xfrmu_spi_info b = s;
		b.info.id.proto = IPPROTO_ESP;
		b.info.family = c.family;
		b.info.mode = c.mode;
		b.min = 0x900;
		b.max = 0x9ff;
		req r(XFRMNL_ALLOCSPI, &b, sizeof(b));
		// The unary plus widens the u8, which would otherwise be printed as a character.
		EXPECT_EQ(send(r), -EINVAL) << "family " << c.family << " mode " << +c.mode;
		EXPECT_EQ(sas().size(), 2u) << "family " << c.family << " mode " << +c.mode;
	}

	// By acquire sequence: the larval SA with that number and destination,
	// though the request's other parameters (request id 9) differ from it.
	union xfrm_address src = a4(0x0a000002), dst = a4(0x0a000001);
	// The arguments 77 and 1 are the request id and the order to create the SA if none matches.
	// The id differs from the 9 in s, so matching by parameters could not lead to this SA.
	xfrm_state *larval = xfrm_find_acq(&init_net, XFRM_SAMODE_TUNNEL, 77, IPPROTO_ESP, &dst, &src, 1, AF_INET);
	ASSERT_NE(larval, nullptr);
	larval->km.seq = 42;
	// Gives back the reference xfrm_find_acq returned. The pointer is used further because the
	// database still holds the SA.
	xfrm_state_put(larval);
	s.info.id.proto = IPPROTO_ESP;
	s.info.seq = 42;
	// A range of one number makes the result certain, and once it is given out the range is
	// exhausted for the last request of the test.
	s.min = s.max = 0x777;
	req r(XFRMNL_ALLOCSPI, &s, sizeof(s));
	EXPECT_EQ(send(r), 0);
	EXPECT_EQ(larval->id.spi, cpu_to_be32(0x777));
	EXPECT_EQ(sa(0x777), larval) << "the SPI is in the database's index";
	EXPECT_EQ(sas().size(), 3u) << "no new larval SA";
	// A range that is all taken.
	s.info.seq = 0;
	// A new request id with sequence 0 leads to another SA than the one that holds 0x777. That SA
	// finds its whole range taken, hence -ENOENT.
	s.info.reqid = 10;
	req full(XFRMNL_ALLOCSPI, &s, sizeof(s));
	EXPECT_EQ(send(full), -ENOENT);
}

TEST_F(XfrmUser, FlushAndCounts)
{
	ASSERT_EQ(add_esp(1), 0);
	ASSERT_EQ(add_esp(2), 0);
	ASSERT_EQ(add_policy(XFRM_DIR_IN), 0);
	ASSERT_EQ(add_policy(XFRM_DIR_OUT), 0);
	// A different network, since a second outbound policy with the same selector would be refused
	// as existing whatever its priority.
	ASSERT_EQ(add_policy(XFRM_DIR_OUT, 20, 1, 0x0b000000), 0);

	u32 flags = 0xabcd;
	req sad(XFRMNL_GETSADINFO, &flags, 4);
	ASSERT_EQ(send(sad), 0);
	auto m = reply_msgs();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].h.nlmsg_type, XFRMNL_NEWSADINFO);
	// Header, the echoed flags, a 4-byte count and an 8-byte hash record, the last two with 4-byte
	// attribute headers: 40 bytes.
	EXPECT_EQ(m[0].h.nlmsg_len, 16u + 4 + 8 + 12);
	EXPECT_EQ(m[0].body<u32>(), 0xabcdu);
	EXPECT_EQ(*(const u32 *)nla_data(m[0].attr(4, XFRMATTR_SAD_CNT)), 2u);
	EXPECT_EQ(((const u32 *)nla_data(m[0].attr(4, XFRMATTR_SAD_HINFO)))[1], 1048576u);

	req spd(XFRMNL_GETSPDINFO, &flags, 4);
	ASSERT_EQ(send(spd), 0);
	m = reply_msgs();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].h.nlmsg_type, XFRMNL_NEWSPDINFO);
	// The counters are six 32-bit numbers, 24 bytes with a 4-byte attribute header in front; the
	// 8-byte hash record takes 12.
	EXPECT_EQ(m[0].h.nlmsg_len, 16u + 4 + 28 + 12);
	auto *c = (const u32 *)nla_data(m[0].attr(4, XFRMATTR_SPD_INFO));
	// The counters are in order of direction, in, out and forward: one, two and none were added
	// above.
	EXPECT_EQ(c[0], 1u);
	EXPECT_EQ(c[1], 2u);
	EXPECT_EQ(c[2], 0u);

	xfrmu_sa_flush f = {XFRM_PROTO_ANY_IPSEC};
	req fs(XFRMNL_FLUSHSA, &f, sizeof(f));
	ASSERT_EQ(send(fs), 0);
	EXPECT_TRUE(sas().empty());
	auto ev = event_msgs(XFRMGRP_SA);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].h.nlmsg_type, XFRMNL_FLUSHSA);
	// The payload occupies four bytes after the 16-byte header; its first byte is the protocol
	// flushed.
	EXPECT_EQ(ev[0].h.nlmsg_len, 20u);
	EXPECT_EQ(ev[0].payload()[0], XFRM_PROTO_ANY_IPSEC);

	req fp(XFRMNL_FLUSHPOLICY, nullptr, 0);
	ASSERT_EQ(send(fp), 0);
	EXPECT_TRUE(pols().empty());
	ev = event_msgs(XFRMGRP_POLICY);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].h.nlmsg_type, XFRMNL_FLUSHPOLICY);
	// Just the header: no fixed part and no type attribute for the main type.
	EXPECT_EQ(ev[0].h.nlmsg_len, 16u);
	// Only the main type exists.
	xfrmu_policy_type sub = {XFRM_POLICY_TYPE_SUB, {}};
	req fsub(XFRMNL_FLUSHPOLICY, nullptr, 0);
	fsub.attr(XFRMATTR_POLICY_TYPE, &sub, sizeof(sub));
	EXPECT_EQ(send(fsub), -EINVAL);
}

// ---- policies -----------------------------------------------------------------

TEST_F(XfrmUser, NewPolicyValidatesAndStoresTemplates)
{
	ASSERT_EQ(add_policy(), 0);
	ASSERT_EQ(pols().size(), 1u);
	xfrm_policy *xp = pols()[0].xp;
	EXPECT_EQ(pols()[0].dir, XFRM_DIR_OUT);
	EXPECT_EQ(init_net.xfrm.policy_count[XFRM_DIR_OUT], 1u);
	// Starts at a value the lookup would not leave there, so the 0 checked below was really
	// written by it.
	int err = 1;
	xfrm_policy *found = xfrm_policy_byid(&init_net, XFRM_POLICY_TYPE_MAIN, XFRM_DIR_OUT, xp->index, 0, &err);
	EXPECT_EQ(found, xp) << "found by the database's index";
	EXPECT_EQ(err, 0);
	// The lookup took a reference. It has to go back before the count is checked below, which
	// would otherwise read 3.
	if (found)
		xfrm_pol_put(found);
	EXPECT_EQ(xp->xfrm_nr, 1);
	EXPECT_EQ(xp->xfrm_vec[0].encap_family, AF_INET) << "family 0 takes the policy's";
	EXPECT_TRUE(xp->xfrm_vec[0].allalgs);
	EXPECT_EQ(xp->family, AF_INET);
	EXPECT_EQ(atomic_read(&xp->refcnt), 2) << "the database's and its lifetime timer's; the request keeps none";
	auto ev = event_msgs(XFRMGRP_POLICY);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].h.nlmsg_type, XFRMNL_NEWPOLICY);
	EXPECT_EQ(ev[0].h.nlmsg_len, 16u + 168 + 4 + 64);
	EXPECT_EQ(ev[0].body<xfrmu_policy_info>().dir, XFRM_DIR_OUT);

	EXPECT_EQ(add_policy(), -EEXIST) << "NEWPOLICY is exclusive";
	xfrmu_policy_info p = pol_info();
	req upd(XFRMNL_UPDPOLICY, &p, sizeof(p));
	// The update replaces the policy of the same key with one without templates. From here on xp
	// refers to the replaced policy and must not be used; the next lines fetch the policy again.
	EXPECT_EQ(send(upd), 0);
	EXPECT_EQ(pols().size(), 1u);
	EXPECT_EQ(pols()[0].xp->xfrm_nr, 0);

	auto tmpl_of = [](u8 proto, u8 mode) {
		xfrmu_template t = tmpl();
		t.id.proto = proto;
		t.mode = mode;
		return t;
	};
	struct {
		const char *what;
		xfrmu_policy_info p;
		std::vector<xfrmu_template> t;
	} bad[] = {
		{"share 4", pol_info(), {}},
		{"action 2", pol_info(), {}},
		{"selector family 0", pol_info(), {}},
		{"direction 3", pol_info(3), {}},
		{"seven templates", pol_info(), std::vector<xfrmu_template>(7, tmpl())},
		{"template family 7", pol_info(), {tmpl(7)}},
		{"template of UDP", pol_info(), {tmpl_of(17, XFRM_SAMODE_TUNNEL)}},
		{"template of any IPsec protocol", pol_info(), {tmpl_of(XFRM_PROTO_ANY_IPSEC, XFRM_SAMODE_TUNNEL)}},
		{"template mode 5", pol_info(), {tmpl_of(IPPROTO_ESP, 5)}},
	};
	// The first three rows are told apart just here, by position, so new rows belong at the end of
	// the table.
	bad[0].p.share = 4;
	bad[1].p.action = 2;
	bad[2].p.sel.family = 0;
	for (auto &c : bad) {
		// The selector matches the policy already stored, so a row that slipped through validation
		// would come back as -EEXIST or 0, not the -EINVAL expected.
		c.p.priority = 99;
		req r(XFRMNL_NEWPOLICY, &c.p, sizeof(c.p));
		if (!c.t.empty())
			r.attr(XFRMATTR_TMPL, c.t.data(), c.t.size() * sizeof(c.t[0]));
		EXPECT_EQ(send(r), -EINVAL) << c.what;
	}
	EXPECT_EQ(pols().size(), 1u);
}

TEST_F(XfrmUser, GetAndDeletePolicyByIndexAndSelector)
{
	ASSERT_EQ(add_policy(XFRM_DIR_OUT, 10, 2), 0);
	u32 index = pols()[0].xp->index;
	xfrmu_policy_id id = {};
	id.index = index;
	id.dir = XFRM_DIR_OUT;
	req g(XFRMNL_GETPOLICY, &id, sizeof(id));
	ASSERT_EQ(send(g), 0);
	auto m = reply_msgs();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].h.nlmsg_type, XFRMNL_NEWPOLICY);
	EXPECT_EQ(m[0].body<xfrmu_policy_info>().index, index);
	EXPECT_EQ(nla_len(m[0].attr(168, XFRMATTR_TMPL)), 128);

	id.dir = XFRM_DIR_IN;
	// The index is right but the direction is not, so nothing is found; a direction out of range
	// is refused outright as invalid.
	req gin(XFRMNL_GETPOLICY, &id, sizeof(id));
	EXPECT_EQ(send(gin), -ENOENT);
	id.dir = 3;
	req g3(XFRMNL_GETPOLICY, &id, sizeof(id));
	EXPECT_EQ(send(g3), -EINVAL);

	// By index: the notification carries the index and a zero selector.
	id.dir = XFRM_DIR_OUT;
	req del(XFRMNL_DELPOLICY, &id, sizeof(id));
	ASSERT_EQ(send(del), 0);
	EXPECT_TRUE(pols().empty());
	int err = 1;
	EXPECT_EQ(xfrm_policy_byid(&init_net, XFRM_POLICY_TYPE_MAIN, XFRM_DIR_OUT, index, 0, &err), nullptr)
		<< "gone from the database's index";
	EXPECT_EQ(init_net.xfrm.policy_count[XFRM_DIR_OUT], 0u);
	auto ev = event_msgs(XFRMGRP_POLICY);
	ASSERT_EQ(ev.size(), 1u);
	// Header, the 64-byte policy identity, the 168-byte policy record as an attribute and two
	// 64-byte templates as another: 384 bytes.
	EXPECT_EQ(ev[0].h.nlmsg_len, 16u + 64 + 172 + 4 + 128);
	auto pid = ev[0].body<xfrmu_policy_id>();
	EXPECT_EQ(pid.index, index);
	xfrm_traffic_selector zero = {};
	EXPECT_EQ(memcmp(&pid.sel, &zero, sizeof(zero)), 0);
	EXPECT_EQ(ev[0].attr_types(64), (std::vector<int>{XFRMATTR_POLICY, XFRMATTR_TMPL}));

	// By selector: the selector and index 0.
	ASSERT_EQ(add_policy(), 0);
	// Index 0 makes the request go by the selector.
	xfrmu_policy_id sid = {};
	sid.sel = pol_info().sel;
	sid.dir = XFRM_DIR_OUT;
	req dels(XFRMNL_DELPOLICY, &sid, sizeof(sid));
	ASSERT_EQ(send(dels), 0);
	ev = event_msgs(XFRMGRP_POLICY);
	ASSERT_EQ(ev.size(), 1u);
	pid = ev[0].body<xfrmu_policy_id>();
	EXPECT_EQ(pid.index, 0u);
	EXPECT_EQ(pid.sel.prefixlen_d, 8);
	EXPECT_EQ(send(dels), -ENOENT);
}

TEST_F(XfrmUser, PolicyDumpResumesAcrossBuffers)
{
	constexpr int N = 30; // 240-byte records: 15 a buffer
	// The networks run from 0x0a to 0x27 in the top byte, so no selector repeats and none is
	// refused as existing.
	for (int i = 0; i < N; i++)
		ASSERT_EQ(add_policy(XFRM_DIR_OUT, 100 + i, 1, (0x0a + i) << 24), 0);
	xfrmu_policy_id id = {};
	req d(XFRMNL_GETPOLICY, &id, sizeof(id), NLM_F_REQUEST | NLM_F_DUMP);
	send(d);
	std::vector<u32> prios;
	for (auto &dg : replies)
		for (auto &m : dg.msgs)
			if (m.h.nlmsg_type == XFRMNL_NEWPOLICY)
				prios.push_back(m.body<xfrmu_policy_info>().priority);
	EXPECT_GE(replies.size(), 3u);
	// Each policy once, in the database's walk order (newest first).
	ASSERT_EQ(prios.size(), (size_t)N);
	// The first expected priority is 100 + 30 - 1 = 129, that of the policy added last.
	for (int i = 0; i < N; i++)
		EXPECT_EQ(prios[i], 100u + N - 1 - i);
	EXPECT_FALSE(walkers_left()) << "the dump's walk is ended";
}

// ---- replay state ---------------------------------------------------------------

TEST_F(XfrmUser, NewAeAndGetAe)
{
	ASSERT_EQ(add_esp(), 0);
	xfrm_state *x = sas()[0];
	xfrmu_sa_info p = esp_info();
	xfrmu_aevent_id ae = {};
	ae.sa_id = {p.id.daddr, p.id.spi, AF_INET, IPPROTO_ESP, 0};
	// Ask GETAE for the two thresholds. In NEWAE the values come from the attributes, and the
	// event sent afterwards carries flags of its own.
	ae.flags = XFRM_AEV_REPLAY_THRESH | XFRM_AEV_TIMER_THRESH;
	xfrm_replay_counters rc = {100, 200, 0xf0};
	xfrm_lifetime_usage lt = {1000, 10, 5, 6};

	// The replace flag is required even with good attributes.
	req noreplace(XFRMNL_NEWAE, &ae, sizeof(ae));
	noreplace.attr(XFRMATTR_REPLAY, &rc, sizeof(rc));
	EXPECT_EQ(send(noreplace), -EINVAL);
	req noattr(XFRMNL_NEWAE, &ae, sizeof(ae), NLM_F_REQUEST | NLM_F_REPLACE);
	EXPECT_EQ(send(noattr), -EINVAL);
	// Both refused requests must have left the counters alone, though the first carried good ones.
	EXPECT_EQ(x->replay.seq, 0u);

	// The managers read the counters under the SA's lock, as the packet
	// paths change them under it.
	static int notified, locked;
	// The callback is a plain function pointer and can capture nothing, so the counters are
	// static. They keep their values between runs and are cleared here.
	notified = locked = 0;
	xfrm_key_manager probe = {};
	probe.id = "probe";
	probe.sa_notify = [](xfrm_state *sa, const xfrm_km_event *) {
		notified++;
		locked += spin_is_locked(&sa->lock);
		return 0;
	};
	xfrm_register_km(&probe);
	req set(XFRMNL_NEWAE, &ae, sizeof(ae), NLM_F_REQUEST | NLM_F_REPLACE);
	set.attr(XFRMATTR_REPLAY, &rc, sizeof(rc)).attr(XFRMATTR_LIFETIME, &lt, sizeof(lt));
	set.u32_(XFRMATTR_REPLAY_THRESH, 7).u32_(XFRMATTR_TIMER_THRESH, 3000);
	// The result is kept and judged after the probe is unregistered. A failing ASSERT returns at
	// once and would leave the manager list pointing at a stack object.
	int set_err = send(set);
	xfrm_unregister_km(&probe);
	ASSERT_EQ(set_err, 0);
	EXPECT_EQ(notified, 1);
	EXPECT_EQ(locked, 1) << "notified under the SA's lock";
	EXPECT_EQ(x->replay.seq, 200u);
	EXPECT_EQ(x->preplay.bitmap, 0xf0u);
	EXPECT_EQ(x->curlft.bytes, 1000u);
	EXPECT_EQ(x->replay_maxdiff, 7u);
	EXPECT_EQ(x->replay_maxage, 3000u);
	auto ev = event_msgs(XFRMGRP_AEVENTS);
	ASSERT_EQ(ev.size(), 1u);
	// The flags tell listeners that user space made the change; the threshold flags are not set,
	// so the thresholds are absent from the attributes below.
	EXPECT_EQ(ev[0].body<xfrmu_aevent_id>().flags, (u32)XFRM_AEV_USER_UPDATE);
	EXPECT_EQ(ev[0].attr_types(48), (std::vector<int>{XFRMATTR_REPLAY, XFRMATTR_LIFETIME}));

	req get(XFRMNL_GETAE, &ae, sizeof(ae));
	ASSERT_EQ(send(get), 0);
	auto m = reply_msgs();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].h.nlmsg_type, XFRMNL_NEWAE);
	// Header, 48 bytes of identity and flags, 12 bytes of replay counters, 32 of lifetime and two
	// 4-byte thresholds, each attribute with its 4-byte header: 132 bytes.
	EXPECT_EQ(m[0].h.nlmsg_len, 16u + 48 + 16 + 36 + 8 + 8);
	auto body = m[0].body<xfrmu_aevent_id>();
	EXPECT_EQ(body.reqid, 9u);
	EXPECT_EQ(body.sa_id.family, AF_INET);
	EXPECT_EQ(m[0].attr_types(48), (std::vector<int>{XFRMATTR_REPLAY, XFRMATTR_LIFETIME, XFRMATTR_REPLAY_THRESH,
							 XFRMATTR_TIMER_THRESH}));
	EXPECT_EQ(*(const u32 *)nla_data(m[0].attr(48, XFRMATTR_TIMER_THRESH)), 30u) << "ticks to tenths";
	EXPECT_EQ(((const xfrm_replay_counters *)nla_data(m[0].attr(48, XFRMATTR_REPLAY)))->seq, 200u);

	ae.sa_id.spi = cpu_to_be32(0xdead);
	req miss(XFRMNL_GETAE, &ae, sizeof(ae));
	EXPECT_EQ(send(miss), -ESRCH);
}

// ---- events the core asks for ------------------------------------------------------

TEST_F(XfrmUser, ExpireAndPolicyExpire)
{
	ASSERT_EQ(add_esp(), 0);
	xfrmu_expire ue = {};
	ue.state = esp_info();
	ue.hard = 1;
	req e(XFRMNL_EXPIRE, &ue, sizeof(ue));
	ASSERT_EQ(send(e), 0);
	EXPECT_TRUE(sas().empty()) << "a hard expiry deletes";
	auto ev = event_msgs(XFRMGRP_EXPIRE);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].h.nlmsg_type, XFRMNL_EXPIRE);
	// An expiry is no answer to a request, so it carries 0 and not the request's 77, even when a
	// request caused it.
	EXPECT_EQ(ev[0].h.nlmsg_seq, 0u);
	EXPECT_EQ(ev[0].h.nlmsg_len, 16u + 232);
	EXPECT_EQ(ev[0].body<xfrmu_expire>().hard, 1);
	// The SA is gone after the hard expiry. This request reports a missing SA as -ENOENT, where
	// GETSA and DELSA give -ESRCH.
	EXPECT_EQ(send(e), -ENOENT);

	ASSERT_EQ(add_policy(), 0);
	xfrmu_policy_expire pe = {};
	pe.pol = pol_info();
	// hard is still 0, so this is the soft case: listeners are told and the policy stays. The hard
	// one needs a new req, because the constructor copied the body.
	req soft(XFRMNL_POLEXPIRE, &pe, sizeof(pe));
	ASSERT_EQ(send(soft), 0);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("Dont know what to do with soft policy expire\n"), std::string::npos);
	EXPECT_EQ(pols().size(), 1u);
	ev = event_msgs(XFRMGRP_EXPIRE);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].h.nlmsg_type, XFRMNL_POLEXPIRE);
	EXPECT_EQ(ev[0].h.nlmsg_len, 16u + 176 + 68);
	EXPECT_EQ(ev[0].body<xfrmu_policy_expire>().hard, 0);
	pe.hard = 1;
	req hard(XFRMNL_POLEXPIRE, &pe, sizeof(pe));
	ASSERT_EQ(send(hard), 0);
	EXPECT_TRUE(pols().empty());
	pe.pol.dir = 3;
	req bad(XFRMNL_POLEXPIRE, &pe, sizeof(pe));
	EXPECT_EQ(send(bad), -EINVAL);
}

TEST_F(XfrmUser, InjectedAcquireAsksForEachTemplate)
{
	xfrmu_acquire ua = {};
	ua.policy = pol_info();
	ua.sel = ua.policy.sel;
	ua.saddr = a4(0x0a000002);
	ua.aalgos = 0x4;
	ua.ealgos = 0x8;
	ua.calgos = 0x10;
	xfrmu_template t[2] = {tmpl(), tmpl()};
	// The two templates differ, so they stand for two separate wants and not one repeated.
	t[1].reqid = 10;
	req r(XFRMNL_ACQUIRE, &ua, sizeof(ua));
	r.attr(XFRMATTR_TMPL, t, sizeof(t));
	ASSERT_EQ(send(r), 0);
	auto ev = event_msgs(XFRMGRP_ACQUIRE);
	// One message for each template. Each message nevertheless carries the policy's full set,
	// hence the 4 + 128 bytes in the length below.
	ASSERT_EQ(ev.size(), 2u);
	u32 last = 0;
	for (auto &m : ev) {
		EXPECT_EQ(m.h.nlmsg_type, XFRMNL_ACQUIRE);
		EXPECT_EQ(m.h.nlmsg_pid, 0u);
		EXPECT_EQ(m.h.nlmsg_len, 16u + 280 + 4 + 128);
		auto a = m.body<xfrmu_acquire>();
		EXPECT_EQ(a.aalgos, 0x4u);
		EXPECT_EQ(a.calgos, 0x10u);
		EXPECT_GT(a.seq, last) << "increasing, never 0";
		last = a.seq;
	}
	// The SA and policy built to carry the request must not enter the databases.
	EXPECT_TRUE(sas().empty() && pols().empty()) << "scratch records only";

	ua.policy.action = 2;
	req bad(XFRMNL_ACQUIRE, &ua, sizeof(ua));
	EXPECT_EQ(send(bad), -EINVAL);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("BAD policy passed\n"), std::string::npos);
}

TEST_F(XfrmUser, KeyManagerCallbacks)
{
	bool registered = false;
	list_head *p;
	list_for_each(p, &xfrm_km_list)
		registered |= p == &xfrm_user_km.list;
	ASSERT_TRUE(registered);
	EXPECT_STREQ(xfrm_user_km.id, "netlink");
	EXPECT_EQ(xfrm_user_km.migrate(), -ENOPROTOOPT);
	ASSERT_EQ(add_esp(), 0);
	xfrm_state *x = sas()[0];

	// The larval SA keeps the number it was sent with.
	xfrm_policy *xp = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	xfrm_sa_template t = {};
	t.aalgos = 1;
	ASSERT_EQ(xfrm_user_km.acquire(x, &t, xp, XFRM_DIR_OUT), 0);
	// The callbacks are called without send, so the listener has to be drained by hand before
	// event_msgs can be used.
	events = drain(listener);
	auto ev = event_msgs(XFRMGRP_ACQUIRE);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].body<xfrmu_acquire>().seq, x->km.seq);
	EXPECT_NE(x->km.seq, 0u);
	EXPECT_EQ(ev[0].h.nlmsg_len, 16u + 280) << "no templates";
	// A policy may be destroyed just when it is marked dead, as unlinking does for one in the
	// database. This one was never inserted, so the test marks it itself.
	xp->walk.dead = 1;
	xfrm_policy_destroy(xp);

	// NAT mapping: ESP with encapsulation only.
	union xfrm_address na = a4(0x05060708);
	EXPECT_EQ(xfrm_user_km.nat_mapping(x, &na, cpu_to_be16(4501)), -EINVAL);
	xfrm_encap e = {2, cpu_to_be16(4500), cpu_to_be16(4500), 0, {}};
	// On the kernel heap because the SA now owns it. With encapsulation present, the refusal after
	// the next line is due to the protocol alone.
	x->encap = kcopy(e);
	x->id.proto = IPPROTO_AH;
	EXPECT_EQ(xfrm_user_km.nat_mapping(x, &na, cpu_to_be16(4501)), -EINVAL);
	EXPECT_TRUE(drain(listener).empty());
	// The real protocol is put back for the successful call, and so that the SA again matches the
	// identity it was stored under.
	x->id.proto = IPPROTO_ESP;
	ASSERT_EQ(xfrm_user_km.nat_mapping(x, &na, cpu_to_be16(4501)), 0);
	events = drain(listener);
	ev = event_msgs(XFRMGRP_MAPPING);
	ASSERT_EQ(ev.size(), 1u);
	auto mp = ev[0].body<xfrmu_mapping>();
	EXPECT_EQ(mp.reqid, 9u);
	EXPECT_EQ(mp.old_sport, cpu_to_be16(4500));
	EXPECT_EQ(mp.new_sport, cpu_to_be16(4501));
	EXPECT_EQ(mp.new_saddr.a4, na.a4);
	EXPECT_EQ(mp.old_saddr.a4, x->props.saddr.a4);

	// Report with and without an address.
	xfrm_traffic_selector sel = {};
	sel.family = AF_INET;
	ASSERT_EQ(xfrm_user_km.report(&init_net, IPPROTO_ESP, &sel, &na), 0);
	ASSERT_EQ(xfrm_user_km.report(&init_net, IPPROTO_ESP, &sel, nullptr), 0);
	events = drain(listener);
	ev = event_msgs(XFRMGRP_REPORT);
	ASSERT_EQ(ev.size(), 2u);
	// The address travels as a 16-byte attribute with its 4-byte header; given a null address the
	// attribute is left out.
	EXPECT_EQ(ev[0].h.nlmsg_len, 16u + 60 + 20);
	EXPECT_EQ(ev[1].h.nlmsg_len, 16u + 60);
	EXPECT_EQ(ev[0].body<xfrmu_report>().proto, IPPROTO_ESP);

	// Unknown event codes are logged and answered with 0.
	xfrm_km_event c = {0, 0, 0, 99, &init_net};
	EXPECT_EQ(xfrm_user_km.sa_notify(x, &c), 0);
	// A null policy will do because an unknown code is answered before the policy is looked at.
	EXPECT_EQ(xfrm_user_km.policy_notify(nullptr, 0, &c), 0);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("xfrm_user: Unknown SA event 99\n"), std::string::npos);
	EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find("xfrm_user: Unknown Policy event 99\n"), std::string::npos);
	// A soft expiry: hard flag 0, sequence 0.
	c = {0, 5, 0, XFRMNL_EXPIRE, &init_net};
	// The 5 in the event record does not reach the message: its sequence number is 0 below.
	ASSERT_EQ(xfrm_user_km.sa_notify(x, &c), 0);
	events = drain(listener);
	ev = event_msgs(XFRMGRP_EXPIRE);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].body<xfrmu_expire>().hard, 0);
	EXPECT_EQ(ev[0].h.nlmsg_seq, 0u);
}

TEST_F(XfrmUser, SocketPolicyCompiler)
{
	struct sock sk = {};
	sk.family = AF_INET;
	sk.net = &init_net;
	struct blob_t {
		xfrmu_policy_info p;
		xfrmu_template t[7];
	} blob = {};
	blob.p = pol_info(XFRM_DIR_IN);
	blob.t[0] = tmpl();
	int dir = 0;
	// One policy record and one template, 168 + 64 = 232 bytes. The number of templates is worked
	// out from the length, so the rest of the blob is ignored.
	int one = (int)(sizeof(xfrmu_policy_info) + sizeof(xfrmu_template));
	// The last argument has two uses: the direction on success, and a negative error when the
	// result is null.
	xfrm_policy *xp = xfrm_user_km.socket_policy_compile(&sk, IP_XFRM_POLICY, (u8 *)&blob, one, &dir);
	ASSERT_NE(xp, nullptr);
	EXPECT_EQ(dir, XFRM_DIR_IN);
	EXPECT_EQ(xp->xfrm_nr, 1);
	EXPECT_EQ(xp->xfrm_vec[0].encap_family, AF_INET);
	EXPECT_EQ(xp->type, XFRM_POLICY_TYPE_MAIN);
	xp->walk.dead = 1;
	xfrm_policy_destroy(xp);

	struct {
		const char *what;
		int family, opt, len, dir, tmpl_family, want;
	} cases[] = {
		{"other option", AF_INET, IP_IPSEC_POLICY, one, 0, 0, -EOPNOTSUPP},
		{"other family", 1, IP_XFRM_POLICY, one, 0, 0, -EINVAL},
		{"short", AF_INET, IP_XFRM_POLICY, 167, 0, 0, -EINVAL},
		{"forward", AF_INET, IP_XFRM_POLICY, one, XFRM_DIR_FWD, 0, -EINVAL},
		{"seven templates", AF_INET, IP_XFRM_POLICY, (int)sizeof(blob), 0, 0, -EINVAL},
		{"bad template family", AF_INET, IP_XFRM_POLICY, one, 0, 3, -EINVAL},
	};
	for (auto &c : cases) {
		sk.family = (u16)c.family;
		blob.p.dir = (u8)c.dir;
		blob.t[0].family = (u16)c.tmpl_family;
		// Cleared for each row, so an error left by the row before cannot pass for this one's.
		dir = 0;
		EXPECT_EQ(xfrm_user_km.socket_policy_compile(&sk, c.opt, (u8 *)&blob, c.len, &dir), nullptr) << c.what;
		EXPECT_EQ(dir, c.want) << c.what;
	}
}

// The socket option compiles under the key-manager list lock: the policy
// is allocated without sleeping, and installed on the socket.
TEST_F(XfrmUser, SocketPolicyOptionInstallsWithoutSleeping)
{
	struct sock sk = {};
	sk.family = AF_INET;
	sk.net = &init_net;
	struct {
		xfrmu_policy_info p;
		xfrmu_template t;
	} blob = {pol_info(XFRM_DIR_OUT), tmpl()};
	// Static because the hook below captures nothing. The policy's allocation is recognised by its
	// size, and the check for exactly one makes sure gfp comes from a single allocation.
	static int seen;
	static gfp_t gfp;
	seen = 0;
	fake_slab_on_alloc = [](size_t size) {
		if (size == sizeof(struct xfrm_policy)) {
			seen++;
			gfp = fake_slab_gfp;
		}
	};
	int err = xfrm_user_policy(&sk, IP_XFRM_POLICY, const_io_buf::kernel(&blob), (int)sizeof(blob));
	// Taken off before the first ASSERT, which could return early and leave the hook active for
	// later tests.
	fake_slab_on_alloc = nullptr;
	ASSERT_EQ(err, 0);
	ASSERT_EQ(seen, 1);
	EXPECT_FALSE(gfp & __GFP_WAIT);
	xfrm_policy *xp = sk.policy[XFRM_DIR_OUT];
	ASSERT_NE(xp, nullptr);
	EXPECT_EQ(sk.policy[XFRM_DIR_IN], nullptr);
	EXPECT_EQ(xp->xfrm_nr, 1);
	EXPECT_EQ(xp->xfrm_vec[0].id.proto, IPPROTO_ESP);
	// A socket policy is not among those flush_all removes by type, so it is dropped here. The
	// workqueue run then lets the deferred freeing finish while sk still exists.
	xfrm_socket_policy_set(&sk, XFRM_DIR_OUT, nullptr);
	fake_workqueue_run();
}

} // namespace
