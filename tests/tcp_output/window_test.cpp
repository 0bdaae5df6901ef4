// Window selection and scaling, the window a segment advertises, and the
// MSS from the path MTU.
#include "fixture.h"
#include <orvane/abi/rtnetlink.h>

namespace tcpout {
namespace {

using Windows = TcpOut;

// No fixture runs here, so the two settings the loop overwrites are saved first and put back by
// hand at the end.
TEST(InitialWindow, OverATableOfBuffers)
{
	int saved_rmem = sysctl_tcp_rmem[2], saved_workaround = sysctl_tcp_workaround_signed_windows;
	// Above one MSS of space, the first window is a few whole segments: four for 1460, three for
	// 2000, two for 9000. At scale 14 the unit of 16384 exceeds the MSS and that limit is skipped,
	// leaving 718 whole segments of the 1048576 bytes. A scale stops at 14 even though 1 << 30
	// would need one more halving. Negative space counts as none.
	struct {
		int space;
		u32 mss, clamp;
		int wscale_ok, workaround, rmem_max;
		u32 want_wnd, want_clamp;
		u8 want_scale;
	} cases[] = {
		{65535, 1460, 0, 1, 0, 174760, 4 * 1460, 65535u << 2, 2},
		{65535, 1460, 0, 0, 0, 174760, 4 * 1460, 65535, 0},
		{1 << 20, 1460, 0, 1, 0, 1 << 30, 718 * 1460, 65535u << 14, 14}, // MSS below the scale unit
		{1 << 20, 1460, 0, 1, 1, 1 << 30, 32767, 65535u << 14, 14},      // signed-window peers
		{65535, 1460, 10000, 1, 0, 174760, 4 * 1460, 10000, 0},          // the clamp limits the scale
		{-5, 1460, 0, 0, 0, 174760, 0, 65535, 0},
		{65535, 0, 0, 0, 0, 174760, 65535, 65535, 0},                    // absurd MSS: no division
		{65535, 9000, 0, 0, 0, 174760, 2 * 9000, 65535, 0},
		{65535, 2000, 0, 0, 0, 174760, 3 * 2000, 65535, 0},
		{3000, 1460, 0, 0, 0, 174760, 2920, 65535, 0},
		{1000, 1460, 0, 0, 0, 174760, 1000, 65535, 0},                   // less than one MSS
	};
	for (auto &c : cases) {
		sysctl_tcp_rmem[2] = c.rmem_max;
		sysctl_tcp_workaround_signed_windows = c.workaround;
		u32 wnd = 0, clamp = c.clamp;
		// A value no row expects, so a scale left unwritten when scaling is off would show.
		u8 scale = 99;
		tcp_select_initial_window(c.space, c.mss, &wnd, &clamp, c.wscale_ok, &scale);
		EXPECT_EQ(wnd, c.want_wnd) << c.space << "/" << c.mss;
		EXPECT_EQ(clamp, c.want_clamp) << c.space << "/" << c.mss;
		EXPECT_EQ(scale, c.want_scale) << c.space << "/" << c.mss;
	}
	sysctl_tcp_rmem[2] = saved_rmem;
	sysctl_tcp_workaround_signed_windows = saved_workaround;
}

// A quarter of the buffer is held back for overhead, so 87380 bytes offer at most 65535. With
// 60000 used, 27380 * 3 / 4 = 20535, or 14 segments; with 86000 used, 1035 is less than one
// segment and the offer is 0. In the scaled row 750000 is rounded up to 5860 units of 128.
TEST_F(Windows, ComputedOfferOverBufferStates)
{
	struct {
		int rcvbuf, rmem;
		// rcv_wnd is the offer already standing. 64100 is within 1460 of the free 65535 and is
		// kept; 64000 is further away and is replaced by 44 whole segments. In the row with a
		// 1500-byte space, the standing 500 opens to all 1500 because more than half the space
		// could be added.
		u32 clamp, rcv_mss, limit, rcv_wnd, wscale;
		int pressure;
		u32 want;
		bool quick_left;
	} cases[] = {
		{87380, 0, 65535, 1460, 65535, 0, 0, 0, 44 * 1460, false},
		{87380, 60000, 65535, 1460, 65535, 0, 0, 0, 14 * 1460, true},  // under half free
		{87380, 86000, 65535, 1460, 65535, 0, 0, 0, 0, true},          // less than an MSS free
		{87380, 60000, 65535, 1460, 65535, 0, 0, 1, 2 * 1460, true},   // memory pressure: 4 x adv_mss
		{1000000, 0, 1 << 24, 1460, 1 << 24, 0, 7, 0, 750080, false},  // rounded up to the scale
		{100, 0, 65535, 0, 65535, 0, 0, 0, 75, false},                 // no MSS estimate yet
		{87380, 0, 65535, 1460, 65535, 64100, 0, 0, 64100, false},     // within an MSS: kept
		{87380, 0, 65535, 1460, 65535, 64000, 0, 0, 44 * 1460, false},
		{2000, 0, 65535, 1500, 65535, 500, 0, 0, 1500, false},         // one-MSS buffer opens fully
		{87380, 0, 65535, 1460, 3000, 0, 0, 0, 2920, false},           // the growing limit
	};
	for (auto &c : cases) {
		sk->rcvbuf = c.rcvbuf;
		atomic_set(&sk->rmem_alloc, c.rmem);
		tp->window_clamp = c.clamp;
		icsk->ack.rcv_mss = (u16)c.rcv_mss;
		tp->rcv_wnd_limit = c.limit;
		tp->rcv_wnd = c.rcv_wnd;
		tp->rx_opt.rcv_wscale = c.wscale & 0xf;
		// Differs from rcv_mss so that the limit under memory pressure, 4 * 1000, shows which MSS
		// it is taken from.
		tp->adv_mss = 1000;
		tcp_memory_pressure = c.pressure;
		// Starts above zero, so a zero afterwards proves that the call itself ended quick ACKs, as
		// it does when less than half the buffer is free.
		icsk->ack.ack_quick = 3;
		EXPECT_EQ(tcp_compute_rcv_window(sk), c.want) << c.rcvbuf << "/" << c.rmem << "/" << c.rcv_wnd;
		EXPECT_EQ(icsk->ack.ack_quick == 0, c.quick_left) << c.rcvbuf << "/" << c.rmem;
		if (c.pressure)
			EXPECT_EQ(tp->rcv_wnd_limit, 4000u);
	}
	// The charge was set by hand with no packet behind it, so nothing else would take it back.
	atomic_set(&sk->rmem_alloc, 0);
}

// The right edge of an advertised window may not move back, because the peer may already have sent
// up to it. With 60000 bytes used the computed offer is only 20440, but 64240 was promised; after
// 10000 bytes arrive, 54240 of that promise is left.
TEST_F(Windows, AdvertisedWindowNeverShrinks)
{
	tcp_send_pure_ack(sk);
	EXPECT_EQ(sent().back().window(), 64240);
	// The buffer fills: the offer stays where the last one ended.
	atomic_set(&sk->rmem_alloc, 60000);
	tcp_send_pure_ack(sk);
	EXPECT_EQ(sent().back().window(), 64240);
	tp->rcv_nxt += 10000;
	tcp_send_pure_ack(sk);
	EXPECT_EQ(sent().back().window(), 54240);
	EXPECT_EQ(tp->rcv_wnd_base, tp->rcv_nxt);

	// With a scale the kept offer is rounded up to the unit.
	atomic_set(&sk->rmem_alloc, 86000);
	tp->rx_opt.rcv_wscale = 2;
	// The offer and its base are set together so that exactly 1001 bytes remain promised. The full
	// buffer computes 0, the promise wins, and 1001 rounds up to 251 units of 4, which is 1004.
	tp->rcv_wnd = 1001;
	tp->rcv_wnd_base = tp->rcv_nxt;
	tcp_send_pure_ack(sk);
	EXPECT_EQ(sent().back().window(), 251);
	EXPECT_EQ(tp->rcv_wnd, 1004u);
	atomic_set(&sk->rmem_alloc, 0);
}

// Three quarters of 1 << 20 is 786432, far more than 16 bits can hold. Unscaled it is cut to
// 65535, or to 32767 for peers that read the field as signed; with scale 4 it fits as 49152.
TEST_F(Windows, FieldLimitsAndTheZeroWindow)
{
	sk->rcvbuf = 1 << 20;
	tp->window_clamp = tp->rcv_wnd_limit = 1 << 20;
	tp->rcv_wnd = 0;
	sysctl_tcp_workaround_signed_windows = 1;
	tcp_send_pure_ack(sk);
	EXPECT_EQ(sent().back().window(), 32767);
	sysctl_tcp_workaround_signed_windows = 0;
	tcp_send_pure_ack(sk);
	EXPECT_EQ(sent().back().window(), 65535);
	tp->rx_opt.rcv_wscale = 4;
	tcp_send_pure_ack(sk);
	EXPECT_EQ(sent().back().window(), (786432 + 15) / 16);

	sk->rcvbuf = 87380;
	tp->rx_opt.rcv_wscale = 0;
	atomic_set(&sk->rmem_alloc, 86000);
	// Clears the earlier promise; otherwise the old right edge would keep the window open and the
	// zero offer could not appear.
	tp->rcv_wnd = 0;
	tp->predict_word = 0x12345678;
	tcp_send_pure_ack(sk);
	EXPECT_EQ(sent().back().window(), 0);
	EXPECT_EQ(tp->predict_word, 0u) << "a zero window leaves the fast path";
	atomic_set(&sk->rmem_alloc, 0);
}

// The MSS is the MTU less 20 bytes of IP, 20 of TCP, the extension headers and the timestamp. The
// floor of 48 applies before the timestamp comes off: an MTU of 68 leaves 28, raised to 48, then
// 36 with 12 bytes of options.
TEST_F(Windows, MssFromPathMtu)
{
	struct {
		int mtu, header_len, ext;
		u16 clamp;
		int want;
	} cases[] = {
		{1500, 20, 0, 1460, 1460}, {1500, 32, 0, 1460, 1448}, {1500, 32, 8, 1460, 1440},
		{1500, 20, 0, 536, 536},   {68, 20, 0, 1460, 48},     {68, 32, 0, 1460, 36},
		{0, 20, 0, 1460, 48},      {-100, 20, 0, 1460, 48},   {9000, 20, 0, 65535, 8960},
	};
	for (auto &c : cases) {
		tp->header_len = (u16)c.header_len;
		icsk->ext_hdr_len = (u16)c.ext;
		tp->rx_opt.mss_clamp = c.clamp;
		EXPECT_EQ(tcp_path_mtu_to_mss(sk, c.mtu), c.want) << c.mtu << "/" << c.header_len << "/" << c.ext;
	}
	tp->header_len = 32;
	icsk->ext_hdr_len = 4;
	// The inverse adds the full TCP header, the extension headers and the IP header without any
	// clamp.
	EXPECT_EQ(tcp_mss_to_path_mtu(sk, 1460), 1460 + 32 + 4 + 20);
}

// Segments are also bounded by the largest window the peer has offered: 1000 is halved to 500, 100
// is used whole, and 10 is raised to the floor of 48. Zero means no window seen yet and sets no
// bound. The huge path MTU is cut to 65535, less 40 for headers.
TEST_F(Windows, SyncMssBoundsAndProbingFloor)
{
	struct {
		u32 pmtu, max_window;
		u16 clamp;
		u32 want;
	} cases[] = {
		{1500, 0, 1460, 1460},    {1500, 1000, 1460, 500}, {1500, 100, 1460, 100},
		{1500, 10, 1460, 48},     {0xffffffff, 0, 65535, 65495}, {0, 0, 1460, 48},
	};
	for (auto &c : cases) {
		tp->max_window = c.max_window;
		tp->rx_opt.mss_clamp = c.clamp;
		EXPECT_EQ(tcp_sync_mss(sk, c.pmtu), c.want) << c.pmtu << "/" << c.max_window;
		EXPECT_EQ(tp->send_mss, c.want);
		// The cookie keeps the path MTU as it was passed in, even 0 or 0xffffffff, so a later
		// route change can be noticed.
		EXPECT_EQ(icsk->pmtu_cookie, c.pmtu);
	}

	tp->max_window = 0;
	tp->rx_opt.mss_clamp = 1460;
	sysctl_tcp_mtu_probing = 1;
	tcp_mtup_init(sk);
	EXPECT_EQ(icsk->mtup.enabled, 0);
	sysctl_tcp_mtu_probing = 2;
	tcp_mtup_init(sk);
	EXPECT_EQ(icsk->mtup.enabled, 1);
	EXPECT_EQ(icsk->mtup.mtup_search_high, 1500);
	// The base MSS of 512 plus 40 bytes of headers; the upper end is the clamp of 1460 plus the
	// same 40.
	EXPECT_EQ(icsk->mtup.mtup_search_low, 552);
	EXPECT_EQ(icsk->mtup.mtup_probe_size, 0);
	EXPECT_EQ(tcp_sync_mss(sk, 1400), 512u) << "probing starts from the base MSS";
	EXPECT_EQ(icsk->mtup.mtup_search_high, 1400);
}

TEST_F(Windows, CurrentMssFollowsTheRoute)
{
	tp->send_mss = 1460;
	EXPECT_EQ(tcp_current_send_mss(sk), 1460u);
	// Metrics are numbered from 1 and stored from 0. The new MTU no longer matches the cookie, so
	// the next query synchronises by itself: 1400 - 40 = 1360.
	dst->metrics[RTAX_MTU - 1] = 1400;
	EXPECT_EQ(tcp_current_send_mss(sk), 1360u);
	EXPECT_EQ(icsk->pmtu_cookie, 1400u);
	tp->rx_opt.tstamp_ok = 1;
	tp->header_len = 32;
	// The MTU is unchanged here, so the longer header is brought in by an explicit sync: 1400 - 20
	// - 32 = 1348.
	tcp_sync_mss(sk, 1400);
	EXPECT_EQ(tcp_current_send_mss(sk), 1348u);
}

} // namespace
} // namespace tcpout
