// Network devices in sysfs: one directory per device under /sys/class/net,
// tagged with the device's namespace, with its identity, addresses, state
// and counters, and the hotplug events that name it.
//
// Writers and the RTNL readers only try the lock and restart the system
// call when it is busy: a task that holds RTNL while it removes a device's
// directory waits for the readers of that directory to leave, and they must
// not be waiting for RTNL themselves.
#include <orvane/netdevice.h>
#include <orvane/etherdevice.h>
#include <orvane/ethtool.h>
#include <orvane/rtnetlink.h>
#include <orvane/device.h>
#include <orvane/kobject.h>
#include <orvane/kobject_uevent.h>
#include <orvane/capability.h>
#include <orvane/kstrtox.h>
#include <orvane/nsproxy.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <net/iw_handler.h>
#include "dev_core.h"

namespace {

// PAGE_SIZE is what sysfs hands a show.
constexpr size_t SHOW_ROOM = 4096;

bool dev_isalive(const struct net_device *dev) { return dev->reg_state <= NETREG_REGISTERED; }

// RTNL is busy: the call is restarted from user space instead of waiting.
ssize_t restart_on_busy_rtnl(void)
{
	set_tsk_thread_flag(get_current(), TIF_SIGPENDING);
	return -ERESTARTNOINTR;
}

// A value of the record, read under the device-list lock while the device
// is registered.
template <typename F>
ssize_t show_locked(struct device *d, char *buf, F format)
{
	struct net_device *dev = to_net_dev(d);
	ssize_t ret = -EINVAL;
	read_lock(&dev_base_lock);
	if (dev_isalive(dev))
		ret = format(dev, buf);
	read_unlock(&dev_base_lock);
	return ret;
}

#define NETDEV_SHOW(field, fmt_string)                                                                      \
	ssize_t show_##field(struct device *d, struct device_attribute *, char *buf)                      \
	{                                                                                                   \
		return show_locked(d, buf, [](struct net_device *dev, char *b) {                            \
			return (ssize_t)scnprintf(b, SHOW_ROOM, fmt_string, dev->field);                    \
		});                                                                                         \
	}

NETDEV_SHOW(addr_len, "%d\n")
NETDEV_SHOW(dev_id, "%#x\n")
NETDEV_SHOW(iflink, "%d\n")
NETDEV_SHOW(ifindex, "%d\n")
NETDEV_SHOW(type, "%d\n")
NETDEV_SHOW(link_mode, "%d\n")
NETDEV_SHOW(mtu, "%d\n")
NETDEV_SHOW(flags, "%#x\n")

ssize_t show_features(struct device *d, struct device_attribute *, char *buf)
{
	return show_locked(d, buf, [](struct net_device *dev, char *b) {
		return (ssize_t)scnprintf(b, SHOW_ROOM, "%#lx\n", (unsigned long)dev->features);
	});
}

ssize_t show_tx_queue_len(struct device *d, struct device_attribute *, char *buf)
{
	return show_locked(d, buf, [](struct net_device *dev, char *b) {
		return (ssize_t)scnprintf(b, SHOW_ROOM, "%lu\n", (unsigned long)dev->tx_queue_len);
	});
}

ssize_t show_address(struct device *d, struct device_attribute *, char *buf)
{
	return show_locked(d, buf, [](struct net_device *dev, char *b) {
		return sysfs_format_mac(b, dev->dev_addr, dev->addr_len);
	});
}

ssize_t show_broadcast(struct device *d, struct device_attribute *, char *buf)
{
	struct net_device *dev = to_net_dev(d);
	if (!dev_isalive(dev))
		return -EINVAL;
	return sysfs_format_mac(buf, dev->broadcast, dev->addr_len);
}

ssize_t show_carrier(struct device *d, struct device_attribute *, char *buf)
{
	struct net_device *dev = to_net_dev(d);
	if (!netif_running(dev))
		return -EINVAL;
	return scnprintf(buf, SHOW_ROOM, "%d\n", netif_carrier_ok(dev) ? 1 : 0);
}

ssize_t show_dormant(struct device *d, struct device_attribute *, char *buf)
{
	struct net_device *dev = to_net_dev(d);
	if (!netif_running(dev))
		return -EINVAL;
	return scnprintf(buf, SHOW_ROOM, "%d\n", netif_dormant(dev) ? 1 : 0);
}

const char *const operstates[] = {"unknown", "notpresent", "down", "lowerlayerdown", "testing", "dormant", "up"};

ssize_t show_operstate(struct device *d, struct device_attribute *, char *buf)
{
	struct net_device *dev = to_net_dev(d);
	read_lock(&dev_base_lock);
	unsigned char state = dev->operstate;
	if (!netif_running(dev))
		state = IF_OPER_DOWN;
	read_unlock(&dev_base_lock);
	if (state >= sizeof(operstates) / sizeof(operstates[0]))
		return -EINVAL; // not a state this system knows
	return scnprintf(buf, SHOW_ROOM, "%s\n", operstates[state]);
}

// The driver's link settings, asked only of a started device.
ssize_t link_settings(struct device *d, char *buf, bool speed)
{
	struct net_device *dev = to_net_dev(d);
	if (!rtnl_trylock())
		return restart_on_busy_rtnl();
	ssize_t ret = -EINVAL;
	if (netif_running(dev) && dev->ethtool_ops && dev->ethtool_ops->get_settings) {
		struct ethtool_cmd cmd = {};
		cmd.cmd = ETHTOOL_GSET;
		if (!dev->ethtool_ops->get_settings(dev, &cmd)) {
			if (speed)
				ret = scnprintf(buf, SHOW_ROOM, "%d\n", (int)(((u32)cmd.speed_hi << 16) | cmd.speed));
			else
				ret = scnprintf(buf, SHOW_ROOM, "%s\n", cmd.duplex == DUPLEX_FULL ? "full" : "half");
		}
	}
	rtnl_unlock();
	return ret;
}

ssize_t show_speed(struct device *d, struct device_attribute *, char *buf) { return link_settings(d, buf, true); }
ssize_t show_duplex(struct device *d, struct device_attribute *, char *buf) { return link_settings(d, buf, false); }

ssize_t show_ifalias(struct device *d, struct device_attribute *, char *buf)
{
	const struct net_device *dev = to_net_dev(d);
	if (!rtnl_trylock())
		return restart_on_busy_rtnl();
	ssize_t ret = 0;
	if (dev->ifalias)
		ret = scnprintf(buf, SHOW_ROOM, "%s\n", dev->ifalias);
	rtnl_unlock();
	return ret;
}

ssize_t store_ifalias(struct device *d, struct device_attribute *, const char *buf, size_t len)
{
	struct net_device *dev = to_net_dev(d);
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	size_t count = len;
	if (count > 0 && buf[count - 1] == '\n')
		count--;
	if (!rtnl_trylock())
		return restart_on_busy_rtnl();
	int ret = dev_set_alias(dev, buf, count);
	rtnl_unlock();
	return ret < 0 ? ret : (ssize_t)len;
}

// The common write: right, number, lock, state, setter.
ssize_t netdev_store(struct device *d, const char *buf, size_t len, int (*set)(struct net_device *, unsigned long))
{
	struct net_device *dev = to_net_dev(d);
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	char *end;
	unsigned long value = simple_strtoul(buf, &end, 0);
	if (end == buf)
		return -EINVAL;
	if (!rtnl_trylock())
		return restart_on_busy_rtnl();
	ssize_t ret = -EINVAL;
	if (dev_isalive(dev)) {
		int err = set(dev, value);
		ret = err ? err : (ssize_t)len;
	}
	rtnl_unlock();
	return ret;
}

int change_mtu(struct net_device *dev, unsigned long value) { return dev_set_mtu(dev, (int)value); }
int change_flags(struct net_device *dev, unsigned long value) { return dev_change_flags(dev, (u32)value); }
int change_tx_queue_len(struct net_device *dev, unsigned long value)
{
	dev->tx_queue_len = (u32)value;
	return 0;
}

ssize_t store_mtu(struct device *d, struct device_attribute *, const char *buf, size_t len)
{
	return netdev_store(d, buf, len, change_mtu);
}
ssize_t store_flags(struct device *d, struct device_attribute *, const char *buf, size_t len)
{
	return netdev_store(d, buf, len, change_flags);
}
ssize_t store_tx_queue_len(struct device *d, struct device_attribute *, const char *buf, size_t len)
{
	return netdev_store(d, buf, len, change_tx_queue_len);
}

#define NET_ATTR(name, mode, show, store) {{#name, nullptr, (umode_t)(mode)}, show, store}

struct device_attribute net_class_attributes[] = {
	NET_ATTR(addr_len, 0444, show_addr_len, nullptr),
	NET_ATTR(dev_id, 0444, show_dev_id, nullptr),
	NET_ATTR(ifalias, 0644, show_ifalias, store_ifalias),
	NET_ATTR(iflink, 0444, show_iflink, nullptr),
	NET_ATTR(ifindex, 0444, show_ifindex, nullptr),
	NET_ATTR(features, 0444, show_features, nullptr),
	NET_ATTR(type, 0444, show_type, nullptr),
	NET_ATTR(link_mode, 0444, show_link_mode, nullptr),
	NET_ATTR(address, 0444, show_address, nullptr),
	NET_ATTR(broadcast, 0444, show_broadcast, nullptr),
	NET_ATTR(carrier, 0444, show_carrier, nullptr),
	NET_ATTR(speed, 0444, show_speed, nullptr),
	NET_ATTR(duplex, 0444, show_duplex, nullptr),
	NET_ATTR(dormant, 0444, show_dormant, nullptr),
	NET_ATTR(operstate, 0444, show_operstate, nullptr),
	NET_ATTR(mtu, 0644, show_mtu, store_mtu),
	NET_ATTR(flags, 0644, show_flags, store_flags),
	NET_ATTR(tx_queue_len, 0644, show_tx_queue_len, store_tx_queue_len),
	{},
};

// ---- The "statistics" group ----

// A counter file knows its field by offset; the first four are 64-bit.
struct stat_attribute {
	struct device_attribute attr;
	size_t offset;
	bool wide;
};

ssize_t show_stat(struct device *d, struct device_attribute *attr, char *buf)
{
	const struct stat_attribute *sa = container_of(attr, struct stat_attribute, attr);
	struct net_device *dev = to_net_dev(d);
	read_lock(&dev_base_lock);
	const struct net_device_stats *st = dev_get_stats(dev);
	unsigned long long value = 0;
	if (st) {
		const char *p = (const char *)st + sa->offset;
		value = sa->wide ? *(const u64 *)p : *(const u32 *)p;
	}
	read_unlock(&dev_base_lock);
	if (!st)
		return -EINVAL;
	return scnprintf(buf, SHOW_ROOM, "%llu\n", value);
}

#define NETSTAT_ENTRY(name)                                                                           \
	{{{#name, nullptr, 0444}, show_stat, nullptr}, __builtin_offsetof(struct net_device_stats, name), \
	 sizeof(((struct net_device_stats *)nullptr)->name) == 8}

struct stat_attribute netstat_attrs[] = {
	NETSTAT_ENTRY(rx_packets),        NETSTAT_ENTRY(tx_packets),         NETSTAT_ENTRY(rx_bytes),
	NETSTAT_ENTRY(tx_bytes),          NETSTAT_ENTRY(rx_errors),          NETSTAT_ENTRY(tx_errors),
	NETSTAT_ENTRY(rx_dropped),        NETSTAT_ENTRY(tx_dropped),         NETSTAT_ENTRY(multicast),
	NETSTAT_ENTRY(collisions),        NETSTAT_ENTRY(rx_length_errors),   NETSTAT_ENTRY(rx_over_errors),
	NETSTAT_ENTRY(rx_crc_errors),     NETSTAT_ENTRY(rx_frame_errors),    NETSTAT_ENTRY(rx_fifo_errors),
	NETSTAT_ENTRY(rx_missed_errors),  NETSTAT_ENTRY(tx_aborted_errors),  NETSTAT_ENTRY(tx_carrier_errors),
	NETSTAT_ENTRY(tx_fifo_errors),    NETSTAT_ENTRY(tx_heartbeat_errors), NETSTAT_ENTRY(tx_window_errors),
	NETSTAT_ENTRY(rx_compressed),     NETSTAT_ENTRY(tx_compressed),
};
constexpr size_t NETSTAT_COUNT = sizeof(netstat_attrs) / sizeof(netstat_attrs[0]);

struct attribute *netstat_attr_list[NETSTAT_COUNT + 1] = {
	&netstat_attrs[0].attr.attr,  &netstat_attrs[1].attr.attr,  &netstat_attrs[2].attr.attr,
	&netstat_attrs[3].attr.attr,  &netstat_attrs[4].attr.attr,  &netstat_attrs[5].attr.attr,
	&netstat_attrs[6].attr.attr,  &netstat_attrs[7].attr.attr,  &netstat_attrs[8].attr.attr,
	&netstat_attrs[9].attr.attr,  &netstat_attrs[10].attr.attr, &netstat_attrs[11].attr.attr,
	&netstat_attrs[12].attr.attr, &netstat_attrs[13].attr.attr, &netstat_attrs[14].attr.attr,
	&netstat_attrs[15].attr.attr, &netstat_attrs[16].attr.attr, &netstat_attrs[17].attr.attr,
	&netstat_attrs[18].attr.attr, &netstat_attrs[19].attr.attr, &netstat_attrs[20].attr.attr,
	&netstat_attrs[21].attr.attr, &netstat_attrs[22].attr.attr, nullptr,
};
static_assert(NETSTAT_COUNT == 23);

const struct attribute_group netstat_group = {
	.name = "statistics",
	.is_visible = nullptr,
	.attrs = netstat_attr_list,
};

// ---- The "wireless" group ----

enum wireless_field { W_STATUS, W_LINK, W_LEVEL, W_NOISE, W_NWID, W_CRYPT, W_FRAGMENT, W_RETRIES, W_MISC, W_BEACON };

struct wireless_attribute {
	struct device_attribute attr;
	enum wireless_field field;
};

int wireless_value(const struct iw_statistics *iw, enum wireless_field f)
{
	switch (f) {
	case W_STATUS:
		return iw->status;
	case W_LINK:
		return iw->qual.qual;
	case W_LEVEL:
		return iw->qual.level;
	case W_NOISE:
		return iw->qual.noise;
	case W_NWID:
		return (int)iw->discard.nwid;
	case W_CRYPT:
		return (int)iw->discard.code;
	case W_FRAGMENT:
		return (int)iw->discard.fragment;
	case W_RETRIES:
		return (int)iw->discard.retries;
	case W_MISC:
		return (int)iw->discard.misc;
	case W_BEACON:
		return (int)iw->miss.beacon;
	}
	return 0;
}

ssize_t show_wireless(struct device *d, struct device_attribute *attr, char *buf)
{
	const struct wireless_attribute *wa = container_of(attr, struct wireless_attribute, attr);
	struct net_device *dev = to_net_dev(d);
	if (!rtnl_trylock())
		return restart_on_busy_rtnl();
	ssize_t ret = -EINVAL;
	const struct iw_statistics *iw = get_wireless_stats(dev);
	if (iw)
		ret = scnprintf(buf, SHOW_ROOM, wa->field == W_STATUS ? "%#x\n" : "%d\n", wireless_value(iw, wa->field));
	rtnl_unlock();
	return ret;
}

#define WIRELESS_ENTRY(name, field) {{{#name, nullptr, 0444}, show_wireless, nullptr}, field}

struct wireless_attribute wireless_attrs[] = {
	WIRELESS_ENTRY(status, W_STATUS),   WIRELESS_ENTRY(link, W_LINK),       WIRELESS_ENTRY(level, W_LEVEL),
	WIRELESS_ENTRY(noise, W_NOISE),     WIRELESS_ENTRY(nwid, W_NWID),       WIRELESS_ENTRY(crypt, W_CRYPT),
	WIRELESS_ENTRY(fragment, W_FRAGMENT), WIRELESS_ENTRY(retries, W_RETRIES), WIRELESS_ENTRY(misc, W_MISC),
	WIRELESS_ENTRY(beacon, W_BEACON),
};

struct attribute *wireless_attr_list[] = {
	&wireless_attrs[0].attr.attr, &wireless_attrs[1].attr.attr, &wireless_attrs[2].attr.attr,
	&wireless_attrs[3].attr.attr, &wireless_attrs[4].attr.attr, &wireless_attrs[5].attr.attr,
	&wireless_attrs[6].attr.attr, &wireless_attrs[7].attr.attr, &wireless_attrs[8].attr.attr,
	&wireless_attrs[9].attr.attr, nullptr,
};

const struct attribute_group wireless_group = {
	.name = "wireless",
	.is_visible = nullptr,
	.attrs = wireless_attr_list,
};

// ---- The class, its events and its namespaces ----

int netdev_uevent(struct device *d, struct uevent_env *env)
{
	struct net_device *dev = to_net_dev(d);
	int ret = add_uevent_var(env, "INTERFACE=%s", dev->name);
	if (ret)
		return ret;
	return add_uevent_var(env, "IFINDEX=%d", dev->ifindex);
}

// A listener's socket sees an event of the shared namespaces always, of
// another namespace only when it is its own: 1 drops the event for it.
int netdev_uevent_filter(void *ctx, void *arg, struct device *d)
{
	struct net_namespace *net = dev_net(to_net_dev(d));
	const void *listener = kobject_namespace_netlink(KOBJ_NS_TYPE_NET, (struct sock *)ctx);
	if (net->vrfid != NET_VRF_NONE)
		return 0;
	return listener != net;
}

// The last reference of the device-model record frees the device.
void netdev_release(struct device *d)
{
	struct net_device *dev = to_net_dev(d);
	BUG_ON(dev->reg_state != NETREG_RELEASED);
	kfree(dev->ifalias);
	kfree((char *)dev - dev->padded);
}

const void *net_current_ns(void) { return get_current()->namespaces->net_ns; }
const void *net_initial_ns(void) { return &init_net; }

const void *net_netlink_ns(struct sock *sk) { return sock_net(sk); }

constinit const struct kobject_namespace_type_ops net_ns_type_operations = {
	.type = KOBJ_NS_TYPE_NET,
	.current_ns = net_current_ns,
	.netlink_ns = net_netlink_ns,
	.initial_ns = net_initial_ns,
};

const void *net_namespace_tag(struct device *d) { return dev_net(to_net_dev(d)); }

void net_kobj_ns_exit(struct net_namespace *net) { kobject_namespace_exit(KOBJ_NS_TYPE_NET, net); }

struct pernet_methods kobj_net_ops = {
	.list = {},
	.init = nullptr,
	.exit = net_kobj_ns_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

struct device_class net_class = {
	.name = "net",
	.owner = nullptr,
	.class_attrs = nullptr,
	.dev_attrs = net_class_attributes,
	.dev_kobj = nullptr,
	.dev_uevent = netdev_uevent,
	.dev_filter = netdev_uevent_filter,
	.devnode = nullptr,
	.class_release = nullptr,
	.dev_release = netdev_release,
	.suspend = nullptr,
	.resume = nullptr,
	.ns_type = &net_ns_type_operations,
	.namespace_tag = net_namespace_tag,
	.pm = nullptr,
	.p = nullptr,
};

} // namespace

extern "C" {

int netdev_register_kobject(struct net_device *net)
{
	struct device *dev = &net->dev;
	device_initialize(dev);
	dev->dev_class = &net_class;
	dev_set_drvdata(dev, net);
	int err = dev_set_name(dev, "%s", net->name);
	if (err)
		return err;
	const struct attribute_group **groups = net->sysfs_groups;
	*groups++ = &netstat_group;
	if (net->wireless_handlers || net->wireless_ptr)
		*groups++ = &wireless_group;
	*groups = nullptr;
	dev->groups = net->sysfs_groups;
	return device_add(dev);
}

void netdev_unregister_kobject(struct net_device *net)
{
	struct device *dev = &net->dev;
	// Released with the final free_netdev.
	kobject_get(&dev->kobj);
	device_del(dev);
}

int netdev_class_create_file(struct class_attribute *class_attr)
{
	return class_create_file(&net_class, class_attr);
}
EXPORT_SYMBOL(netdev_class_create_file);

void netdev_class_remove_file(struct class_attribute *class_attr) { class_remove_file(&net_class, class_attr); }
EXPORT_SYMBOL(netdev_class_remove_file);

int netdev_kobject_init(void)
{
	kobject_namespace_type_add(&net_ns_type_operations);
	int err = register_pernet_subsys(&kobj_net_ops);
	if (err)
		return err;
	return class_register(&net_class);
}
}
