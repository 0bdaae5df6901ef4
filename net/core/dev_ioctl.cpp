// Device ioctls: the interface requests that reach the device core through
// any socket, the router's own requests among them, and the statistics the
// core reports for a device (the snapshot request, /proc/net/dev,
// softnet_stat and ptype).
#include <orvane/netdevice.h>
#include <orvane/ethtool.h>
#include <orvane/rtnetlink.h>
#include <orvane/capability.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file_net.h>
#include <orvane/byteorder.h>
#include <orvane/kallsyms.h>
#include <net/net_namespace.h>
#include <net/iw_handler.h>
#include "dev_core.h"

extern "C" {

// ---- Statistics and flags ----

void dev_txq_stats_fold(const struct net_device *dev, struct net_device_stats *stats)
{
	// The sums are 32 bits wide and wrap: queues holding 0xffffffff and 2 bytes add up to 1.
	u32 tx_bytes = 0, tx_packets = 0, tx_dropped = 0;
	for (u32 i = 0; i < dev->num_tx_queues; i++) {
		const struct netdev_tx_queue *txq = &dev->_tx[i];
		tx_bytes += txq->tx_bytes;
		tx_packets += txq->tx_packets;
		tx_dropped += txq->tx_dropped;
	}
	// Drivers that count on the device record leave the queues at zero.
	if (tx_bytes || tx_packets || tx_dropped) {
		// The totals replace the record's values instead of adding to them, so folding twice into
		// the same record counts no packet twice.
		stats->tx_bytes = tx_bytes;
		stats->tx_packets = tx_packets;
		stats->tx_dropped = tx_dropped;
	}
}
EXPORT_SYMBOL(dev_txq_stats_fold);

// A driver that keeps its own counters answers through ndo_get_stats; otherwise the queue totals
// are folded into dev->stats first. In that second case the result points into the live device
// record, so it is no snapshot: it can change while the caller reads it, and the caller must not
// free it.
const struct net_device_stats *dev_get_stats(struct net_device *dev)
{
	const struct netdev_methods *ops = dev->netdev_ops;
	if (ops && ops->ndo_get_stats)
		return ops->ndo_get_stats(dev);
	dev_txq_stats_fold(dev, &dev->stats);
	return &dev->stats;
}
EXPORT_SYMBOL(dev_get_stats);

// Builds the flags user space sees. The promiscuous and all-multicast bits come from gflags and
// not from the working flags: with IFF_PROMISC set in dev->flags but clear in gflags, the answer
// shows the device as not promiscuous. The three link-state bits are dropped from the stored flags
// and worked out afresh.
u32 dev_get_flags(const struct net_device *dev)
{
	u32 flags = (dev->flags & ~(IFF_PROMISC | IFF_ALLMULTI | IFF_RUNNING | IFF_LOWER_UP | IFF_DORMANT)) |
		    (dev->gflags & (IFF_PROMISC | IFF_ALLMULTI));
	// A device that is not running reports none of the three link-state bits, whatever its carrier
	// says.
	if (netif_running(dev)) {
		if (netif_oper_up(dev))
			flags |= IFF_RUNNING;
		if (netif_carrier_ok(dev))
			flags |= IFF_LOWER_UP;
		if (netif_dormant(dev))
			flags |= IFF_DORMANT;
	}
	return flags;
}
EXPORT_SYMBOL(dev_get_flags);

// ---- The interface list ----

static gifconf_func_t *gifconf_list[NPROTO];

// One callback per address family, filled in for dev_ifconf. A second registration replaces the
// first, and a null callback empties the slot, since dev_ifconf skips null entries.
int register_gifconf(unsigned int family, gifconf_func_t *gifconf)
{
	if (family >= NPROTO)
		return -EINVAL;
	gifconf_list[family] = gifconf;
	return 0;
}
EXPORT_SYMBOL(register_gifconf);

// Under RTNL.
static int dev_ifconf(struct net_namespace *net, char __user *arg)
{
	struct ifconf ifc;
	if (copy_from_user(&ifc, arg, sizeof(ifc)))
		return -EFAULT;
	// A null buffer asks only for the size: the callbacks then get a null position and a length of
	// 0, and what they report is summed without offering them a place to write.
	char __user *pos = ifc.ifc_buf ? (char __user *)(unsigned long)ifc.ifc_buf : nullptr;
	int len = ifc.ifc_len;
	int total = 0;
	struct net_device *dev;
	for_each_netdev(net, dev) {
		for (unsigned int i = 0; i < NPROTO; i++) {
			if (!gifconf_list[i])
				continue;
			// Each callback continues where the one before stopped. If two callbacks report 40
			// bytes each, the second writes at offset 40 and ifc_len comes back as 80.
			int done = pos ? gifconf_list[i](dev, pos + total, len - total) : gifconf_list[i](dev, nullptr, 0);
			// A failure ends the walk before ifc is copied back, so the caller's ifc_len keeps its
			// old value even if some entries were already written.
			if (done < 0)
				return -EFAULT;
			total += done;
		}
	}
	ifc.ifc_len = total;
	return copy_to_user(arg, &ifc, sizeof(ifc)) ? -EFAULT : 0;
}

// Turns an interface index into its name. The request is keyed by index, so it cannot take the
// lookup by name that the other requests share.
static int dev_ifname(struct net_namespace *net, struct ifreq __user *arg)
{
	struct ifreq ifr;
	if (copy_from_user(&ifr, arg, sizeof(ifr)))
		return -EFAULT;
	read_lock(&dev_base_lock);
	struct net_device *dev = __dev_get_by_index(net, ifr.ifr_ifru.ifru_ivalue);
	if (!dev) {
		read_unlock(&dev_base_lock);
		return -ENODEV;
	}
	// The name is copied while the lock still keeps the device on the list; the copy to user space
	// waits until the lock is dropped, because it may fault and sleep.
	strlcpy(ifr.ifr_name, dev->name, IFNAMSIZ);
	read_unlock(&dev_base_lock);
	return copy_to_user(arg, &ifr, sizeof(ifr)) ? -EFAULT : 0;
}

// ---- Requests that only read (device-list lock held for reading) ----

static int dev_ifsioc_locked(struct net_namespace *net, struct ifreq *ifr, unsigned int cmd)
{
	// The device is used without taking a reference, so the pointer is good only while the caller
	// holds dev_base_lock. Nothing in this function may sleep.
	struct net_device *dev = __dev_get_by_name(net, ifr->ifr_name);
	if (!dev)
		return -ENODEV;
	switch (cmd) {
	case SIOCGIFFLAGS:
		// The field takes 16 bits, so any flag above bit 15 is lost here. The statistics snapshot
		// takes the same flags without this cast.
		ifr->ifr_ifru.ifru_flags = (s16)dev_get_flags(dev);
		return 0;
	case SIOCGIFMETRIC:
		// No metric is kept per device: reading gives 0, and setting one is refused in dev_ifsioc.
		ifr->ifr_ifru.ifru_ivalue = 0;
		return 0;
	case SIOCGIFMTU:
		ifr->ifr_ifru.ifru_ivalue = (s32)dev->mtu;
		return 0;
	case SIOCGIFHWADDR: {
		struct sockaddr *sa = &ifr->ifr_ifru.ifru_hwaddr;
		// Clearing first means that a 6-byte address is followed by zeros and not by leftovers of
		// the request. A longer address is cut to the size of sa_data: of 20 bytes, the first 14
		// are reported.
		memset(sa->sa_data, 0, sizeof(sa->sa_data));
		if (dev->addr_len)
			memcpy(sa->sa_data, dev->dev_addr, min_t(size_t, dev->addr_len, sizeof(sa->sa_data)));
		sa->sa_family = dev->type;
		return 0;
	}
	case SIOCGIFSLAVE:
		return -EINVAL;
	case SIOCGIFMAP: {
		struct ifmap *map = &ifr->ifr_ifru.ifru_map;
		map->mem_start = dev->mem_start;
		map->mem_end = dev->mem_end;
		// The map's fields are narrower than the device's: a base address of 0x1e000 is reported
		// as 0xe000, and interrupt 300 as 44.
		map->base_addr = (u16)dev->base_addr;
		map->irq = (u8)dev->irq;
		map->dma = dev->dma;
		map->port = dev->if_port;
		return 0;
	}
	case SIOCGIFINDEX:
		ifr->ifr_ifru.ifru_ivalue = dev->ifindex;
		return 0;
	case SIOCGIFTXQLEN:
		ifr->ifr_ifru.ifru_ivalue = (s32)dev->tx_queue_len;
		return 0;
	default:
		// Only the read-only group reaches this function.
		return -EINVAL;
	}
}

// ---- Requests that change a device (RTNL held) ----

// The multicast group the devices of VRF 2 join when they get an opaque index.
static const u8 vrf2_opq_mcast[6] = {0x03, 0x5a, 0xc3, 0xd1, 0xd1, 0xd1};

// Lists the commands dev_ifsioc may pass to a driver's ndo_do_ioctl. A command that ioctl_classify
// lets through but that has neither a case in dev_ifsioc nor a place here ends in -EINVAL.
static bool is_driver_ioctl(unsigned int cmd)
{
	return (cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE + 15) || cmd == SIOCGIFRXBCAST || cmd == SIOCGMIIPHY ||
	       cmd == SIOCGMIIREG || cmd == SIOCSMIIREG || cmd == SIOCWANDEV ||
	       (cmd >= SIOCBONDENSLAVE && cmd <= SIOCBONDCHANGEACTIVE) || cmd == SIOCBRADDIF || cmd == SIOCBRDELIF ||
	       cmd == SIOCSHWTSTAMP;
}

// The statistics snapshot, written to the user address the request carries.
static int dev_stats_snapshot(struct net_device *dev, struct ifreq *ifr)
{
	const struct net_device_stats *st = dev_get_stats(dev);
	if (!st)
		return -EINVAL;
	struct if_stats_snapshot snap;
	// The whole structure is copied to user space, so padding and driver_ext must not carry old
	// stack bytes. driver_ext also stays zero when the driver has no get_extra_stats or the device
	// is not present.
	memset(&snap, 0, sizeof(snap));
	snap.rx_packets = st->rx_packets;
	snap.tx_packets = st->tx_packets;
	snap.rx_bytes = st->rx_bytes;
	snap.tx_bytes = st->tx_bytes;
	snap.rx_errors = st->rx_errors;
	snap.tx_errors = st->tx_errors;
	snap.rx_dropped = st->rx_dropped;
	snap.tx_dropped = st->tx_dropped;
	snap.multicast = st->multicast;
	snap.collisions = st->collisions;
	snap.rx_length_errors = st->rx_length_errors;
	snap.rx_over_errors = st->rx_over_errors;
	snap.rx_crc_errors = st->rx_crc_errors;
	snap.rx_frame_errors = st->rx_frame_errors;
	snap.rx_fifo_errors = st->rx_fifo_errors;
	snap.rx_missed_errors = st->rx_missed_errors;
	snap.tx_aborted_errors = st->tx_aborted_errors;
	snap.tx_carrier_errors = st->tx_carrier_errors;
	snap.tx_fifo_errors = st->tx_fifo_errors;
	snap.tx_heartbeat_errors = st->tx_heartbeat_errors;
	snap.tx_window_errors = st->tx_window_errors;
	if (dev->ethtool_ops && dev->ethtool_ops->get_extra_stats && netif_device_present(dev))
		dev->ethtool_ops->get_extra_stats(dev, snap.driver_ext);
	snap.flags = dev_get_flags(dev);
	// The address comes from the request's own data pointer, not from the ifreq's address. The
	// copy may sleep, which is allowed here because the RTNL is a mutex and no spinlock is held.
	void __user *to = (void __user *)(unsigned long)ifr->ifr_ifru.ifru_data;
	return copy_to_user(to, &snap, sizeof(snap)) ? -EFAULT : 0;
}

// Runs with the RTNL held, which keeps the device registered and serialises the changes made here;
// a caller that comes in through the export has to take it first. Rights are checked in
// netdev_ioctl_dispatch and not here.
int dev_ifsioc(struct net_namespace *net, struct ifreq *ifr, unsigned int cmd)
{
	struct net_device *dev = __dev_get_by_name(net, ifr->ifr_name);
	if (!dev)
		return -ENODEV;
	const struct netdev_methods *ops = dev->netdev_ops;
	// Read once for the cases that take a plain number. It shares a union with the names,
	// addresses and maps of the other cases, so it means nothing there.
	s32 value = ifr->ifr_ifru.ifru_ivalue;

	switch (cmd) {
	case SIOCSIFFLAGS:
		return dev_change_flags(dev, (u32)(s32)ifr->ifr_ifru.ifru_flags);
	case SIOCSIFMETRIC:
		return -EOPNOTSUPP;
	case SIOCSIFMTU:
		return dev_set_mtu(dev, value);
	case SIOCSIFNAME:
		// The new name comes from user space and may fill the whole field, so it is terminated
		// before it is used as a string.
		ifr->ifr_ifru.ifru_newname[IFNAMSIZ - 1] = '\0';
		return dev_change_name(dev, ifr->ifr_ifru.ifru_newname);
	case SIOCSIFHWADDR:
		return dev_set_mac_address(dev, &ifr->ifr_ifru.ifru_hwaddr);
	case SIOCADDMULTI:
	case SIOCDELMULTI: {
		// A device without any receive-filter hook cannot act on a multicast list, and the address
		// must come with family 0, unlike the broadcast address below, whose family must match the
		// device type.
		if ((!ops || (!ops->ndo_set_multicast_list && !ops->ndo_set_rx_mode)) ||
		    ifr->ifr_ifru.ifru_hwaddr.sa_family != 0)
			return -EINVAL;
		if (!netif_device_present(dev))
			return -ENODEV;
		// The request carries 14 address bytes; longer addresses are
		// padded with zeros rather than read past it.
		u8 addr[MAX_ADDR_LEN] = {};
		memcpy(addr, ifr->ifr_ifru.ifru_hwaddr.sa_data,
		       min_t(size_t, dev->addr_len, sizeof(ifr->ifr_ifru.ifru_hwaddr.sa_data)));
		if (cmd == SIOCADDMULTI)
			return dev_mc_add(dev, addr, dev->addr_len, 1);
		return dev_mc_delete(dev, addr, dev->addr_len, 1);
	}
	case SIOCSIFHWBROADCAST:
		if (ifr->ifr_ifru.ifru_hwaddr.sa_family != dev->type)
			return -EINVAL;
		// At most sizeof(sa_data) bytes are replaced; on a device with longer addresses the
		// remaining bytes of dev->broadcast keep their old value.
		memcpy(dev->broadcast, ifr->ifr_ifru.ifru_hwaddr.sa_data,
		       min_t(size_t, dev->addr_len, sizeof(ifr->ifr_ifru.ifru_hwaddr.sa_data)));
		// Listeners are told after the copy, so they already see the new address.
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
		return 0;
	case SIOCSIFOPQINDEX:
		dev->opqindex = (u32)value;
		if (dev_net(dev)->vrfid == 2) {
			if (!netif_device_present(dev))
				return -ENODEV;
			u8 addr[MAX_ADDR_LEN] = {};
			// The group fills the first 6 bytes and the rest stay zero, so a device with longer
			// addresses joins the group padded with zeros.
			memcpy(addr, vrf2_opq_mcast, sizeof(vrf2_opq_mcast));
			return dev_mc_add(dev, addr, dev->addr_len, 1);
		}
		return 0;
	case SIOCSIFADMWORD1:
		dev->admin_word1 = (u32)value;
		return 0;
	case SIOCSIFADMWORD2:
		dev->admin_word2 = (u32)value;
		return 0;
	case SIOCGIFVRFID:
		ifr->ifr_ifru.ifru_ivalue = (s32)dev_net(dev)->vrfid;
		return 0;
	case SIOCGIFOPQINDEX:
		ifr->ifr_ifru.ifru_ivalue = (s32)dev->opqindex;
		return 0;
	case SIOCGIFSTATSNAP:
		return dev_stats_snapshot(dev, ifr);
	case SIOCSIFDIVERT:
		dev->divert_unroutable = (u32)value;
		return 0;
	case SIOCSIFTXQLEN:
		// The queue length is unsigned: without this test, -1 would become 4294967295 packets.
		if (value < 0)
			return -EINVAL;
		dev->tx_queue_len = (u32)value;
		return 0;
	case SIOCSIFMAP:
		if (!ops || !ops->ndo_set_config)
			return -EOPNOTSUPP;
		if (!netif_device_present(dev))
			return -ENODEV;
		return ops->ndo_set_config(dev, &ifr->ifr_ifru.ifru_map);
	case SIOCADDVLANID:
		if (!ops || !ops->ndo_vlan_rx_add_vid)
			return -EOPNOTSUPP;
		// The id is cut to 16 bits, so 65537 reaches the driver as 1. The hook's outcome is not
		// looked at: the request succeeds once the hook exists.
		ops->ndo_vlan_rx_add_vid(dev, (u16)value);
		return 0;
	case SIOCDELVLANID:
		if (!ops || !ops->ndo_vlan_rx_kill_vid)
			return -EOPNOTSUPP;
		ops->ndo_vlan_rx_kill_vid(dev, (u16)value);
		return 0;
	default:
		// The order of the tests fixes the error: an unknown command gives -EINVAL, a driver
		// without the hook -EOPNOTSUPP, and absent hardware -ENODEV. The driver is called only
		// when all three pass.
		if (!is_driver_ioctl(cmd))
			return -EINVAL;
		if (!ops || !ops->ndo_do_ioctl)
			return -EOPNOTSUPP;
		if (!netif_device_present(dev))
			return -ENODEV;
		return ops->ndo_do_ioctl(dev, ifr, (int)cmd);
	}
}
EXPORT_SYMBOL(dev_ifsioc);

// ---- Request entry ----

enum ioctl_class {
	// The class of a command settles its rights, its lock and whether the ifreq goes back to the
	// caller. A new command needs a class in ioctl_classify and a case in the function that class
	// leads to: dev_ifsioc_locked for REQ_READ, dev_ifsioc for the set, query, reply and driver
	// classes.
	REQ_INVALID,
	REQ_READ,         // no right; read lock; copy back
	REQ_SET,          // CAP_NET_ADMIN; RTNL; no copy back
	REQ_QUERY,        // no right; RTNL; no copy back
	REQ_ADMIN_REPLY,  // CAP_NET_ADMIN; RTNL; copy back
	REQ_ETHTOOL,      // the ethtool dispatcher decides; copy back
	REQ_DRIVER,       // no right; RTNL; copy back
	// Handed over with the caller's own pointer before the rights check, the module load and the
	// locks below, so none of those apply to it here.
	REQ_WIRELESS,
};

// Maps a command to its class without looking at the request. Commands named in the switch win
// over the ranges in the default branch.
static enum ioctl_class ioctl_classify(unsigned int cmd)
{
	switch (cmd) {
	case SIOCGIFFLAGS:
	case SIOCGIFMETRIC:
	case SIOCGIFMTU:
	case SIOCGIFHWADDR:
	case SIOCGIFSLAVE:
	case SIOCGIFINDEX:
	case SIOCGIFTXQLEN:
	case SIOCGIFMAP:
		return REQ_READ;
	case SIOCSIFFLAGS:
	case SIOCSIFMETRIC:
	case SIOCSIFMTU:
	case SIOCSIFHWADDR:
	case SIOCSIFSLAVE:
	case SIOCADDMULTI:
	case SIOCDELMULTI:
	case SIOCSIFHWBROADCAST:
	case SIOCSIFTXQLEN:
	case SIOCSMIIREG:
	case SIOCSIFMAP:
	case SIOCBONDENSLAVE:
	case SIOCBONDRELEASE:
	case SIOCBONDSETHWADDR:
	case SIOCBONDCHANGEACTIVE:
	case SIOCBRADDIF:
	case SIOCBRDELIF:
	case SIOCSHWTSTAMP:
		return REQ_SET;
	case SIOCBONDSLAVEINFOQUERY:
	case SIOCBONDINFOQUERY:
		return REQ_QUERY;
	case SIOCSIFNAME:
	case SIOCGMIIPHY:
	case SIOCGMIIREG:
	case SIOCGIFRXBCAST:
	case SIOCADDVLANID:
	case SIOCDELVLANID:
		return REQ_ADMIN_REPLY;
	case SIOCETHTOOL:
		return REQ_ETHTOOL;
	case SIOCWANDEV:
		return REQ_DRIVER;
	default:
		// The router's own requests are recognised by range alone. One numbered outside this range
		// and without a case above would not get the administrator check that goes with
		// REQ_ADMIN_REPLY.
		if (cmd >= SIOCSIFOPQINDEX && cmd <= SIOCSIFDIVERT)
			return REQ_ADMIN_REPLY;
		if (cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE + 15)
			return REQ_DRIVER;
		if (cmd >= 0x8b00 && cmd <= 0x8bff)
			return REQ_WIRELESS;
		return REQ_INVALID;
	}
}

// Common path for interface requests: classify, copy the request in, check rights, load a module
// if needed, run under the lock of the class, and copy the answer out after the lock is dropped.
int netdev_ioctl_dispatch(struct net_namespace *net, unsigned int cmd, void __user *arg)
{
	// These two come first because they do not fit the common path: the list request carries an
	// ifconf instead of an ifreq, and the name request finds its device by index.
	if (cmd == SIOCGIFCONF) {
		rtnl_lock();
		int ret = dev_ifconf(net, (char __user *)arg);
		rtnl_unlock();
		return ret;
	}
	if (cmd == SIOCGIFNAME)
		return dev_ifname(net, (struct ifreq __user *)arg);

	enum ioctl_class cls = ioctl_classify(cmd);
	if (cls == REQ_INVALID)
		return -EINVAL;

	struct ifreq ifr;
	if (copy_from_user(&ifr, arg, sizeof(ifr)))
		return -EFAULT;
	// The name may fill the field without a terminator; strchr below and the lookups need one.
	ifr.ifr_name[IFNAMSIZ - 1] = '\0';
	// An alias addresses its device; the label goes back into the answer.
	char *colon = strchr(ifr.ifr_name, ':');
	// Cutting at the colon makes "eth0:1" look up "eth0". The pointer is kept so that the reply
	// can carry "eth0:1" again.
	if (colon)
		*colon = '\0';

	if (cls == REQ_WIRELESS)
		return wext_handle_ioctl(net, &ifr, cmd, arg);

	// The check stands before dev_load, so a refused request never triggers a module load.
	if ((cls == REQ_SET || cls == REQ_ADMIN_REPLY) && !capable(CAP_NET_ADMIN))
		return -EPERM;

	// Loading a module can sleep, so it has to happen before dev_base_lock is taken. Its outcome
	// is not checked: if there is still no such device, the lookup by name reports -ENODEV.
	dev_load(net, ifr.ifr_name);
	int ret;
	if (cls == REQ_READ) {
		read_lock(&dev_base_lock);
		ret = dev_ifsioc_locked(net, &ifr, cmd);
		read_unlock(&dev_base_lock);
	} else {
		rtnl_lock();
		ret = cls == REQ_ETHTOOL ? dev_ethtool(net, &ifr) : dev_ifsioc(net, &ifr, cmd);
		rtnl_unlock();
	}
	// On an error the caller's structure is left as it was, and set and query requests return
	// without a copy even on success.
	if (ret || cls == REQ_SET || cls == REQ_QUERY)
		return ret;
	if (colon)
		*colon = ':';
	return copy_to_user(arg, &ifr, sizeof(ifr)) ? -EFAULT : 0;
}
EXPORT_SYMBOL(netdev_ioctl_dispatch);

// ---- /proc/net/dev ----

void *dev_seq_at(struct net_namespace *net, loff_t pos)
{
	// Position 0 is the header token and devices count from 1. With three devices, position 1 is
	// the first, 3 the last, and 4 gives null, which ends the listing.
	if (!pos)
		return SEQ_START_TOKEN;
	loff_t off = 1;
	struct net_device *dev;
	for_each_netdev(net, dev)
		if (off++ == pos)
			return dev;
	return nullptr;
}

void *dev_seq_after(struct net_namespace *net, void *v, loff_t *pos)
{
	// Follows the list link instead of counting from the start again. This relies on dev_base_lock
	// being held since the start call, so that the current device is still linked.
	++*pos;
	struct list_head *next = v == SEQ_START_TOKEN ? net->dev_base_head.next
						      : ((struct net_device *)v)->dev_list.next;
	return next == &net->dev_base_head ? nullptr : list_entry(next, struct net_device, dev_list);
}

static void *dev_seq_start(struct seq_file *seq, loff_t *pos) ACQUIRE_SHARED(dev_base_lock)
{
	// Taken even when the position is past the end, because the seq_file core calls stop after
	// start in either case and stop unlocks.
	read_lock(&dev_base_lock);
	return dev_seq_at(seq_file_net(seq), *pos);
}

static void *dev_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	return dev_seq_after(seq_file_net(seq), v, pos);
}

static void dev_seq_stop(struct seq_file *seq, void *v) RELEASE_SHARED(dev_base_lock) { read_unlock(&dev_base_lock); }

static void dev_seq_printf_stats(struct seq_file *seq, struct net_device *dev)
{
	// Several columns are sums: 3 dropped and 2 missed packets show as 5 under drop, frame adds
	// four receive errors, and carrier adds four transmit errors. The last four numbers, from
	// vrfid to needed_headroom, have no heading in dev_seq_show, so a parser has to find them by
	// position.
	const struct net_device_stats *st = dev_get_stats(dev);
	typedef unsigned long ul;
	typedef unsigned long long ull;
	seq_printf(seq,
		   "%6s:%8llu %7llu %4lu %4lu %4lu %5lu %10lu %9lu "
		   "%8llu %7llu %4lu %4lu %4lu %5lu %7lu %10lu %3u %8u %8u %8u\n",
		   dev->name, (ull)st->rx_bytes, (ull)st->rx_packets, (ul)st->rx_errors,
		   (ul)st->rx_dropped + st->rx_missed_errors, (ul)st->rx_fifo_errors,
		   (ul)st->rx_length_errors + st->rx_over_errors + st->rx_crc_errors + st->rx_frame_errors,
		   (ul)st->rx_compressed, (ul)st->multicast, (ull)st->tx_bytes, (ull)st->tx_packets,
		   (ul)st->tx_errors, (ul)st->tx_dropped, (ul)st->tx_fifo_errors, (ul)st->collisions,
		   (ul)st->tx_carrier_errors + st->tx_aborted_errors + st->tx_window_errors + st->tx_heartbeat_errors,
		   (ul)st->tx_compressed, (unsigned)dev_net(dev)->vrfid, (unsigned)dev->admin_word1,
		   (unsigned)dev->admin_word2, (unsigned)dev->needed_headroom);
}

static int dev_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN)
		seq_puts(seq, "Inter-|   Receive                                                |  Transmit\n"
			      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
			      "drop fifo colls carrier compressed\n");
	else
		dev_seq_printf_stats(seq, (struct net_device *)v);
	return 0;
}

static const struct seq_iter_ops dev_seq_ops = {
	.start = dev_seq_start,
	.stop = dev_seq_stop,
	.next = dev_seq_next,
	.show = dev_seq_show,
};

static int dev_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &dev_seq_ops, sizeof(struct seq_net_private));
}

static constinit const struct file_operations dev_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = dev_seq_open,
	.release = seq_release_net,
};

// ---- /proc/net/softnet_stat: the one processor's receive counters ----

static int softnet_seq_show(struct seq_file *seq, void *v)
{
	// The counters are not kept per namespace, so every namespace's file shows the same numbers.
	// The five zeros hold the place of columns, which keeps cpu_collision in the ninth.
	const struct softnet_data *sd = &softnet_data;
	seq_printf(seq, "%08x %08x %08x %08x %08x %08x %08x %08x %08x\n", sd->total, sd->dropped, sd->time_squeeze,
		   0, 0, 0, 0, 0, sd->cpu_collision);
	return 0;
}

static int softnet_seq_open(struct inode *inode, struct file *file)
{
	return single_open(file, softnet_seq_show, nullptr);
}

static constinit const struct file_operations softnet_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = softnet_seq_open,
	.release = single_release,
};

// ---- /proc/net/ptype: the taps, then the 16 buckets ----

static bool ptype_visible(struct net_namespace *net, const struct packet_handler *pt)
{
	// A handler bound to no device sees packets of all namespaces, so it is listed in each; a
	// bound one is listed only where its device lives.
	return !pt->dev || net_eq(dev_net(pt->dev), net);
}

static struct packet_handler *ptype_get_idx(struct net_namespace *net, loff_t pos)
{
	// Counts only visible handlers, in one run over the taps and then the buckets. With two
	// visible taps, index 2 is the first visible handler in the buckets.
	loff_t i = 0;
	struct packet_handler *pt;
	list_for_each_entry (pt, &ptype_all, list)
		if (ptype_visible(net, pt) && i++ == pos)
			return pt;
	for (unsigned int h = 0; h < 16; h++)
		list_for_each_entry (pt, &ptype_base[h], list)
			if (ptype_visible(net, pt) && i++ == pos)
				return pt;
	return nullptr;
}

static void *ptype_seq_start(struct seq_file *seq, loff_t *pos) ACQUIRE(ptype_lock)
{
	spin_lock(&ptype_lock);
	// Position 0 is the heading, so position 1 asks for index 0.
	return *pos ? (void *)ptype_get_idx(seq_file_net(seq), *pos - 1) : SEQ_START_TOKEN;
}

static void *ptype_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	// Each step counts from the beginning again; the positions stay consistent because ptype_lock
	// is held from start to stop.
	return ptype_get_idx(seq_file_net(seq), *pos - 1);
}

static void ptype_seq_stop(struct seq_file *seq, void *v) RELEASE(ptype_lock) { spin_unlock(&ptype_lock); }

static int ptype_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "Type Device      Function\n");
		return 0;
	}
	const struct packet_handler *pt = (const struct packet_handler *)v;
	if (pt->type == cpu_to_be16(ETH_P_ALL))
		seq_puts(seq, "ALL ");
	else
		seq_printf(seq, "%04x", be16_to_cpu(pt->type));
	seq_printf(seq, " %-8s %pF\n", pt->dev ? pt->dev->name : "", (void *)pt->func);
	return 0;
}

static const struct seq_iter_ops ptype_seq_ops = {
	.start = ptype_seq_start,
	.stop = ptype_seq_stop,
	.next = ptype_seq_next,
	.show = ptype_seq_show,
};

static int ptype_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &ptype_seq_ops, sizeof(struct seq_net_private));
}

static constinit const struct file_operations ptype_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ptype_seq_open,
	.release = seq_release_net,
};

static int dev_proc_net_init(struct net_namespace *net)
{
	if (!proc_net_fops_create(net, "dev", 0444, &dev_seq_fops))
		return -ENOMEM;
	if (!proc_net_fops_create(net, "softnet_stat", 0444, &softnet_seq_fops))
		goto out_dev;
	if (!proc_net_fops_create(net, "ptype", 0444, &ptype_seq_fops))
		goto out_softnet;
	if (wext_proc_init(net))
		goto out_ptype;
	return 0;
// The labels undo the steps in reverse order, each falling through to the next, so a namespace
// gets either all of the files or none. Any failure is reported as -ENOMEM.
out_ptype:
	proc_net_remove(net, "ptype");
out_softnet:
	proc_net_remove(net, "softnet_stat");
out_dev:
	proc_net_remove(net, "dev");
	return -ENOMEM;
}

static void dev_proc_net_exit(struct net_namespace *net)
{
	wext_proc_exit(net);
	proc_net_remove(net, "ptype");
	proc_net_remove(net, "softnet_stat");
	proc_net_remove(net, "dev");
}

static constinit struct pernet_methods dev_proc_ops = {
	.list = {},
	.init = dev_proc_net_init,
	.exit = dev_proc_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

// Registration runs the init hook for the namespaces that already exist and for each one created
// later.
int dev_proc_init(void) { return register_pernet_subsys(&dev_proc_ops); }
}
