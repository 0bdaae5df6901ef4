// Generic netlink: the family registry with its id and group-id
// allocation, the request dispatcher of protocol 16 and the controller
// family "nlctrl", which answers lookups and announces families and groups.
#include <net/genetlink.h>
#include <net/netlink.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/rcupdate.h>
#include <orvane/abi/capability.h>

extern "C" {
// Keeps generic netlink families in a hash table under one mutex and routes requests to their
// commands. A request enters at genl_rcv, which holds the mutex for the whole buffer; genl_rcv_msg
// finds the family by message type and the command by its header byte, then parses attributes for
// doit or starts a dump. The registration calls change the same table and the group bitmap, and
// genl_ctrl_notify announces family and group changes. genl_init must prepare the chains and the
// controller family first, then the per-namespace sockets, then the notify group.
DEFINE_MUTEX(genl_config_mutex);
EXPORT_SYMBOL(genl_config_mutex);
}

namespace {

// Must stay a power of two, because the mask picks a chain by the low bits: id 35 & 15 gives chain
// 3.
constexpr unsigned GENL_FAM_TAB_SIZE = 16;
constexpr unsigned GENL_FAM_TAB_MASK = GENL_FAM_TAB_SIZE - 1;
constexpr u32 GENL_CTRL_NOTIFY_GROUP = 16;

// Hashed by id only, so a lookup by name has to walk all chains.
struct list_head family_ht[GENL_FAM_TAB_SIZE] GUARDED_BY(genl_config_mutex);
// Where the next id search starts; 0 until the first id is generated. Ids that a family brings
// along do not change it.
u16 last_family_id GUARDED_BY(genl_config_mutex);

// Group ids in use: one static word (group 0 is never handed out) until a
// family needs more.
u32 mc_group_start GUARDED_BY(genl_config_mutex) = 0x1;
// While this still points at the static word, genl_grow_groups must allocate afresh, since static
// storage cannot go to krealloc.
u32 *mc_groups GUARDED_BY(genl_config_mutex) = &mc_group_start;
unsigned mc_groups_words GUARDED_BY(genl_config_mutex) = 1;

struct list_head *genl_family_chain(u32 id) REQUIRES(genl_config_mutex) { return &family_ht[id & GENL_FAM_TAB_MASK]; }

// Searches a single chain, so a family's id must not change while it is linked.
struct genl_family_record *genl_family_find_byid(u32 id) REQUIRES(genl_config_mutex)
{
	struct genl_family_record *f;
	list_for_each_entry (f, genl_family_chain(id), family_list)
		if (f->id == id)
			return f;
	return nullptr;
}

struct genl_family_record *genl_family_find_byname(const char *name) REQUIRES(genl_config_mutex)
{
	for (unsigned i = 0; i < GENL_FAM_TAB_SIZE; i++) {
		struct genl_family_record *f;
		list_for_each_entry (f, &family_ht[i], family_list)
			if (strcmp(f->name, name) == 0)
				return f;
	}
	return nullptr;
}

struct genl_command *genl_get_cmd(u8 cmd, struct genl_family_record *family)
{
	struct genl_command *ops;
	list_for_each_entry (ops, &family->ops_list, ops_list)
		if (ops->cmd == cmd)
			return ops;
	return nullptr;
}

// The next free id after the last one handed out, wrapping once from
// 1023 to 17; 0 when every id is taken.
u16 genl_generate_id(void) REQUIRES(genl_config_mutex)
{
	// The loop increments before it tests, so the first id ever tried is GENL_MIN_ID + 1, that is
	// 17.
	u16 id = last_family_id ? last_family_id : GENL_MIN_ID;
	bool wrapped = false;
	for (;;) {
		if (++id > GENL_MAX_ID) {
			// A second overflow means that the range from 17 up has been tried in full since the
			// wrap, so no id is free.
			if (wrapped)
				return 0;
			wrapped = true;
			id = GENL_MIN_ID + 1;
		}
		if (!genl_family_find_byid(id))
			return last_family_id = id;
	}
}

// Dispatch, lookup and dump all ask here, so a hidden family looks like one that does not exist.
bool genl_visible(const struct genl_family_record *family, const struct net_namespace *net)
{
	return family->netnsok || net_eq(net, &init_net);
}

// ---- Controller messages ----

int ctrl_fill_info(struct genl_family_record *family, u32 portid, u32 seq, int flags, struct skbuff *skb, u8 cmd);
int ctrl_fill_mcgrp_info(struct genl_mcast_group *grp, u32 portid, u32 seq, int flags, struct skbuff *skb, u8 cmd);

// A controller message about obj in a buffer of its own (fill writes it).
template <typename T>
struct skbuff *ctrl_build_msg(T *obj, int (*fill)(T *, u32, u32, int, struct skbuff *, u8), u32 portid, u32 seq,
			      u8 cmd, int *err)
{
	struct skbuff *skb = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!skb) {
		*err = -ENOBUFS;
		return nullptr;
	}
	// The fill function has cancelled its partial message when it fails, so only the buffer is
	// left to free. err is written on failure alone; callers read it only after a null result.
	int ret = fill(obj, portid, seq, 0, skb, cmd);
	if (ret < 0) {
		kfree_skb(skb);
		*err = ret;
		return nullptr;
	}
	return skb;
}

// The family's commands and groups, each in a nest numbered from 1.
int ctrl_put_ops(struct skbuff *skb, struct genl_family_record *family)
{
	// A failure leaves nests open. That is acceptable because ctrl_fill_info then cancels the
	// whole message.
	struct nla *nla_ops = nla_nest_start(skb, CTRL_ATTR_OPS);
	if (!nla_ops)
		return -EMSGSIZE;
	int idx = 1;
	struct genl_command *ops;
	list_for_each_entry (ops, &family->ops_list, ops_list) {
		// The nest's type is just a running number; CTRL_ATTR_OP_ID inside it identifies the
		// command.
		struct nla *nest = nla_nest_start(skb, idx++);
		if (!nest || nla_put_u32(skb, CTRL_ATTR_OP_ID, ops->cmd) || nla_put_u32(skb, CTRL_ATTR_OP_FLAGS, ops->flags))
			return -EMSGSIZE;
		nla_nest_end(skb, nest);
	}
	nla_nest_end(skb, nla_ops);
	return 0;
}

int ctrl_put_group(struct skbuff *skb, int idx, struct genl_mcast_group *grp)
{
	struct nla *nest = nla_nest_start(skb, idx);
	if (!nest || nla_put_u32(skb, CTRL_ATTR_MCAST_GRP_ID, grp->id) ||
	    nla_put_string(skb, CTRL_ATTR_MCAST_GRP_NAME, grp->name))
		return -EMSGSIZE;
	nla_nest_end(skb, nest);
	return 0;
}

int ctrl_put_groups(struct skbuff *skb, struct genl_family_record *family)
{
	struct nla *nla_grps = nla_nest_start(skb, CTRL_ATTR_MCAST_GROUPS);
	if (!nla_grps)
		return -EMSGSIZE;
	int idx = 1;
	struct genl_mcast_group *grp;
	list_for_each_entry (grp, &family->mcast_groups, list)
		if (ctrl_put_group(skb, idx++, grp))
			return -EMSGSIZE;
	nla_nest_end(skb, nla_grps);
	return 0;
}


// Registered through the same path as other families. The list heads become valid in
// genl_register_family, which also allocates attrbuf because maxattr is not 0.
constinit struct genl_family_record genl_ctrl = {
	.id = GENL_ID_CTRL,
	.hdrsize = 0,
	.name = "nlctrl",
	.version = 0x2,
	.maxattr = CTRL_ATTR_MAX,
	.netnsok = true,
	.attrbuf = nullptr,
	.ops_list = {},
	.family_list = {},
	.mcast_groups = {},
};

void *ctrl_put_header(struct skbuff *skb, u32 portid, u32 seq, int flags, u8 cmd)
{
	return genlmsg_put(skb, portid, seq, &genl_ctrl, flags, cmd);
}

// Adds a complete message or nothing, so a dump can stop at a full buffer and keep the messages
// already in it. Empty command or group lists are left out rather than sent as empty nests.
int ctrl_fill_info(struct genl_family_record *family, u32 portid, u32 seq, int flags, struct skbuff *skb, u8 cmd)
{
	void *hdr = ctrl_put_header(skb, portid, seq, flags, cmd);
	if (!hdr)
		return -EMSGSIZE;
	if (nla_put_string(skb, CTRL_ATTR_FAMILY_NAME, family->name) ||
	    nla_put_u16(skb, CTRL_ATTR_FAMILY_ID, (u16)family->id) ||
	    nla_put_u32(skb, CTRL_ATTR_VERSION, family->version) ||
	    nla_put_u32(skb, CTRL_ATTR_HDRSIZE, family->hdrsize) ||
	    nla_put_u32(skb, CTRL_ATTR_MAXATTR, family->maxattr) ||
	    (!list_empty(&family->ops_list) && ctrl_put_ops(skb, family)) ||
	    (!list_empty(&family->mcast_groups) && ctrl_put_groups(skb, family))) {
		genlmsg_cancel(skb, hdr);
		return -EMSGSIZE;
	}
	return genlmsg_end(skb, hdr);
}

// Reads the family through grp, so it must run while grp->family is still set.
int ctrl_fill_mcgrp_info(struct genl_mcast_group *grp, u32 portid, u32 seq, int flags, struct skbuff *skb, u8 cmd)
{
	void *hdr = ctrl_put_header(skb, portid, seq, flags, cmd);
	if (!hdr)
		return -EMSGSIZE;
	struct nla *nla_grps;
	if (nla_put_string(skb, CTRL_ATTR_FAMILY_NAME, grp->family->name) ||
	    nla_put_u16(skb, CTRL_ATTR_FAMILY_ID, (u16)grp->family->id) ||
	    !(nla_grps = nla_nest_start(skb, CTRL_ATTR_MCAST_GROUPS)) || ctrl_put_group(skb, 1, grp)) {
		genlmsg_cancel(skb, hdr);
		return -EMSGSIZE;
	}
	nla_nest_end(skb, nla_grps);
	return genlmsg_end(skb, hdr);
}

// The controller's announcement of a family or group change; delivery
// results do not matter to the change.
int genl_ctrl_notify(int event, void *data)
{
	if (!init_net.genl_sock)
		return 0; // start-up: nobody can listen yet
	struct skbuff *msg;
	bool netnsok;
	int err = 0;
	// The registry mutex is not taken here: group changes call with it held, family registration
	// without it.
	switch (event) {
	case CTRL_CMD_NEWFAMILY:
	case CTRL_CMD_DELFAMILY: {
		auto *family = (struct genl_family_record *)data;
		netnsok = family->netnsok;
		msg = ctrl_build_msg(family, ctrl_fill_info, 0, 0, (u8)event, &err);
		break;
	}
	case CTRL_CMD_NEWMCAST_GRP:
	case CTRL_CMD_DELMCAST_GRP: {
		auto *grp = (struct genl_mcast_group *)data;
		netnsok = grp->family->netnsok;
		msg = ctrl_build_msg(grp, ctrl_fill_mcgrp_info, 0, 0, (u8)event, &err);
		break;
	}
	default:
		return -EINVAL;
	}
	if (!msg)
		return err;
	// A namespace-aware family is announced wherever a generic socket exists, another one only in
	// the initial namespace, the one place where it is visible.
	if (netnsok) {
		// GFP_ATOMIC because the clones are made inside an RCU read section, which must not sleep.
		genlmsg_multicast_allns(msg, 0, GENL_CTRL_NOTIFY_GROUP, GFP_ATOMIC);
	} else {
		NETLINK_CB(msg)->dst_group = GENL_CTRL_NOTIFY_GROUP;
		netlink_broadcast(init_net.genl_sock, msg, 0, GENL_CTRL_NOTIFY_GROUP, GFP_KERNEL);
	}
	return 0;
}

// ---- Groups ----

u32 genl_first_free_group(void) REQUIRES(genl_config_mutex)
{
	// Full words are passed over whole. A bitmap of 0x1 gives id 1; the words ~0 and 0x5 give 32 +
	// 1 = 33.
	for (unsigned w = 0; w < mc_groups_words; w++)
		if (mc_groups[w] != ~0u)
			for (unsigned b = 0; b < 32; b++)
				if (!(mc_groups[w] & (1u << b)))
					return w * 32 + b;
	// One past the last id tells the caller to grow the bitmap, and is then the first bit of the
	// new word: 32 after one full word.
	return mc_groups_words * 32;
}

// One more word of group ids; the static first word moves into the array.
int genl_grow_groups(void) REQUIRES(genl_config_mutex)
{
	unsigned n = mc_groups_words + 1;
	u32 *groups;
	if (mc_groups == &mc_group_start) {
		// kzalloc leaves the added word clear, so only the old static word has to be carried over.
		groups = (u32 *)kzalloc(n * sizeof(u32), GFP_KERNEL);
		if (!groups)
			return -ENOMEM;
		groups[0] = mc_group_start;
	} else {
		groups = (u32 *)krealloc(mc_groups, n * sizeof(u32), GFP_KERNEL);
		if (!groups)
			return -ENOMEM;
		// krealloc does not clear the added space, and stray bits would make free ids look taken.
		groups[n - 1] = 0;
	}
	// Pointer and size change together and only after success, so a failed allocation leaves the
	// old bitmap in use.
	mc_groups = groups;
	mc_groups_words = n;
	return 0;
}

// Every namespace's socket (only the initial one's for a family that is
// not namespace-aware) covers the bitmap's groups.
int genl_raise_group_count(struct genl_family_record *family) REQUIRES(genl_config_mutex)
{
	unsigned groups = mc_groups_words * 32;
	if (!family->netnsok)
		return netlink_set_group_count(init_net.genl_sock, groups);
	int err = 0;
	rcu_read_guard rcu;
	// The table is locked once around the whole walk, hence the double-underscore call inside it.
	nl_table_write_begin();
	struct net_namespace *net;
	for_each_net_rcu (net) {
		if (!net->genl_sock)
			continue;
		err = __netlink_set_group_count(net->genl_sock, groups);
		if (err)
			break;
	}
	nl_table_write_end();
	return err;
}

void __genl_unregister_mc_group(struct genl_family_record *family, struct genl_mcast_group *grp)
	REQUIRES(genl_config_mutex)
{
	(void)family;
	{
		// Listeners are dropped before the id's bit is cleared; otherwise the next group to get
		// this id would inherit them.
		rcu_read_guard rcu;
		nl_table_write_begin();
		struct net_namespace *net;
		for_each_net_rcu (net)
			if (net->genl_sock)
				__netlink_group_drop_all(net->genl_sock, grp->id);
		nl_table_write_end();
	}
	mc_groups[grp->id / 32] &= ~(1u << (grp->id % 32));
	list_del(&grp->list);
	// Sent before id and family are cleared, as the message is built from both.
	genl_ctrl_notify(CTRL_CMD_DELMCAST_GRP, grp);
	grp->id = 0;
	// A null family marks the group as unregistered, so a second genl_unregister_mc_group returns
	// at its check.
	grp->family = nullptr;
}

void genl_unregister_mc_groups(struct genl_family_record *family) REQUIRES(genl_config_mutex)
{
	struct genl_mcast_group *grp, *tmp;
	list_for_each_entry_safe (grp, tmp, &family->mcast_groups, list)
		__genl_unregister_mc_group(family, grp);
}

} // namespace

extern "C" {

// Takes the mutex itself, so a command handler, which runs with it held, must not call this.
int genl_register_mc_group(struct genl_family_record *family, struct genl_mcast_group *grp)
{
	if (!grp->name[0])
		return -EINVAL;
	mutex_guard guard(&genl_config_mutex);
	u32 id;
	if (family == &genl_ctrl && strcmp(grp->name, "notify") == 0) {
		id = GENL_CTRL_NOTIFY_GROUP;
	} else {
		id = genl_first_free_group();
		if (id >= mc_groups_words * 32) {
			int err = genl_grow_groups();
			if (err)
				return err;
		}
	}
	// The sockets get room before the id is recorded, so a failure leaves the id free and the
	// group unlinked. A word added above stays for the next registration.
	int err = genl_raise_group_count(family);
	if (err)
		return err;
	grp->id = id;
	mc_groups[id / 32] |= 1u << (id % 32);
	list_add_tail(&grp->list, &family->mcast_groups);
	grp->family = family;
	genl_ctrl_notify(CTRL_CMD_NEWMCAST_GRP, grp);
	return 0;
}
EXPORT_SYMBOL(genl_register_mc_group);

void genl_unregister_mc_group(struct genl_family_record *family, struct genl_mcast_group *grp)
{
	if (grp->family != family)
		return; // not one of its groups (or never registered)
	mutex_guard guard(&genl_config_mutex);
	__genl_unregister_mc_group(family, grp);
}
EXPORT_SYMBOL(genl_unregister_mc_group);

int genl_register_ops(struct genl_family_record *family, struct genl_command *ops)
{
	if (!ops->dumpit && !ops->doit)
		return -EINVAL;
	if (genl_get_cmd(ops->cmd, family))
		return -EEXIST;
	// These flags are derived from the pointers and reach user space as CTRL_ATTR_OP_FLAGS. Bits
	// are only added, so a caller's GENL_ADMIN_PERM is kept.
	if (ops->dumpit)
		ops->flags |= GENL_CMD_CAP_DUMP;
	if (ops->doit)
		ops->flags |= GENL_CMD_CAP_DO;
	if (ops->policy)
		ops->flags |= GENL_CMD_CAP_HASPOL;
	{
		mutex_guard guard(&genl_config_mutex);
		list_add_tail(&ops->ops_list, &family->ops_list);
	}
	genl_ctrl_notify(CTRL_CMD_NEWOPS, ops);
	return 0;
}
EXPORT_SYMBOL(genl_register_ops);

int genl_unregister_ops(struct genl_family_record *family, struct genl_command *ops)
{
	mutex_guard guard(&genl_config_mutex);
	struct genl_command *rc;
	// Compares addresses, not command numbers: only the very object that was registered is
	// removed.
	list_for_each_entry (rc, &family->ops_list, ops_list) {
		if (rc == ops) {
			list_del(&ops->ops_list);
			genl_ctrl_notify(CTRL_CMD_DELOPS, ops);
			return 0;
		}
	}
	return -ENOENT;
}
EXPORT_SYMBOL(genl_unregister_ops);

int genl_register_family(struct genl_family_record *family)
{
	if (family->id && (family->id < GENL_MIN_ID || family->id > GENL_MAX_ID))
		return -EINVAL;
	// Both lists start empty here, so commands and groups can be added only after this call.
	INIT_LIST_HEAD(&family->ops_list);
	INIT_LIST_HEAD(&family->mcast_groups);
	{
		mutex_guard guard(&genl_config_mutex);
		if (genl_family_find_byname(family->name))
			return -EEXIST;
		if (family->id == GENL_ID_GENERATE) {
			u16 id = genl_generate_id();
			if (!id)
				return -ENOMEM;
			family->id = id;
		} else if (genl_family_find_byid(family->id)) {
			return -EEXIST;
		}
		// Slots run from 0 to maxattr, hence the + 1. One array serves all requests of the family,
		// which works because doit handlers run under the mutex.
		if (family->maxattr) {
			family->attrbuf = (struct nla **)kmalloc((family->maxattr + 1) * sizeof(struct nla *), GFP_KERNEL);
			if (!family->attrbuf)
				return -ENOMEM;
		} else {
			family->attrbuf = nullptr;
		}
		list_add_tail(&family->family_list, genl_family_chain(family->id));
	}
	genl_ctrl_notify(CTRL_CMD_NEWFAMILY, family);
	return 0;
}
EXPORT_SYMBOL(genl_register_family);

// All or nothing: if one command is refused, the whole family is unregistered again. The ops array
// is linked in place, so it must outlive the registration.
int genl_register_family_with_ops(struct genl_family_record *family, struct genl_command *ops, size_t n)
{
	int err = genl_register_family(family);
	if (err)
		return err;
	for (size_t i = 0; i < n; i++) {
		err = genl_register_ops(family, &ops[i]);
		if (err) {
			genl_unregister_family(family);
			return err;
		}
	}
	return 0;
}
EXPORT_SYMBOL(genl_register_family_with_ops);

// The family leaves the table under the mutex before attrbuf is freed, so no request can still be
// parsing into the array.
int genl_unregister_family(struct genl_family_record *family)
{
	{
		mutex_guard guard(&genl_config_mutex);
		genl_unregister_mc_groups(family);
		struct genl_family_record *rc = nullptr, *f;
		list_for_each_entry (f, genl_family_chain(family->id), family_list) {
			if (f->id == family->id && strcmp(f->name, family->name) == 0) {
				rc = f;
				break;
			}
		}
		if (!rc)
			return -ENOENT;
		list_del(&rc->family_list);
		// The entries belong to the caller and are merely forgotten. The DELFAMILY message
		// therefore lists no commands.
		INIT_LIST_HEAD(&family->ops_list);
	}
	kfree(family->attrbuf);
	family->attrbuf = nullptr;
	genl_ctrl_notify(CTRL_CMD_DELFAMILY, family);
	return 0;
}
EXPORT_SYMBOL(genl_unregister_family);

// Uses up skb on success and on failure. Each socket waits in prev until another is found, so the
// last one can take skb itself: three sockets need two clones.
int genlmsg_multicast_allns(struct skbuff *skb, u32 portid, unsigned int group, gfp_t flags)
{
	struct sock *prev = nullptr;
	int err;
	{
		rcu_read_guard rcu;
		struct net_namespace *net;
		for_each_net_rcu (net) {
			if (!net->genl_sock)
				continue;
			if (prev) {
				struct skbuff *tmp = skb_clone(skb, flags);
				if (!tmp) {
					err = -ENOMEM;
					goto error;
				}
				NETLINK_CB(tmp)->dst_group = group;
				err = nlmsg_notify(prev, tmp, portid, group, 0, flags);
				if (err)
					goto error;
			}
			prev = net->genl_sock;
		}
	}
	if (!prev) {
		kfree_skb(skb);
		return -ESRCH;
	}
	NETLINK_CB(skb)->dst_group = group;
	return nlmsg_notify(prev, skb, portid, group, 0, flags);
error:
	// Only clones have been handed on when control gets here, so the original still has to be
	// freed.
	kfree_skb(skb);
	return err;
}
EXPORT_SYMBOL(genlmsg_multicast_allns);

}

namespace {

// ---- The dispatcher ----

int genl_rcv_msg(struct skbuff *skb, struct netlink_msg_header *nlh) REQUIRES(genl_config_mutex)
{
	struct net_namespace *net = sock_net(skb->sk);
	struct genl_family_record *family = genl_family_find_byid(nlh->nlmsg_type);
	if (!family || !genl_visible(family, net))
		return -ENOENT;
	int hdrlen = (int)(GENL_HDRLEN + family->hdrsize);
	// Covers the generic header and the family's own header, so reading hdr->cmd and passing
	// userhdr on stay within the message.
	if ((int)nlh->nlmsg_len < nlmsg_msg_size(hdrlen))
		return -EINVAL;
	auto *hdr = (struct genl_msg_header *)nlmsg_data(nlh);
	struct genl_command *ops = genl_get_cmd(hdr->cmd, family);
	if (!ops)
		return -EOPNOTSUPP;
	if ((ops->flags & GENL_ADMIN_PERM) && !(NETLINK_CB(skb)->eff_cap & (1ull << CAP_NET_ADMIN)))
		return -EPERM;
	if (nlh->nlmsg_flags & NLM_F_DUMP) {
		if (!ops->dumpit)
			return -EOPNOTSUPP;
		// The first dump round takes the mutex itself.
		mutex_unlock(&genl_config_mutex);
		int err = netlink_dump_start(net->genl_sock, skb, nlh, ops->dumpit, ops->done);
		// Taken back before returning, because the guard in genl_rcv will release it.
		mutex_lock(&genl_config_mutex);
		return err;
	}
	if (!ops->doit)
		return -EOPNOTSUPP;
	// A family with maxattr 0 has no array, and its handlers get a null attrs.
	if (family->attrbuf) {
		int err = nlmsg_parse(nlh, hdrlen, family->attrbuf, (int)family->maxattr, ops->policy);
		if (err < 0)
			return err;
	}
	struct genl_request_info info = {
		.snd_seq = nlh->nlmsg_seq,
		.snd_portid = NETLINK_CB(skb)->portid,
		.nlhdr = nlh,
		.genlhdr = hdr,
		.userhdr = genlmsg_data(hdr),
		.attrs = family->attrbuf,
		.net = net,
	};
	return ops->doit(skb, &info);
}

// The mutex is held over the whole buffer, so doit handlers run one at a time across all families.
void genl_rcv(struct skbuff *skb)
{
	mutex_guard guard(&genl_config_mutex);
	netlink_rcv_skb(skb, genl_rcv_msg);
}

// ---- The controller's own command ----

// Dump rounds run under the socket's dump mutex, which is the registry's.
int ctrl_dumpfamily(struct skbuff *skb, struct netlink_dump_state *cb) REQUIRES(genl_config_mutex)
{
	struct net_namespace *net = sock_net(skb->sk);
	// args[0] is the chain and args[1] the position in it where the previous round stopped.
	unsigned chains_to_skip = (unsigned)cb->args[0];
	int fams_to_skip = (int)cb->args[1];
	unsigned i;
	int n = 0;
	for (i = chains_to_skip; i < GENL_FAM_TAB_SIZE; i++) {
		n = 0;
		struct genl_family_record *rt;
		list_for_each_entry (rt, &family_ht[i], family_list) {
			if (!genl_visible(rt, net))
				continue;
			// n counts visible families from 1. If the third did not fit, args[1] is 3, and the
			// next round skips two and tries the third again.
			if (++n < fams_to_skip)
				continue;
			if (ctrl_fill_info(rt, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, NLM_F_MULTI, skb,
					   CTRL_CMD_NEWFAMILY) < 0)
				goto out;
		}
		// The saved position applies only to the chain where this round resumed.
		fams_to_skip = 0;
	}
out:
	// After the last chain i is 16, so the next round adds no message.
	cb->args[0] = i;
	cb->args[1] = n;
	return skb->len;
}

int ctrl_getfamily(struct skbuff *skb, struct genl_request_info *info) REQUIRES(genl_config_mutex)
{
	struct genl_family_record *res = nullptr;
	if (info->attrs[CTRL_ATTR_FAMILY_ID])
		res = genl_family_find_byid(nla_get_u16(info->attrs[CTRL_ATTR_FAMILY_ID]));
	// When both attributes are given, the result for the name replaces the one for the id.
	if (info->attrs[CTRL_ATTR_FAMILY_NAME]) {
		char name[GENL_NAMSIZ];
		nla_strlcpy(name, info->attrs[CTRL_ATTR_FAMILY_NAME], sizeof(name));
		res = genl_family_find_byname(name);
	} else if (!info->attrs[CTRL_ATTR_FAMILY_ID]) {
		return -EINVAL;
	}
	if (!res || !genl_visible(res, info->net))
		return -ENOENT;
	int err;
	struct skbuff *msg = ctrl_build_msg(res, ctrl_fill_info, info->snd_portid, info->snd_seq, CTRL_CMD_NEWFAMILY, &err);
	if (!msg)
		return err;
	return nlmsg_unicast(info->net->genl_sock, msg, info->snd_portid);
}

// Indexed by attribute number, so the order of the entries matters.
const struct nla_policy ctrl_policy[CTRL_ATTR_MAX + 1] = {
	{},
	{.type = NLA_U16, .len = 0},                        // CTRL_ATTR_FAMILY_ID
	{.type = NLA_NUL_STRING, .len = GENL_NAMSIZ - 1}, // CTRL_ATTR_FAMILY_NAME
};

constinit struct genl_command genl_ctrl_ops = {
	.cmd = CTRL_CMD_GETFAMILY,
	.flags = 0,
	.policy = ctrl_policy,
	.doit = ctrl_getfamily,
	.dumpit = ctrl_dumpfamily,
	.done = nullptr,
	.ops_list = {},
};

// genl_register_mc_group recognises this name and replaces the 0 with the fixed id 16.
constinit struct genl_mcast_group notify_grp = {
	.family = nullptr,
	.list = {},
	.name = "notify",
	.id = 0,
};

// ---- Per-namespace sockets and start-up ----

int genl_pernet_init(struct net_namespace *net)
{
	// Handing over the registry mutex as the dump mutex keeps families from changing while
	// ctrl_dumpfamily walks the chains.
	net->genl_sock = netlink_kernel_create(net, NETLINK_GENERIC, 32, genl_rcv, &genl_config_mutex, nullptr);
	if (!net->genl_sock && net_eq(net, &init_net))
		panic("GENL: Cannot initialize generic netlink\n");
	if (!net->genl_sock)
		return -ENOMEM;
	return 0;
}

void genl_pernet_exit(struct net_namespace *net)
{
	netlink_kernel_release(net->genl_sock);
	// Walks over the namespaces test this pointer and pass over a namespace without a socket.
	net->genl_sock = nullptr;
}

struct pernet_methods genl_pernet_ops = {
	.list = {},
	.init = genl_pernet_init,
	.exit = genl_pernet_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

extern "C" int genl_init(void)
{
	{
		// Must come first: registering a family searches these chains.
		mutex_guard guard(&genl_config_mutex);
		for (auto &chain : family_ht)
			INIT_LIST_HEAD(&chain);
	}
	// No socket exists yet, so genl_ctrl_notify returns early for the controller's own
	// registration.
	int err = genl_register_family_with_ops(&genl_ctrl, &genl_ctrl_ops, 1);
	if (!err) {
		netlink_set_nonroot(NETLINK_GENERIC, NL_NONROOT_RECV);
		err = register_pernet_subsys(&genl_pernet_ops);
	}
	// Comes after the sockets, because registering a group raises the group count on them.
	if (!err)
		err = genl_register_mc_group(&genl_ctrl, &notify_grp);
	if (err)
		panic("GENL: Cannot register controller: %d\n", err);
	return 0;
}
subsys_initcall(genl_init);
