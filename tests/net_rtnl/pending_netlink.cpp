// The netlink calls routing netlink makes, until the netlink family is in
// the tree: message building over the real socket buffers, and kernel
// sockets that record what is sent through them (rtnl_fixture.h).
#include "rtnl_fixture.h"
#include <cstdlib>
#include <cstring>

// Stands in for the netlink core so that routing netlink can run without real sockets. The message
// and attribute helpers write into real socket buffers, while the sending calls go through record,
// which copies the bytes into one shared list and frees the buffer. Tests read that list back
// through netlink_sent and clear it between requests.
std::vector<sent_msg> &netlink_sent()
{
	static std::vector<sent_msg> v;
	return v;
}

namespace {
void record(sent_msg::way how, struct sock *sk, struct skbuff *skb, u32 portid, u32 group, int code)
{
	sent_msg m{how, sk, portid, group, code, {}};
	if (skb)
		m.bytes.assign(skb->data, skb->data + skb->len);
	netlink_sent().push_back(m);
	if (skb)
		kfree_skb(skb);
}
} // namespace

extern "C" {

// The whole padded size is checked, reserved and zeroed, but nlmsg_len holds the unpadded one: a
// 5-byte payload takes 24 bytes and says 21. Null means the buffer is full and nothing was added.
struct netlink_msg_header *nlmsg_put(struct skbuff *skb, u32 portid, u32 seq, int type, int payload, int flags)
{
	if (skb_tailroom(skb) < nlmsg_total_size(payload))
		return nullptr;
	auto *nlh = (struct netlink_msg_header *)skb_put(skb, nlmsg_total_size(payload));
	std::memset(nlh, 0, nlmsg_total_size(payload));
	nlh->nlmsg_type = type;
	nlh->nlmsg_len = nlmsg_msg_size(payload);
	nlh->nlmsg_flags = flags;
	nlh->nlmsg_pid = portid;
	nlh->nlmsg_seq = seq;
	return nlh;
}

// Sets the length from the current tail, so attributes added since nlmsg_put are counted. The
// result is the length of the whole buffer, which may hold earlier messages too.
int nlmsg_end(struct skbuff *skb, struct netlink_msg_header *nlh)
{
	nlh->nlmsg_len = skb->tail - (unsigned char *)nlh;
	return skb->len;
}

void nlmsg_cancel(struct skbuff *skb, struct netlink_msg_header *nlh) { skb_trim(skb, (unsigned char *)nlh - skb->data); }

struct nla *nla_nest_start(struct skbuff *skb, int attrtype)
{
	// Taken before nla_put moves the tail; it is where the nest's own header lands.
	auto *start = (struct nla *)skb->tail;
	return nla_put(skb, attrtype, 0, nullptr) < 0 ? nullptr : start;
}

int nla_nest_end(struct skbuff *skb, struct nla *start)
{
	start->nla_len = skb->tail - (unsigned char *)start;
	return skb->len;
}

void nla_nest_cancel(struct skbuff *skb, struct nla *start) { skb_trim(skb, (unsigned char *)start - skb->data); }

// The terminating zero is part of the payload, so "rtk" takes 4 bytes.
int nla_put_string(struct skbuff *skb, int type, const char *s) { return nla_put(skb, type, std::strlen(s) + 1, s); }

int nlmsg_parse(const struct netlink_msg_header *nlh, int hdrlen, struct nla *tb[], int maxtype,
		const struct nla_policy *policy)
{
	// Checked first, since the attribute length is what remains after the fixed header.
	if (nlh->nlmsg_len < (u32)nlmsg_msg_size(hdrlen))
		return -EINVAL;
	return nla_parse(tb, maxtype, nlmsg_attrdata(nlh, hdrlen), nlmsg_attrlen(nlh, hdrlen), policy);
}

struct skbuff *nlmsg_new(size_t payload, gfp_t flags) { return alloc_skb(nlmsg_total_size(payload), flags); }

struct sock *netlink_kernel_create(struct net_namespace *net, int, unsigned int, void (*)(struct skbuff *),
				   struct mutex *, struct module *)
{
	auto *sk = (struct sock *)std::calloc(1, sizeof(struct sock));
	sk->net = net;
	return sk;
}

void netlink_kernel_release(struct sock *sk) { std::free(sk); }
void netlink_set_nonroot(int, unsigned int) {}

int netlink_unicast(struct sock *ssk, struct skbuff *skb, u32 portid, int)
{
	// Read before record, which frees the buffer.
	int len = skb->len;
	record(sent_msg::UNICAST, ssk, skb, portid, 0, 0);
	return len;
}

int nlmsg_notify(struct sock *sk, struct skbuff *skb, u32 portid, unsigned int group, int report, gfp_t)
{
	record(sent_msg::NOTIFY, sk, skb, report ? portid : 0, group, 0);
	return 0;
}

void netlink_set_err(struct sock *ssk, u32 portid, u32 group, int code)
{
	record(sent_msg::SET_ERR, ssk, nullptr, portid, group, code);
}

// The callback's result is recorded as the acknowledgement, not returned; the caller keeps the
// buffer.
int netlink_rcv_skb(struct skbuff *skb, int (*cb)(struct skbuff *, struct netlink_msg_header *))
{
	auto *nlh = (struct netlink_msg_header *)skb->data;
	int err = cb(skb, nlh);
	record(sent_msg::ACK, nullptr, nullptr, NETLINK_CB(skb)->portid, 0, err);
	return 0;
}

// Runs every round of the dump at once, each into its own buffer.
int netlink_dump_start(struct sock *ssk, struct skbuff *skb, const struct netlink_msg_header *nlh,
		       int (*dump)(struct skbuff *skb, struct netlink_dump_state *),
		       int (*done)(struct netlink_dump_state *))
{
	EXPECT_FALSE(rtnl_is_locked()) << "a dump starts without RTNL";
	// One state serves all rounds, so the dump can resume where the last buffer filled up. A
	// result of 0 or less ends it, and that buffer is dropped unrecorded.
	struct netlink_dump_state cb = {};
	cb.nlh = (struct netlink_msg_header *)nlh;
	cb.dump = dump;
	cb.skb = skb;
	rtnl_lock();
	for (int round = 0; round < 100; round++) {
		struct skbuff *out = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
		out->sk = skb->sk;
		int len = dump(out, &cb);
		if (len <= 0) {
			kfree_skb(out);
			break;
		}
		record(sent_msg::DUMP, ssk, out, NETLINK_CB(skb)->portid, 0, 0);
	}
	if (done)
		done(&cb);
	rtnl_unlock();
	return -EINTR;
}
}
