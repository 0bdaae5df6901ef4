// Datagram collection: appending cuts the data at 8-byte fragment
// boundaries, the push sends the queue as one datagram over the prepared
// fragment list, and the size limit and refusals of page appends.
#include "ip_fixture.h"
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>

using namespace ipt;

namespace {

// Copies out of a plain buffer, summing like the socket copy does.
int buffer_getfrag(void *from, char *to, int offset, int len, int odd, skbuff *skb)
{
	memcpy(to, static_cast<unsigned char *>(from) + offset, len);
	skb->csum = csum_block_add(skb->csum, csum_partial(to, len, 0), odd);
	return 0;
}

struct datagram_test : ip_fixture {
	ipv4_sock *inet = nullptr;
	sock *sk = nullptr;
	ip_dst *rt = nullptr;
	std::vector<unsigned char> data;

	void SetUp() override
	{
		ip_fixture::SetUp();
		inet = make_inet_sock(IPPROTO_UDP, 0x08);
		sk = &inet->sk;
		rt = make_route(1500, capture_input, ip_output_post_routing);
		data.resize(70000);
		for (size_t i = 0; i < data.size(); i++)
			data[i] = (unsigned char)(i * 7);
	}
	void TearDown() override
	{
		ip_flush_datagram(sk);
		for (skbuff *skb : sent) // they hold the socket's charge
			kfree_skb(skb);
		sent.clear();
		free(inet);
		ip_fixture::TearDown();
	}
	int append(int len, unsigned int flags = 0)
	{
		ipcm_cookie ipc = {};
		ip_dst *r = skb_queue_empty(&sk->write_queue) ? rt : nullptr;
		if (r)
			dst_clone(&r->dst);
		int err = ip_append_datagram(sk, buffer_getfrag, data.data(), len, 8, &ipc, &r, flags);
		ip_rt_put(r); // not taken by the cork
		return err;
	}
};

TEST_F(datagram_test, AppendCutsAtFragmentBoundariesAndPushSendsTheDatagram)
{
	ASSERT_EQ(append(3000), 0);
	std::vector<unsigned int> lens;
	skbuff *skb;
	skb_queue_walk(&sk->write_queue, skb)
		lens.push_back(skb->len);
	EXPECT_EQ(lens, (std::vector<unsigned int>{ 1500, 1500, 60 }));
	EXPECT_EQ(inet->cork.length, 3000);

	ASSERT_EQ(ip_push_datagram(sk), 0);
	EXPECT_TRUE(skb_queue_empty(&sk->write_queue));
	EXPECT_EQ(inet->cork.dst, nullptr);
	ASSERT_EQ(sent.size(), 3u);
	unsigned int offset = 0;
	for (size_t i = 0; i < sent.size(); i++) {
		const iphdr *iph = ip_hdr(sent[i]);
		u16 fo = be16_to_cpu(iph->frag_off);
		unsigned int n = be16_to_cpu(iph->tot_len) - 20;
		EXPECT_TRUE(header_sum_ok(iph));
		EXPECT_EQ((fo & IP_OFFSET) * 8u, offset);
		EXPECT_EQ((fo & IP_MF) != 0, i < 2);
		EXPECT_FALSE(fo & IP_DF);
		EXPECT_EQ(iph->protocol, IPPROTO_UDP);
		EXPECT_EQ(iph->tos, 0x08);
		EXPECT_EQ(iph->ttl, 64);
		std::vector<unsigned char> got(n);
		ASSERT_EQ(skb_copy_bits(sent[i], 20, got.data(), (int)n), 0);
		// The transport header space (8 bytes) comes first, then the data.
		unsigned int skip = offset == 0 ? 8 : 0;
		unsigned int from = offset == 0 ? 0 : offset - 8;
		EXPECT_EQ(memcmp(got.data() + skip, data.data() + from, n - skip), 0) << "fragment " << i;
		offset += n;
	}
	EXPECT_EQ(offset, 3000u); // the length includes the transport header
	EXPECT_EQ(ipmib(IP_MIB_FRAGCREATES), 3u);
}

TEST_F(datagram_test, SmallDatagramFitsAndCarriesDontFragmentWhenWanted)
{
	inet->pmtudisc = IP_PMTUDISC_WANT;
	ASSERT_EQ(append(100, MSG_MORE), 0); // a corking caller: room for more
	ASSERT_EQ(append(50), 0);            // joins the tail packet
	EXPECT_EQ(skb_queue_len(&sk->write_queue), 1u);
	ASSERT_EQ(ip_push_datagram(sk), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(be16_to_cpu(ip_hdr(sent[0])->tot_len), 170);
	EXPECT_TRUE(be16_to_cpu(ip_hdr(sent[0])->frag_off) & IP_DF);
}

TEST_F(datagram_test, SizeLimitProbeAndPageRefusals)
{
	EXPECT_EQ(append(100, MSG_PROBE), 0);
	EXPECT_TRUE(skb_queue_empty(&sk->write_queue));

	EXPECT_EQ(append(65535 - 20 + 1), -EMSGSIZE);
	EXPECT_TRUE(skb_queue_empty(&sk->write_queue));
	ip_flush_datagram(sk);

	EXPECT_EQ(ip_append_datagram_page(sk, nullptr, 0, 10, 0), -EINVAL);
	ASSERT_EQ(append(100, MSG_MORE), 0);
	EXPECT_EQ(ip_append_datagram_page(sk, nullptr, 0, 10, 0), -EOPNOTSUPP);
	inet->hdrincl = 1;
	EXPECT_EQ(ip_append_datagram_page(sk, nullptr, 0, 10, 0), -EPERM);
	inet->hdrincl = 0;

	// The limit counts what is already collected.
	EXPECT_EQ(append(65535 - 20 - 100 + 1), -EMSGSIZE);
	EXPECT_EQ(inet->cork.length, 100);
	EXPECT_EQ(append(65535 - 20 - 100), 0);
}

} // namespace
