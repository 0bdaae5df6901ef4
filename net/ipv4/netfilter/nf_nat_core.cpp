// IPv4 NAT: binding a tracked connection to a unique translated tuple,
// the per-namespace source hash that lets later connections from the same
// source reuse a mapping, and the rewriting of packets (and of the packets
// ICMP errors quote) by a connection's binding.
#include <net/netfilter/nf_nat.h>
#include <orvane/rculist.h>
#include <net/netfilter/nf_conntrack_ipv4.h>
#include <net/netfilter/nf_conntrack_l4proto.h>
#include <net/checksum.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/jhash.h>
#include <orvane/module.h>
#include <orvane/netdevice.h>
#include <orvane/netfilter.h>
#include <orvane/printk.h>
#include <orvane/rcupdate.h>
#include <orvane/skbuff.h>
#include <orvane/string.h>

extern "C" {
// Serialises writers of the protocol table and of the source hash chains. Readers of both go
// through RCU instead, so entries must be published and removed with the RCU helpers.
DEFINE_SPINLOCK(nat_bind_lock);
EXPORT_SYMBOL(nat_bind_lock);
int (*nfnetlink_parse_nat_setup_hook)(struct nf_conn *ct, enum nf_nat_manip_type manip, const void *attr) = nullptr;
EXPORT_SYMBOL(nfnetlink_parse_nat_setup_hook);
}

#define CT_NAT_DONE_MASK (CT_SRC_NAT_DONE | CT_DST_NAT_DONE)

// Indexed by IP protocol number; every slot points somewhere.
static const struct nf_nat_protocol *nf_nat_protos[256];
static struct nf_conntrack_l3proto *l3proto;

static inline const struct nf_nat_protocol *__nf_nat_proto_find(u8 protonum)
{
	return rcu_dereference(nf_nat_protos[protonum]);
}

// The RCU section keeps the entry valid until its module reference is held. If the module is
// already going away, the caller gets the unknown protocol instead, never null. Pair each call
// with nf_nat_proto_put.
extern "C" const struct nf_nat_protocol *nf_nat_proto_find_get(u8 protonum)
{
	rcu_read_lock();
	const struct nf_nat_protocol *p = __nf_nat_proto_find(protonum);
	if (!try_module_get(p->me))
		p = &nf_nat_unknown_protocol;
	rcu_read_unlock();
	return p;
}
EXPORT_SYMBOL(nf_nat_proto_find_get);

extern "C" void nf_nat_proto_put(const struct nf_nat_protocol *p) { module_put(p->me); }
EXPORT_SYMBOL(nf_nat_proto_put);

extern "C" int nf_nat_protocol_register(const struct nf_nat_protocol *proto)
{
	int ret = 0;
	spin_lock_bh(&nat_bind_lock);
	// Only a slot that still holds the unknown protocol can be claimed. A slot that is taken gives
	// -EBUSY, and so does one that nf_nat_init has not filled yet, because it is null.
	if (nf_nat_protos[proto->protonum] != &nf_nat_unknown_protocol)
		ret = -EBUSY;
	else
		rcu_assign_pointer(nf_nat_protos[proto->protonum], proto);
	spin_unlock_bh(&nat_bind_lock);
	return ret;
}
EXPORT_SYMBOL(nf_nat_protocol_register);

extern "C" void nf_nat_protocol_unregister(const struct nf_nat_protocol *proto)
{
	spin_lock_bh(&nat_bind_lock);
	rcu_assign_pointer(nf_nat_protos[proto->protonum], &nf_nat_unknown_protocol);
	spin_unlock_bh(&nat_bind_lock);
	// Once this returns, no RCU reader still uses the old entry, so its owner may release it.
	synchronize_rcu();
}
EXPORT_SYMBOL(nf_nat_protocol_unregister);

// ---- The source hash ----

static unsigned int hash_by_src(const struct net_namespace *net, const struct nf_conntrack_tuple *tuple)
{
	u32 h = jhash_3words((__force u32)tuple->src.u3.ip, (__force u32)tuple->src.u.all, tuple->dst.protonum, 0);
	// Scales the hash to the table size without a division: a hash of 0x80000000 and 1024 buckets
	// give bucket 512. The result is always below the size, which need not be a power of two.
	return (unsigned int)(((u64)h * net->ipv4.nat_htable_size) >> 32);
}

extern "C" bool nf_nat_used_tuple(const struct nf_conntrack_tuple *tuple, const struct nf_conn *ignored_conntrack)
{
	// The tracker keys on the reply tuple a binding would give.
	struct nf_conntrack_tuple reply;
	// A translated tuple collides when its replies could not be told apart from another
	// connection's, so the inverse is what gets checked. The connection being bound is ignored, or
	// it would clash with itself.
	nf_ct_invert_tuplepr(&reply, tuple);
	return nf_conntrack_tuple_taken(&reply, ignored_conntrack);
}
EXPORT_SYMBOL(nf_nat_used_tuple);

// Whether a source-manipulated tuple satisfies range.
static bool in_range(const struct nf_conntrack_tuple *tuple, const struct nat_range *range)
{
	if (range->flags & NAT_RANGE_MAP_IPS) {
		// Addresses are compared in host order, and both ends of the range are included.
		u32 ip = be32_to_cpu(tuple->src.u3.ip);
		if (ip < be32_to_cpu(range->min_ip) || ip > be32_to_cpu(range->max_ip))
			return false;
	}
	if (!(range->flags & NAT_RANGE_PROTO_SPECIFIED))
		return true;
	// The table entry is used under the RCU read lock that find_appropriate_src holds.
	const struct nf_nat_protocol *proto = __nf_nat_proto_find(tuple->dst.protonum);
	return proto->in_range(tuple, IP_NAT_MANIP_SRC, &range->min, &range->max);
}

static bool same_src(const struct nf_conn *ct, const struct nf_conntrack_tuple *tuple)
{
	const struct nf_conntrack_tuple *t = &ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple;
	return t->dst.protonum == tuple->dst.protonum && t->src.u3.ip == tuple->src.u3.ip &&
	       t->src.u.all == tuple->src.u.all;
}

// The mapping an earlier connection from the same source got, if it fits.
static bool find_appropriate_src(struct net_namespace *net, const struct nf_conntrack_tuple *tuple,
				 struct nf_conntrack_tuple *result, const struct nat_range *range)
{
	unsigned int h = hash_by_src(net, tuple);
	struct nf_conn_nat *nat;
	rcu_read_lock();
	hlist_for_each_entry_rcu(nat, &net->ipv4.nat_bysource[h], bysource) {
		const struct nf_conn *ct = READ_ONCE(nat->ct);
		if (!ct || !same_src(ct, tuple))
			continue;
		// Inverting the reply tuple gives the earlier connection as it looks after translation.
		// Its source is the mapping to reuse, while the destination is replaced by that of the new
		// connection.
		nf_ct_invert_tuplepr(result, &ct->tuplehash[IP_CT_DIR_REPLY].tuple);
		result->dst = tuple->dst;
		if (in_range(result, range)) {
			rcu_read_unlock();
			return true;
		}
	}
	// On failure the result may hold a rejected candidate. get_unique_tuple overwrites it from the
	// original tuple.
	rcu_read_unlock();
	return false;
}

// The address: fixed, or spread over the range by the two addresses so
// that a pair keeps its choice.
static void find_best_ips_proto(struct nf_conntrack_tuple *tuple, const struct nat_range *range,
				enum nf_nat_manip_type maniptype)
{
	if (!(range->flags & NAT_RANGE_MAP_IPS))
		return;
	__be32 *var_ipp = maniptype == IP_NAT_MANIP_SRC ? &tuple->src.u3.ip : &tuple->dst.u3.ip;
	if (range->min_ip == range->max_ip) {
		*var_ipp = range->min_ip;
		return;
	}
	u32 minip = be32_to_cpu(range->min_ip), maxip = be32_to_cpu(range->max_ip);
	// With the persistent flag the destination counts as 0, so a source gets the same address for
	// every peer.
	u32 j = jhash_3words((__force u32)tuple->src.u3.ip,
			     range->flags & NAT_RANGE_PERSISTENT ? 0 : (__force u32)tuple->dst.u3.ip, 0, 0);
	// Computed in 64 bits because the full address space has 2^32 members, which would wrap to 0
	// in 32. For a range of four addresses, a hash of 0xC0000000 picks minip + 3.
	u64 span = (u64)maxip - minip + 1;
	*var_ipp = cpu_to_be32(minip + (u32)(((u64)j * span) >> 32));
}

// Tries the cheapest choice first: the mapping an earlier connection from this source has, then
// the address from the range with the ports unchanged, and last the protocol's own search. Random
// port selection skips the first two shortcuts, since both would keep predictable ports.
static void get_unique_tuple(struct nf_conntrack_tuple *tuple, const struct nf_conntrack_tuple *orig_tuple,
			     const struct nat_range *range, struct nf_conn *ct, enum nf_nat_manip_type maniptype)
{
	struct net_namespace *net = nf_ct_net(ct);
	if (maniptype == IP_NAT_MANIP_SRC && !(range->flags & NAT_RANGE_PROTO_RANDOM)) {
		if (find_appropriate_src(net, orig_tuple, tuple, range) && !nf_nat_used_tuple(tuple, ct))
			return;
	}
	*tuple = *orig_tuple;
	find_best_ips_proto(tuple, range, maniptype);

	rcu_read_lock();
	const struct nf_nat_protocol *proto = __nf_nat_proto_find(orig_tuple->dst.protonum);
	if (range->flags & NAT_RANGE_PROTO_RANDOM) {
		proto->unique_tuple(tuple, range, maniptype, ct);
	} else if ((!(range->flags & NAT_RANGE_PROTO_SPECIFIED) ||
		    proto->in_range(tuple, maniptype, &range->min, &range->max)) &&
		   !nf_nat_used_tuple(tuple, ct)) {
		// Already fine as it is.
	} else {
		// When no unique tuple exists the clash is left for the
		// tracker's confirmation to refuse.
		proto->unique_tuple(tuple, range, maniptype, ct);
	}
	rcu_read_unlock();
}

// Binds one manipulation, source or destination, by choosing a tuple and altering the reply the
// tracker expects. The done bit is set even when nothing changes, whereas CT_SRC_NAT or CT_DST_NAT
// is set only when the tuple differs. If the extension cannot be allocated, the packet is accepted
// and the connection stays unbound.
extern "C" unsigned int nf_nat_setup_info(struct nf_conn *ct, const struct nat_range *range,
					  enum nf_nat_manip_type maniptype)
{
	struct net_namespace *net = nf_ct_net(ct);
	// Read before any done bit is set below. A second manipulation on the same connection then
	// sees the first one's bit and does not link the node twice.
	bool have_to_hash = !(ct->status & CT_NAT_DONE_MASK);
	struct nf_conn_nat *nat = nfct_nat(ct);
	if (!nat) {
		nat = (struct nf_conn_nat *)__nf_ct_ext_add(ct, NF_CT_EXT_NAT, GFP_ATOMIC);
		if (!nat)
			return VERDICT_ACCEPT;
	}

	// What the connection looks like to this manipulation now: the
	// other manipulation may already have been applied.
	struct nf_conntrack_tuple curr_tuple, new_tuple;
	// If destination NAT already changed the peer from B to C, the reply tuple is C to A and its
	// inverse is A to C, so source NAT works on the real destination.
	nf_ct_invert_tuplepr(&curr_tuple, &ct->tuplehash[IP_CT_DIR_REPLY].tuple);
	get_unique_tuple(&new_tuple, &curr_tuple, range, ct, maniptype);

	if (!nf_ct_tuple_equal(&new_tuple, &curr_tuple)) {
		struct nf_conntrack_tuple reply;
		nf_ct_invert_tuplepr(&reply, &new_tuple);
		nf_conntrack_alter_reply(ct, &reply);
		nf_ct_set_status(ct, maniptype == IP_NAT_MANIP_SRC ? CT_SRC_NAT : CT_DST_NAT);
	}

	if (have_to_hash) {
		// Hashed by the original tuple because same_src compares that one. Hashing the translated
		// source would put the entry where no lookup searches.
		unsigned int srchash = hash_by_src(net, &ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple);
		spin_lock_bh(&nat_bind_lock);
		// Fetched again because the extension block can move, as nf_nat_move_storage shows, and
		// the earlier pointer may be stale.
		nat = nfct_nat(ct);
		nat->ct = ct;
		hlist_add_head_rcu(&nat->bysource, &net->ipv4.nat_bysource[srchash]);
		spin_unlock_bh(&nat_bind_lock);
	}

	nf_ct_set_status(ct, maniptype == IP_NAT_MANIP_DST ? CT_DST_NAT_DONE : CT_SRC_NAT_DONE);
	return VERDICT_ACCEPT;
}
EXPORT_SYMBOL(nf_nat_setup_info);

// ---- Rewriting ----

// The addresses and, through the manipulator of proto, the protocol part
// of the IP packet at iphdroff, towards target.
static bool manip_pkt(u8 proto, struct skbuff *skb, unsigned int iphdroff, const struct nf_conntrack_tuple *target,
		      enum nf_nat_manip_type maniptype)
{
	if (!skb_make_writable(skb, iphdroff + sizeof(struct iphdr)))
		return false;
	const struct nf_nat_protocol *p = __nf_nat_proto_find(proto);
	if (!p->manip_pkt(skb, iphdroff, target, maniptype))
		return false;
	// The manipulator may have moved the data.
	struct iphdr *iph = (struct iphdr *)(skb->data + iphdroff);
	if (maniptype == IP_NAT_MANIP_SRC) {
		// The checksum is patched from the old and new address, so this must come before the
		// address is overwritten.
		csum_replace4(&iph->check, iph->saddr, target->src.u3.ip);
		iph->saddr = target->src.u3.ip;
	} else {
		csum_replace4(&iph->check, iph->daddr, target->dst.u3.ip);
		iph->daddr = target->dst.u3.ip;
	}
	return true;
}

// The NAT status bit that says whether a packet of direction dir needs
// manipulation mtype.
static u32 nat_statusbit(enum nf_nat_manip_type mtype, enum ip_conntrack_dir dir)
{
	u32 bit = mtype == IP_NAT_MANIP_SRC ? CT_SRC_NAT : CT_DST_NAT;
	// Replies need the opposite rewrite: a connection with source NAT has its replies changed at
	// the destination. The XOR swaps the two bits, which works as long as the mask holds exactly
	// those two.
	return dir == IP_CT_DIR_REPLY ? bit ^ CT_NAT_MASK : bit;
}

// The outer header's rewrite: true when none is due or it succeeded.
static bool manip_outer(struct nf_conn *ct, enum ip_conntrack_dir dir, enum nf_nat_manip_type mtype, u8 proto,
			struct skbuff *skb)
{
	if (!(ct->status & nat_statusbit(mtype, dir)))
		return true;
	struct nf_conntrack_tuple target;
	// The inverse of the opposite direction's tuple is how this packet must look after
	// translation. If A to B is masqueraded as N, the reply tuple is B to N, and its inverse N to
	// B supplies the new source.
	nf_ct_invert_tuplepr(&target, &ct->tuplehash[!dir].tuple);
	return manip_pkt(proto, skb, 0, &target, mtype);
}

extern "C" unsigned int nf_nat_packet(struct nf_conn *ct, enum ip_conntrack_info ctinfo, unsigned int hooknum,
				      struct skbuff *skb)
{
	enum ip_conntrack_dir dir = CTINFO2DIR(ctinfo);
	enum nf_nat_manip_type mtype = HOOK2MANIP(hooknum);
	u8 proto = ct->tuplehash[!dir].tuple.dst.protonum;
	return manip_outer(ct, dir, mtype, proto, skb) ? VERDICT_ACCEPT : VERDICT_DROP;
}
EXPORT_SYMBOL(nf_nat_packet);

// Translates an ICMP error in two parts, first the packet it quotes and then its own outer header.
// Returns 1 on success and 0 when the message cannot or must not be passed on.
extern "C" int nf_nat_icmp_reply_translation(struct nf_conn *ct, enum ip_conntrack_info ctinfo,
					     unsigned int hooknum, struct skbuff *skb)
{
	struct icmp_inside {
		struct icmphdr icmp;
		struct iphdr ip;
	};
	// The structure is laid over packet bytes, so the 8-byte ICMP header and the 20-byte IP header
	// must meet without padding.
	static_assert(sizeof(struct icmp_inside) == 28);
	enum ip_conntrack_dir dir = CTINFO2DIR(ctinfo);
	enum nf_nat_manip_type manip = HOOK2MANIP(hooknum);
	unsigned int hdrlen = ip_hdrlen(skb);

	if (!skb_make_writable(skb, hdrlen + sizeof(struct icmp_inside)))
		return 0;
	// Must come before the rewrite: the checksum is computed afresh below, which would make a
	// damaged message look valid.
	if (nf_ip_checksum(skb, hooknum, hdrlen, 0))
		return 0;
	struct icmp_inside *inside = (struct icmp_inside *)(skb->data + hdrlen);

	// A redirect would steer the peer past the translation: pass it only
	// for a connection that is bound but not translated.
	if (inside->icmp.type == ICMP_REDIRECT) {
		if ((ct->status & CT_NAT_DONE_MASK) != CT_NAT_DONE_MASK || (ct->status & CT_NAT_MASK))
			return 0;
	}

	u8 inner_proto = inside->ip.protocol;
	unsigned int inner_off = hdrlen + sizeof(struct icmphdr);
	struct nf_conntrack_l4proto *l4proto = __nf_ct_l4proto_find(PF_INET, inner_proto);
	struct nf_conntrack_tuple inner;
	if (!nf_ct_get_tuple(skb, inner_off, inner_off + inside->ip.ihl * 4, PF_INET, inner_proto, &inner, l3proto,
			     l4proto))
		return 0;

	// The quoted packet went the other way: undo on it the opposite of
	// what this hook does to the connection's packets.
	enum nf_nat_manip_type inner_manip = manip == IP_NAT_MANIP_SRC ? IP_NAT_MANIP_DST : IP_NAT_MANIP_SRC;
	// The tuple is used without inversion because the quoted packet travelled in the other
	// direction. When A was masqueraded as N, an error coming back quotes N to B. The original
	// tuple A to B then restores A as the quoted source.
	if (!manip_pkt(inner_proto, skb, inner_off, &ct->tuplehash[!dir].tuple, inner_manip))
		return 0;

	if (skb->ip_summed != CHECKSUM_PARTIAL) {
		// The rewrite may have moved the packet data, so the pointer is taken again.
		inside = (struct icmp_inside *)(skb->data + hdrlen);
		// The field lies inside the summed area and must be zero while the sum is taken. The sum
		// runs to the end of the packet, as the quoted headers have changed too.
		inside->icmp.checksum = 0;
		inside->icmp.checksum = csum_fold(skb_checksum(skb, (int)hdrlen, (int)(skb->len - hdrlen), 0));
	}

	// Protocol 0: only the outer addresses change.
	return manip_outer(ct, dir, manip, 0, skb) ? 1 : 0;
}
EXPORT_SYMBOL(nf_nat_icmp_reply_translation);

// ---- The extension ----

static void nf_nat_cleanup_conntrack(struct nf_conn *ct)
{
	struct nf_conn_nat *nat = nfct_nat(ct);
	// A null ct means the node was never linked or clean_nat has wiped it, so there is nothing to
	// unlink.
	if (!nat || !nat->ct)
		return;
	spin_lock_bh(&nat_bind_lock);
	hlist_del_rcu(&nat->bysource);
	spin_unlock_bh(&nat_bind_lock);
}

static void nf_nat_move_storage(void *new_block, void *old_block)
{
	struct nf_conn_nat *new_nat = (struct nf_conn_nat *)new_block;
	struct nf_conn_nat *old_nat = (struct nf_conn_nat *)old_block;
	struct nf_conn *ct = old_nat->ct;
	if (!ct || !(ct->status & CT_NAT_DONE_MASK))
		return;
	spin_lock_bh(&nat_bind_lock);
	// Puts the new node in the old one's place, so a reader walking the chain meets one or the
	// other and the entry never goes missing.
	hlist_replace_rcu(&old_nat->bysource, &new_nat->bysource);
	spin_unlock_bh(&nat_bind_lock);
}

static struct nf_ct_ext_kind nat_extend = {
	.destroy = nf_nat_cleanup_conntrack,
	.move = nf_nat_move_storage,
	.id = NF_CT_EXT_NAT,
	.flags = NF_CT_EXT_F_PREALLOC,
	.len = sizeof(struct nf_conn_nat),
	.align = __alignof__(struct nf_conn_nat),
	.alloc_size = 0,
};

// ---- Namespaces ----

extern "C" int nf_nat_net_start(struct net_namespace *net)
{
	// Starts from the size of the tracking table, which must be set by then. The allocator gets
	// the address of the size and can change it, so hash_by_src uses the stored value.
	net->ipv4.nat_htable_size = net->ct.htable_size;
	net->ipv4.nat_bysource = (struct hlist_head *)nf_ct_alloc_hashtable(&net->ipv4.nat_htable_size,
									    &net->ipv4.nat_vmalloced);
	return net->ipv4.nat_bysource ? 0 : -ENOMEM;
}
EXPORT_SYMBOL(nf_nat_net_start);

static int clean_nat(struct nf_conn *ct, void *)
{
	struct nf_conn_nat *nat = nfct_nat(ct);
	if (!nat)
		return 0;
	// The whole hash goes below: no need to unlink.
	memset(nat, 0, sizeof(*nat));
	// Also clears CT_SEQ_ADJUST. Otherwise ipv4_confirm would drop packets of helped connections
	// that carry the bit once the sequence hook is gone.
	__atomic_fetch_and(&ct->status, ~(CT_NAT_MASK | CT_NAT_DONE_MASK | CT_SEQ_ADJUST), __ATOMIC_SEQ_CST);
	return 0;
}

extern "C" void nf_nat_net_stop(struct net_namespace *net)
{
	nf_ct_iterate_cleanup(net, clean_nat, nullptr);
	// Waits for lookups still walking the chains before the table is freed.
	synchronize_rcu();
	nf_ct_free_hashtable(net->ipv4.nat_bysource, net->ipv4.nat_vmalloced, net->ipv4.nat_htable_size);
	net->ipv4.nat_bysource = nullptr;
}
EXPORT_SYMBOL(nf_nat_net_stop);

static struct pernet_methods nf_nat_net_ops = {
	.init = nf_nat_net_start,
	.exit = nf_nat_net_stop,
};

// ---- Start-up ----

static int nat_setup_from_messages(struct nf_conn *, enum nf_nat_manip_type, const void *) { return -EOPNOTSUPP; }

// The extension and the per-namespace tables come first because they can fail, and a failure
// undoes what was registered. The hook pointers are published last, when the protocol table is
// filled.
extern "C" int nf_nat_init(void)
{
	need_ipv4_conntrack(0);
	int ret = nf_ct_extend_register(&nat_extend);
	if (ret < 0) {
		printk(KERN_ERR "nf_nat_core: Unable to register extension\n");
		return ret;
	}
	ret = register_pernet_subsys(&nf_nat_net_ops);
	if (ret < 0) {
		nf_ct_extend_unregister(&nat_extend);
		return ret;
	}

	spin_lock_bh(&nat_bind_lock);
	// Fills every slot before the known protocols are set, so lookups need no null test.
	for (unsigned int i = 0; i < 256; i++)
		rcu_assign_pointer(nf_nat_protos[i], &nf_nat_unknown_protocol);
	rcu_assign_pointer(nf_nat_protos[IPPROTO_TCP], &nf_nat_protocol_tcp);
	rcu_assign_pointer(nf_nat_protos[IPPROTO_UDP], &nf_nat_protocol_udp);
	rcu_assign_pointer(nf_nat_protos[IPPROTO_ICMP], &nf_nat_protocol_icmp);
	spin_unlock_bh(&nat_bind_lock);

	// NAT leaves untracked packets alone.
	nf_ct_set_status(&nf_conntrack_untracked, CT_NAT_DONE_MASK);
	// This reference is held until nf_nat_fini. nf_nat_icmp_reply_translation uses it to parse
	// quoted packets.
	l3proto = nf_ct_l3proto_find_get(AF_INET);

	// Each of these pointers has room for one owner, so finding one already set is treated as
	// fatal.
	BUG_ON(nf_nat_seq_adjust_hook != nullptr);
	rcu_assign_pointer(nf_nat_seq_adjust_hook, nat_seq_adjust);
	BUG_ON(nfnetlink_parse_nat_setup_hook != nullptr);
	rcu_assign_pointer(nfnetlink_parse_nat_setup_hook, nat_setup_from_messages);
	BUG_ON(nf_ct_nat_offset != nullptr);
	rcu_assign_pointer(nf_ct_nat_offset, nf_nat_get_offset);
	return 0;
}

// Stopping the namespaces first strips the NAT state from connections while the extension is still
// registered.
extern "C" void nf_nat_fini(void)
{
	unregister_pernet_subsys(&nf_nat_net_ops);
	nf_ct_l3proto_put(l3proto);
	l3proto = nullptr;
	nf_ct_extend_unregister(&nat_extend);
	rcu_assign_pointer(nf_nat_seq_adjust_hook, nullptr);
	rcu_assign_pointer(nfnetlink_parse_nat_setup_hook, nullptr);
	rcu_assign_pointer(nf_ct_nat_offset, nullptr);
	// Waits until code that had already fetched one of the cleared pointers has finished with it.
	synchronize_net();
}
