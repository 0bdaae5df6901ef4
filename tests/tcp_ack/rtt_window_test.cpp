// The RTT estimator and its bounds, the samples ACKs give it (Karn's rule,
// time stamps), the send window, the zero-window probe, route metrics and
// the window's other adjustments.
#include "fixture.h"
#include <orvane/net.h>

namespace tcpack {
namespace {

struct rtt_case {
	const char *name;
	std::vector<s32> samples;
	u32 srtt, mdev, rttvar, rto;
};

const rtt_case rtt_cases[] = {
	{"first sample", {100}, 800, 200, 200, 300},
	{"steady", {100, 100}, 800, 150, 200, 300},
	{"rising", {100, 300}, 1000, 350, 350, 475},
	{"falling moves the deviation slowly", {100, 20}, 720, 203, 203, 293},
	{"zero counts as one tick", {0}, 8, 2, 200, 201},
	{"negative is no sample", {100, -5}, 800, 200, 200, 300},
	{"bounded above", {200000}, 1600000, 400000, 400000, TCP_RTO_MAX},
};

class RttEstimator : public TcpAckTest, public ::testing::WithParamInterface<rtt_case> {};

TEST_P(RttEstimator, Samples)
{
	const rtt_case &c = GetParam();
	inet_csk(sk)->backoff = 3;
	for (s32 m : c.samples)
		tcp_rtt_sample(sk, m);
	EXPECT_EQ(tp->srtt, c.srtt);
	EXPECT_EQ(tp->mdev, c.mdev);
	EXPECT_EQ(tp->rttvar, c.rttvar);
	EXPECT_EQ(inet_csk(sk)->rto, c.rto);
	EXPECT_EQ(inet_csk(sk)->backoff, 0);
}

INSTANTIATE_TEST_SUITE_P(Rtt, RttEstimator, ::testing::ValuesIn(rtt_cases),
			 [](const ::testing::TestParamInfo<rtt_case> &info) { return "r" + std::to_string(info.index); });

// The variance decays a quarter of the way once an RTT has passed.
TEST_F(TcpAckTest, RttVarianceDecaysPerRoundTrip)
{
	tp->snd_nxt = 5000;
	tcp_rtt_sample(sk, 100);
	tcp_rtt_sample(sk, 300);
	EXPECT_EQ(tp->rttvar, 350u);
	tp->snd_una = 5001;
	tp->snd_nxt = 9000;
	tcp_rtt_sample(sk, 300);
	EXPECT_EQ(tp->rttvar, 438u);
	EXPECT_EQ(tp->mdev_max, TCP_RTO_MIN);
	EXPECT_EQ(tp->rtt_seq, 9000u);
	tp->snd_una = 9001;
	tcp_rtt_sample(sk, 146);
	EXPECT_EQ(tp->mdev, 329u);
	EXPECT_EQ(tp->rttvar, 411u);
	EXPECT_EQ(inet_csk(sk)->rto, 146u + 411u);
}

TEST_F(TcpAckTest, RouteMinimumRtoOnlyWhenLocked)
{
	sk->dst_cache = &route;
	route.metrics[RTAX_RTO_MIN - 1] = 50;
	EXPECT_EQ(tcp_rto_min(sk), (u32)TCP_RTO_MIN);
	route.metrics[RTAX_LOCK - 1] = 1u << RTAX_RTO_MIN;
	EXPECT_EQ(tcp_rto_min(sk), 50u);
	tcp_rtt_sample(sk, 10);
	EXPECT_EQ(inet_csk(sk)->rto, 60u);
}

// An ACK of original data samples its age; of retransmitted data it gives
// no sample unless a time stamp echoes the transmission.
TEST_F(TcpAckTest, AckSamplesFollowKarnsRule)
{
	build(4, SACK);
	retransmit(0);
	jiffies = T0 + 100;
	ack(ISS + MSS);
	EXPECT_EQ(tp->srtt, 0u);
	EXPECT_EQ(ca_heard.last_rtt_us, -1);
	ack_opts ts;
	ts.tsecr = T0 + 40;
	retransmit(1);
	ack(ISS + 2 * MSS, {}, ts);
	EXPECT_EQ(tp->srtt, 60u * 8);
	ack(ISS + 3 * MSS);
	EXPECT_EQ(tp->srtt, 60u * 8 + 100 - 60);
	EXPECT_EQ(ca_heard.last_rtt_us, 100000);
	EXPECT_EQ(ca_heard.last_acked, 1u);
	EXPECT_EQ(inet_csk(sk)->pending_timer, ICSK_TIME_RETRANS);
	EXPECT_EQ(inet_csk(sk)->xmit_timeout, jiffies + inet_csk(sk)->rto);
	ack(ISS + 4 * MSS);
	EXPECT_EQ(inet_csk(sk)->pending_timer, 0);
	EXPECT_EQ(tcp_write_queue_head(sk), nullptr);
	EXPECT_EQ(sk->wmem_queued, 0);
	EXPECT_TRUE(sock_flag(sk, SOCK_QUEUE_SHRUNK));
}

TEST_F(TcpAckTest, SendWindowUpdate)
{
	build(4, SACK);
	tp->rx_opt.snd_wscale = 2;
	tp->send_mss = 700; // stale: a larger window makes it be worked out again
	ack_opts o;
	o.window = 100000;
	ack(ISS + MSS, {}, o);
	EXPECT_EQ(tp->snd_wnd, 100000u);
	EXPECT_EQ(tp->max_window, 100000u);
	EXPECT_EQ(tp->send_mss, MSS);
	EXPECT_EQ(tp->snd_wl1, tp->rcv_nxt);
	// A segment older than the last update may not shrink the window.
	tp->snd_wl1 = tp->rcv_nxt + 10;
	o.window = 40000;
	ack(ISS + MSS, {}, o);
	EXPECT_EQ(tp->snd_wnd, 100000u);
	// The fast path takes the ACK without looking at the window.
	unsigned long hp = mib(NET_MIB_TCPHPACKS);
	o.fast = true;
	ack(ISS + 2 * MSS, {}, o);
	EXPECT_EQ(tp->snd_una, ISS + 2 * MSS);
	EXPECT_EQ(tp->snd_wl1, tp->rcv_nxt);
	EXPECT_EQ(tp->snd_wnd, 100000u);
	EXPECT_EQ(mib(NET_MIB_TCPHPACKS), hp + 1);
}

TEST_F(TcpAckTest, ZeroWindowProbeTimer)
{
	tp->rx_opt.sack_ok = TCP_SACK_SEEN;
	queue_packet(1, false);
	inet_csk(sk)->backoff = 2;
	tp->snd_wl1 = tp->rcv_nxt - 1000; // the peer's segment is newer
	ack_opts shut;
	shut.window = 0;
	EXPECT_EQ(ack(ISS, {}, shut), 1);
	EXPECT_EQ(inet_csk(sk)->pending_timer, ICSK_TIME_PROBE0);
	EXPECT_EQ(inet_csk(sk)->xmit_timeout, jiffies + (300u << 2));
	EXPECT_EQ(ack(ISS), 1);
	EXPECT_EQ(inet_csk(sk)->pending_timer, 0);
	EXPECT_EQ(inet_csk(sk)->backoff, 0);
}

TEST_F(TcpAckTest, UrgentPointerFollowsSndUna)
{
	build(4, SACK);
	tp->snd_up = ISS + 1500;
	ack(ISS + 2 * MSS);
	EXPECT_EQ(tp->snd_up, ISS + 2 * MSS);
}

TEST_F(TcpAckTest, ReorderingUpdateCountsByKind)
{
	struct {
		u8 sack_ok;
		int ts;
		int field;
	} kinds[] = {
		{0, 1, NET_MIB_TCPTSREORDER},
		{0, 0, NET_MIB_TCPRENOREORDER},
		{TCP_SACK_SEEN | TCP_FACK_ENABLED, 0, NET_MIB_TCPFACKREORDER},
		{TCP_SACK_SEEN, 0, NET_MIB_TCPSACKREORDER},
	};
	for (auto &k : kinds) {
		tp->reordering = 3;
		tp->rx_opt.sack_ok = k.sack_ok;
		unsigned long before = mib(k.field);
		tcp_update_reordering(sk, 5, k.ts);
		EXPECT_EQ(tp->reordering, 5);
		EXPECT_EQ(mib(k.field), before + 1);
		EXPECT_FALSE(tcp_is_fack(tp));
	}
	tcp_update_reordering(sk, 4, 0);
	EXPECT_EQ(tp->reordering, 5);
	tcp_update_reordering(sk, 1000, 0);
	EXPECT_EQ(tp->reordering, TCP_MAX_REORDERING);
}

TEST_F(TcpAckTest, InitialWindow)
{
	tp->snd_cwnd_clamp = 100;
	struct {
		u32 mss, route_metric, cwnd;
	} cases[] = {{1461, 0, 2}, {1460, 0, 3}, {1096, 0, 3}, {1095, 0, 4}, {536, 10, 10}, {536, 200, 100}};
	for (auto &c : cases) {
		tp->send_mss = c.mss;
		route.metrics[RTAX_INITCWND - 1] = c.route_metric;
		EXPECT_EQ(tcp_initial_cwnd(tp, &route), c.cwnd) << c.mss << " " << c.route_metric;
	}
	EXPECT_EQ(tcp_initial_cwnd(tp, nullptr), 4u);
}

TEST_F(TcpAckTest, AppLimitedWindowShrinks)
{
	struct socket sock = {};
	sk->socket = &sock;
	tp->snd_cwnd = 20;
	tp->snd_ssthresh = 10;
	tp->snd_cwnd_used = 5;
	tcp_cwnd_app_limited(sk);
	EXPECT_EQ(tp->snd_ssthresh, 15u);
	EXPECT_EQ(tp->snd_cwnd, 12u);
	EXPECT_EQ(tp->snd_cwnd_used, 0u);
	// A writer waiting for space is not application-limited.
	sock.flags |= 1ul << SOCK_NOSPACE;
	tcp_cwnd_app_limited(sk);
	EXPECT_EQ(tp->snd_cwnd, 12u);
	EXPECT_EQ(tp->snd_cwnd_stamp, jiffies);
}

// What a closing connection leaves in its host route, and what the next
// one starts from.
TEST_F(TcpAckTest, RouteMetricsSaveAndLoad)
{
	sk->dst_cache = &route;
	tp->srtt = 800;
	tp->mdev = 200;
	tp->snd_cwnd = 10;
	tp->reordering = 6;
	tcp_metrics_save(sk);
	EXPECT_EQ(dst_metric(&route, RTAX_RTT), 800u);
	EXPECT_EQ(dst_metric(&route, RTAX_RTTVAR), 400u);
	EXPECT_EQ(dst_metric(&route, RTAX_CWND), 10u);
	EXPECT_EQ(dst_metric(&route, RTAX_SSTHRESH), 0u);
	EXPECT_EQ(dst_metric(&route, RTAX_REORDERING), 6u);
	// A later, shorter RTT pulls the memory down by an eighth of the gap.
	tp->srtt = 400;
	tp->snd_ssthresh = 8;
	tp->snd_cwnd = 6;
	tcp_metrics_save(sk);
	EXPECT_EQ(dst_metric(&route, RTAX_RTT), 800u - 50);
	EXPECT_EQ(dst_metric(&route, RTAX_CWND), (10u + 8) / 2);
	// Locked metrics stay; a time-out spoils the RTT memory.
	route.metrics[RTAX_LOCK - 1] = 1u << RTAX_CWND;
	inet_csk(sk)->backoff = 1;
	tcp_metrics_save(sk);
	EXPECT_EQ(dst_metric(&route, RTAX_RTT), 0u);
	EXPECT_EQ(dst_metric(&route, RTAX_CWND), 9u);

	// A new connection with a handshake sample and time stamps.
	route.metrics[RTAX_RTT - 1] = 800;
	route.metrics[RTAX_RTTVAR - 1] = 400;
	route.metrics[RTAX_SSTHRESH - 1] = 7;
	struct sock *fresh = static_cast<struct sock *>(calloc(1, sizeof(struct tcp_control_block)));
	struct tcp_control_block *ft = tcp_sk(fresh);
	fresh->dst_cache = &route;
	fresh->net = &init_net;
	ft->send_mss = MSS;
	ft->snd_cwnd_clamp = ~0u;
	ft->reordering = 3;
	ft->srtt = 400;
	ft->mdev = 100;
	ft->rx_opt.saw_tstamp = 1;
	ft->rx_opt.sack_ok = TCP_SACK_SEEN | TCP_FACK_ENABLED;
	tcp_metrics_load(fresh);
	EXPECT_EQ(ft->srtt, 800u);
	EXPECT_EQ(ft->mdev, 400u);
	EXPECT_EQ(inet_csk(fresh)->rto, 100u + 400);
	EXPECT_EQ(ft->snd_ssthresh, 7u);
	EXPECT_EQ(ft->snd_cwnd_clamp, 9u);
	EXPECT_EQ(ft->reordering, 6);
	EXPECT_FALSE(tcp_is_fack(ft));
	EXPECT_EQ(ft->snd_cwnd, 4u);
	// Without time stamps the short handshake sample is not trusted.
	ft->rx_opt.saw_tstamp = 0;
	ft->srtt = 400;
	ft->mdev = 100;
	tcp_metrics_load(fresh);
	EXPECT_EQ(ft->srtt, 0u);
	EXPECT_EQ(inet_csk(fresh)->rto, (u32)TCP_TIMEOUT_INIT);
	free(fresh);
}

TEST_F(TcpAckTest, MetricsSaveSkipsNetworkRoutesAndTheSetting)
{
	sk->dst_cache = &route;
	tp->srtt = 800;
	route.flags = 0;
	tcp_metrics_save(sk);
	EXPECT_EQ(dst_metric(&route, RTAX_RTT), 0u);
	route.flags = DST_HOST;
	sysctl_tcp_nometrics_save = 1;
	tcp_metrics_save(sk);
	sysctl_tcp_nometrics_save = 0;
	EXPECT_EQ(dst_metric(&route, RTAX_RTT), 0u);
}

} // namespace
} // namespace tcpack
