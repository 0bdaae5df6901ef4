// The tracker registry: one layer-3 tracker per family and one layer-4
// tracker per family and protocol, with generic fallbacks so a lookup
// never fails. Removing a tracker kills its connections everywhere.
#include <net/netfilter/nf_conntrack_l4proto.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/sysctl.h>
#include <orvane/module.h>
#include <orvane/kmod.h>
#include <orvane/string.h>
#include <orvane/seq_file.h>
#include <orvane/bug.h>
#include <orvane/net.h>

// From nf_conntrack_proto_start on, a slot without a tracker of its own holds the generic one, not
// null.
struct nf_conntrack_l3proto *nf_ct_l3protos[AF_MAX_CT];
// An array of 256 pointers per family, null until the family's first layer-4 registration.
// Unregistering a tracker keeps the array; nf_conntrack_proto_fini frees it.
static struct nf_conntrack_l4proto **nf_ct_protos[AF_MAX_CT];
// Serializes changes to both tables, and also covers the sysctl headers and their user counts.
static DEFINE_MUTEX(nf_ct_proto_mutex);

static const struct sysctl_path_entry nf_net_netfilter_path[] = {{"net", 0}, {"netfilter", 0}, {}};

// The generic trackers.
static bool generic_l3_tuple(const struct skbuff *, unsigned int, struct nf_conntrack_tuple *tuple)
{
	// Only the addresses are written; the rest of the tuple is left to the caller. All-zero
	// addresses are their own inverse, which is why generic_l3_invert can ignore its input.
	memset(&tuple->src.u3, 0, sizeof(tuple->src.u3));
	memset(&tuple->dst.u3, 0, sizeof(tuple->dst.u3));
	return true;
}
static bool generic_l3_invert(struct nf_conntrack_tuple *inverse, const struct nf_conntrack_tuple *)
{
	memset(&inverse->src.u3, 0, sizeof(inverse->src.u3));
	memset(&inverse->dst.u3, 0, sizeof(inverse->dst.u3));
	return true;
}
static int generic_print(struct seq_file *, const struct nf_conntrack_tuple *) { return 0; }
// Families without a tracker pass untouched.
static int generic_get_l4proto(const struct skbuff *, unsigned int, unsigned int *, u8 *) { return -VERDICT_ACCEPT; }

extern "C" struct nf_conntrack_l3proto nf_conntrack_l3proto_generic = {
	.l3proto = 0,
	.name = "unknown",
	.pkt_to_tuple = generic_l3_tuple,
	.invert_tuple = generic_l3_invert,
	.print_tuple = generic_print,
	.get_l4proto = generic_get_l4proto,
};

// Held in jiffies, while the sysctl handler converts to and from seconds: 600 * HZ reads as 600.
extern "C" unsigned int nf_conntrack_generic_timeout = 600 * HZ;

static bool generic_pkt_to_tuple(const struct skbuff *, unsigned int, struct nf_conntrack_tuple *tuple)
{
	tuple->src.u.all = 0;
	tuple->dst.u.all = 0;
	return true;
}
static bool generic_invert(struct nf_conntrack_tuple *inverse, const struct nf_conntrack_tuple *)
{
	inverse->src.u.all = 0;
	inverse->dst.u.all = 0;
	return true;
}
static int generic_packet(struct nf_conn *ct, const struct skbuff *skb, unsigned int, enum ip_conntrack_info ctinfo,
			  u8, unsigned int)
{
	nf_ct_refresh_acct(ct, ctinfo, skb, nf_conntrack_generic_timeout);
	return VERDICT_ACCEPT;
}
static bool generic_new(struct nf_conn *, const struct skbuff *, unsigned int) { return true; }

static struct sysctl_table generic_sysctl_table[] = {
	{0, "nf_conntrack_generic_timeout", &nf_conntrack_generic_timeout, sizeof(unsigned int), 0644, nullptr,
	 nullptr, proc_dointvec_jiffies, nullptr, nullptr, nullptr},
	{},
};
static struct sysctl_table_header *generic_sysctl_header;

// Fills the free slots of a family's array, and its address is what marks a slot as free when a
// tracker registers or unregisters.
extern "C" struct nf_conntrack_l4proto nf_ct_generic_tracker = {
	.l3proto = 0,
	.l4proto = 255,
	.pkt_to_tuple = generic_pkt_to_tuple,
	.invert_tuple = generic_invert,
	.packet = generic_packet,
	.new_ = generic_new,
	.print_tuple = generic_print,
	.ctl_table_header = &generic_sysctl_header,
	.ctl_table = generic_sysctl_table,
	.name = "unknown",
};

// The protocol is a u8, so it cannot run past the 256 entries. The result is protected by RCU
// alone: callers must stay in one read section while they use it.
extern "C" struct nf_conntrack_l4proto *__nf_ct_l4proto_find(u16 l3proto, u8 l4proto)
{
	if (l3proto >= AF_MAX_CT)
		return &nf_ct_generic_tracker;
	struct nf_conntrack_l4proto **protos = READ_ONCE(nf_ct_protos[l3proto]);
	if (!protos)
		return &nf_ct_generic_tracker;
	return READ_ONCE(protos[l4proto]);
}

// The module reference lets the result outlive the read section. When the module is going away the
// generic tracker is returned instead, so nf_ct_l3proto_put must get this very pointer, not a
// fresh lookup.
extern "C" struct nf_conntrack_l3proto *nf_ct_l3proto_find_get(u16 l3proto)
{
	rcu_read_lock();
	struct nf_conntrack_l3proto *p = __nf_ct_l3proto_find(l3proto);
	if (!try_module_get(p->me))
		p = &nf_conntrack_l3proto_generic;
	rcu_read_unlock();
	return p;
}

extern "C" void nf_ct_l3proto_put(struct nf_conntrack_l3proto *p) { module_put(p->me); }

// Looks the tracker up again by family, so the caller's reference must still be held for the
// lookup to reach the module it was taken on.
extern "C" void nf_ct_l3proto_module_put(u16 l3proto)
{
	rcu_read_lock();
	module_put(__nf_ct_l3proto_find(l3proto)->me);
	rcu_read_unlock();
}

extern "C" int nf_ct_l3proto_try_module_get(u16 l3proto)
{
	// A successful load does not prove that the tracker registered, so the lookup is repeated.
	// Loading may sleep and therefore happens outside the read section. Family 2 asks for
	// "nf_conntrack-2".
	for (;;) {
		rcu_read_lock();
		struct nf_conntrack_l3proto *p = __nf_ct_l3proto_find(l3proto);
		if (p != &nf_conntrack_l3proto_generic && try_module_get(p->me)) {
			rcu_read_unlock();
			return 0;
		}
		rcu_read_unlock();
		if (request_module("nf_conntrack-%d", l3proto) != 0)
			return -EPROTOTYPE;
	}
}

extern "C" int print_tuple(struct seq_file *s, const struct nf_conntrack_tuple *tuple,
			   const struct nf_conntrack_l3proto *l3proto, const struct nf_conntrack_l4proto *l4proto)
{
	// A nonzero result from the layer-3 part is returned at once, and the layer-4 part is not
	// printed.
	int ret = l3proto->print_tuple(s, tuple);
	return ret ? ret : l4proto->print_tuple(s, tuple);
}

// Removal kills the connections the tracker made, in every namespace.
struct proto_match {
	u16 l3num;
	// Signed and wider than a protocol number, so that -1 cannot collide with 0 to 255.
	int l4num; // -1: any protocol
};
// Nonzero selects the connection for removal: {2, 6} takes protocol 6 of family 2, {2, -1} takes
// the whole family.
static int kill_proto(struct nf_conn *ct, void *data)
{
	const struct proto_match *m = (const struct proto_match *)data;
	return nf_ct_l3num(ct) == m->l3num && (m->l4num < 0 || nf_ct_protonum(ct) == m->l4num);
}
static void kill_in_every_namespace(struct proto_match m)
{
	struct net_namespace *net;
	// Keeps the namespace list stable during the walk. Both callers have released
	// nf_ct_proto_mutex by now, so the two are not nested here.
	mutex_lock(&net_mutex);
	for_each_net (net)
		if (net->ct.hash)
			nf_ct_iterate_cleanup(net, kill_proto, &m);
	mutex_unlock(&net_mutex);
}

// Returns -EBUSY both for a family out of range and for a slot already taken. The slot is written
// last, so a failure leaves the generic tracker in place.
extern "C" int nf_conntrack_l3proto_register(struct nf_conntrack_l3proto *proto)
{
	if (proto->l3proto >= AF_MAX_CT)
		return -EBUSY;
	if (proto->tuple_to_nlattr && !proto->nlattr_tuple_size)
		return -EINVAL;
	int ret = 0;
	mutex_lock(&nf_ct_proto_mutex);
	if (nf_ct_l3protos[proto->l3proto] != &nf_conntrack_l3proto_generic) {
		ret = -EBUSY;
		goto out;
	}
	if (proto->ctl_table && !proto->ctl_table_header) {
		proto->ctl_table_header = register_sysctl_paths(proto->ctl_table_path, proto->ctl_table);
		if (!proto->ctl_table_header) {
			ret = -ENOMEM;
			goto out;
		}
	}
	// Room for three tuples: a tuple size of 16 gives 48. Set before publication, so readers of
	// the slot see it.
	if (proto->nlattr_tuple_size)
		proto->nla_size = 3 * proto->nlattr_tuple_size();
	rcu_assign_pointer(nf_ct_l3protos[proto->l3proto], proto);
out:
	mutex_unlock(&nf_ct_proto_mutex);
	return ret;
}

extern "C" void nf_conntrack_l3proto_unregister(struct nf_conntrack_l3proto *proto)
{
	BUG_ON(proto->l3proto >= AF_MAX_CT);
	mutex_lock(&nf_ct_proto_mutex);
	BUG_ON(nf_ct_l3protos[proto->l3proto] != proto);
	// The order matters: the slot turns generic, the grace period lets readers of the old tracker
	// finish, and only then are its connections killed. Killing earlier could miss one that such a
	// reader was still creating.
	rcu_assign_pointer(nf_ct_l3protos[proto->l3proto], &nf_conntrack_l3proto_generic);
	if (proto->ctl_table_header) {
		unregister_sysctl_table(proto->ctl_table_header);
		proto->ctl_table_header = nullptr;
	}
	mutex_unlock(&nf_ct_proto_mutex);
	synchronize_rcu();
	kill_in_every_namespace({proto->l3proto, -1});
}

extern "C" int nf_conntrack_l4proto_register(struct nf_conntrack_l4proto *l4proto)
{
	if (l4proto->l3proto >= AF_MAX_CT)
		return -EBUSY;
	if ((l4proto->to_nlattr && !l4proto->nlattr_size) ||
	    (l4proto->tuple_to_nlattr && !l4proto->nlattr_tuple_size))
		return -EINVAL;
	int ret = 0;
	mutex_lock(&nf_ct_proto_mutex);
	// The array is kept even if this registration fails further down; it then simply holds generic
	// entries.
	if (!nf_ct_protos[l4proto->l3proto]) {
		struct nf_conntrack_l4proto **protos =
			(struct nf_conntrack_l4proto **)kmalloc(256 * sizeof(*protos), GFP_KERNEL);
		if (!protos) {
			ret = -ENOMEM;
			goto out;
		}
		for (int i = 0; i < 256; i++)
			protos[i] = &nf_ct_generic_tracker;
		// The array is complete before readers can see it.
		rcu_assign_pointer(nf_ct_protos[l4proto->l3proto], protos);
	}
	if (nf_ct_protos[l4proto->l3proto][l4proto->l4proto] != &nf_ct_generic_tracker) {
		ret = -EBUSY;
		goto out;
	}
	// Trackers may share one table through a common header pointer. For the two TCP trackers, the
	// first registers the table and makes the count 1, the second finds the header set and makes
	// it 2. Nothing after this step can fail, so the count never needs undoing.
	if (l4proto->ctl_table_header && l4proto->ctl_table) {
		if (!*l4proto->ctl_table_header) {
			*l4proto->ctl_table_header = register_sysctl_paths(nf_net_netfilter_path, l4proto->ctl_table);
			if (!*l4proto->ctl_table_header) {
				ret = -ENOMEM;
				goto out;
			}
		}
		if (l4proto->ctl_table_users)
			(*l4proto->ctl_table_users)++;
	}
	// Starts from zero because the sizes are added up: an nlattr_size of 20 and a tuple size of 8
	// give 20 + 3 * 8 = 44.
	l4proto->nla_size = 0;
	if (l4proto->nlattr_size)
		l4proto->nla_size += l4proto->nlattr_size();
	if (l4proto->nlattr_tuple_size)
		l4proto->nla_size += 3 * l4proto->nlattr_tuple_size();
	rcu_assign_pointer(nf_ct_protos[l4proto->l3proto][l4proto->l4proto], l4proto);
out:
	mutex_unlock(&nf_ct_proto_mutex);
	return ret;
}

// Called under nf_ct_proto_mutex. With two users the first call lowers the count to 1 and returns;
// the second reaches 0 and removes the table. A tracker without a counter removes it at once.
static void l4proto_unregister_sysctl(struct nf_conntrack_l4proto *l4proto)
{
	if (!l4proto->ctl_table_header || !*l4proto->ctl_table_header)
		return;
	if (l4proto->ctl_table_users && --*l4proto->ctl_table_users)
		return;
	unregister_sysctl_table(*l4proto->ctl_table_header);
	*l4proto->ctl_table_header = nullptr;
}

extern "C" void nf_conntrack_l4proto_unregister(struct nf_conntrack_l4proto *l4proto)
{
	BUG_ON(l4proto->l3proto >= AF_MAX_CT);
	mutex_lock(&nf_ct_proto_mutex);
	BUG_ON(!nf_ct_protos[l4proto->l3proto] || nf_ct_protos[l4proto->l3proto][l4proto->l4proto] != l4proto);
	// As for layer 3, the slot is reset and readers are waited for before the connections are
	// killed.
	rcu_assign_pointer(nf_ct_protos[l4proto->l3proto][l4proto->l4proto], &nf_ct_generic_tracker);
	l4proto_unregister_sysctl(l4proto);
	mutex_unlock(&nf_ct_proto_mutex);
	synchronize_rcu();
	kill_in_every_namespace({l4proto->l3proto, l4proto->l4proto});
}

extern "C" int nf_conntrack_proto_start(void)
{
	// The one step that can fail comes first, so an error leaves nothing to undo.
	generic_sysctl_header = register_sysctl_paths(nf_net_netfilter_path, generic_sysctl_table);
	if (!generic_sysctl_header)
		return -ENOMEM;
	for (int i = 0; i < AF_MAX_CT; i++)
		rcu_assign_pointer(nf_ct_l3protos[i], &nf_conntrack_l3proto_generic);
	return 0;
}

extern "C" void nf_conntrack_proto_fini(void)
{
	unregister_sysctl_table(generic_sysctl_header);
	generic_sysctl_header = nullptr;
	// Readers may still be indexing an array, so they are waited for before the arrays are freed.
	// The trackers themselves are not freed here, and kfree accepts the null of a family that
	// never had an array.
	synchronize_rcu();
	for (int i = 0; i < AF_MAX_CT; i++) {
		kfree(nf_ct_protos[i]);
		nf_ct_protos[i] = nullptr;
	}
}

extern "C" void nf_ct_log_invalid(struct net_namespace *net, u8 protonum, u8 pf, const struct skbuff *skb,
				  const char *text)
{
	unsigned int want = net->ct.sysctl_log_invalid;
	// A setting of 6 logs protocol 6 alone, 255 logs any protocol. The rate limit is asked last,
	// so messages that are not wanted do not use it up. Passing the text through "%s" keeps a
	// percent sign in it from being read as a format.
	if ((want == protonum || want == 255) && net_ratelimit())
		nf_log_packet(pf, 0, skb, nullptr, nullptr, nullptr, "%s", text);
}
