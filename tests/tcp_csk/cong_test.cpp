// The congestion-control registry (registering, the default, the
// per-socket choice with its permissions and module references, the
// settings' lists and the allowed-list parser) and Reno's window: slow
// start with and without byte counting, limited slow start, avoidance, the
// loss threshold and the window-limited test.
#include "cong_fixture.h"
#include "cred_scope.h"
#include "fake_module.h"
#include "fake_printk.h"
#include <cstring>
#include <string>
#include <orvane/errno.h>
#include <orvane/netdevice.h>

namespace cong {

void registry_boot()
{
	// The static's initialiser runs once per process, so later tests skip it; a second
	// registration would fail with -EEXIST. Reno goes first and cubic is then made the default,
	// which moves it to the front: "cubic reno".
	static bool done = [] {
		EXPECT_EQ(tcp_register_congestion_control(&tcp_reno), 0);
		EXPECT_EQ(cubic_register(), 0);
		EXPECT_EQ(tcp_cc_set_default("cubic"), 0);
		return true;
	}();
	(void)done;
}

void Cong::SetUp()
{
	registry_boot();
	// Cleared after the boot, so the first test doesn't find the start-up registrations in the
	// log.
	fake_printk_clear();
	fake_module_reset();
	fake_module_refs_reset();
}

// The registry and the settings outlive each test, so they are put back here. Algorithms a test
// registers itself must be unregistered by that test, since their records are its locals.
void Cong::TearDown()
{
	sysctl_tcp_abc = 0;
	sysctl_tcp_max_ssthresh = 0;
	EXPECT_EQ(tcp_cc_set_allowed((char *)"cubic reno"), 0);
	EXPECT_EQ(tcp_cc_set_default("cubic"), 0);
}

// The record belongs to `conns` and lives as long as the fixture; each is allocated on its own, so
// a growing vector doesn't move it. The huge threshold starts it in slow start and the clamp sets
// no practical bound.
struct sock *Cong::conn(int state)
{
	conns.push_back(std::make_unique<tcp_sock_buf>());
	struct sock *sk = conns.back()->sk();
	sk->state = (u8)state;
	inet_csk(sk)->ca_ops = &tcp_init_cc_methods;
	struct tcp_control_block *tp = tcp_sk(sk);
	tp->snd_cwnd = 2;
	tp->snd_ssthresh = 0x7fffffff;
	tp->snd_cwnd_clamp = ~0u;
	tp->send_mss = 1000;
	tp->reordering = 3;
	return sk;
}

namespace {

std::string available()
{
	char buf[TCP_CA_BUF_MAX];
	tcp_cc_list_available(buf, sizeof(buf));
	return buf;
}
std::string allowed()
{
	char buf[TCP_CA_BUF_MAX];
	tcp_cc_list_allowed(buf, sizeof(buf));
	return buf;
}
std::string default_name()
{
	char name[TCP_CA_NAME_MAX];
	tcp_cc_get_default(name);
	// strnlen bounds the read, should a name fill the whole array and leave no room for a
	// terminator.
	return std::string(name, strnlen(name, sizeof(name)));
}

// Shared by all module_alg records and not reset by SetUp: a test zeroes them before it counts.
int init_calls, release_calls;
void count_init(struct sock *) { init_calls++; }
void count_release(struct sock *) { release_calls++; }
u32 half(struct sock *sk) { return tcp_sk(sk)->snd_cwnd / 2; }
void no_avoid(struct sock *, u32, u32) {}

// A loadable algorithm's record with its module.
struct module_alg {
	// Gives each record an owner address of its own, under which the fake module layer counts
	// references.
	char mod_storage[64] {};
	struct tcp_congestion_methods ca {};
	// Flags of 0 leave the algorithm restricted. The registry hands out pointers to `ca` itself,
	// so it must be unregistered before this object goes away.
	explicit module_alg(const char *name, unsigned long flags = 0)
	{
		ca.flags = flags;
		ca.init = count_init;
		ca.release = count_release;
		ca.loss_ssthresh = half;
		ca.avoid_congestion = no_avoid;
		strncpy(ca.name, name, TCP_CA_NAME_MAX);
		ca.owner = reinterpret_cast<struct module *>(mod_storage);
	}
};

TEST_F(Cong, StartUpOrderAndLists)
{
	EXPECT_EQ(available(), "cubic reno");
	EXPECT_EQ(allowed(), "cubic reno");
	EXPECT_EQ(default_name(), "cubic");
	EXPECT_EQ(tcp_cc_find("reno"), &tcp_reno);
	EXPECT_EQ(tcp_cc_find("ren"), nullptr) << "whole names only";

	// Bounded writes: the text is cut to the room and stays terminated.
	char buf[12];
	memset(buf, 'x', sizeof(buf));
	// Room for 8 means seven characters and the terminator; buf[8] is the first byte outside it
	// and must keep its 'x'.
	tcp_cc_list_available(buf, 8);
	EXPECT_STREQ(buf, "cubic r");
	EXPECT_EQ(buf[8], 'x');
	memset(buf, 'x', sizeof(buf));
	tcp_cc_list_available(buf, 6);
	EXPECT_STREQ(buf, "cubic");
	EXPECT_EQ(buf[6], 'x');
	tcp_cc_list_available(buf, 3);
	EXPECT_STREQ(buf, "cu");
}

TEST_F(Cong, RegisterRefusesIncompleteAndDuplicateRecords)
{
	struct tcp_congestion_methods dup = tcp_reno;
	// The copy keeps reno's name, which makes it a duplicate, but must not carry reno's links into
	// the registry's list.
	dup.list = {};
	EXPECT_EQ(tcp_register_congestion_control(&dup), -EEXIST);
	EXPECT_NE(strstr(fake_printk_log, "<5>TCP reno already registered\n"), nullptr) << fake_printk_log;

	module_alg bad("half");
	bad.ca.avoid_congestion = nullptr;
	EXPECT_EQ(tcp_register_congestion_control(&bad.ca), -EINVAL);
	EXPECT_NE(strstr(fake_printk_log, "<3>TCP half does not implement required ops\n"), nullptr);
	// The first operation is restored, so the missing threshold alone causes the second refusal.
	bad.ca.avoid_congestion = no_avoid;
	bad.ca.loss_ssthresh = nullptr;
	EXPECT_EQ(tcp_register_congestion_control(&bad.ca), -EINVAL);
	EXPECT_EQ(available(), "cubic reno");

	// The name is still free because both refused records left nothing behind.
	module_alg good("half");
	EXPECT_EQ(tcp_register_congestion_control(&good.ca), 0);
	EXPECT_NE(strstr(fake_printk_log, "<6>TCP half registered\n"), nullptr);
	EXPECT_EQ(available(), "cubic reno half");
	EXPECT_EQ(allowed(), "cubic reno") << "a new algorithm is restricted";
	tcp_unregister_congestion_control(&good.ca);
	EXPECT_EQ(available(), "cubic reno");
}

TEST_F(Cong, AllowedListIsAllOrNothing)
{
	struct {
		const char *list;
		int ret;
		const char *allowed;
	} cases[] = {
		{"reno", 0, "reno"},
		{"reno vegas", -ENOENT, "reno"}, // unchanged
		{"cubic", 0, "cubic"},
		{"", 0, ""},
		{" reno  cubic ", 0, "cubic reno"}, // empty words are skipped
		{"bogus  reno", -ENOENT, "cubic reno"},
	};
	// Each row starts from the allowed list the row before left, so a failing row expects its
	// predecessor's result. The list reads back in registry order, not in the order written.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.list);
		char text[64];
		strcpy(text, c.list);
		EXPECT_EQ(tcp_cc_set_allowed(text), c.ret);
		EXPECT_EQ(allowed(), c.allowed);
		EXPECT_STREQ(text, c.list) << "the caller's text is not cut up";
	}
	EXPECT_EQ(available(), "cubic reno");
}

TEST_F(Cong, DefaultMovesToTheFrontAndIsAllowed)
{
	// Restricts reno first, so that the check below shows making it the default also allows it.
	ASSERT_EQ(tcp_cc_set_allowed((char *)"cubic"), 0);
	EXPECT_EQ(tcp_cc_set_default("reno"), 0);
	EXPECT_EQ(default_name(), "reno");
	EXPECT_EQ(available(), "reno cubic");
	EXPECT_EQ(allowed(), "reno cubic");

	cred_scope user(false);
	EXPECT_EQ(tcp_cc_set_default("vegas"), -ENOENT);
	EXPECT_EQ(fake_module_request_count, 0) << "only an administrator loads modules";
	EXPECT_EQ(default_name(), "reno");
}

TEST_F(Cong, AdministratorLoadsAMissingAlgorithm)
{
	// The callback captures nothing, so it reaches the local record through a static pointer.
	static module_alg *loaded;
	module_alg vegas("vegas");
	loaded = &vegas;
	// Plays the part of a module's start-up: the algorithm registers itself during the request,
	// and the lookup that follows finds it.
	fake_module_on_request = [](const char *name) {
		if (strcmp(name, "tcp_vegas") == 0)
			tcp_register_congestion_control(&loaded->ca);
	};
	cred_scope admin(true);
	struct sock *sk = conn();
	EXPECT_EQ(tcp_cc_set_for_socket(sk, "vegas"), 0);
	ASSERT_EQ(fake_module_request_count, 1);
	EXPECT_STREQ(fake_module_requests[0], "tcp_vegas");
	EXPECT_EQ(inet_csk(sk)->ca_ops, &vegas.ca);
	EXPECT_EQ(fake_module_refcount(vegas.ca.owner), 1);
	tcp_cc_release(sk);
	EXPECT_EQ(fake_module_refcount(vegas.ca.owner), 0);
	// The callback ignores this name, so the algorithm is still missing after the request.
	EXPECT_EQ(tcp_cc_set_for_socket(conn(), "westwood"), -ENOENT);
	// The callback leads to the local `vegas`, so it is removed before that record goes away.
	fake_module_on_request = nullptr;
	tcp_unregister_congestion_control(&vegas.ca);
}

TEST_F(Cong, PerSocketChoice)
{
	module_alg scal("scalable");
	ASSERT_EQ(tcp_register_congestion_control(&scal.ca), 0);
	{
		cred_scope user(false);
		struct sock *sk = conn();
		EXPECT_EQ(tcp_cc_set_for_socket(sk, "reno"), 0) << "reno is allowed";
		EXPECT_EQ(inet_csk(sk)->ca_ops, &tcp_reno);
		EXPECT_EQ(tcp_cc_set_for_socket(sk, "reno"), 0);
		// A registered but restricted algorithm gives -EPERM, an unknown one -ENOENT; neither
		// failure disturbs the socket's present choice.
		EXPECT_EQ(tcp_cc_set_for_socket(sk, "scalable"), -EPERM);
		EXPECT_EQ(tcp_cc_set_for_socket(sk, "nosuch"), -ENOENT);
		EXPECT_EQ(fake_module_request_count, 0);
		EXPECT_EQ(inet_csk(sk)->ca_ops, &tcp_reno);
	}
	cred_scope admin(true);
	init_calls = release_calls = 0;
	struct sock *sk = conn();
	EXPECT_EQ(tcp_cc_set_for_socket(sk, "scalable"), 0) << "the administrator may choose restricted ones";
	EXPECT_EQ(init_calls, 1);
	EXPECT_EQ(fake_module_refcount(scal.ca.owner), 1);
	EXPECT_EQ(tcp_cc_set_for_socket(sk, "reno"), 0);
	EXPECT_EQ(release_calls, 1) << "switching releases the old one";
	EXPECT_EQ(fake_module_refcount(scal.ca.owner), 0);

	// A module on its way out can't be held, so the switch fails and the socket stays with reno.
	fake_module_set_going(scal.ca.owner, true);
	EXPECT_EQ(tcp_cc_set_for_socket(sk, "scalable"), -EBUSY);
	EXPECT_EQ(inet_csk(sk)->ca_ops, &tcp_reno);
	fake_module_set_going(scal.ca.owner, false);

	// Chosen while closed: no init yet, and establishment keeps it.
	struct sock *closed = conn(TCP_CLOSE);
	EXPECT_EQ(tcp_cc_set_for_socket(closed, "scalable"), 0);
	EXPECT_EQ(init_calls, 1);
	closed->state = TCP_ESTABLISHED;
	// The default is cubic here, yet the earlier choice stays; only its postponed init runs,
	// taking the count from 1 to 2.
	tcp_cc_assign_default(closed);
	EXPECT_EQ(inet_csk(closed)->ca_ops, &scal.ca);
	EXPECT_EQ(init_calls, 2);
	tcp_cc_release(closed);
	tcp_unregister_congestion_control(&scal.ca);
}

TEST_F(Cong, DefaultAssignmentSkipsModulesGoingAway)
{
	module_alg first("first");
	ASSERT_EQ(tcp_register_congestion_control(&first.ca), 0);
	ASSERT_EQ(tcp_cc_set_default("first"), 0);
	init_calls = 0;

	struct sock *a = conn();
	tcp_cc_assign_default(a);
	EXPECT_EQ(inet_csk(a)->ca_ops, &first.ca);
	EXPECT_EQ(init_calls, 1);
	EXPECT_EQ(fake_module_refcount(first.ca.owner), 1);

	// Only new holds are refused from here on; `a` keeps the reference it already has.
	fake_module_set_going(first.ca.owner, true);
	struct sock *b = conn();
	tcp_cc_assign_default(b);
	EXPECT_STREQ(inet_csk(b)->ca_ops->name, "cubic") << "the next one that can be held";
	// Still 1: cubic was chosen, so the counting init did not run again.
	EXPECT_EQ(init_calls, 1);

	tcp_cc_release(a);
	EXPECT_EQ(fake_module_refcount(first.ca.owner), 0);
	tcp_unregister_congestion_control(&first.ca);
}

TEST_F(Cong, RenoThresholds)
{
	// Half the window, rounded down, but never below 2: 5 gives 2, 101 gives 50.
	struct {
		u32 cwnd, ssthresh;
	} cases[] = {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 3}, {10, 5}, {101, 50}};
	struct sock *sk = conn();
	for (const auto &c : cases) {
		tcp_sk(sk)->snd_cwnd = c.cwnd;
		EXPECT_EQ(tcp_reno_ssthresh(sk), c.ssthresh) << c.cwnd;
	}
	tcp_sk(sk)->snd_ssthresh = 11;
	EXPECT_EQ(tcp_reno_min_cwnd(sk), 5u);
	EXPECT_EQ(tcp_init_cc_methods.loss_ssthresh, tcp_reno_ssthresh);
	EXPECT_EQ(tcp_init_cc_methods.avoid_congestion, tcp_reno_cong_avoid);
	EXPECT_EQ(tcp_init_cc_methods.name[0], '\0');
	EXPECT_EQ(tcp_reno.flags, (unsigned long)TCP_CONG_NON_RESTRICTED);
}

TEST_F(Cong, RenoSlowStartGrowsOneSegmentPerAck)
{
	struct sock *sk = conn();
	struct tcp_control_block *tp = tcp_sk(sk);
	tp->snd_cwnd = 2;
	tp->snd_cwnd_clamp = 6;
	u32 want[] = {3, 4, 5, 6, 6, 6};
	for (u32 w : want) {
		// The in-flight count equals the window, so the connection counts as window-limited;
		// otherwise nothing would grow.
		tcp_reno_cong_avoid(sk, 0, tp->snd_cwnd);
		EXPECT_EQ(tp->snd_cwnd, w);
	}
}

TEST_F(Cong, ByteCountingInSlowStart)
{
	struct {
		int abc;
		u32 bytes_acked, cwnd_after, count_after;
	} cases[] = {
		{1, 999, 10, 0},   // less than a segment acknowledged: nothing
		{1, 1000, 11, 0},  // one segment
		{1, 2500, 11, 0},  // abc 1 never counts more than one
		{2, 1999, 11, 0},
		{2, 2000, 11, 10}, // abc 2: two segments' worth doubles the step
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "abc " << c.abc << ", " << c.bytes_acked << " bytes");
		sysctl_tcp_abc = c.abc;
		struct sock *sk = conn();
		struct tcp_control_block *tp = tcp_sk(sk);
		tp->snd_cwnd = 10;
		tp->bytes_acked = c.bytes_acked;
		tcp_reno_cong_avoid(sk, 0, 10);
		EXPECT_EQ(tp->snd_cwnd, c.cwnd_after);
		// In the last row 20 is counted: 10 pays for the step to 11, and the remaining 10 is short
		// of 11 and stays.
		EXPECT_EQ(tp->snd_cwnd_cnt, c.count_after);
		// Growth uses up the byte count; an ACK too small to count leaves it to accumulate.
		EXPECT_EQ(tp->bytes_acked, c.cwnd_after == 10 ? c.bytes_acked : 0);
	}
}

TEST_F(Cong, LimitedSlowStart)
{
	sysctl_tcp_max_ssthresh = 100;
	struct sock *sk = conn();
	struct tcp_control_block *tp = tcp_sk(sk);
	tp->snd_cwnd = 200;
	// 50 per ACK: one segment per four ACKs above the limit.
	for (int i = 1; i <= 7; i++) {
		tcp_reno_cong_avoid(sk, 0, tp->snd_cwnd);
		// The fourth ACK brings the count to 200 and the window to 201. The loop stops at 7
		// because the next step needs 201, which takes five ACKs.
		EXPECT_EQ(tp->snd_cwnd, 200u + (u32)i / 4) << i;
	}
	tp->snd_cwnd = 100;
	// Three ACKs' worth, 150, is left over; with 100 more it would pay for two steps instead of
	// one.
	tp->snd_cwnd_cnt = 0;
	tcp_reno_cong_avoid(sk, 0, 100);
	EXPECT_EQ(tp->snd_cwnd, 101u) << "at the limit, ordinary slow start";
}

TEST_F(Cong, RenoAvoidance)
{
	// Without byte counting: one segment per window of ACKs.
	struct sock *sk = conn();
	struct tcp_control_block *tp = tcp_sk(sk);
	tp->snd_cwnd = 10;
	// A threshold below the window puts the connection in avoidance.
	tp->snd_ssthresh = 5;
	for (int i = 0; i < 10; i++)
		tcp_reno_cong_avoid(sk, 0, 10);
	EXPECT_EQ(tp->snd_cwnd, 10u);
	// Ten ACKs only fill the count to 10; the eleventh finds it full, grows the window and clears
	// it.
	tcp_reno_cong_avoid(sk, 0, 10);
	EXPECT_EQ(tp->snd_cwnd, 11u);
	EXPECT_EQ(tp->snd_cwnd_cnt, 0u);

	// With it: a window's worth of bytes, the rest kept.
	sysctl_tcp_abc = 1;
	tp->snd_cwnd = 10;
	tp->bytes_acked = 9999;
	tcp_reno_cong_avoid(sk, 0, 10);
	EXPECT_EQ(tp->snd_cwnd, 10u);
	// A window of 10 segments of 1000 bytes costs 10000, so 9999 was one short and 10500 leaves
	// 500.
	tp->bytes_acked = 10500;
	tcp_reno_cong_avoid(sk, 0, 10);
	EXPECT_EQ(tp->snd_cwnd, 11u);
	EXPECT_EQ(tp->bytes_acked, 500u);
	tp->snd_cwnd_clamp = 11;
	tp->bytes_acked = 20000;
	tcp_reno_cong_avoid(sk, 0, 11);
	EXPECT_EQ(tp->snd_cwnd, 11u) << "the clamp holds";
}

TEST_F(Cong, WindowLimitedTest)
{
	struct sock *sk = conn();
	struct tcp_control_block *tp = tcp_sk(sk);
	tp->snd_cwnd = 20;
	tp->reordering = 3;
	EXPECT_TRUE(tcp_is_cwnd_limited(sk, 20));
	EXPECT_TRUE(tcp_is_cwnd_limited(sk, 25));
	// 20 - 17 = 3 just reaches the reordering value set above; with 16 in flight, 4 are left and
	// the test fails.
	EXPECT_TRUE(tcp_is_cwnd_limited(sk, 17)) << "3 left: within one burst";
	EXPECT_FALSE(tcp_is_cwnd_limited(sk, 16));
	tp->snd_cwnd = 10;
	EXPECT_FALSE(tcp_is_cwnd_limited(sk, 2)) << "not window-limited: no growth";
	tcp_reno_cong_avoid(sk, 0, 2);
	EXPECT_EQ(tp->snd_cwnd, 10u);

	// With segmentation offload the room must be less than one large
	// packet: left x divisor < cwnd, left x mss < size, left < segments.
	sk->gso_type = 1; // TCP over IPv4
	sk->route_caps = (int)(1u << NETIF_F_GSO_SHIFT);
	sk->gso_max_size = 65536;
	sk->gso_max_segs = 64;
	tp->snd_cwnd = 20;
	tp->send_mss = 1460;
	// The other two limits hold as well: 6 x 1460 = 8760 is below 65536, and 6 is below 64.
	EXPECT_TRUE(tcp_is_cwnd_limited(sk, 14)) << "6 left: 18 < 20";
	EXPECT_FALSE(tcp_is_cwnd_limited(sk, 13)) << "7 left: 21 is not below 20";
	sk->gso_max_size = 8000;
	EXPECT_FALSE(tcp_is_cwnd_limited(sk, 14)) << "6 x 1460 does not fit one packet";
	// Each limit is restored before the next is tightened, so one alone decides each result.
	sk->gso_max_size = 65536;
	sk->gso_max_segs = 6;
	// Six left against a limit of six: the comparison is strict.
	EXPECT_FALSE(tcp_is_cwnd_limited(sk, 14));
	sk->route_caps = 0;
	sk->gso_max_segs = 64;
	// Without offload only the burst rule remains, and 6 left is more than 3.
	EXPECT_FALSE(tcp_is_cwnd_limited(sk, 14)) << "the route cannot segment";
}

} // namespace
} // namespace cong
