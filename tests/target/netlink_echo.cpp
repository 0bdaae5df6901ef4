// The test image's netlink protocol 31: a kernel socket whose requests the
// guest tests drive through real system calls. Type 16 is answered with a
// copy of its payload, type 17 with a dump of 100 numbered messages (several
// buffers), type 18 with the error -EOPNOTSUPP.
#include <net/netlink.h>
#include <orvane/skbuff.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/printk.h>
#include <net/net_namespace.h>

namespace {

constexpr int NLTEST_PROTO = 31;
constexpr u16 NLTEST_ECHO = 16, NLTEST_DUMP = 17, NLTEST_FAIL = 18;
constexpr long NLTEST_DUMP_COUNT = 100;

struct sock *nltest_sk;

int nltest_dump(struct skbuff *skb, struct netlink_dump_state *cb)
{
	long i;
	for (i = cb->args[0]; i < NLTEST_DUMP_COUNT; i++) {
		struct netlink_msg_header *nlh =
			nlmsg_put(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, NLTEST_DUMP, 64, NLM_F_MULTI);
		if (!nlh)
			break;
		memset(nlmsg_data(nlh), 0, 64);
		memcpy(nlmsg_data(nlh), &i, sizeof(i));
	}
	cb->args[0] = i;
	return skb->len;
}

int nltest_rcv_msg(struct skbuff *skb, struct netlink_msg_header *nlh)
{
	switch (nlh->nlmsg_type) {
	case NLTEST_ECHO: {
		struct skbuff *rep = nlmsg_new(nlmsg_len(nlh), GFP_KERNEL);
		if (!rep)
			return -ENOBUFS;
		struct netlink_msg_header *r =
			nlmsg_put(rep, NETLINK_CB(skb)->portid, nlh->nlmsg_seq, NLTEST_ECHO, nlmsg_len(nlh), 0);
		memcpy(nlmsg_data(r), nlmsg_data(nlh), nlmsg_len(nlh));
		return nlmsg_unicast(nltest_sk, rep, NETLINK_CB(skb)->portid);
	}
	case NLTEST_DUMP:
		if ((nlh->nlmsg_flags & NLM_F_DUMP) != NLM_F_DUMP)
			return -EINVAL;
		return netlink_dump_start(nltest_sk, skb, nlh, nltest_dump, nullptr);
	case NLTEST_FAIL:
		return -EOPNOTSUPP;
	default:
		return -EINVAL;
	}
}

void nltest_input(struct skbuff *skb) { netlink_rcv_skb(skb, nltest_rcv_msg); }

int nltest_init(void)
{
	nltest_sk = netlink_kernel_create(&init_net, NLTEST_PROTO, 0, nltest_input, nullptr, nullptr);
	if (!nltest_sk)
		printk(KERN_ERR "netlink test protocol: no kernel socket\n");
	return 0;
}

} // namespace

device_initcall(nltest_init);
