// IPv4 multicast membership: the groups each device has joined with their
// source state (include and exclude counts per source), the groups each
// socket has joined with its source filter, and the answers the receive
// paths ask for. No IGMP message is sent or processed: joining and
// leaving only program the devices' link-layer address filters.
//
// Every change runs under RTNL. The packet path reads a device's group
// list under its reader/writer lock and a socket's memberships under RCU;
// a removed membership or source list is freed after a grace period.
#include <orvane/igmp.h>
#include <orvane/inetdevice.h>
#include <orvane/netdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/rcupdate.h>
#include <orvane/spinlock.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <net/inet_sock.h>
#include <net/arp.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/route.h>

extern "C" {

#define IGMP_ASSERT_RTNL() rtnl_assert_held("net/ipv4/igmp", __LINE__)

// A socket's source list grows by this many addresses.
#define IP_MC_SOURCE_BLOCK 10

int sysctl_igmp_max_msf = 10;

// The all-hosts group every device that is up belongs to.
static inline __be32 all_hosts_group(void) { return cpu_to_be32(0xe0000001); }

static inline unsigned long &group_count(struct ip_mc_group *im, int mode)
{
	return mode == MCAST_INCLUDE ? im->include_count : im->exclude_count;
}
static inline unsigned long &source_count(struct ip_mc_source_entry *psf, int mode)
{
	return mode == MCAST_INCLUDE ? psf->include_count : psf->exclude_count;
}

static inline int source_list_size(unsigned int capacity)
{
	return (int)(sizeof(struct ip_mc_source_list) + capacity * sizeof(__be32));
}

// ---- Device groups ----

static void ip_mc_group_put(struct ip_mc_group *im)
{
	if (atomic_dec_and_test(&im->refcnt)) {
		in_dev_put(im->idev);
		kfree(im);
	}
}

static void ip_mc_group_load(struct ip_mc_group *im)
{
	if (im->loaded)
		return;
	im->loaded = 1;
	struct net_device *dev = im->idev->dev;
	unsigned char haddr[MAX_ADDR_LEN];
	if (arp_multicast_map(im->addr, haddr, dev, 0) == 0)
		(void)dev_mc_add(dev, haddr, dev->addr_len, 0); // a full list keeps the old filter
}

// Off the device, and its source state back to a plain exclude join.
static void ip_mc_group_unload(struct ip_mc_group *im)
{
	if (im->loaded) {
		im->loaded = 0;
		struct net_device *dev = im->idev->dev;
		unsigned char haddr[MAX_ADDR_LEN];
		if (arp_multicast_map(im->addr, haddr, dev, 0) == 0)
			(void)dev_mc_delete(dev, haddr, dev->addr_len, 0); // nothing to undo
	}
	spin_lock_bh(&im->lock);
	struct ip_mc_source_entry *psf = im->sources;
	im->sources = nullptr;
	im->mode = MCAST_EXCLUDE;
	im->exclude_count = 1;
	im->include_count = 0;
	spin_unlock_bh(&im->lock);
	while (psf) {
		struct ip_mc_source_entry *next = psf->next;
		kfree(psf);
		psf = next;
	}
}

void ip_mc_dec_group(struct in_device *idev, __be32 addr)
{
	IGMP_ASSERT_RTNL();
	for (struct ip_mc_group **ip = &idev->mc_list, *im; (im = *ip) != nullptr; ip = &im->next) {
		if (im->addr != addr)
			continue;
		if (--im->users == 0) {
			write_lock_bh(&idev->mc_list_lock);
			*ip = im->next;
			idev->mc_count--;
			write_unlock_bh(&idev->mc_list_lock);
			ip_mc_group_unload(im);
			if (!idev->dead)
				route_cache_multicast_event(idev);
			ip_mc_group_put(im);
		}
		return;
	}
}
EXPORT_SYMBOL(ip_mc_dec_group);

// Nothing to announce again: no reports are sent.
void ip_mc_rejoin_group(struct ip_mc_group *) {}
EXPORT_SYMBOL(ip_mc_rejoin_group);

// ---- A group's source state ----

// The device's record of a group, or null; RTNL or the list lock held.
static struct ip_mc_group *ip_mc_group_find(struct in_device *idev, __be32 addr)
{
	struct ip_mc_group *im;
	for (im = idev->mc_list; im; im = im->next)
		if (im->addr == addr)
			break;
	return im;
}

// Lowers one source's count for mode; *flush is set when a count reached 0.
static int ip_mc_source_drop_one(struct ip_mc_group *im, int mode, __be32 src, bool *flush) REQUIRES(im->lock)
{
	struct ip_mc_source_entry *psf, *prev = nullptr;
	for (psf = im->sources; psf; prev = psf, psf = psf->next)
		if (psf->addr == src)
			break;
	if (!psf || source_count(psf, mode) == 0)
		return -ESRCH;
	if (--source_count(psf, mode) == 0)
		*flush = true;
	if (!psf->include_count && !psf->exclude_count) {
		if (prev)
			prev->next = psf->next;
		else
			im->sources = psf->next;
		kfree(psf);
	}
	return 0;
}

static int ip_mc_source_add_one(struct ip_mc_group *im, int mode, __be32 src, bool *flush) REQUIRES(im->lock)
{
	struct ip_mc_source_entry *psf, *prev = nullptr;
	for (psf = im->sources; psf; prev = psf, psf = psf->next)
		if (psf->addr == src)
			break;
	if (!psf) {
		psf = (struct ip_mc_source_entry *)kzalloc(sizeof(*psf), GFP_ATOMIC);
		if (!psf)
			return -ENOBUFS;
		psf->addr = src;
		if (prev)
			prev->next = psf;
		else
			im->sources = psf;
	}
	if (++source_count(psf, mode) == 1)
		*flush = true;
	return 0;
}

// The device group gains the mode (unless delta: only the sources change)
// and n sources under it. On failure nothing stays raised.
static int ip_mc_sources_add_locked(struct ip_mc_group *im, int mode, int n, const __be32 *src, int delta,
				    bool *flush) REQUIRES(im->lock)
{
	bool was_exclude = im->mode == MCAST_EXCLUDE;
	if (!delta)
		group_count(im, mode)++;
	int err = 0, i;
	for (i = 0; i < n; i++) {
		err = ip_mc_source_add_one(im, mode, src[i], flush);
		if (err)
			break;
	}
	if (err) {
		if (!delta)
			group_count(im, mode)--;
		for (int j = 0; j < i; j++)
			(void)ip_mc_source_drop_one(im, mode, src[j], flush); // added just now
	} else if (was_exclude != (im->exclude_count != 0)) {
		if (im->exclude_count)
			im->mode = MCAST_EXCLUDE;
		else if (im->include_count)
			im->mode = MCAST_INCLUDE;
	}
	return err;
}

// The reverse; every source is handled and the first error returned.
static int ip_mc_sources_drop_locked(struct ip_mc_group *im, int mode, int n, const __be32 *src, int delta,
				     bool *flush) REQUIRES(im->lock)
{
	if (!delta) {
		if (!group_count(im, mode))
			return -EINVAL;
		group_count(im, mode)--;
	}
	int err = 0;
	for (int i = 0; i < n; i++) {
		int rv = ip_mc_source_drop_one(im, mode, src[i], flush);
		if (rv && !err)
			err = rv;
	}
	if (im->mode == MCAST_EXCLUDE && !im->exclude_count && im->include_count)
		im->mode = MCAST_INCLUDE;
	return err;
}

// Either change on the device's group, under the group's lock; the route
// cache is flushed after, when a source count came or went.
static int ip_mc_source_update(struct in_device *idev, __be32 addr, bool add, int mode, int n, const __be32 *src,
			       int delta)
{
	if (!idev)
		return -ENODEV;
	read_lock(&idev->mc_list_lock);
	struct ip_mc_group *im = ip_mc_group_find(idev, addr);
	if (!im) {
		read_unlock(&idev->mc_list_lock);
		return -ESRCH;
	}
	spin_lock_bh(&im->lock);
	read_unlock(&idev->mc_list_lock);
	bool flush = false;
	int err = add ? ip_mc_sources_add_locked(im, mode, n, src, delta, &flush)
		      : ip_mc_sources_drop_locked(im, mode, n, src, delta, &flush);
	spin_unlock_bh(&im->lock);
	if (flush)
		route_cache_multicast_event(idev);
	return err;
}

static int ip_mc_source_add(struct in_device *idev, __be32 addr, int mode, int n, const __be32 *src, int delta)
{
	return ip_mc_source_update(idev, addr, true, mode, n, src, delta);
}

static int ip_mc_source_drop(struct in_device *idev, __be32 addr, int mode, int n, const __be32 *src, int delta)
{
	return ip_mc_source_update(idev, addr, false, mode, n, src, delta);
}

// One more exclude-mode user of the group, or a new group: 0, or -ENOBUFS
// when the new group could not be allocated.
static int ip_mc_group_add(struct in_device *idev, __be32 addr)
{
	IGMP_ASSERT_RTNL();
	struct ip_mc_group *im = ip_mc_group_find(idev, addr);
	if (im) {
		im->users++;
		(void)ip_mc_source_add(idev, addr, MCAST_EXCLUDE, 0, nullptr, 0); // cannot fail: found
		return 0;
	}
	im = (struct ip_mc_group *)kzalloc(sizeof(struct ip_mc_group), GFP_KERNEL);
	if (!im)
		return -ENOBUFS;
	im->users = 1;
	im->idev = idev;
	in_dev_hold(idev);
	im->addr = addr;
	im->mode = MCAST_EXCLUDE;
	im->exclude_count = 1;
	atomic_set(&im->refcnt, 1);
	__raw_spin_lock_init(&im->lock.rlock, "&(&im->lock)->rlock", nullptr);
	write_lock_bh(&idev->mc_list_lock);
	im->next = idev->mc_list;
	idev->mc_list = im;
	idev->mc_count++;
	write_unlock_bh(&idev->mc_list_lock);
	ip_mc_group_load(im);
	if (!idev->dead)
		route_cache_multicast_event(idev);
	return 0;
}

void ip_mc_inc_group(struct in_device *idev, __be32 addr) { (void)ip_mc_group_add(idev, addr); }
EXPORT_SYMBOL(ip_mc_inc_group);

int ip_mc_check_group(struct in_device *idev, __be32 mc_addr, __be32 src_addr, u16 proto)
{
	int rv = 0;
	read_lock(&idev->mc_list_lock);
	struct ip_mc_group *im = ip_mc_group_find(idev, mc_addr);
	if (im && proto == IPPROTO_IGMP) {
		rv = 1;
	} else if (im && src_addr) {
		struct ip_mc_source_entry *psf;
		for (psf = im->sources; psf; psf = psf->next)
			if (psf->addr == src_addr)
				break;
		if (psf)
			rv = psf->include_count || psf->exclude_count != im->exclude_count;
		else
			rv = im->exclude_count != 0;
	} else if (im) {
		rv = 1;
	}
	read_unlock(&idev->mc_list_lock);
	return rv;
}

// ---- Device life ----

void ip_mc_device_init(struct in_device *idev)
{
	IGMP_ASSERT_RTNL();
	idev->mc_list = nullptr;
	idev->mc_count = 0;
	__rwlock_init(&idev->mc_list_lock, "&in_dev->mc_list_lock", nullptr);
}

void ip_mc_device_unmap(struct in_device *idev)
{
	IGMP_ASSERT_RTNL();
	for (struct ip_mc_group *im = idev->mc_list; im; im = im->next)
		ip_mc_group_unload(im);
}

void ip_mc_device_remap(struct in_device *idev)
{
	IGMP_ASSERT_RTNL();
	for (struct ip_mc_group *im = idev->mc_list; im; im = im->next)
		ip_mc_group_load(im);
}

void ip_mc_device_up(struct in_device *idev)
{
	ip_mc_inc_group(idev, all_hosts_group());
	ip_mc_device_remap(idev);
}

// Unloading also resets every group's source state.
void ip_mc_device_down(struct in_device *idev)
{
	ip_mc_device_unmap(idev);
	ip_mc_dec_group(idev, all_hosts_group());
}

void ip_mc_device_destroy(struct in_device *idev)
{
	IGMP_ASSERT_RTNL();
	ip_mc_device_down(idev);
	write_lock_bh(&idev->mc_list_lock);
	while (struct ip_mc_group *im = idev->mc_list) {
		idev->mc_list = im->next;
		idev->mc_count--;
		write_unlock_bh(&idev->mc_list_lock);
		ip_mc_group_unload(im);
		ip_mc_group_put(im);
		write_lock_bh(&idev->mc_list_lock);
	}
	write_unlock_bh(&idev->mc_list_lock);
}


// ---- Socket memberships ----

// The device a request names: its index, else the owner of its interface
// address, else the device of the output route to the group. A device
// found by address or route becomes the request's index. RTNL held.
static struct in_device *ip_mc_find_device(struct net_namespace *net, struct ip_mreqn *imr)
{
	if (imr->imr_ifindex) {
		struct net_device *dev = __dev_get_by_index(net, imr->imr_ifindex);
		return dev ? __in_dev_get_rtnl(dev) : nullptr;
	}
	struct net_device *dev = nullptr;
	struct ip_dst *rt = nullptr;
	if (imr->imr_address.s_addr) {
		dev = ip_dev_find(net, imr->imr_address.s_addr);
		if (!dev)
			return nullptr;
		dev_put(dev); // RTNL keeps it
	} else {
		struct flow_key fl = {};
		fl.nl.ip4.daddr = imr->imr_multiaddr.s_addr;
		if (ip_route_output_key(net, &rt, &fl) == 0)
			dev = rt->dst.dev;
	}
	struct in_device *idev = dev ? __in_dev_get_rtnl(dev) : nullptr;
	if (idev)
		imr->imr_ifindex = dev->ifindex;
	ip_rt_put(rt);
	return idev;
}

static void ip_mc_source_list_free(struct sock *sk, struct ip_mc_source_list *psl)
{
	if (psl)
		sock_kfree_s(sk, psl, source_list_size(psl->capacity));
}

// A membership already unlinked, after the readers that may still see it.
static void ip_mc_membership_free(struct sock *sk, struct ip_mc_membership *iml)
{
	ip_mc_source_list_free(sk, iml->sources);
	sock_kfree_s(sk, iml, sizeof(*iml));
}

// Withdraws the membership's mode and sources from the device group. The
// socket list itself goes with the membership.
static int ip_mc_socket_sources_drop(struct ip_mc_membership *iml, struct in_device *idev)
{
	struct ip_mc_source_list *psl = iml->sources;
	__be32 group = iml->multi.imr_multiaddr.s_addr;
	if (!psl)
		return ip_mc_source_drop(idev, group, iml->mode, 0, nullptr, 0);
	return ip_mc_source_drop(idev, group, iml->mode, psl->count, psl->addr, 0);
}

static struct ip_mc_membership *ip_mc_membership_find(struct sock *sk, __be32 group, int ifindex)
{
	for (struct ip_mc_membership *iml = inet_sk(sk)->mc_list; iml; iml = iml->next)
		if (iml->multi.imr_multiaddr.s_addr == group && iml->multi.imr_ifindex == ifindex)
			return iml;
	return nullptr;
}

int ip_mc_join_group(struct sock *sk, struct ip_mreqn *imr)
{
	__be32 addr = imr->imr_multiaddr.s_addr;
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	struct ipv4_sock *inet = inet_sk(sk);
	int err;
	rtnl_lock();
	struct in_device *idev = ip_mc_find_device(sock_net(sk), imr);
	if (!idev) {
		imr->imr_ifindex = 0;
		err = -ENODEV;
		goto done;
	}
	{
		int count = 0;
		err = -EADDRINUSE;
		for (struct ip_mc_membership *i = inet->mc_list; i; i = i->next, count++)
			if (i->multi.imr_multiaddr.s_addr == addr && i->multi.imr_ifindex == imr->imr_ifindex)
				goto done;
		err = -ENOBUFS;
		if (count >= IP_MAX_MEMBERSHIPS)
			goto done;
		auto *iml = (struct ip_mc_membership *)sock_kmalloc(sk, sizeof(struct ip_mc_membership), GFP_KERNEL);
		if (!iml)
			goto done;
		// The device group first: a join that got no group is refused.
		if (ip_mc_group_add(idev, addr)) {
			sock_kfree_s(sk, iml, sizeof(*iml));
			goto done;
		}
		memcpy(&iml->multi, imr, sizeof(*imr));
		iml->mode = MCAST_EXCLUDE;
		iml->sources = nullptr;
		iml->next = inet->mc_list;
		rcu_assign_pointer(inet->mc_list, iml);
		err = 0;
	}
done:
	rtnl_unlock();
	return err;
}

int ip_mc_group_leave(struct sock *sk, struct ip_mreqn *imr)
{
	struct ipv4_sock *inet = inet_sk(sk);
	__be32 group = imr->imr_multiaddr.s_addr;
	rtnl_lock();
	struct in_device *idev = ip_mc_find_device(sock_net(sk), imr);
	int ifindex = imr->imr_ifindex;
	struct ip_mc_membership **imlp, *iml;
	for (imlp = &inet->mc_list; (iml = *imlp) != nullptr; imlp = &iml->next) {
		if (iml->multi.imr_multiaddr.s_addr != group)
			continue;
		if (ifindex) {
			if (iml->multi.imr_ifindex != ifindex)
				continue;
		} else if (imr->imr_address.s_addr && imr->imr_address.s_addr != iml->multi.imr_address.s_addr) {
			continue;
		}
		(void)ip_mc_socket_sources_drop(iml, idev); // a reset group has nothing to withdraw
		rcu_assign_pointer(*imlp, iml->next);
		if (idev)
			ip_mc_dec_group(idev, group);
		rtnl_unlock();
		synchronize_rcu();
		ip_mc_membership_free(sk, iml);
		return 0;
	}
	rtnl_unlock();
	return idev ? -EADDRNOTAVAIL : -ENODEV;
}

// A list-less membership takes another mode: the device group gains the
// new one before it loses the old.
static void ip_mc_membership_mode(struct in_device *idev, struct ip_mc_membership *pmc, int mode)
{
	__be32 group = pmc->multi.imr_multiaddr.s_addr;
	(void)ip_mc_source_add(idev, group, mode, 0, nullptr, 0); // no source: no allocation
	(void)ip_mc_source_drop(idev, group, pmc->mode, 0, nullptr, 0);
	pmc->mode = mode;
}

// The end of a filter change, RTNL released: the replaced list goes after
// the readers, and a change that emptied an include filter leaves.
static int ip_mc_filter_finish(struct sock *sk, struct ip_mc_source_list *old, struct ip_mreqn *leave, int err)
{
	if (old) {
		synchronize_rcu();
		ip_mc_source_list_free(sk, old);
	}
	return leave ? ip_mc_group_leave(sk, leave) : err;
}

int ip_mc_source_change(int add, int omode, struct sock *sk, struct ip_mreq_source *mreqs, int ifindex)
{
	__be32 group = mreqs->imr_multiaddr, source = mreqs->imr_sourceaddr;
	if (!ipv4_is_multicast(group))
		return -EINVAL;
	struct ip_mreqn imr = {};
	imr.imr_multiaddr.s_addr = group;
	imr.imr_address.s_addr = mreqs->imr_interface;
	imr.imr_ifindex = ifindex;
	struct ip_mc_source_list *psl, *old = nullptr;
	struct ip_mc_membership *pmc;
	bool leave = false, switched = false;
	int err, prev_mode, i;
	rtnl_lock();
	struct in_device *idev = ip_mc_find_device(sock_net(sk), &imr);
	if (!idev) {
		err = -ENODEV;
		goto done;
	}
	pmc = ip_mc_membership_find(sk, group, imr.imr_ifindex);
	err = -EINVAL;
	if (!pmc || (pmc->sources && pmc->mode != omode))
		goto done;
	psl = pmc->sources;
	err = -EADDRNOTAVAIL;
	if (!add) {
		// A list-less membership has no source to remove, in either mode.
		if (!psl)
			goto done;
		for (i = 0; i < (int)psl->count; i++)
			if (psl->addr[i] == source)
				break;
		if (i == (int)psl->count)
			goto done;
		if (psl->count == 1 && omode == MCAST_INCLUDE) {
			leave = true;
			goto done;
		}
		(void)ip_mc_source_drop(idev, group, omode, 1, &source, 1); // a reset group lacks it
		for (; i + 1 < (int)psl->count; i++)
			WRITE_ONCE(psl->addr[i], psl->addr[i + 1]);
		WRITE_ONCE(psl->count, psl->count - 1);
		err = 0;
		goto done;
	}
	if (psl && psl->count >= (unsigned int)sysctl_igmp_max_msf) {
		err = -ENOBUFS;
		goto done;
	}
	if (psl) {
		for (i = 0; i < (int)psl->count; i++)
			if (psl->addr[i] == source)
				goto done;
	}
	if (!psl || psl->count == psl->capacity) {
		unsigned int capacity = IP_MC_SOURCE_BLOCK + (psl ? psl->capacity : 0);
		auto *grown = (struct ip_mc_source_list *)sock_kmalloc(sk, source_list_size(capacity), GFP_KERNEL);
		if (!grown) {
			err = -ENOBUFS;
			goto done;
		}
		grown->capacity = capacity;
		grown->count = psl ? psl->count : 0;
		if (psl)
			memcpy(grown->addr, psl->addr, psl->count * sizeof(__be32));
		old = psl;
		psl = grown;
	}
	prev_mode = pmc->mode;
	if (!pmc->sources && pmc->mode != omode) {
		ip_mc_membership_mode(idev, pmc, omode);
		switched = true;
	}
	err = ip_mc_source_add(idev, group, omode, 1, &source, 1);
	if (err) {
		// Nothing changes: the new list (if any) goes, the mode returns.
		if (switched)
			ip_mc_membership_mode(idev, pmc, prev_mode);
		if (psl != pmc->sources)
			ip_mc_source_list_free(sk, psl);
		old = nullptr;
		goto done;
	}
	psl->addr[psl->count] = source;
	if (psl != pmc->sources) {
		psl->count++;
		rcu_assign_pointer(pmc->sources, psl);
	} else {
		// Readers see the address before the count that covers it.
		__atomic_thread_fence(__ATOMIC_RELEASE);
		WRITE_ONCE(psl->count, psl->count + 1);
	}
done:
	rtnl_unlock();
	return ip_mc_filter_finish(sk, old, leave ? &imr : nullptr, err);
}

int ip_mc_filter_set(struct sock *sk, struct ip_msfilter *msf, int ifindex)
{
	__be32 group = msf->imsf_multiaddr;
	if (!ipv4_is_multicast(group))
		return -EINVAL;
	if (msf->imsf_fmode != MCAST_INCLUDE && msf->imsf_fmode != MCAST_EXCLUDE)
		return -EINVAL;
	int mode = (int)msf->imsf_fmode;
	unsigned int n = msf->imsf_numsrc;
	struct ip_mreqn imr = {};
	imr.imr_multiaddr.s_addr = group;
	imr.imr_address.s_addr = msf->imsf_interface;
	imr.imr_ifindex = ifindex;
	struct ip_mc_source_list *psl = nullptr, *old = nullptr;
	struct ip_mc_membership *pmc;
	bool leave = false;
	int err;
	rtnl_lock();
	struct in_device *idev = ip_mc_find_device(sock_net(sk), &imr);
	if (!idev) {
		err = -ENODEV;
		goto done;
	}
	if (mode == MCAST_INCLUDE && n == 0) {
		leave = true;
		err = 0;
		goto done;
	}
	pmc = ip_mc_membership_find(sk, group, imr.imr_ifindex);
	err = -EINVAL;
	if (!pmc)
		goto done;
	if (n) {
		// The caller bounds the count; the size still must not wrap.
		err = -ENOBUFS;
		if (n > (0x7fffffffu - sizeof(struct ip_mc_source_list)) / sizeof(__be32))
			goto done;
		psl = (struct ip_mc_source_list *)sock_kmalloc(sk, source_list_size(n), GFP_KERNEL);
		if (!psl)
			goto done;
		psl->capacity = psl->count = n;
		memcpy(psl->addr, msf->imsf_slist, n * sizeof(__be32));
		err = ip_mc_source_add(idev, group, mode, (int)n, psl->addr, 0);
		if (err) {
			ip_mc_source_list_free(sk, psl);
			goto done;
		}
	} else {
		(void)ip_mc_source_add(idev, group, mode, 0, nullptr, 0); // no source: no allocation
	}
	old = pmc->sources;
	(void)ip_mc_socket_sources_drop(pmc, idev); // a reset group has nothing to withdraw
	// A reader between the two stores sees the new list under the old
	// mode for a moment, never a freed list.
	rcu_assign_pointer(pmc->sources, psl);
	WRITE_ONCE(pmc->mode, mode);
	err = 0;
done:
	rtnl_unlock();
	return ip_mc_filter_finish(sk, old, leave ? &imr : nullptr, err);
}

// Writes the length, the header and count sources (each by put) to the
// caller's buffer.
static int ip_mc_filter_report(io_buf optval, io_buf optlen, const void *hdr, int hdrlen, int srclen,
			       const struct ip_mc_source_list *psl, unsigned int count,
			       int (*put)(io_buf to, __be32 addr))
{
	int len = hdrlen + (int)count * srclen;
	if (copy_to_iobuf(optlen, &len, sizeof(len)) || copy_to_iobuf(optval, hdr, hdrlen))
		return -EFAULT;
	for (unsigned int i = 0; i < count; i++)
		if (put(optval + hdrlen + i * srclen, psl->addr[i]))
			return -EFAULT;
	return 0;
}

static int put_plain_source(io_buf to, __be32 addr) { return copy_to_iobuf(to, &addr, sizeof(addr)) ? -EFAULT : 0; }

static int put_storage_source(io_buf to, __be32 addr)
{
	struct sockaddr_storage ss = {};
	auto *sin = (struct sockaddr_in *)&ss;
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = addr;
	return copy_to_iobuf(to, &ss, sizeof(ss)) ? -EFAULT : 0;
}

// The copies run under RTNL, so the list cannot change under them.
int ip_mc_filter_get(struct sock *sk, struct ip_msfilter *msf, io_buf optval, io_buf optlen)
{
	__be32 group = msf->imsf_multiaddr;
	if (!ipv4_is_multicast(group))
		return -EINVAL;
	struct ip_mreqn imr = {};
	imr.imr_multiaddr.s_addr = group;
	imr.imr_address.s_addr = msf->imsf_interface;
	int err;
	rtnl_lock();
	struct ip_mc_membership *pmc;
	struct ip_mc_source_list *psl;
	unsigned int count, copied;
	if (!ip_mc_find_device(sock_net(sk), &imr)) {
		err = -ENODEV;
		goto done;
	}
	pmc = ip_mc_membership_find(sk, group, imr.imr_ifindex);
	err = -EADDRNOTAVAIL;
	if (!pmc)
		goto done;
	psl = pmc->sources;
	count = psl ? psl->count : 0;
	copied = count < msf->imsf_numsrc ? count : msf->imsf_numsrc;
	msf->imsf_fmode = (u32)pmc->mode;
	msf->imsf_numsrc = count;
	err = ip_mc_filter_report(optval, optlen, msf, IP_MSFILTER_SIZE(0), sizeof(__be32), psl, copied,
				  put_plain_source);
done:
	rtnl_unlock();
	return err;
}

int ip_mc_group_filter_get(struct sock *sk, struct group_filter *gsf, io_buf optval, io_buf optlen)
{
	auto *gsin = (struct sockaddr_in *)&gsf->gf_group;
	__be32 group = gsin->sin_addr.s_addr;
	if (gsin->sin_family != AF_INET || !ipv4_is_multicast(group))
		return -EINVAL;
	int err;
	rtnl_lock();
	struct ip_mc_membership *pmc = ip_mc_membership_find(sk, group, (int)gsf->gf_interface);
	struct ip_mc_source_list *psl;
	unsigned int count, copied;
	err = -EADDRNOTAVAIL;
	if (!pmc)
		goto done;
	psl = pmc->sources;
	count = psl ? psl->count : 0;
	copied = count < gsf->gf_numsrc ? count : gsf->gf_numsrc;
	gsf->gf_fmode = (u32)pmc->mode;
	gsf->gf_numsrc = count;
	err = ip_mc_filter_report(optval, optlen, gsf, GROUP_FILTER_SIZE(0), sizeof(struct sockaddr_storage), psl,
				  copied, put_storage_source);
done:
	rtnl_unlock();
	return err;
}

int ip_mc_source_allowed(struct sock *sk, __be32 loc_addr, __be32 rmt_addr, int dif)
{
	if (!ipv4_is_multicast(loc_addr))
		return 1;
	struct ipv4_sock *inet = inet_sk(sk);
	int ret;
	rcu_read_lock();
	struct ip_mc_membership *pmc;
	for (pmc = rcu_dereference(inet->mc_list); pmc; pmc = rcu_dereference(pmc->next))
		if (pmc->multi.imr_multiaddr.s_addr == loc_addr && pmc->multi.imr_ifindex == dif)
			break;
	if (!pmc) {
		ret = inet->mc_all;
	} else {
		int mode = READ_ONCE(pmc->mode);
		struct ip_mc_source_list *psl = rcu_dereference(pmc->sources);
		if (!psl) {
			ret = mode == MCAST_EXCLUDE;
		} else {
			unsigned int count = READ_ONCE(psl->count), i;
			__atomic_thread_fence(__ATOMIC_ACQUIRE);
			for (i = 0; i < count; i++)
				if (READ_ONCE(psl->addr[i]) == rmt_addr)
					break;
			bool listed = i < count;
			ret = mode == MCAST_INCLUDE ? listed : !listed;
		}
	}
	rcu_read_unlock();
	return ret;
}

void ip_mc_leave_all(struct sock *sk)
{
	struct ipv4_sock *inet = inet_sk(sk);
	if (!inet->mc_list)
		return;
	rtnl_lock();
	struct ip_mc_membership *list = inet->mc_list;
	rcu_assign_pointer(inet->mc_list, nullptr);
	for (struct ip_mc_membership *iml = list; iml; iml = iml->next) {
		struct in_device *idev = inetdev_by_index(sock_net(sk), iml->multi.imr_ifindex);
		(void)ip_mc_socket_sources_drop(iml, idev); // a reset group has nothing to withdraw
		if (idev) {
			ip_mc_dec_group(idev, iml->multi.imr_multiaddr.s_addr);
			in_dev_put(idev);
		}
	}
	rtnl_unlock();
	synchronize_rcu();
	while (list) {
		struct ip_mc_membership *next = list->next;
		ip_mc_membership_free(sk, list);
		list = next;
	}
}

} // extern "C"
