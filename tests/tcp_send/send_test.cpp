// The send calls: segments filled up to the size goal from user memory and
// from caller pages, the push marks, the waits and their errors.
#include "send_fixture.h"
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/sched.h>
#include <orvane/abi/signal.h>

namespace tcpsend {
namespace {

constexpr int SG_CSUM = NETIF_F_SG | NETIF_F_IP_CSUM;
constexpr int SG_TSO = SG_CSUM | NETIF_F_TSO;

TEST_F(TcpSock, SmokeSendQueuesOneSegment)
{
	established(1000, 1460, SG_CSUM);
	EXPECT_EQ(send_bytes("hello"), 5);
	auto segs = segments();
	ASSERT_EQ(segs.size(), 1u);
	EXPECT_EQ(TCP_SKB_CB(segs[0])->seq, 1000u);
	EXPECT_EQ(TCP_SKB_CB(segs[0])->end_seq, 1005u);
	EXPECT_EQ(tp->write_seq, 1005u);
	EXPECT_EQ(payload(segs[0]), "hello");
}

} // namespace
} // namespace tcpsend
