// The packet filter's core over the real socket-buffer code: hook order
// and verdicts, queueing and re-injection through a test queue handler,
// the socket-option ranges, the logger registry with its listing and
// settings, and writable packet heads.
#include "../net_core/net_fixture.h"
#include "fake_crypto_deps.h"
#include "fake_module.h"
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <orvane/netfilter.h>
#include <orvane/net.h>
#include <orvane/module.h>
#include <orvane/skbuff.h>
#include <orvane/sysctl.h>
#include <orvane/errno.h>
#include "sysctl_io.h"

namespace {

// The hooks these tests register all sit at this one family and hook point, so one left behind by
// a test would run in the next.
constexpr u8 PF = NFPROTO_IPV4;
constexpr unsigned int HOOK = NF_INET_FORWARD;

// What the hooks did, in order, and the verdicts each is to give next
// (accept once the script is used up).
std::vector<int> calls;
// Keyed by the hook's number.
std::map<int, std::vector<unsigned int>> script;

template <int I>
unsigned int test_hook(unsigned int hooknum, struct skbuff *, const struct net_device *, const struct net_device *,
		       nf_okfn_t)
{
	EXPECT_EQ(hooknum, HOOK);
	calls.push_back(I);
	// A reference, because the erase below has to shorten the stored list. For a hook without a
	// script the lookup makes an empty list, which means accept.
	auto &s = script[I];
	if (s.empty())
		return VERDICT_ACCEPT;
	unsigned int v = s.front();
	s.erase(s.begin());
	return v;
}
// Index i holds the function that records i, so the i passed to add() is the number that shows up
// in calls.
constexpr nf_hook_fn hook_fns[] = {test_hook<0>, test_hook<1>, test_hook<2>, test_hook<3>,
				   test_hook<4>, test_hook<5>, test_hook<6>};

int okfn_calls;
// The continuation takes the packet over and frees it, so a walk that gets here raises freed as
// well as okfn_calls.
int test_okfn(struct skbuff *skb)
{
	okfn_calls++;
	kfree_skb(skb);
	return 0;
}

// Raised by the destructor that packet() sets, whoever lets go of the packet: the core, test_okfn
// or the test itself. A test must therefore read it before its own kfree_skb.
int freed;
void count_free(struct skbuff *) { freed++; }

// Reserves 32 bytes of headroom before the data goes in. The known fill byte lets a test see
// whether a copy took the contents along.
struct skbuff *packet(unsigned int len = 64)
{
	struct skbuff *skb = alloc_skb(len + 32, GFP_KERNEL);
	skb_reserve(skb, 32);
	memset(skb_put(skb, len), 0xab, len);
	skb->destructor = count_free;
	return skb;
}

// The test queue handler keeps what it is given.
std::vector<std::pair<nf_queued_packet *, unsigned int>> queued;
// Zero lets keep_outfn store the packet; a negative value is returned as the handler's error with
// nothing stored, which leaves the packet to the core.
int queue_result;
int keep_outfn(struct nf_queued_packet *entry, unsigned int queuenum)
{
	if (queue_result < 0)
		return queue_result;
	queued.push_back({entry, queuenum});
	return 0;
}
// Both share keep_outfn, so only the address and the name tell the two handlers apart.
const nf_queue_handler test_qh = {keep_outfn, "testq"};
const nf_queue_handler other_qh = {keep_outfn, "otherq"};

// Glue whose route key is one word: saved at queueing, checked at re-injection.
int reroute_result;
int saved_keys;
// The key's space belongs to the queue entry and is sized by route_key_size in test_afinfo, which
// must stay large enough for the word written here.
void test_saveroute(const struct skbuff *, struct nf_queued_packet *entry)
{
	*(u32 *)nf_queue_entry_route_key(entry) = 0x5a5a5a5a;
	saved_keys++;
}
// Checks that the word saved at queueing is still in the entry, then gives the result the test
// chose: 0 lets the packet go on, an error ends it.
int test_reroute(struct skbuff *, const struct nf_queued_packet *entry)
{
	EXPECT_EQ(*(const u32 *)nf_queue_entry_route_key(const_cast<nf_queued_packet *>(entry)), 0x5a5a5a5au);
	return reroute_result;
}
// Queueing and re-injection use saveroute and reroute. The checksum and route members stay null,
// so a test that needs them for this family has to fill them first.
const struct nf_afinfo test_afinfo = {.family = PF,
			       .checksum = nullptr,
			       .checksum_partial = nullptr,
			       .route = nullptr,
			       .saveroute = test_saveroute,
			       .reroute = test_reroute,
			       .route_key_size = sizeof(u32)};

// The hooks and doubles are plain functions that report through globals, so SetUp clears those,
// and TearDown takes back what the test registered with the core.
struct NfCore : ::testing::Test {
	// The core refers to registered entries by address, so this vector must not grow or be
	// reassigned during a test.
	std::vector<nf_hook_entry> entries = std::vector<nf_hook_entry>(7);
	std::vector<nf_hook_entry *> registered;

	void SetUp() override
	{
		net_boot_once();
		// A static initialiser, so that sock_init runs once in the process, at the first test,
		// however many tests follow.
		static const bool ready = [] {
			EXPECT_EQ(sock_init(), 0); // starts the packet filter's core too
			return true;
		}();
		(void)ready;
		calls.clear();
		script.clear();
		queued.clear();
		okfn_calls = freed = saved_keys = 0;
		queue_result = reroute_result = 0;
	}
	void TearDown() override
	{
		// The entries die with the fixture object, so they have to leave the core's list before
		// that.
		for (nf_hook_entry *e : registered)
			nf_unregister_hook(e);
		// The loop above knows only hooks added through add(); a test that registers others must
		// remove them itself or fail here.
		EXPECT_TRUE(nf_hooks_empty(PF, HOOK));
		// Called whether or not the test registered them, so that a test cut short by an ASSERT
		// leaves no handler or glue to the next one.
		nf_unregister_queue_handlers(&test_qh);
		nf_unregister_afinfo(&test_afinfo);
	}
	// Use each i once per test: the entry is wiped first, which would destroy the list links of
	// one still registered.
	nf_hook_entry *add(int i, int priority, struct module *owner = nullptr)
	{
		nf_hook_entry *e = &entries[i];
		*e = {};
		e->hook = hook_fns[i];
		e->owner = owner;
		e->pf = PF;
		e->hooknum = HOOK;
		e->priority = priority;
		EXPECT_EQ(nf_register_hook(e), 0);
		registered.push_back(e);
		return e;
	}
	// The macro calls the continuation itself when the hooks accept, so the packet is gone
	// afterwards and the result is test_okfn's 0.
	int run(struct skbuff *skb) { return NF_HOOK(PF, HOOK, skb, nullptr, nullptr, test_okfn); }
	// Without the macro, a result of 1 means that the hooks let the packet pass and the
	// continuation is left to the caller. The packet then still belongs to the test. INT_MIN as
	// the threshold skips no hook.
	int slow(struct skbuff *skb) { return nf_hook_slow(PF, HOOK, skb, nullptr, nullptr, test_okfn, INT_MIN); }
};

TEST_F(NfCore, HooksRunByPriorityThenRegistrationOrder)
{
	EXPECT_TRUE(nf_hooks_empty(PF, HOOK));
	add(0, 100);
	add(1, -200);
	add(2, INT_MAX);
	add(3, -400);
	add(4, -100);
	add(5, 0);
	add(6, 0); // equal priority: after 5
	EXPECT_FALSE(nf_hooks_empty(PF, HOOK));
	EXPECT_EQ(run(packet()), 0); // the continuation's result
	// By rising priority: 3 (-400), 1 (-200), 4 (-100), 5 and 6 (both 0), 0 (100), 2 (INT_MAX).
	EXPECT_EQ(calls, (std::vector<int>{3, 1, 4, 5, 6, 0, 2}));
	EXPECT_EQ(okfn_calls, 1);
	// A threshold skips the hooks below it.
	calls.clear();
	struct skbuff *skb = packet();
	// Threshold 0 passes over hooks 3, 1 and 4, while 5 and 6 at exactly 0 still run, so the bound
	// is inclusive.
	EXPECT_EQ(nf_hook_slow(PF, HOOK, skb, nullptr, nullptr, test_okfn, 0), 1);
	EXPECT_EQ(calls, (std::vector<int>{5, 6, 0, 2}));
	kfree_skb(skb);
}

TEST_F(NfCore, VerdictsEndTheWalk)
{
	// Hook 0 gives the verdict under test and hook 1 accepts, so a 1 in calls shows that the walk
	// went on.
	add(0, -10);
	add(1, 10);
	struct case_ {
		unsigned int verdict;
		int result;
		std::vector<int> calls;
		int freed;
	};
	const case_ cases[] = {
		{VERDICT_REPEAT, 1, {0, 0, 1}, 0}, // the same hook at once, then on
		{VERDICT_STOP, 1, {0}, 0},         // the rest skipped, the caller goes on
		{VERDICT_DROP, -EPERM, {0}, 1},    // freed here
		{VERDICT_STOLEN, 0, {0}, 0},       // the hook's now
		{0x77, 0, {0}, 0},                 // unknown: taken as the hook's
	};
	for (const auto &c : cases) {
		calls.clear();
		freed = 0;
		// One verdict only: after VERDICT_REPEAT the second call of hook 0 finds its script empty
		// and accepts, so the repeat ends.
		script[0] = {c.verdict};
		struct skbuff *skb = packet();
		EXPECT_EQ(slow(skb), c.result) << c.verdict;
		EXPECT_EQ(calls, c.calls) << c.verdict;
		EXPECT_EQ(freed, c.freed) << c.verdict;
		// Only the drop has freed the packet. For a stolen or unknown verdict the test frees it in
		// place of the hook that is taken to own it.
		if (c.result != -EPERM)
			kfree_skb(skb);
	}
}

TEST_F(NfCore, QueueWithoutHandlerDropsThePacket)
{
	add(0, 0);
	add(1, 1);
	// The verdict carries the queue number 5 with it. With no handler for the family the packet is
	// freed and hook 1 is not reached, yet the caller sees 0, as for a queued packet.
	script[0] = {verdict_queue(5)};
	EXPECT_EQ(slow(packet()), 0);
	EXPECT_EQ(freed, 1);
	EXPECT_EQ(calls, (std::vector<int>{0}));
}

TEST_F(NfCore, QueuedPacketResumesAfterTheQueueingHook)
{
	ASSERT_EQ(nf_register_afinfo(&test_afinfo), 0);
	ASSERT_EQ(nf_register_queue_handler(PF, &test_qh), 0);
	// A family has room for one handler: the same one again is -EEXIST, a different one -EBUSY,
	// and only the one in place can be removed.
	EXPECT_EQ(nf_register_queue_handler(PF, &test_qh), -EEXIST);
	EXPECT_EQ(nf_register_queue_handler(PF, &other_qh), -EBUSY);
	EXPECT_EQ(nf_register_queue_handler(NF_MAX_FAMILIES, &test_qh), -EINVAL);
	EXPECT_EQ(nf_unregister_queue_handler(PF, &other_qh), -EINVAL);
	static struct module owner{};
	fake_module_set_going(&owner, false);
	add(0, -10);
	add(1, 0, &owner);
	add(2, 10);
	static net_device in{}, out{};
	struct case_ {
		unsigned int reinject;
		int reroute;
		std::vector<int> calls; // after the queueing
		int okfn;
		int freed;
	};
	// In each row hooks 0 and 1 have run and hook 1 asked for the queue. VERDICT_STOP skips hook 2
	// but still calls the continuation. The last column is 1 throughout, since either test_okfn or
	// the core frees the packet, exactly once.
	const case_ cases[] = {
		{VERDICT_ACCEPT, 0, {2}, 1, 1},      // on after hook 1
		{VERDICT_REPEAT, 0, {1, 2}, 1, 1},   // hook 1 again
		{VERDICT_DROP, 0, {}, 0, 1},         // freed
		{VERDICT_ACCEPT, -EHOSTUNREACH, {}, 0, 1}, // the new route fails
		{VERDICT_STOP, 0, {}, 1, 1},
	};
	for (const auto &c : cases) {
		calls.clear();
		queued.clear();
		okfn_calls = freed = 0;
		reroute_result = c.reroute;
		script[1] = {verdict_queue(5)};
		// Counts are taken afresh for each row: one more while the packet is parked, and back to
		// this value after nf_reinject, whatever the verdict.
		int in_refs = atomic_read(&in.refcnt);
		int owner_refs = fake_module_refcount(&owner);
		// The 0 tells the caller to leave the packet alone; its continuation can now run only from
		// nf_reinject.
		EXPECT_EQ(nf_hook_slow(PF, HOOK, packet(), &in, &out, test_okfn, INT_MIN), 0);
		EXPECT_EQ(calls, (std::vector<int>{0, 1}));
		ASSERT_EQ(queued.size(), 1u);
		nf_queued_packet *e = queued[0].first;
		EXPECT_EQ(queued[0].second, 5u);
		// The entry remembers which hook queued it, and the walk resumes from there: behind it for
		// VERDICT_ACCEPT, at it for VERDICT_REPEAT.
		EXPECT_EQ(e->elem, &entries[1]);
		EXPECT_EQ(e->pf, PF);
		EXPECT_EQ(e->hook, HOOK);
		EXPECT_EQ(e->id, 0u);
		EXPECT_EQ(e->indev, &in);
		EXPECT_EQ(atomic_read(&in.refcnt), in_refs + 1); // held while parked
		EXPECT_EQ(fake_module_refcount(&owner), owner_refs + 1);
		EXPECT_EQ(saved_keys, 1);
		// The top of the loop does not clear this one; without the reset the second row would read
		// 2.
		saved_keys = 0;
		calls.clear();
		nf_reinject(e, c.reinject);
		EXPECT_EQ(calls, c.calls) << c.reinject;
		EXPECT_EQ(okfn_calls, c.okfn) << c.reinject;
		EXPECT_EQ(freed, c.freed) << c.reinject;
		EXPECT_EQ(atomic_read(&in.refcnt), in_refs);
		EXPECT_EQ(fake_module_refcount(&owner), owner_refs);
	}
	// A handler's error drops the packet.
	queue_result = -ENOBUFS;
	freed = 0;
	script[1] = {verdict_queue(0)};
	EXPECT_EQ(slow(packet()), 0);
	// keep_outfn stored nothing, so the core has to free the packet itself.
	EXPECT_EQ(freed, 1);
	EXPECT_EQ(nf_unregister_queue_handler(PF, &test_qh), 0);
}

TEST_F(NfCore, QueueDeclinedWhenTheOwnerLeavesContinuesTheWalk)
{
	ASSERT_EQ(nf_register_afinfo(&test_afinfo), 0);
	ASSERT_EQ(nf_register_queue_handler(PF, &test_qh), 0);
	static struct module leaving{};
	// A module on its way out gives no new reference, so no packet can be parked on its hook. The
	// queueing is called off, hook 1 runs next, and the packet comes back to the test.
	fake_module_set_going(&leaving, true);
	add(0, 0, &leaving);
	add(1, 1);
	script[0] = {verdict_queue(5)};
	struct skbuff *skb = packet();
	EXPECT_EQ(slow(skb), 1);
	EXPECT_EQ(calls, (std::vector<int>{0, 1}));
	EXPECT_TRUE(queued.empty());
	EXPECT_EQ(freed, 0);
	kfree_skb(skb);
}

TEST_F(NfCore, RegisterHooksAndUnregisterHooks)
{
	nf_hook_entry set[3] = {};
	for (int i = 0; i < 3; i++) {
		set[i].hook = hook_fns[i];
		set[i].pf = PF;
		set[i].hooknum = HOOK;
		// Priorities 3, 2, 1 run against the array order, so the walk must give 2, 1, 0.
		set[i].priority = 3 - i;
	}
	ASSERT_EQ(nf_register_hooks(set, 3), 0);
	struct skbuff *skb = packet();
	EXPECT_EQ(slow(skb), 1);
	EXPECT_EQ(calls, (std::vector<int>{2, 1, 0}));
	kfree_skb(skb);
	// The array is on the stack and unknown to the fixture, so it has to be taken off here.
	nf_unregister_hooks(set, 3);
	EXPECT_TRUE(nf_hooks_empty(PF, HOOK));
	// Removal leaves the poison value in the link, so this entry itself was unlinked.
	EXPECT_EQ(set[0].list.prev, LIST_POISON2);
}

// ---- Socket options ----

int set_calls, get_calls;
// The result carries both arguments: option 65 with length 8 gives 65 * 1000 + 8 = 65008.
int test_set(struct sock *, int optval, const_io_buf, unsigned int len)
{
	set_calls++;
	return optval * 1000 + (int)len;
}
// The 4 stored here must reach the caller's len, which is 16 before the first call.
int test_get(struct sock *, int optval, io_buf, int *len)
{
	get_calls++;
	*len = 4;
	return optval;
}

TEST(NfSockopt, HalfOpenRangesAndOverlaps)
{
	nf_sockopt_entry tables = {};
	tables.pf = PF;
	tables.set_optmin = 64;
	tables.set_optmax = 66;
	tables.set = test_set;
	tables.get_optmin = 64;
	tables.get_optmax = 69;
	tables.get = test_get;
	ASSERT_EQ(nf_register_sockopt(&tables), 0);

	nf_sockopt_entry clash = tables; // get [64,69) again
	// Equal bounds make an empty range, so the set side cannot clash and the get side alone
	// decides.
	clash.set_optmin = clash.set_optmax = 0;
	EXPECT_EQ(nf_register_sockopt(&clash), -EBUSY);
	// [68,70) shares just option 68 with [64,69), and one shared option is enough to be refused.
	clash.get_optmin = 68;
	clash.get_optmax = 70;
	EXPECT_EQ(nf_register_sockopt(&clash), -EBUSY);
	nf_sockopt_entry touching = clash; // get [69,70) touches [64,69)
	touching.get_optmin = 69;
	touching.get_optmax = 70;
	EXPECT_EQ(nf_register_sockopt(&touching), 0);
	// The same ranges again, but ranges clash only within one family.
	nf_sockopt_entry other_family = tables;
	other_family.pf = NFPROTO_ARP;
	EXPECT_EQ(nf_register_sockopt(&other_family), 0);

	char *user = (char *)host_user_map(HOST_USER_PAGE);
	int len = 16;
	EXPECT_EQ(nf_setsockopt(nullptr, PF, 65, const_io_buf::user(user), 8), 65008);
	EXPECT_EQ(nf_setsockopt(nullptr, PF, 66, const_io_buf::user(user), 8), -ENOPROTOOPT); // the maximum
	EXPECT_EQ(nf_getsockopt(nullptr, PF, 68, io_buf::user(user), &len), 68);
	EXPECT_EQ(len, 4);
	EXPECT_EQ(nf_getsockopt(nullptr, PF, 69, io_buf::user(user), &len), 69); // the touching entry's
	EXPECT_EQ(nf_getsockopt(nullptr, PF, 70, io_buf::user(user), &len), -ENOPROTOOPT);
	// Option 64 lies in registered ranges, but none of them belongs to family 5.
	EXPECT_EQ(nf_getsockopt(nullptr, 5, 64, io_buf::user(user), &len), -ENOPROTOOPT);

	// An owner on its way out serves nothing.
	static struct module leaving{};
	fake_module_set_going(&leaving, true);
	// The registered entry is changed in place. The owner is looked at on each call, so an option
	// in range is now refused like an unknown one.
	tables.owner = &leaving;
	EXPECT_EQ(nf_getsockopt(nullptr, PF, 64, io_buf::user(user), &len), -ENOPROTOOPT);
	host_user_unmap();

	// This test has no fixture to clean up after it, and the entries are on its stack. The refused
	// clash was never registered and needs no removal.
	nf_unregister_sockopt(&other_family);
	nf_unregister_sockopt(&touching);
	nf_unregister_sockopt(&tables);
	EXPECT_EQ(nf_setsockopt(nullptr, PF, 65, const_io_buf::user(user), 8), -ENOPROTOOPT);
}

// ---- Writable heads ----

TEST_F(NfCore, MakeWritable)
{
	struct skbuff *skb = packet(100);
	// One byte more than the packet holds cannot be made writable, and the result for that is 0,
	// not an error code.
	EXPECT_EQ(skb_make_writable(skb, 101), 0);
	EXPECT_EQ(skb_make_writable(skb, 100), 1);
	struct skbuff *clone = skb_clone(skb, GFP_KERNEL);
	ASSERT_NE(clone, nullptr);
	unsigned char *shared = clone->data;
	// The clone shares its bytes with the original, so even a request for the first 20 must give
	// it data of its own. Byte 19 is the last one asked for.
	EXPECT_EQ(skb_make_writable(clone, 20), 1);
	EXPECT_NE(clone->data, shared); // a private copy
	EXPECT_FALSE(skb_cloned(clone));
	EXPECT_EQ(clone->data[19], 0xab);
	kfree_skb(clone);
	kfree_skb(skb);
}

// ---- Loggers ----

struct logged {
	u8 pf;
	unsigned int hook;
	// Copied, since the text is formatted for the one call and the tests read it later.
	std::string prefix;
	const nf_log_settings *li;
};
std::vector<std::pair<std::string, logged>> log_lines;
// A log function is not told which backend it serves, so the template number picks the name that
// is recorded.
template <int I>
void test_logfn(u8 pf, unsigned int hooknum, const struct skbuff *, const struct net_device *,
		const struct net_device *, const struct nf_log_settings *li, const char *prefix)
{
	log_lines.push_back({I == 0 ? "alpha" : I == 1 ? "beta" : "every", {pf, hooknum, prefix, li}});
}

// The procs bundle's /proc stand-in records files by name.
std::string listing(const char *name) { return fake_proc_read(name); }

// Skips one newline per family, as the listing starts at family 0. pf must stay within the
// listing: past its end find gives npos, and npos + 1 is 0, which starts over at the first line.
std::string line_of(const std::string &text, int pf)
{
	size_t at = 0;
	for (int i = 0; i < pf; i++)
		at = text.find('\n', at) + 1;
	return text.substr(at, text.find('\n', at) - at);
}

// The entry net.netfilter.nf_log.N.
sysctl_table *nf_log_setting(int pf)
{
	// Entries are named by family number, and the nf_log directory may be the entry's parent or a
	// table with children, so both forms are tried. Each early return first gives back the header
	// the walk is holding.
	for (sysctl_table_header *h = sysctl_header_iterate(nullptr); h; h = sysctl_header_iterate(h)) {
		sysctl_table *t = h->caller_table;
		for (; t && t->name; t++) {
			if (t->parent && !strcmp(t->parent->name, "nf_log") && atoi(t->name) == pf) {
				sysctl_header_done(h);
				return t;
			}
			if (t->child)
				for (sysctl_table *c = t->child; c->name; c++)
					if (!strcmp(t->name, "nf_log") && atoi(c->name) == pf) {
						sysctl_header_done(h);
						return c;
					}
		}
	}
	return nullptr;
}

// A read or write of the setting through its handler, as /proc/sys does.
int setting_io(int pf, bool write, std::string &text)
{
	// -999 is not a result the tests expect from a handler, so a missing entry cannot pass for a
	// refusal.
	sysctl_table *t = nf_log_setting(pf);
	if (!t)
		return -999;
	return sysctl_entry_io(t, write, text);
}

TEST_F(NfCore, LoggerBindingListingAndSettings)
{
	nf_log_backend alpha = {nullptr, test_logfn<0>, "alpha", {}};
	nf_log_backend beta = {nullptr, test_logfn<1>, "beta", {}};
	nf_log_backend every = {nullptr, test_logfn<2>, "every", {}};
	EXPECT_EQ(nf_log_register(NF_MAX_FAMILIES, &alpha), -EINVAL);
	ASSERT_EQ(nf_log_register(PF, &alpha), 0);
	ASSERT_EQ(nf_log_register(PF, &beta), 0);
	ASSERT_EQ(nf_log_register(0, &every), 0);

	std::string text = listing("nf_log");
	// Registering for family 0 puts the logger on every family's list but binds it to none, hence
	// NONE with a name in brackets.
	EXPECT_EQ(line_of(text, 0), " 0 NONE (every)");
	EXPECT_EQ(line_of(text, 2), " 2 alpha (alpha,beta,every)");
	EXPECT_EQ(line_of(text, 12), "12 NONE (every)");
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);

	// The first registered is bound; the prefix is cut to 127 bytes.
	log_lines.clear();
	nf_log_settings li = {1, 4, 0x0f};
	std::string long_prefix(200, 'p');
	nf_log_packet(PF, 3, nullptr, nullptr, nullptr, &li, "%s", long_prefix.c_str());
	ASSERT_EQ(log_lines.size(), 1u);
	EXPECT_EQ(log_lines[0].first, "alpha");
	EXPECT_EQ(log_lines[0].second.prefix, std::string(127, 'p'));
	EXPECT_EQ(log_lines[0].second.hook, 3u);
	EXPECT_EQ(log_lines[0].second.li, &li);
	// Family 3 has only the all-family logger, which binds nowhere by itself.
	nf_log_packet(NFPROTO_ARP, 0, nullptr, nullptr, nullptr, nullptr, "x");
	EXPECT_EQ(log_lines.size(), 1u);
	EXPECT_EQ(nf_log_bind_pf(NFPROTO_ARP, &every), 0);
	// beta was registered for family 2 alone, so it is not on this family's list.
	EXPECT_EQ(nf_log_bind_pf(NFPROTO_ARP, &beta), -ENOENT);
	EXPECT_EQ(nf_log_bind_pf(NF_MAX_FAMILIES, &beta), -EINVAL);
	nf_log_packet(NFPROTO_ARP, 0, nullptr, nullptr, nullptr, nullptr, "arp %d", 7);
	ASSERT_EQ(log_lines.size(), 2u);
	EXPECT_EQ(log_lines[1].first, "every");
	EXPECT_EQ(log_lines[1].second.prefix, "arp 7");

	// The settings: read shows the bound name, write binds by name.
	std::string value;
	EXPECT_EQ(setting_io(2, false, value), 0);
	EXPECT_EQ(value, "alpha\n");
	value = "BETA\n"; // any case, trailing text ignored
	EXPECT_EQ(setting_io(2, true, value), 0);
	EXPECT_EQ(line_of(listing("nf_log"), 2), " 2 beta (alpha,beta,every)");
	value = "gamma";
	EXPECT_EQ(setting_io(2, true, value), -ENOENT);
	// This word unbinds the family, so the packet logged below reaches no logger although three
	// are still registered.
	value = "NONE";
	EXPECT_EQ(setting_io(2, true, value), 0);
	EXPECT_EQ(setting_io(2, false, value), 0);
	EXPECT_EQ(value, "NONE\n");
	log_lines.clear();
	nf_log_packet(PF, 0, nullptr, nullptr, nullptr, nullptr, "gone");
	EXPECT_TRUE(log_lines.empty());

	// The backends are on this test's stack and the fixture does not know them, so they must be
	// unregistered here.
	nf_log_unregister(&every);
	nf_log_unregister(&beta);
	nf_log_unregister(&alpha);
	EXPECT_EQ(line_of(listing("nf_log"), 2), " 2 NONE ()");
	// Family 3 was still bound to the all-family logger, so unregistering also clears bindings.
	EXPECT_EQ(line_of(listing("nf_log"), 3), " 3 NONE ()");
}

TEST_F(NfCore, QueueListing)
{
	ASSERT_EQ(nf_register_queue_handler(PF, &test_qh), 0);
	std::string text = listing("nf_queue");
	EXPECT_EQ(line_of(text, 1), " 1 NONE");
	EXPECT_EQ(line_of(text, 2), " 2 testq");
	EXPECT_EQ(line_of(text, 12), "12 NONE");
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
}

} // namespace
