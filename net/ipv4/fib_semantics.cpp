// Route information: the records routes share (protocol, preferred
// source, priority, metrics and one next hop), their creation with the
// next hop validated, sharing, reference counting and release; the alias
// match behind table lookups; marking records dead when a device goes down
// or a local address disappears; and the route messages of the tables.
#include "fib_lookup.h"
#include "fib_semantics.h"
#include "fib_hash.h"
#include <net/ip_fib.h>
#include <net/fib_rules.h>
#include <net/flow.h>
#include <net/netlink.h>
#include <net/net_namespace.h>
#include <orvane/inetdevice.h>
#include <orvane/netdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/spinlock.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/byteorder.h>
#include <orvane/string.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/abi/socket.h>

extern "C" {

// Indexed by route type.
constinit const struct fib_prop fib_props[ROUTE_TYPE_MAX + 1] = {
	{0, SCOPE_NONE},              // ROUTE_UNSPEC
	{0, SCOPE_GLOBAL},            // ROUTE_UNICAST
	{0, SCOPE_HOST},              // ROUTE_LOCAL
	{0, SCOPE_LINK},              // ROUTE_BROADCAST
	{0, SCOPE_LINK},              // ROUTE_ANYCAST
	{0, SCOPE_GLOBAL},            // ROUTE_MULTICAST
	{-EINVAL, SCOPE_GLOBAL},      // ROUTE_BLACKHOLE
	{-EHOSTUNREACH, SCOPE_GLOBAL}, // ROUTE_UNREACHABLE
	{-EACCES, SCOPE_GLOBAL},      // ROUTE_PROHIBIT
	{-EAGAIN, SCOPE_GLOBAL},      // ROUTE_THROW
	{-EINVAL, SCOPE_NONE},        // ROUTE_NAT
	{-EINVAL, SCOPE_NONE},        // ROUTE_XRESOLVE
};

DEFINE_SPINLOCK(fib_info_hash_lock);
struct hlist_head *fib_info_content_hash;
struct hlist_head *fib_info_source_hash;
unsigned int fib_info_hash_buckets;
struct hlist_head fib_info_device_hash[FIB_INFO_DEVICE_HASH_SIZE];
atomic_t fib_info_count = ATOMIC_INIT(0);

} // extern "C"

namespace {

// The hashes read addresses as numbers whose high byte is the first
// address byte, so both builds place records alike.
inline unsigned int fib_devindex_hash(unsigned int i) { return (i ^ i >> 8 ^ i >> 16) & (FIB_INFO_DEVICE_HASH_SIZE - 1); }

// The hash mixes only fields that fib_find_info compares, so equal records land in one bucket;
// metrics, flags and gateway are left out and just lengthen a chain. With one next hop, protocol
// 2, no preferred source, priority 100 and device index 2, v is 1 ^ 2 ^ 0 ^ 100 ^ 2 = 101, which
// is bucket 5 of 16.
inline unsigned int fib_content_bucket(const struct fib_info *fi, unsigned int size)
{
	unsigned int v = fi->fib_nhs ^ fi->fib_protocol ^ be32_to_cpu(fi->fib_prefsrc) ^ fi->fib_priority ^
			 fib_devindex_hash(fi->fib_nh[0].nh_oif);
	// The mask stands in for a modulo and needs size to be a power of two, which growing from 1 by
	// doubling guarantees.
	return (v ^ v >> 7 ^ v >> 12) & (size - 1);
}

inline unsigned int fib_source_bucket(__be32 addr, unsigned int size)
{
	unsigned int s = be32_to_cpu(addr);
	return (s ^ s >> 7 ^ s >> 14) & (size - 1);
}

// Moves every record of the old arrays to the new ones (old buckets in
// ascending order, each to the head of its new bucket).
void fib_info_hash_move(struct hlist_head *content, struct hlist_head *source, unsigned int new_size)
	REQUIRES(fib_info_hash_lock)
{
	unsigned int old_size = fib_info_hash_buckets;
	fib_info_hash_buckets = new_size;
	for (unsigned int i = 0; i < old_size; i++) {
		struct fib_info *fi;
		struct hlist_node *next;
		// Relinking a record overwrites its chain pointers, so the walk has to remember the next
		// entry beforehand.
		hlist_for_each_entry_safe(fi, next, &fib_info_content_hash[i], fib_hash) {
			hlist_del(&fi->fib_hash);
			hlist_add_head(&fi->fib_hash, &content[fib_content_bucket(fi, new_size)]);
		}
	}
	fib_info_content_hash = content;
	// Records without a preferred source were never linked here, so this pass may move fewer
	// records than the first.
	for (unsigned int i = 0; i < old_size; i++) {
		struct fib_info *fi;
		struct hlist_node *next;
		hlist_for_each_entry_safe(fi, next, &fib_info_source_hash[i], fib_lhash) {
			hlist_del(&fi->fib_lhash);
			hlist_add_head(&fi->fib_lhash, &source[fib_source_bucket(fi->fib_prefsrc, new_size)]);
		}
	}
	fib_info_source_hash = source;
}

// Doubles both hashes (0 -> 1 -> 2 ...); on an allocation failure the old
// ones stay.
void fib_info_hash_grow()
{
	unsigned int old_size = fib_info_hash_buckets;
	unsigned int new_size = old_size ? old_size * 2 : 1;
	struct hlist_head *content = fib_zone_buckets_alloc(new_size);
	struct hlist_head *source = fib_zone_buckets_alloc(new_size);
	if (!content || !source) {
		fib_zone_buckets_free(content, new_size);
		fib_zone_buckets_free(source, new_size);
		return;
	}
	// The move overwrites the global pointers, so the old arrays are remembered here and freed
	// only after the lock is dropped, when nothing reaches them through the globals. On the first
	// growth old_size is 0 and neither loop of the move runs.
	struct hlist_head *old_content = fib_info_content_hash, *old_source = fib_info_source_hash;
	spin_lock_bh(&fib_info_hash_lock);
	fib_info_hash_move(content, source, new_size);
	spin_unlock_bh(&fib_info_hash_lock);
	fib_zone_buckets_free(old_content, old_size);
	fib_zone_buckets_free(old_source, old_size);
}

// The XOR leaves just the flag bits that differ, and NH_DEAD is masked out of them, so a next hop
// marked dead after its creation still equals a fresh one with the same content.
bool fib_nh_equal(const struct fib_nexthop *a, const struct fib_nexthop *b)
{
	return a->nh_oif == b->nh_oif && a->nh_gw == b->nh_gw && a->nh_scope == b->nh_scope &&
	       !((a->nh_flags ^ b->nh_flags) & ~NH_DEAD);
}

// A live record with the content of nfi, or null. Runs under RTNL, which
// keeps the content hash still for writers.
struct fib_info *fib_find_info(const struct fib_info *nfi)
{
	struct fib_info *fi;
	// nfi must have passed validation first: fib_check_nh can fill in the device index, which
	// chooses the bucket, and the next hop's scope, which is compared.
	hlist_for_each_entry(fi, &fib_info_content_hash[fib_content_bucket(nfi, fib_info_hash_buckets)], fib_hash) {
		if (fi->fib_net != nfi->fib_net || fi->fib_nhs != nfi->fib_nhs)
			continue;
		if (nfi->fib_protocol == fi->fib_protocol && nfi->fib_prefsrc == fi->fib_prefsrc &&
		    nfi->fib_priority == fi->fib_priority &&
		    !memcmp(nfi->fib_metrics, fi->fib_metrics, sizeof(fi->fib_metrics)) &&
		    !((nfi->fib_flags ^ fi->fib_flags) & ~NH_DEAD) && fib_nh_equal(&fi->fib_nh[0], &nfi->fib_nh[0]))
			return fi;
	}
	return nullptr;
}

// The metrics attributes of a request; -EINVAL for an unknown metric or a
// value shorter than 32 bits.
int fib_fill_metrics(struct fib_info *fi, const struct nla *mx, int len)
{
	const struct nla *a;
	int rem;
	nla_for_each_attr(a, mx, len, rem) {
		int type = nla_type(a);
		if (!type)
			continue;
		// The upper bound keeps the index below inside fib_metrics; metric types count from 1 and
		// the array from 0. If a metric is repeated, the last value wins.
		if (type > RTAX_MAX || nla_len(a) < (int)sizeof(u32))
			return -EINVAL;
		fi->fib_metrics[type - 1] = nla_get_u32(a);
	}
	return 0;
}

// The next hop of a route that is not of host scope.
int fib_check_nh(const struct fib_route_config *cfg, struct fib_nexthop *nh)
{
	struct net_namespace *net = cfg->fc_nlinfo.net;
	if (nh->nh_gw) {
		// With NH_ONLINK the request itself vouches that the gateway is on the named link, so no
		// route to it is looked up; it must still be a unicast address, and the device must exist
		// and be up.
		if (nh->nh_flags & NH_ONLINK) {
			if (cfg->fc_scope >= SCOPE_LINK)
				return -EINVAL;
			if (inet_addr_type(net, nh->nh_gw) != ROUTE_UNICAST)
				return -EINVAL;
			struct net_device *dev = __dev_get_by_index(net, nh->nh_oif);
			if (!dev)
				return -ENODEV;
			if (!(dev->flags & IFF_UP))
				return -ENETDOWN;
			nh->nh_dev = dev;
			// This reference belongs to the record from here on, and free_fib_info drops it, also
			// when a later check fails.
			dev_hold(dev);
			nh->nh_scope = SCOPE_LINK;
			return 0;
		}
		// The gateway must be reachable directly: only routes of link
		// scope or narrower count.
		struct flow_key fl = {};
		fl.nl.ip4.daddr = nh->nh_gw;
		// Larger scope numbers are narrower. A route of global scope asks for link scope, while a
		// link-scope route asks for one step narrower, so a gateway is always resolved through a
		// route narrower than the one being added.
		fl.nl.ip4.scope = cfg->fc_scope + 1 < SCOPE_LINK ? SCOPE_LINK : cfg->fc_scope + 1;
		fl.oif = nh->nh_oif;
		struct fib_lookup_result res = {};
		int err = fib_lookup(net, &fl, &res);
		if (err)
			return err;
		// This stays the answer when the gateway resolves to another route type, such as
		// broadcast, or to a route without a device.
		err = -EINVAL;
		if (res.type == ROUTE_UNICAST || res.type == ROUTE_LOCAL) {
			nh->nh_scope = res.scope;
			// A request may leave the device out; the lookup then supplies the one that leads to
			// the gateway.
			nh->nh_oif = FIB_RES_OIF(res);
			nh->nh_dev = FIB_RES_DEV(res);
			if (nh->nh_dev) {
				// The device is held before fib_res_put gives up the looked-up record, whose own
				// reference may be what keeps the device alive. It stays held even if the device
				// is down, since the caller's error path releases it.
				dev_hold(nh->nh_dev);
				err = nh->nh_dev->flags & IFF_UP ? 0 : -ENETDOWN;
			}
		}
		fib_res_put(&res);
		return err;
	}
	// Without a gateway there is nothing for NH_ONLINK to vouch for, and a route cannot be created
	// dead.
	if (nh->nh_flags & (NH_DEAD | NH_ONLINK))
		return -EINVAL;
	struct in_device *idev = inetdev_by_index(net, nh->nh_oif);
	if (!idev)
		return -ENODEV;
	int err = 0;
	if (idev->dev->flags & IFF_UP) {
		nh->nh_dev = idev->dev;
		dev_hold(nh->nh_dev);
		// Destinations are reached directly on the link, so the next hop counts as host scope.
		nh->nh_scope = SCOPE_HOST;
	} else {
		err = -ENETDOWN;
	}
	in_dev_put(idev);
	return err;
}

// Every check of a new record after its fields are filled.
int fib_validate_info(const struct fib_route_config *cfg, struct fib_info *fi)
{
	struct fib_nexthop *nh = &fi->fib_nh[0];
	if (cfg->fc_mx) {
		int err = fib_fill_metrics(fi, cfg->fc_mx, cfg->fc_mx_len);
		if (err)
			return err;
	}
	if (cfg->fc_mp)
		return -EINVAL;
	nh->nh_oif = cfg->fc_oif;
	nh->nh_gw = cfg->fc_gw;
	nh->nh_flags = cfg->fc_flags;

	// Types that answer with an error take no gateway or device. Their nh_dev stays null, which
	// keeps them out of the device hash.
	if (fib_props[cfg->fc_type].error)
		return cfg->fc_gw || cfg->fc_oif ? -EINVAL : 0;

	if (cfg->fc_scope > SCOPE_HOST)
		return -EINVAL;
	if (cfg->fc_scope == SCOPE_HOST) {
		if (nh->nh_gw)
			return -EINVAL;
		// SCOPE_NONE on the next hop is the mark by which fib_sync_down_dev recognises host routes
		// and spares them when not forced.
		nh->nh_scope = SCOPE_NONE;
		// The lookup returns the device with a reference held, so no dev_hold follows as it does
		// in fib_check_nh.
		nh->nh_dev = dev_get_by_index(cfg->fc_nlinfo.net, nh->nh_oif);
		if (!nh->nh_dev)
			return -ENODEV;
	} else {
		int err = fib_check_nh(cfg, nh);
		if (err)
			return err;
	}

	// A local route may name its own address before the address exists.
	if (fi->fib_prefsrc && (cfg->fc_type != ROUTE_LOCAL || !cfg->fc_dst || fi->fib_prefsrc != cfg->fc_dst) &&
	    inet_addr_type(cfg->fc_nlinfo.net, fi->fib_prefsrc) != ROUTE_LOCAL)
		return -EINVAL;
	return 0;
}

} // namespace

extern "C" {

// Returns a validated record, new or shared, or an error pointer, never null. The caller owns one
// tree reference on it and gives it back through fib_release_info.
struct fib_info *fib_create_info(struct fib_route_config *cfg)
{
	// The type is checked first because it indexes fib_props. The scope there is the widest the
	// type allows: a broadcast route, for example, may not be wider than link scope.
	if (cfg->fc_type > ROUTE_TYPE_MAX || fib_props[cfg->fc_type].scope > cfg->fc_scope)
		return (struct fib_info *)ERR_PTR(-EINVAL);

	// The arrays double once there are as many records as buckets: the first record makes 1
	// bucket, the second 2, the third 4, the fifth 8. If growing fails the old arrays serve on
	// with longer chains; only having none at all is an error.
	if ((unsigned int)atomic_read(&fib_info_count) >= fib_info_hash_buckets)
		fib_info_hash_grow();
	if (!fib_info_hash_buckets)
		return (struct fib_info *)ERR_PTR(-ENOBUFS);

	// Zeroed memory matters for the error path: a null nh_dev tells free_fib_info that no device
	// is held yet.
	auto *fi = (struct fib_info *)kzalloc(sizeof(struct fib_info), GFP_KERNEL);
	if (!fi)
		return (struct fib_info *)ERR_PTR(-ENOBUFS);
	// Counted before validation, because free_fib_info takes the count back on every path that
	// frees the record.
	atomic_inc(&fib_info_count);

	fi->fib_net = cfg->fc_nlinfo.net;
	fi->fib_protocol = cfg->fc_protocol;
	fi->fib_flags = cfg->fc_flags;
	fi->fib_priority = cfg->fc_priority;
	fi->fib_prefsrc = cfg->fc_prefsrc;
	fi->fib_nhs = 1;
	fi->fib_nh[0].nh_parent = fi;

	int err = fib_validate_info(cfg, fi);
	if (err) {
		// free_fib_info refuses a record that is not marked dead, so the mark has to come first,
		// here and for the duplicate below.
		fi->fib_dead = 1;
		free_fib_info(fi);
		return (struct fib_info *)ERR_PTR(err);
	}

	struct fib_info *ofi = fib_find_info(fi);
	if (ofi) {
		fi->fib_dead = 1;
		free_fib_info(fi);
		// Sharing raises only the tree count. All tree references together hold a single client
		// reference, taken when the record was created.
		ofi->fib_treeref++;
		return ofi;
	}

	fi->fib_treeref = 1;
	atomic_set(&fi->fib_clntref, 1);
	spin_lock_bh(&fib_info_hash_lock);
	hlist_add_head(&fi->fib_hash, &fib_info_content_hash[fib_content_bucket(fi, fib_info_hash_buckets)]);
	// A zero preferred source is not linked; fib_release_info tests the same condition before
	// unlinking, and the two must stay in step.
	if (fi->fib_prefsrc)
		hlist_add_head(&fi->fib_lhash,
			       &fib_info_source_hash[fib_source_bucket(fi->fib_prefsrc, fib_info_hash_buckets)]);
	struct fib_nexthop *nh = &fi->fib_nh[0];
	if (nh->nh_dev)
		hlist_add_head(&nh->nh_hash, &fib_info_device_hash[fib_devindex_hash(nh->nh_dev->ifindex)]);
	spin_unlock_bh(&fib_info_hash_lock);
	return fi;
}

void fib_release_info(struct fib_info *fi)
{
	spin_lock_bh(&fib_info_hash_lock);
	// Dropping the last tree reference and unlinking happen under one lock, so fib_gateway_check
	// does not meet a half-unlinked record. The memory lives on until the client count also runs
	// out.
	bool last = --fi->fib_treeref == 0;
	if (last) {
		hlist_del(&fi->fib_hash);
		if (fi->fib_prefsrc)
			hlist_del(&fi->fib_lhash);
		if (fi->fib_nh[0].nh_dev)
			hlist_del(&fi->fib_nh[0].nh_hash);
		fi->fib_dead = 1;
	}
	spin_unlock_bh(&fib_info_hash_lock);
	// The tree's client reference; results and cached routes may hold more.
	if (last)
		fib_info_put(fi);
}

void free_fib_info(struct fib_info *fi)
{
	// A record not marked dead may still be linked in the hashes, so it is reported and leaked
	// rather than freed under its readers.
	if (!fi->fib_dead) {
		printk("<4>Freeing alive fib_info %p\n", fi);
		return;
	}
	if (fi->fib_nh[0].nh_dev)
		dev_put(fi->fib_nh[0].nh_dev);
	fi->fib_nh[0].nh_dev = nullptr;
	atomic_dec(&fib_info_count);
	kfree(fi);
}

void fib_res_put(struct fib_lookup_result *res)
{
	// The pointers in res are not cleared, so a result must be put only once.
	if (res->fi)
		fib_info_put(res->fi);
	if (res->r)
		fib_rule_put(res->r);
}

// Returns 0 with res filled, 1 when no alias fits, or the negative error of a type such as
// unreachable or prohibit. The first fitting alias wins, so the order of the list decides.
int fib_semantic_match(struct list_head *head, const struct flow_key *flp, struct fib_lookup_result *res,
		       int prefixlen)
{
	struct fib_alias *fa;
	list_for_each_entry(fa, head, fa_list) {
		// An alias with TOS 0 accepts any TOS; one with a value accepts only that value.
		if (fa->fa_tos && fa->fa_tos != flp->nl.ip4.tos)
			continue;
		if (fa->fa_scope < flp->nl.ip4.scope)
			continue;
		// Readers set only this bit, without the tables' write lock.
		fa->fa_state |= FA_S_ACCESSED;
		int err = fib_props[fa->fa_type].error;
		// Error types answer before fa_info is looked at; res stays untouched and no reference is
		// taken.
		if (err)
			return err;
		struct fib_info *fi = fa->fa_info;
		if (fi->fib_flags & NH_DEAD)
			continue;
		// Types with an error have returned already, so of the known types only ROUTE_UNSPEC can
		// reach the default case.
		switch (fa->fa_type) {
		case ROUTE_UNICAST:
		case ROUTE_LOCAL:
		case ROUTE_BROADCAST:
		case ROUTE_ANYCAST:
		case ROUTE_MULTICAST:
			break;
		default:
			printk("<4>fib_semantic_match bad type %#x\n", fa->fa_type);
			return -EINVAL;
		}
		const struct fib_nexthop *nh = &fi->fib_nh[0];
		if (nh->nh_flags & NH_DEAD)
			continue;
		if (flp->oif && flp->oif != nh->nh_oif)
			continue;
		res->prefixlen = prefixlen;
		res->nh_sel = 0;
		res->type = fa->fa_type;
		res->scope = fa->fa_scope;
		res->fi = fi;
		// Only a successful match takes this client reference; the caller returns it with
		// fib_res_put.
		atomic_inc(&fi->fib_clntref);
		return 0;
	}
	return 1;
}

// Returns 0 for a match and 1 otherwise. Zero fields of the request are wildcards: one naming just
// a gateway matches whatever the priority and device.
int fib_nh_match(struct fib_route_config *cfg, struct fib_info *fi)
{
	if (cfg->fc_priority && cfg->fc_priority != fi->fib_priority)
		return 1;
	const struct fib_nexthop *nh = &fi->fib_nh[0];
	if ((cfg->fc_oif && cfg->fc_oif != nh->nh_oif) || (cfg->fc_gw && cfg->fc_gw != nh->nh_gw))
		return 1;
	return 0;
}

// Only marks the records and returns how many are dead; they stay linked until their tree
// references are released.
int fib_sync_down_dev(struct net_device *dev, int force)
{
	// Without force the host routes of the device's own addresses stay.
	int exempt = force ? -1 : SCOPE_NONE;
	struct fib_info *prev = nullptr;
	int ret = 0;
	struct fib_nexthop *nh;
	hlist_for_each_entry(nh, &fib_info_device_hash[fib_devindex_hash(dev->ifindex)], nh_hash) {
		struct fib_info *fi = nh->nh_parent;
		if (nh->nh_dev != dev || fi == prev)
			continue;
		prev = fi;
		int dead = 0;
		struct fib_nexthop *h = &fi->fib_nh[0];
		// A next hop that was dead already counts too, so the result is the number of dead records
		// on the device, not of newly dead ones.
		if (h->nh_flags & NH_DEAD) {
			dead++;
		} else if (h->nh_dev == dev && h->nh_scope != exempt) {
			h->nh_flags |= NH_DEAD;
			dead++;
		}
		if (dead == fi->fib_nhs) {
			fi->fib_flags |= NH_DEAD;
			ret++;
		}
	}
	return ret;
}

int fib_sync_down_addr(struct net_namespace *net, __be32 local)
{
	// The array is null before the first record, and address 0 is never linked in it.
	if (!fib_info_source_hash || !local)
		return 0;
	int ret = 0;
	struct fib_info *fi;
	hlist_for_each_entry(fi, &fib_info_source_hash[fib_source_bucket(local, fib_info_hash_buckets)], fib_lhash) {
		if (!net_eq(fi->fib_net, net))
			continue;
		if (fi->fib_prefsrc == local) {
			// Only the record is marked, not its next hop, so fib_gateway_check still accepts the
			// gateway while fib_semantic_match skips the route.
			fi->fib_flags |= NH_DEAD;
			ret++;
		}
	}
	return ret;
}

// Returns 0 if some next hop not marked dead uses gw through dev, and -1 if none does.
int fib_gateway_check(__be32 gw, struct net_device *dev)
{
	int ret = -1;
	spin_lock(&fib_info_hash_lock);
	struct fib_nexthop *nh;
	hlist_for_each_entry(nh, &fib_info_device_hash[fib_devindex_hash(dev->ifindex)], nh_hash) {
		if (nh->nh_dev == dev && nh->nh_gw == gw && !(nh->nh_flags & NH_DEAD)) {
			ret = 0;
			break;
		}
	}
	spin_unlock(&fib_info_hash_lock);
	return ret;
}

// The address is chosen from the output device for the gateway and scope; the record's own
// fib_prefsrc is not consulted.
__be32 fib_result_prefsrc(struct fib_lookup_result *res)
{
	return inet_select_addr(FIB_RES_DEV(*res), FIB_RES_GW(*res), res->scope);
}

int fib_dump_info(struct skbuff *skb, u32 portid, u32 seq, int event, u32 tb_id, u8 type, u8 scope, __be32 dst,
		  int dst_len, u8 tos, struct fib_info *fi, unsigned int flags)
{
	struct netlink_msg_header *nlh = nlmsg_put(skb, portid, seq, event, sizeof(struct route_msg_header), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *rtm = (struct route_msg_header *)nlmsg_data(nlh);
	rtm->rtm_family = AF_INET;
	rtm->rtm_dst_len = dst_len;
	rtm->rtm_src_len = 0;
	rtm->rtm_tos = tos;
	// The header field has only eight bits. Table 254 is written as it is, table 1000 as
	// TABLE_COMPAT, and RTA_TABLE carries the full number in both cases.
	rtm->rtm_table = tb_id < 256 ? tb_id : TABLE_COMPAT;
	rtm->rtm_protocol = fi->fib_protocol;
	rtm->rtm_scope = scope;
	rtm->rtm_type = type;
	rtm->rtm_flags = fi->fib_flags;
	const struct fib_nexthop *nh = &fi->fib_nh[0];
	// Zero values are left out instead of sent as 0. The chain stops at the first attribute that
	// does not fit, and the half-built message is then removed whole.
	if (nla_put_u32(skb, RTA_TABLE, tb_id) < 0 || (dst_len && nla_put(skb, RTA_DST, 4, &dst) < 0) ||
	    (fi->fib_priority && nla_put_u32(skb, RTA_PRIORITY, fi->fib_priority) < 0) ||
	    rtnetlink_put_metrics(skb, fi->fib_metrics) < 0 ||
	    (fi->fib_prefsrc && nla_put(skb, RTA_PREFSRC, 4, &fi->fib_prefsrc) < 0) ||
	    (fi->fib_nhs == 1 && ((nh->nh_gw && nla_put(skb, RTA_GATEWAY, 4, &nh->nh_gw) < 0) ||
				  (nh->nh_oif && nla_put_u32(skb, RTA_OIF, nh->nh_oif) < 0)))) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

void rtmsg_fib(int event, __be32 key, struct fib_alias *fa, int dst_len, u32 tb_id,
	       const struct fib_route_config *cfg, unsigned int nlm_flags)
{
	struct net_namespace *net = cfg->fc_nlinfo.net;
	struct netlink_msg_header *req = cfg->fc_nlinfo.nlh;
	u32 seq = req ? req->nlmsg_seq : 0;
	struct fib_info *fi = fa->fa_info;
	// Header, table, destination, priority, preferred source, every
	// metric, and per next hop its gateway and device.
	size_t payload = NLMSG_ALIGN(sizeof(struct route_msg_header)) + 4 * nla_total_size(4) +
			 nla_total_size(RTAX_MAX * nla_total_size(4));
	// With one next hop this adds 4 + 12 + 2 * 8 = 32 bytes, more than the two plain attributes
	// fib_dump_info writes for it.
	if (fi->fib_nhs)
		payload += nla_total_size(0) + fi->fib_nhs * (12 + 2 * nla_total_size(4));
	int err = -ENOBUFS;
	struct skbuff *skb = nlmsg_new(payload, GFP_KERNEL);
	if (!skb)
		goto errout;
	err = fib_dump_info(skb, cfg->fc_nlinfo.portid, seq, event, tb_id, fa->fa_type, fa->fa_scope, key, dst_len,
			    fa->fa_tos, fi, nlm_flags);
	if (err < 0) {
		// The size above covers every attribute.
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	// rtnl_notify takes over the buffer, so it must not be freed after this.
	rtnl_notify(skb, net, cfg->fc_nlinfo.portid, RTNLGRP_IPV4_ROUTE, req, GFP_KERNEL);
	return;
errout:
	// Listeners cannot be given the message, so the error is raised on their sockets to show that
	// they missed a change.
	rtnl_set_sk_err(net, RTNLGRP_IPV4_ROUTE, err);
}
}
