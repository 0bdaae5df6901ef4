// include/net/genetlink.h: generic netlink (net/netlink/genetlink.cpp):
// message families multiplexed over netlink protocol 16, each with its
// commands, attribute policy and multicast groups, and the controller
// family "nlctrl" through which user space finds them.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <net/netlink.h>
#include <orvane/abi/genetlink.h>

extern "C" {
struct net_namespace;
struct genl_family_record;

// A multicast group of a family; id and family are set at registration.
struct genl_mcast_group {
	struct genl_family_record *family;
	struct list_head list;
	char name[GENL_NAMSIZ];
	u32 id;
};

// What a request handler gets besides the buffer.
struct genl_request_info {
	u32 snd_seq;
	u32 snd_portid;
	struct netlink_msg_header *nlhdr;
	struct genl_msg_header *genlhdr;
	void *userhdr;
	struct nla **attrs;
	struct net_namespace *net;
};

struct genl_command {
	u8 cmd;
	u32 flags; // GENL_ADMIN_PERM; the registry adds the GENL_CMD_CAP_* bits
	const struct nla_policy *policy;
	int (*doit)(struct skbuff *skb, struct genl_request_info *info);
	int (*dumpit)(struct skbuff *skb, struct netlink_dump_state *cb);
	int (*done)(struct netlink_dump_state *cb);
	struct list_head ops_list;
};

struct genl_family_record {
	u32 id;      // 0: allocate one; else 16..1023
	u32 hdrsize; // the family's header after the generic header
	char name[GENL_NAMSIZ];
	u32 version;
	u32 maxattr; // not 0: requests are parsed into attrbuf
	bool netnsok; // visible in every namespace, not only the initial one
	struct nla **attrbuf; // maxattr + 1 entries, the registry's
	struct list_head ops_list;
	struct list_head family_list; // bucket id & 15
	struct list_head mcast_groups;
};

// Serialises registry changes, requests of protocol 16 and their dumps.
extern struct mutex genl_config_mutex;

int genl_register_family(struct genl_family_record *family);
// Registers the family, then each of the n commands; a command that fails
// takes the family out again and its error is returned.
int genl_register_family_with_ops(struct genl_family_record *family, struct genl_command *ops, size_t n);
int genl_unregister_family(struct genl_family_record *family);
int genl_register_ops(struct genl_family_record *family, struct genl_command *ops);
int genl_unregister_ops(struct genl_family_record *family, struct genl_command *ops);
int genl_register_mc_group(struct genl_family_record *family, struct genl_mcast_group *grp);
void genl_unregister_mc_group(struct genl_family_record *family, struct genl_mcast_group *grp);
// Sends skb to group in every namespace, sparing port portid; the buffer is
// consumed either way.
int genlmsg_multicast_allns(struct skbuff *skb, u32 portid, unsigned int group, gfp_t flags);
// Start-up (after netlink's): the controller family and the per-namespace
// sockets.
int genl_init(void);
}

// Message building: the netlink header, the generic header, then the
// family's header, whose start is returned (null without room).
static inline void *genlmsg_put(struct skbuff *skb, u32 portid, u32 seq, const struct genl_family_record *family,
				int flags, u8 cmd)
{
	struct netlink_msg_header *nlh =
		nlmsg_put(skb, portid, seq, (int)family->id, (int)(GENL_HDRLEN + family->hdrsize), flags);
	if (!nlh)
		return nullptr;
	auto *hdr = (struct genl_msg_header *)nlmsg_data(nlh);
	hdr->cmd = cmd;
	hdr->version = (u8)family->version;
	hdr->reserved = 0;
	return (char *)hdr + GENL_HDRLEN;
}
static inline int genlmsg_end(struct skbuff *skb, void *hdr)
{
	return nlmsg_end(skb, (struct netlink_msg_header *)((char *)hdr - GENL_HDRLEN - NLMSG_HDRLEN));
}
static inline void genlmsg_cancel(struct skbuff *skb, void *hdr)
{
	nlmsg_cancel(skb, (struct netlink_msg_header *)((char *)hdr - GENL_HDRLEN - NLMSG_HDRLEN));
}
static inline void *genlmsg_data(const struct genl_msg_header *gnlh) { return (char *)gnlh + GENL_HDRLEN; }
