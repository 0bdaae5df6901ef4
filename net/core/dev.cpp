// The device registry: allocation, registration and unregistration of
// network devices, the lookups by name, index and the rest, the device
// notifier chain and the netevent chain. The initial namespace and the VRF
// namespaces share one name and one index space: a lookup from any of them
// searches them all in list order.
#include <orvane/netdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/string.h>
#include <orvane/ctype.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/jiffies.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <net/net_namespace.h>
#include <net/sch_generic.h>
#include "dev_addr.h"

extern "C" {

// Keeps the network devices of each namespace on one list and in two hash tables, by name and by
// index, and drives their life cycle. alloc_netdev_mq builds a record, register_netdevice names,
// numbers, lists and announces it, and unregistering runs in two stages: rollback_registered_many
// takes the device down under RTNL, then netdev_run_todo waits, without RTNL, for the last
// reference before letting it go. Changes to the lists need both RTNL and dev_base_lock, so a
// reader holding either sees them stable. reg_state records the stage and is checked at each step.
DEFINE_RWLOCK(dev_base_lock);
EXPORT_SYMBOL(dev_base_lock);
// A raw chain has no lock of its own; RTNL serialises its changes and calls.
RAW_NOTIFIER_HEAD(netdev_chain);
bool dev_boot_phase = true;
// An atomic chain may be called where sleeping is not allowed, so its callbacks must not sleep.
static ATOMIC_NOTIFIER_HEAD(netevent_chain);

// The last index handed out, common to all namespaces; dev_new_index continues from it.
int dev_ifindex_last;
// Devices whose unregistration rtnl_unlock finishes; RTNL.
static LIST_HEAD(net_todo_list);

static unsigned int name_bucket(const char *name)
{
	// Each character is mixed into h, then a multiplicative hash keeps the top NETDEV_HASHBITS
	// bits, where the mixing is best. For "a", c is 97 and h becomes (97 * 16 + 6) * 11 = 17138
	// before the last multiplication.
	u32 h = 0;
	for (int i = 0; i < IFNAMSIZ && name[i]; i++) {
		u32 c = (u8)name[i];
		h = (h + (c << 4) + (c >> 4)) * 11;
	}
	return (h * 0x9e370001u) >> (32 - NETDEV_HASHBITS);
}

struct hlist_head *dev_name_hash(struct net_namespace *net, const char *name)
{
	return &net->dev_name_head[name_bucket(name)];
}

struct hlist_head *dev_index_hash(struct net_namespace *net, int ifindex)
{
	// The mask acts as a remainder because the table size is a power of two; consecutive indexes
	// fall in consecutive buckets.
	return &net->dev_index_head[ifindex & (NETDEV_HASHENTRIES - 1)];
}

// A name with its bucket, taken once for a look-up through every shared
// namespace.
struct name_key {
	const char *name;
	unsigned int bucket;
};

static struct net_device *name_in(struct net_namespace *net, struct name_key key)
{
	struct net_device *dev;
	// A namespace without its table simply has no match, so the walk over the shared ones can pass
	// it.
	if (!net->dev_name_head)
		return nullptr;
	hlist_for_each_entry (dev, &net->dev_name_head[key.bucket], name_hlist)
		if (!strncmp(dev->name, key.name, IFNAMSIZ))
			return dev;
	return nullptr;
}

static struct net_device *index_in(struct net_namespace *net, int ifindex)
{
	struct net_device *dev;
	if (!net->dev_index_head)
		return nullptr;
	hlist_for_each_entry (dev, dev_index_hash(net, ifindex), index_hlist)
		if (dev->ifindex == ifindex)
			return dev;
	return nullptr;
}

}

// A lookup from net: its own namespace alone when it is outside the shared
// space, else every shared namespace in list order, the first match winning.
template <typename Key>
static struct net_device *shared_lookup(struct net_namespace *net, Key key,
					struct net_device *(*in)(struct net_namespace *, Key))
{
	// The in callback searches a single namespace. A shared caller's own namespace gets no
	// preference over the others.
	if (!net_is_shared(net))
		return in(net, key);
	struct net_namespace *n;
	for_each_net (n) {
		struct net_device *dev;
		if (net_is_shared(n) && (dev = in(n, key)))
			return dev;
	}
	return nullptr;
}

extern "C" {

// Takes no reference: the result stays valid only as long as the caller holds RTNL, dev_base_lock
// or a reference of its own. dev_get_by_name is the form for callers without these, and must be
// paired with dev_put.
struct net_device *__dev_get_by_name(struct net_namespace *net, const char *name)
{
	return shared_lookup(net, name_key{name, name_bucket(name)}, name_in);
}
EXPORT_SYMBOL(__dev_get_by_name);

struct net_device *dev_get_by_name_rcu(struct net_namespace *net, const char *name)
{
	return __dev_get_by_name(net, name);
}
EXPORT_SYMBOL(dev_get_by_name_rcu);

struct net_device *dev_get_by_name(struct net_namespace *net, const char *name)
{
	read_lock(&dev_base_lock);
	struct net_device *dev = __dev_get_by_name(net, name);
	// The reference is taken before the lock is dropped; afterwards the device could be unlisted
	// and freed.
	if (dev)
		dev_hold(dev);
	read_unlock(&dev_base_lock);
	return dev;
}
EXPORT_SYMBOL(dev_get_by_name);

struct net_device *__dev_get_by_index(struct net_namespace *net, int ifindex)
{
	return shared_lookup(net, ifindex, index_in);
}
EXPORT_SYMBOL(__dev_get_by_index);

struct net_device *dev_get_by_index_rcu(struct net_namespace *net, int ifindex)
{
	return __dev_get_by_index(net, ifindex);
}
EXPORT_SYMBOL(dev_get_by_index_rcu);

struct net_device *dev_get_by_index(struct net_namespace *net, int ifindex)
{
	read_lock(&dev_base_lock);
	struct net_device *dev = __dev_get_by_index(net, ifindex);
	if (dev)
		dev_hold(dev);
	read_unlock(&dev_base_lock);
	return dev;
}
EXPORT_SYMBOL(dev_get_by_index);

struct net_device *dev_get_by_opqindex(u32 opqindex)
{
	struct net_device *found = nullptr, *dev;
	struct net_namespace *n;
	read_lock(&dev_base_lock);
	for_each_net (n) {
		if (!net_is_shared(n))
			continue;
		for_each_netdev (n, dev) {
			if (dev->opqindex == opqindex) {
				found = dev;
				goto out;
			}
		}
	}
out:
	read_unlock(&dev_base_lock);
	return found;
}
EXPORT_SYMBOL(dev_get_by_opqindex);

// Unlike the name and index lookups, this searches net alone, even when net is shared. The
// comparison length is each candidate's own addr_len, so hwaddr must be at least that long for the
// given type. No reference is taken.
struct net_device *dev_getbyhwaddr(struct net_namespace *net, unsigned short type, const char *hwaddr)
{
	struct net_device *dev;
	ASSERT_RTNL();
	for_each_netdev (net, dev)
		if (dev->type == type && !memcmp(dev->dev_addr, hwaddr, dev->addr_len))
			return dev;
	return nullptr;
}
EXPORT_SYMBOL(dev_getbyhwaddr);

struct net_device *__dev_getfirstbyhwtype(struct net_namespace *net, unsigned short type)
{
	struct net_device *dev;
	ASSERT_RTNL();
	for_each_netdev (net, dev)
		if (dev->type == type)
			return dev;
	return nullptr;
}
EXPORT_SYMBOL(__dev_getfirstbyhwtype);

struct net_device *dev_getfirstbyhwtype(struct net_namespace *net, unsigned short type)
{
	rtnl_lock();
	struct net_device *dev = __dev_getfirstbyhwtype(net, type);
	// RTNL keeps the device registered until the reference is held.
	if (dev)
		dev_hold(dev);
	rtnl_unlock();
	return dev;
}
EXPORT_SYMBOL(dev_getfirstbyhwtype);

struct net_device *dev_get_by_flags(struct net_namespace *net, unsigned short flags, unsigned short mask)
{
	struct net_device *found = nullptr, *dev;
	read_lock(&dev_base_lock);
	for_each_netdev (net, dev) {
		// The XOR leaves the bits that differ, and mask picks those that matter. With flags 1 and
		// mask 3, a device with 0x41 matches (0x40 & 3 is 0) and one with 0x43 does not (0x42 & 3
		// is 2).
		if (((dev->flags ^ flags) & mask) == 0) {
			dev_hold(dev);
			found = dev;
			break;
		}
	}
	read_unlock(&dev_base_lock);
	return found;
}
EXPORT_SYMBOL(dev_get_by_flags);

int dev_valid_name(const char *name)
{
	// strnlen reaching IFNAMSIZ means there is no room for the terminator, so the longest valid
	// name has IFNAMSIZ - 1 characters.
	if (*name == '\0' || strnlen(name, IFNAMSIZ) == IFNAMSIZ)
		return 0;
	// These two, and '/' below, would not work as a directory entry named after the device.
	if (!strcmp(name, ".") || !strcmp(name, ".."))
		return 0;
	// ':' would make the name read as an alias in the interface ioctls.
	for (; *name; name++)
		if (*name == '/' || *name == ':' || isspace(*name))
			return 0;
	return 1;
}
EXPORT_SYMBOL(dev_valid_name);

#define NAME_BITMAP_BITS (8 * 4096)

// The number name holds under pattern (prefix, "%d", suffix), or -1 when it
// does not parse, is out of range or is not the pattern printed with it.
static int name_number(const char *pattern, const char *pct, const char *name)
{
	size_t plen = pct - pattern;
	if (strncmp(name, pattern, plen))
		return -1;
	const char *p = name + plen;
	if (*p < '0' || *p > '9')
		return -1;
	long v = 0;
	while (*p >= '0' && *p <= '9') {
		v = v * 10 + (*p++ - '0');
		// Testing inside the loop bounds v before the next digit, so a long run of digits cannot
		// overflow it.
		if (v >= NAME_BITMAP_BITS)
			return -1;
	}
	// Printing the number back catches what parsing lets through, including a wrong suffix. Under
	// "eth%d", "eth7" gives 7, but "eth07" prints as "eth7" and "eth7x" lacks its tail, so both
	// give -1.
	char buf[IFNAMSIZ];
	snprintf(buf, sizeof(buf), pattern, (int)v);
	return strncmp(buf, name, IFNAMSIZ) ? -1 : (int)v;
}

// Chooses the lowest free number of a "%d" pattern in net; the name goes
// to buf.
static int __dev_alloc_name(struct net_namespace *net, const char *name, char *buf)
{
	const char *p = strnchr(name, IFNAMSIZ - 1, '%');
	if (!p)
		return -EINVAL;
	// The name is later used as a printf format with a single int, so exactly one "%d" may stand
	// in it.
	if (p[1] != 'd' || strchr(p + 2, '%'))
		return -EINVAL;
	// One bit for each possible number. GFP_ATOMIC keeps the allocation from sleeping.
	auto *inuse = (unsigned long *)kzalloc(NAME_BITMAP_BITS / 8, GFP_ATOMIC);
	if (!inuse)
		return -ENOMEM;
	struct net_device *d;
	for_each_netdev (net, d) {
		int i = name_number(name, p, d->name);
		if (i >= 0)
			__set_bit(i, inuse);
	}
	// With eth0 and eth2 present, bits 0 and 2 are set and the result is 1.
	int i = find_first_zero_bit(inuse, NAME_BITMAP_BITS);
	kfree(inuse);
	if (i >= NAME_BITMAP_BITS)
		return -ENFILE;
	snprintf(buf, IFNAMSIZ, name, i);
	// Another namespace of the shared space may have it.
	if (__dev_get_by_name(net, buf))
		return -ENFILE;
	return i;
}

int dev_alloc_name(struct net_device *dev, const char *name)
{
	// The separate buffer matters because name may be dev->name itself, as register_netdev passes
	// it; printing over its own format would corrupt it. On failure dev->name is left unchanged.
	char buf[IFNAMSIZ];
	BUG_ON(!dev_net(dev));
	int ret = __dev_alloc_name(dev_net(dev), name, buf);
	if (ret >= 0)
		strlcpy(dev->name, buf, IFNAMSIZ);
	return ret;
}
EXPORT_SYMBOL(dev_alloc_name);

// Checks a wanted name and writes the final one to buf. The result is negative on error, the
// chosen number when fmt is set and name has a '%', and otherwise 0. With fmt false a '%' is kept
// as an ordinary character.
int dev_get_valid_name(struct net_namespace *net, const char *name, char *buf, bool fmt)
{
	if (!dev_valid_name(name))
		return -EINVAL;
	if (fmt && strchr(name, '%'))
		return __dev_alloc_name(net, name, buf);
	if (__dev_get_by_name(net, name))
		return -EEXIST;
	// Registration checks dev->name in place, with buf and name the same, and then there is
	// nothing to copy.
	if (buf != name)
		strlcpy(buf, name, IFNAMSIZ);
	return 0;
}

int dev_new_index(struct net_namespace *net)
{
	for (;;) {
		// Wraps to 1 before the signed counter can overflow, so an index is always positive and 0
		// is never handed out. After a wrap, indexes still in use are skipped by the lookup, which
		// covers the whole shared space.
		if (dev_ifindex_last >= 0x7fffffff)
			dev_ifindex_last = 1;
		else
			dev_ifindex_last++;
		// Nothing is reserved here: the index is taken only once the device is listed, so the
		// caller must hold RTNL from this call until then.
		if (!__dev_get_by_index(net, dev_ifindex_last))
			return dev_ifindex_last;
	}
}

// The name and index must be final, since they select the buckets. Adding at the tail keeps the
// list in registration order.
void list_netdevice(struct net_device *dev)
{
	struct net_namespace *net = dev_net(dev);
	ASSERT_RTNL();
	write_lock_bh(&dev_base_lock);
	list_add_tail(&dev->dev_list, &net->dev_base_head);
	hlist_add_head(&dev->name_hlist, dev_name_hash(net, dev->name));
	hlist_add_head(&dev->index_hlist, dev_index_hash(net, dev->ifindex));
	write_unlock_bh(&dev_base_lock);
}

void unlist_netdevice(struct net_device *dev)
{
	ASSERT_RTNL();
	write_lock_bh(&dev_base_lock);
	list_del(&dev->dev_list);
	// Reinitialised nodes read as unlinked, so a later removal or listing starts from a sound
	// state.
	INIT_LIST_HEAD(&dev->dev_list);
	hlist_del_init(&dev->name_hlist);
	hlist_del_init(&dev->index_hlist);
	write_unlock_bh(&dev_base_lock);
}

int call_netdevice_notifiers(unsigned long val, struct net_device *dev)
{
	ASSERT_RTNL();
	return raw_notifier_call_chain(&netdev_chain, val, dev);
}
EXPORT_SYMBOL(call_netdevice_notifiers);

int register_netdevice_notifier(struct notifier *nb)
{
	struct net_device *dev, *last;
	struct net_namespace *net;
	rtnl_lock();
	int err = raw_notifier_chain_register(&netdev_chain, nb);
	// During boot there is nothing to replay; otherwise the new notifier is told of the devices
	// that already exist, as if it had been there when they registered.
	if (err || dev_boot_phase)
		goto unlock;
	for_each_net (net) {
		for_each_netdev (net, dev) {
			err = notifier_to_errno(nb->notifier_call(nb, NETDEV_REGISTER, dev));
			if (err)
				goto rollback;
			if (dev->flags & IFF_UP)
				nb->notifier_call(nb, NETDEV_UP, dev);
		}
	}
unlock:
	rtnl_unlock();
	return err;

rollback:
	// Undo the replay for every device before the one that refused.
	last = dev;
	for_each_net (net) {
		for_each_netdev (net, dev) {
			// RTNL has been held since the replay, so this walk meets the devices in the same
			// order. If A and B were accepted and C refused, A and B get the closing events and
			// the walk stops at C, which gets none.
			if (dev == last)
				goto done;
			if (dev->flags & IFF_UP) {
				nb->notifier_call(nb, NETDEV_GOING_DOWN, dev);
				nb->notifier_call(nb, NETDEV_DOWN, dev);
			}
			nb->notifier_call(nb, NETDEV_UNREGISTER, dev);
			nb->notifier_call(nb, NETDEV_UNREGISTER_BATCH, dev);
		}
	}
done:
	raw_notifier_chain_unregister(&netdev_chain, nb);
	goto unlock;
}
EXPORT_SYMBOL(register_netdevice_notifier);

int unregister_netdevice_notifier(struct notifier *nb)
{
	rtnl_lock();
	int err = raw_notifier_chain_unregister(&netdev_chain, nb);
	rtnl_unlock();
	return err;
}
EXPORT_SYMBOL(unregister_netdevice_notifier);

void netdev_state_change(struct net_device *dev)
{
	// A device that is down announces no state change.
	if (dev->flags & IFF_UP) {
		call_netdevice_notifiers(NETDEV_CHANGE, dev);
		rtnl_link_notify(RTM_NEWLINK, dev, 0);
	}
}
EXPORT_SYMBOL(netdev_state_change);

void netdev_features_change(struct net_device *dev) { call_netdevice_notifiers(NETDEV_FEAT_CHANGE, dev); }
EXPORT_SYMBOL(netdev_features_change);

void netdev_bonding_change(struct net_device *dev, unsigned long event) { call_netdevice_notifiers(event, dev); }
EXPORT_SYMBOL(netdev_bonding_change);

int netdev_set_master(struct net_device *slave, struct net_device *master)
{
	struct net_device *old = slave->master;
	ASSERT_RTNL();
	if (master) {
		// A slave must be released with a null master before it can get another, so at most one of
		// old and master is set past this point.
		if (old)
			return -EBUSY;
		dev_hold(master);
	}
	slave->master = master;
	// Readers that still saw the old master finish before its reference is dropped; otherwise it
	// could be freed under them.
	synchronize_net();
	if (old)
		dev_put(old);
	if (master)
		slave->flags |= IFF_SLAVE;
	else
		slave->flags &= ~IFF_SLAVE;
	rtnl_link_notify(RTM_NEWLINK, slave, IFF_SLAVE);
	return 0;
}
EXPORT_SYMBOL(netdev_set_master);

u32 netdev_fix_features(u32 features, const char *name)
{
	// The order of the tests matters, since each sees what earlier ones removed. SG and TSO
	// without any checksum feature lose SG here, and then TSO in the next test because SG is gone.
	// A null name silences the messages.
	if ((features & NETIF_F_SG) && !(features & NETIF_F_ALL_CSUM)) {
		if (name)
			printk("<5>%s: Dropping NETIF_F_SG since no checksum feature.\n", name);
		features &= ~NETIF_F_SG;
	}
	if ((features & NETIF_F_TSO) && !(features & NETIF_F_SG)) {
		if (name)
			printk("<5>%s: Dropping NETIF_F_TSO since no SG feature.\n", name);
		features &= ~NETIF_F_TSO;
	}
	if (features & NETIF_F_UFO) {
		if (!(features & NETIF_F_GEN_CSUM)) {
			if (name)
				printk("<3>%s: Dropping NETIF_F_UFO since no NETIF_F_HW_CSUM feature.\n", name);
			features &= ~NETIF_F_UFO;
		}
		if (!(features & NETIF_F_SG)) {
			if (name)
				printk("<3>%s: Dropping NETIF_F_UFO since no NETIF_F_SG feature.\n", name);
			features &= ~NETIF_F_UFO;
		}
	}
	return features;
}
EXPORT_SYMBOL(netdev_fix_features);

// Folds one member's features into the running set all of a device built on several others.
// Checksum bits are settled first, then ordinary bits are intersected, and the NETIF_F_ONE_FOR_ALL
// bits are gathered from any member that mask allows.
u32 netdev_increment_features(u32 all, u32 one, u32 mask)
{
	const u32 sum_bits = NETIF_F_IP_CSUM | NETIF_F_HW_CSUM | NETIF_F_IPV6_CSUM; // 0x1a
	if ((all & NETIF_F_NO_CSUM) && !(one & NETIF_F_NO_CSUM)) {
		// NETIF_F_NO_CSUM is set and goes off; the member's checksum bits are off and come on.
		// From NO_CSUM and a member with IP_CSUM the result is IP_CSUM. This relies on all not
		// mixing NO_CSUM with the other checksum bits.
		all ^= NETIF_F_NO_CSUM | (one & sum_bits);
	} else if (mask & NETIF_F_ALL_CSUM) {
		if ((one & (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM)) && !(all & NETIF_F_GEN_CSUM))
			all = (all & ~NETIF_F_ALL_CSUM) | (one & (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM));
		// Runs after the protocol-specific case, so general hardware checksumming replaces it when
		// the member offers both.
		if ((one & NETIF_F_GEN_CSUM) && !(all & NETIF_F_GEN_CSUM))
			all = (all & ~NETIF_F_ALL_CSUM) | NETIF_F_HW_CSUM;
	}
	// Widening one protects bits from the intersection below: the checksum bits just settled, and
	// the one-for-all bits that earlier members contributed.
	one |= NETIF_F_ALL_CSUM;
	one |= all & NETIF_F_ONE_FOR_ALL;
	all &= one | NETIF_F_LLTX | NETIF_F_GSO;
	all |= one & mask & NETIF_F_ONE_FOR_ALL;
	return all;
}
EXPORT_SYMBOL(netdev_increment_features);

char *netdev_drivername(const struct net_device *dev, char *buffer, int len)
{
	// Without room for even the terminator nothing is written; otherwise the buffer ends up a
	// valid string, empty when no driver name is known.
	if (len <= 0)
		return buffer;
	buffer[0] = '\0';
	const struct device *parent = dev->dev.parent;
	if (parent && parent->driver && parent->driver->name)
		strlcpy(buffer, parent->driver->name, len);
	return buffer;
}

// Waits for an RCU grace period, so it may sleep and must not be called from atomic context.
void synchronize_net(void) { synchronize_rcu(); }
EXPORT_SYMBOL(synchronize_net);

// Returns an unregistered device with its private area behind the record, or null with everything
// freed again. The name may still hold a "%d", which is resolved at registration.
struct net_device *alloc_netdev_mq(int sizeof_priv, const char *name, void (*setup)(struct net_device *),
				   unsigned int queue_count)
{
	BUG_ON(strlen(name) >= IFNAMSIZ);
	size_t alloc_size = sizeof(struct net_device);
	// The private area starts on an aligned boundary. With a record of 1000 bytes and an alignment
	// of 32, it begins at 1024.
	if (sizeof_priv)
		alloc_size = ((alloc_size + NETDEV_ALIGN - 1) & ~(NETDEV_ALIGN - 1)) + sizeof_priv;
	alloc_size += NETDEV_ALIGN - 1; // room to align the record
	auto *p = (char *)kzalloc(alloc_size, GFP_KERNEL);
	if (!p) {
		printk("<3>alloc_netdev: Unable to allocate device.\n");
		return nullptr;
	}
	auto *dev = (struct net_device *)(((unsigned long)p + NETDEV_ALIGN - 1) & ~(unsigned long)(NETDEV_ALIGN - 1));
	// free_netdev needs this distance to find the start of the allocation. With an alignment of 32
	// and p ending in 0x08, dev ends in 0x20 and padded is 24.
	dev->padded = (char *)dev - p;

	auto *tx = (struct netdev_tx_queue *)kzalloc(sizeof(struct netdev_tx_queue) * queue_count, GFP_KERNEL);
	if (!tx) {
		printk("<3>alloc_netdev: Unable to allocate tx qdiscs.\n");
		kfree(p);
		return nullptr;
	}
	auto *ha = (struct netdev_hw_addr *)kzalloc(sizeof(struct netdev_hw_addr), GFP_KERNEL);
	if (!ha) {
		kfree(tx);
		kfree(p);
		return nullptr;
	}
	INIT_LIST_HEAD(&dev->dev_addrs.list);
	ha->type = NETDEV_HW_ADDR_T_LAN;
	ha->refcount = 1;
	list_add_tail(&ha->list, &dev->dev_addrs.list);
	dev->dev_addrs.count = 1;
	// dev_addr points into the first entry of the address list, so that entry must live as long as
	// the device uses its address.
	dev->dev_addr = ha->addr;
	INIT_LIST_HEAD(&dev->uc.list);
	dev->uc.count = 0;

	INIT_LIST_HEAD(&dev->dev_list);
	INIT_HLIST_NODE(&dev->name_hlist);
	INIT_HLIST_NODE(&dev->index_hlist);
	INIT_LIST_HEAD(&dev->todo_list);
	dev_net_set(dev, &init_net);
	dev->_tx = tx;
	dev->num_tx_queues = queue_count;
	dev->real_num_tx_queues = queue_count;
	dev->gso_max_size = 65536;
	dev->gso_max_segs = 65535;
	for (unsigned i = 0; i < queue_count; i++) {
		tx[i].dev = dev;
		spin_lock_init(&tx[i].xmit_lock);
		tx[i].xmit_lock_owner = NETDEV_TX_NO_OWNER;
	}
	dev->rx_queue.dev = dev;
	spin_lock_init(&dev->rx_queue.xmit_lock);
	dev->rx_queue.xmit_lock_owner = NETDEV_TX_NO_OWNER;
	spin_lock_init(&dev->tx_global_lock);
	spin_lock_init(&dev->addr_list_lock);
	INIT_LIST_HEAD(&dev->napi_list);
	INIT_LIST_HEAD(&dev->unreg_list);
	INIT_LIST_HEAD(&dev->link_watch_list);
	dev->priv_flags = IFF_XMIT_DST_RELEASE;
	// setup comes after the defaults so that it can override them. The name is written afterwards
	// and wins over one that setup may have stored.
	setup(dev);
	strcpy(dev->name, name);
	return dev;
}
EXPORT_SYMBOL(alloc_netdev_mq);

void free_netdev(struct net_device *dev)
{
	kfree(dev->_tx);
	dev->_tx = nullptr;
	dev_addr_flush(dev);
	struct napi_context *napi, *n;
	// The safe walk is needed because netif_napi_del takes the entry off this list.
	list_for_each_entry_safe (napi, n, &dev->napi_list, dev_list)
		netif_napi_del(napi);

	// A record that was never registered has no device-model object to release it, so it is freed
	// here, from the start of its allocation rather than from dev.
	if (dev->reg_state == NETREG_UNINITIALIZED) {
		kfree(dev->ifalias);
		kfree((char *)dev - dev->padded);
		return;
	}
	BUG_ON(dev->reg_state != NETREG_UNREGISTERED);
	dev->reg_state = NETREG_RELEASED;
	// The device-model release frees the memory.
	put_device(&dev->dev);
}
EXPORT_SYMBOL(free_netdev);

// Prepares a caller-owned record that only hosts NAPI contexts. It gets no queues, name or list
// entry, and must not go to free_netdev, whose state check would stop on NETREG_DUMMY.
void init_dummy_netdev(struct net_device *dev)
{
	memset(dev, 0, sizeof(struct net_device));
	dev->reg_state = NETREG_DUMMY;
	atomic_set(&dev->refcnt, 1);
	INIT_LIST_HEAD(&dev->napi_list);
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	set_bit(__LINK_STATE_START, &dev->state);
}
EXPORT_SYMBOL(init_dummy_netdev);

static void rollback_registered_many(struct list_head *head)
{
	struct net_device *dev, *tmp;
	BUG_ON(dev_boot_phase);
	ASSERT_RTNL();
	// The first pass closes and unlists the devices, so no new lookup finds them. Those never
	// registered are taken off head, which is why the safe walk is used and why head may be empty
	// afterwards.
	list_for_each_entry_safe (dev, tmp, head, unreg_list) {
		if (dev->reg_state == NETREG_UNINITIALIZED) {
			printk("<7>unregister_netdevice: device %s/%p never was registered\n", dev->name, dev);
			WARN_ON(1);
			list_del_init(&dev->unreg_list);
			continue;
		}
		BUG_ON(dev->reg_state != NETREG_REGISTERED);
		dev_close(dev);
		unlist_netdevice(dev);
		dev->reg_state = NETREG_UNREGISTERING;
	}
	if (list_empty(head))
		return;
	// Code that found a device before it was unlisted finishes here, before the teardown below.
	synchronize_net();
	list_for_each_entry (dev, head, unreg_list) {
		netdev_qdiscs_shutdown(dev);
		// Notifiers should drop their references on this event; netdev_wait_allrefs repeats it
		// while some remain. It comes before ndo_uninit, so they still see a working device.
		call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
		dev_unicast_flush(dev);
		dev_addr_discard(dev);
		if (dev->netdev_ops->ndo_uninit)
			dev->netdev_ops->ndo_uninit(dev);
		WARN_ON(dev->master);
		netdev_unregister_kobject(dev);
	}
	// Sent once for the whole list, with the first device standing for it.
	call_netdevice_notifiers(NETDEV_UNREGISTER_BATCH, list_first_entry(head, struct net_device, unreg_list));
	synchronize_net();
	// Drops the reference register_netdevice took when it listed the device.
	list_for_each_entry (dev, head, unreg_list)
		dev_put(dev);
}

static void rollback_registered(struct net_device *dev)
{
	LIST_HEAD(single);
	list_add(&dev->unreg_list, &single);
	rollback_registered_many(&single);
	// The list head is on this stack frame, so the device must not stay linked to it.
	list_del_init(&dev->unreg_list);
}

static const struct netdev_methods no_methods = {};

// Returns 0 or a negative error. Failures before the device is listed undo ndo_init through
// err_uninit; a refusal by a NETDEV_REGISTER notifier undoes the whole registration. In neither
// case is the record freed: that remains the caller's task, through free_netdev.
int register_netdevice(struct net_device *dev)
{
	struct net_namespace *net = dev_net(dev);
	BUG_ON(dev_boot_phase);
	ASSERT_RTNL();
	BUG_ON(dev->reg_state != NETREG_UNINITIALIZED);
	BUG_ON(!net);
	// An empty table lets the code below test single operations without testing the table itself.
	if (!dev->netdev_ops)
		dev->netdev_ops = &no_methods;

	spin_lock_init(&dev->addr_list_lock);
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		spin_lock_init(&dev->_tx[i].xmit_lock);
	spin_lock_init(&dev->rx_queue.xmit_lock);
	// -1 marks the link as unset, so ndo_init can name a lower device; if it does not, the
	// device's own index is used below.
	dev->iflink = -1;

	int ret = 0;
	if (dev->netdev_ops->ndo_init) {
		ret = dev->netdev_ops->ndo_init(dev);
		if (ret) {
			// Callers look for negative errors, so a positive result becomes -EIO. ndo_uninit is
			// not called for an ndo_init that failed.
			if (ret > 0)
				ret = -EIO;
			return ret;
		}
	}

	ret = dev_get_valid_name(net, dev->name, dev->name, false);
	if (ret)
		goto err_uninit;

	dev->ifindex = dev_new_index(net);
	if (dev->iflink == -1)
		dev->iflink = dev->ifindex;

	if ((dev->features & NETIF_F_HW_CSUM) && (dev->features & (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM))) {
		printk("<5>%s: mixed HW and IP checksum settings.\n", dev->name);
		dev->features &= ~(NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM);
	}
	if ((dev->features & NETIF_F_NO_CSUM) && (dev->features & (NETIF_F_HW_CSUM | NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM))) {
		printk("<5>%s: mixed no checksumming and other settings.\n", dev->name);
		dev->features &= ~(NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM | NETIF_F_HW_CSUM);
	}
	// Runs after the conflicting checksum bits are gone, because it decides on SG, TSO and UFO
	// from what is left; GSO is then added only if SG survived.
	dev->features = netdev_fix_features(dev->features, dev->name);
	if (dev->features & NETIF_F_SG)
		dev->features |= NETIF_F_GSO;

	ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_POST_INIT, dev));
	if (ret)
		goto err_uninit;

	ret = netdev_register_kobject(dev);
	if (ret)
		goto err_uninit;
	dev->reg_state = NETREG_REGISTERED;
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	linkwatch_init_dev(dev);
	netdev_qdiscs_init(dev);
	// The registration's own reference, taken before the device can be found by others.
	dev_hold(dev);
	// Listed before NETDEV_REGISTER is sent, so notifiers can already look the device up.
	list_netdevice(dev);

	ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_REGISTER, dev));
	if (ret) {
		rollback_registered(dev);
		// This device does not go on the to-do list, so the final state is set here; free_netdev
		// accepts no other for a device that had been registered.
		dev->reg_state = NETREG_UNREGISTERED;
		// The device-model reference the to-do step would drop, so that
		// free_netdev releases the record.
		put_device(&dev->dev);
	}
	rtnl_link_notify(RTM_NEWLINK, dev, ~0u);
	return ret;

err_uninit:
	if (dev->netdev_ops->ndo_uninit)
		dev->netdev_ops->ndo_uninit(dev);
	return ret;
}
EXPORT_SYMBOL(register_netdevice);

int register_netdev(struct net_device *dev)
{
	rtnl_lock();
	int err = 0;
	if (strchr(dev->name, '%'))
		err = dev_alloc_name(dev, dev->name);
	// dev_alloc_name returns the chosen number, so 0 and above is success; the result of
	// register_netdevice then replaces it.
	if (err >= 0)
		err = register_netdevice(dev);
	rtnl_unlock();
	return err;
}
EXPORT_SYMBOL(register_netdev);

static void net_set_todo(struct net_device *dev) { list_add_tail(&dev->todo_list, &net_todo_list); }

void unregister_netdevice_queue(struct net_device *dev, struct list_head *head)
{
	ASSERT_RTNL();
	// With a list the device is only queued, and nothing happens to it until the caller passes the
	// list to unregister_netdevice_many. Without one it is taken down now and the rest is left to
	// rtnl_unlock.
	if (head) {
		list_move_tail(&dev->unreg_list, head);
	} else {
		rollback_registered(dev);
		net_set_todo(dev);
	}
}
EXPORT_SYMBOL(unregister_netdevice_queue);

void unregister_netdevice_many(struct list_head *head)
{
	struct net_device *dev;
	if (list_empty(head))
		return;
	rollback_registered_many(head);
	list_for_each_entry (dev, head, unreg_list)
		net_set_todo(dev);
}
EXPORT_SYMBOL(unregister_netdevice_many);

void unregister_netdev(struct net_device *dev)
{
	rtnl_lock();
	unregister_netdevice_queue(dev, nullptr);
	// Releasing RTNL runs the to-do list, which waits for the last reference. A caller that still
	// holds one on this device would wait for itself.
	rtnl_unlock();
}
EXPORT_SYMBOL(unregister_netdev);

// Waits until the last reference goes, telling the holders again every
// second and complaining every ten.
static void netdev_wait_allrefs(struct net_device *dev)
{
	u32 rebroadcast_time = jiffies, warning_time = jiffies;
	while (atomic_read(&dev->refcnt) != 0) {
		if (time_after(jiffies, rebroadcast_time + 1000)) {
			rtnl_lock();
			call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
			if (test_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state))
				linkwatch_run_queue();
			// The plain unlock is used because rtnl_unlock would enter netdev_run_todo again from
			// inside it.
			__rtnl_unlock();
			rebroadcast_time = jiffies;
		}
		msleep(250);
		if (time_after(jiffies, warning_time + 10000)) {
			printk("<0>unregister_netdevice: waiting for %s to become free. Usage count = %d\n", dev->name,
			       atomic_read(&dev->refcnt));
			warning_time = jiffies;
		}
	}
}

// Entered with RTNL held and returns without it. The list is moved to a private one first, so each
// device is finished by one caller, and RTNL is dropped so that holders who need it can give up
// their references during the wait.
void netdev_run_todo(void)
{
	LIST_HEAD(list);
	list_splice_init(&net_todo_list, &list);
	__rtnl_unlock();
	while (!list_empty(&list)) {
		struct net_device *dev = list_first_entry(&list, struct net_device, todo_list);
		list_del_init(&dev->todo_list);
		// Only devices that went through the rollback may go on; one that was never registered is
		// reported and left alone.
		if (dev->reg_state != NETREG_UNREGISTERING) {
			printk("<3>network todo '%s' but state %d\n", dev->name, (int)dev->reg_state);
			dump_stack();
			continue;
		}
		// Must be set before the destructor runs, since the destructor may be free_netdev, which
		// insists on this state.
		dev->reg_state = NETREG_UNREGISTERED;
		// Both steps come before the wait, so that references held by queued packets or a pending
		// link event do not prolong it.
		dev_flush_backlog(dev);
		linkwatch_forget_dev(dev);
		netdev_wait_allrefs(dev);
		BUG_ON(atomic_read(&dev->refcnt));
		WARN_ON(dev->ip_ptr);
		WARN_ON(dev->proto_ptr2);
		WARN_ON(dev->proto_ptr3);
		if (dev->destructor)
			dev->destructor(dev);
		// This last reference keeps the record alive through the destructor, even if that calls
		// free_netdev; dev must not be touched afterwards.
		put_device(&dev->dev);
	}
}

int register_netevent_notifier(struct notifier *nb) { return atomic_notifier_chain_register(&netevent_chain, nb); }
EXPORT_SYMBOL(register_netevent_notifier);

int unregister_netevent_notifier(struct notifier *nb)
{
	return atomic_notifier_chain_unregister(&netevent_chain, nb);
}
EXPORT_SYMBOL(unregister_netevent_notifier);

int call_netevent_notifiers(unsigned long val, void *v) { return atomic_notifier_call_chain(&netevent_chain, val, v); }
EXPORT_SYMBOL(call_netevent_notifiers);
}
