// Netlink message building and parsing over socket buffers.
#include <net/netlink.h>
#include <orvane/skbuff.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Builds messages in a buffer's tail room and checks received ones: nlmsg_put writes the header,
// nlmsg_end sets the final length once attributes have been added, nlmsg_cancel cuts an unfinished
// message off, and nlmsg_parse splits a message into attributes.
struct netlink_msg_header *nlmsg_put(struct skbuff *skb, u32 portid, u32 seq, int type, int payload, int flags)
{
	if (payload < 0 || skb_tailroom(skb) < nlmsg_total_size(payload))
		return nullptr;
	int size = nlmsg_msg_size(payload);
	// A payload of 5 gives nlmsg_len 16 + 5 = 21 but takes 24 bytes of the buffer.
	auto *nlh = (struct netlink_msg_header *)skb_put(skb, NLMSG_ALIGN(size));
	nlh->nlmsg_len = size;
	nlh->nlmsg_type = type;
	nlh->nlmsg_flags = flags;
	nlh->nlmsg_seq = seq;
	nlh->nlmsg_pid = portid;
	// The padding goes out as zeroes; the payload is the caller's.
	memset((unsigned char *)nlmsg_data(nlh) + payload, 0, NLMSG_ALIGN(size) - size);
	return nlh;
}
EXPORT_SYMBOL(nlmsg_put);

int nlmsg_end(struct skbuff *skb, struct netlink_msg_header *nlh)
{
	nlh->nlmsg_len = skb->tail - (unsigned char *)nlh;
	return skb->len;
}
EXPORT_SYMBOL(nlmsg_end);

void nlmsg_cancel(struct skbuff *skb, struct netlink_msg_header *nlh)
{
	if (nlh)
		skb_trim(skb, (unsigned char *)nlh - skb->data);
}
EXPORT_SYMBOL(nlmsg_cancel);

int nlmsg_parse(const struct netlink_msg_header *nlh, int hdrlen, struct nla *tb[], int maxtype,
		const struct nla_policy *policy)
{
	// Without this check the attribute length of a short message could fall below zero.
	if (hdrlen < 0 || nlh->nlmsg_len < (u32)nlmsg_msg_size(hdrlen))
		return -EINVAL;
	return nla_parse(tb, maxtype, nlmsg_attrdata(nlh, hdrlen), nlmsg_attrlen(nlh, hdrlen), policy);
}
EXPORT_SYMBOL(nlmsg_parse);

}
