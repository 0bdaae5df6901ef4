// Wireless extensions: the requests 0x8b00..0x8bff that wireless drivers
// answer through the handler table hung off their device, the statistics
// file /proc/net/wireless, the address spy handlers drivers may use, and
// the wireless events that go to routing netlink's link group.
#include <net/iw_handler.h>
#include <orvane/netdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/capability.h>
#include <orvane/uaccess.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file_net.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/workqueue.h>
#include <orvane/init.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <net/net_namespace.h>
#include <net/netlink.h>

namespace {

// The fields are header type, bytes per token, fewest tokens, most tokens and flags. PLAIN suits
// requests whose argument fits inside the request itself, where the token fields have no use.
#define DESC(type, token, min, max, fl) {type, token, min, max, fl}
#define PLAIN(type) DESC(type, 0, 0, 0, 0)

// One description per standard request, by request - 0x8b00.
constexpr struct wext_request_desc standard_ioctl[] = {
	PLAIN(IW_HEADER_TYPE_NULL),                                            // commit
	DESC(IW_HEADER_TYPE_CHAR, 0, 0, 0, IW_DESCR_FLAG_DUMP),                // get name
	DESC(IW_HEADER_TYPE_PARAM, 0, 0, 0, IW_DESCR_FLAG_EVENT),              // set nwid
	DESC(IW_HEADER_TYPE_PARAM, 0, 0, 0, IW_DESCR_FLAG_DUMP),               // get nwid
	DESC(IW_HEADER_TYPE_FREQ, 0, 0, 0, IW_DESCR_FLAG_EVENT),               // set freq
	DESC(IW_HEADER_TYPE_FREQ, 0, 0, 0, IW_DESCR_FLAG_DUMP),                // get freq
	DESC(IW_HEADER_TYPE_UINT, 0, 0, 0, IW_DESCR_FLAG_EVENT),               // set mode
	DESC(IW_HEADER_TYPE_UINT, 0, 0, 0, IW_DESCR_FLAG_DUMP),                // get mode
	PLAIN(IW_HEADER_TYPE_PARAM),                                           // set sens
	PLAIN(IW_HEADER_TYPE_PARAM),                                           // get sens
	PLAIN(IW_HEADER_TYPE_NULL),                                            // set range
	DESC(IW_HEADER_TYPE_POINT, 1, 0, 568, IW_DESCR_FLAG_DUMP),             // get range
	PLAIN(IW_HEADER_TYPE_NULL),                                            // set priv
	DESC(IW_HEADER_TYPE_POINT, 24, 0, 16, IW_DESCR_FLAG_NOMAX),            // get priv
	PLAIN(IW_HEADER_TYPE_NULL),                                            // set stats
	DESC(IW_HEADER_TYPE_POINT, 1, 0, 32, IW_DESCR_FLAG_DUMP),              // get stats
	DESC(IW_HEADER_TYPE_POINT, 16, 0, IW_MAX_SPY, 0),                      // set spy
	DESC(IW_HEADER_TYPE_POINT, 20, 0, IW_MAX_SPY, 0),                      // get spy
	DESC(IW_HEADER_TYPE_POINT, 28, 1, 1, 0),                               // set thrspy
	DESC(IW_HEADER_TYPE_POINT, 28, 1, 1, 0),                               // get thrspy
	PLAIN(IW_HEADER_TYPE_ADDR),                                            // set ap
	DESC(IW_HEADER_TYPE_ADDR, 0, 0, 0, IW_DESCR_FLAG_DUMP),                // get ap
	DESC(IW_HEADER_TYPE_POINT, 1, 20, 20, 0),                              // mlme
	DESC(IW_HEADER_TYPE_POINT, 20, 0, 64, IW_DESCR_FLAG_NOMAX),            // get ap list
	DESC(IW_HEADER_TYPE_POINT, 1, 0, 316, 0),                              // set scan
	DESC(IW_HEADER_TYPE_POINT, 1, 0, 4096, IW_DESCR_FLAG_NOMAX),           // get scan
	DESC(IW_HEADER_TYPE_POINT, 1, 0, IW_ESSID_MAX_SIZE, IW_DESCR_FLAG_EVENT), // set essid
	DESC(IW_HEADER_TYPE_POINT, 1, 0, IW_ESSID_MAX_SIZE, IW_DESCR_FLAG_DUMP),  // get essid
	DESC(IW_HEADER_TYPE_POINT, 1, 0, IW_ESSID_MAX_SIZE, 0),                // set nickname
	DESC(IW_HEADER_TYPE_POINT, 1, 0, IW_ESSID_MAX_SIZE, 0),                // get nickname
	PLAIN(IW_HEADER_TYPE_NULL),
	PLAIN(IW_HEADER_TYPE_NULL),
	PLAIN(IW_HEADER_TYPE_PARAM), PLAIN(IW_HEADER_TYPE_PARAM), // rate
	PLAIN(IW_HEADER_TYPE_PARAM), PLAIN(IW_HEADER_TYPE_PARAM), // rts
	PLAIN(IW_HEADER_TYPE_PARAM), PLAIN(IW_HEADER_TYPE_PARAM), // frag
	PLAIN(IW_HEADER_TYPE_PARAM), PLAIN(IW_HEADER_TYPE_PARAM), // txpower
	PLAIN(IW_HEADER_TYPE_PARAM), PLAIN(IW_HEADER_TYPE_PARAM), // retry
	DESC(IW_HEADER_TYPE_POINT, 1, 0, 64, IW_DESCR_FLAG_EVENT | IW_DESCR_FLAG_RESTRICT), // set encode
	DESC(IW_HEADER_TYPE_POINT, 1, 0, 64, IW_DESCR_FLAG_DUMP | IW_DESCR_FLAG_RESTRICT),  // get encode
	PLAIN(IW_HEADER_TYPE_PARAM), PLAIN(IW_HEADER_TYPE_PARAM), // power
	PLAIN(IW_HEADER_TYPE_NULL),
	PLAIN(IW_HEADER_TYPE_NULL),
	DESC(IW_HEADER_TYPE_POINT, 1, 0, 1024, 0), // set genie
	DESC(IW_HEADER_TYPE_POINT, 1, 0, 1024, 0), // get genie
	PLAIN(IW_HEADER_TYPE_PARAM), PLAIN(IW_HEADER_TYPE_PARAM), // auth
	DESC(IW_HEADER_TYPE_POINT, 1, 40, 104, 0), // set encodeext
	DESC(IW_HEADER_TYPE_POINT, 1, 40, 104, 0), // get encodeext
	DESC(IW_HEADER_TYPE_POINT, 1, 36, 36, 0),  // set pmksa
};
// The table is indexed by request number, so a missing or extra row would shift the descriptions
// after it. The assertion ties its length to the last request; it cannot notice two rows being
// swapped.
constexpr unsigned int standard_ioctl_num = sizeof(standard_ioctl) / sizeof(standard_ioctl[0]);
static_assert(standard_ioctl_num == SIOCSIWPMKSA - SIOCIWFIRST + 1);

// The events proper, by event - 0x8c00.
constexpr struct wext_request_desc standard_event[] = {
	PLAIN(IW_HEADER_TYPE_ADDR),                   // transmit dropped
	PLAIN(IW_HEADER_TYPE_QUAL),                   // quality
	DESC(IW_HEADER_TYPE_POINT, 1, 0, 256, 0),     // custom
	PLAIN(IW_HEADER_TYPE_ADDR),                   // registered
	PLAIN(IW_HEADER_TYPE_ADDR),                   // expired
	DESC(IW_HEADER_TYPE_POINT, 1, 0, 1024, 0),    // generic information element
	DESC(IW_HEADER_TYPE_POINT, 1, 0, 28, 0),      // integrity failure
	DESC(IW_HEADER_TYPE_POINT, 1, 0, 1024, 0),    // association request element
	DESC(IW_HEADER_TYPE_POINT, 1, 0, 1024, 0),    // association response element
	DESC(IW_HEADER_TYPE_POINT, 1, 0, 24, 0),      // key candidate
};
// Same guard as for the requests: the row count must match the span of event numbers, because
// wireless_send_event indexes by the difference.
constexpr unsigned int standard_event_num = sizeof(standard_event) / sizeof(standard_event[0]);
static_assert(standard_event_num == IWEVPMKIDCAND - IWEVFIRST + 1);

// An event's fixed part by header type: length and request number, then
// the argument (a buffer's without its pointer).
constexpr int IW_EV_POINT_OFF = __builtin_offsetof(struct iw_point, length);
// Indexed by header type, so the order of the rows matters; the zeros fill type numbers that have
// no fixed part here. These lengths are what wireless_send_event copies out of the argument.
constexpr int event_type_size[] = {
	IW_EV_LCP_LEN,                      // null
	0,
	IW_EV_LCP_LEN + IFNAMSIZ,           // character
	0,
	IW_EV_LCP_LEN + sizeof(abi_u32),    // unsigned
	IW_EV_LCP_LEN + sizeof(struct iw_freq),
	IW_EV_LCP_LEN + sizeof(struct sockaddr),
	0,
	IW_EV_LCP_LEN + sizeof(struct iw_point) - IW_EV_POINT_OFF, // buffer
	IW_EV_LCP_LEN + sizeof(struct iw_param),
	IW_EV_LCP_LEN + sizeof(struct iw_quality),
};

// Bytes per element of a private argument type.
constexpr int iw_priv_type_size[] = {0, 1, 1, 0, 4, 8, 16, 0};

// A private argument word packs a count in its low bits and a type from bit 12 up. A count of 10
// with type 4 gives 10 * 4 = 40 bytes, while types 0, 3 and 7 have no size and give 0.
int get_priv_size(u16 args)
{
	int num = args & IW_PRIV_SIZE_MASK;
	int type = (args & IW_PRIV_TYPE_MASK) >> 12;
	return num * iw_priv_type_size[type];
}

// The size the caller's buffer length stands for, never above the
// description's count.
int adjust_priv_size(u16 args, const struct iw_point *iwp)
{
	// For a description allowing 16 elements of 4 bytes, a length of 5 gives 20 bytes and a length
	// of 50 is held to 16, giving 64.
	int num = iwp->length;
	int max = args & IW_PRIV_SIZE_MASK;
	int type = (args & IW_PRIV_TYPE_MASK) >> 12;
	if (max < num)
		num = max;
	return num * iw_priv_type_size[type];
}

// Even request numbers set and odd ones get, for standard and private requests alike. The
// permission check, the direction of copying and the copy back to the caller all rest on this
// parity.
bool is_set(unsigned int cmd) { return !(cmd & 1); }

// The commit a handler asked for with -EIWCOMMIT.
int call_commit_handler(struct net_device *dev)
{
	// Slot 0 of the standard handlers is the commit request. On a device that is down, or without
	// that handler, the pending change counts as success and 0 replaces -EIWCOMMIT.
	const struct wext_handler_table *h = dev->wireless_handlers;
	if (netif_running(dev) && h && h->num_standard > 0 && h->standard[0])
		return h->standard[0](dev, nullptr, nullptr, nullptr);
	return 0;
}

// The built-in answers of two gets.
int iw_handler_get_iwstats(struct net_device *dev, struct iw_request_info *info, union iwreq_data *wrqu,
			   char *extra)
{
	// The driver owns the returned record. The caller gets a copy, and nonzero request flags ask
	// for the updated marks in the driver's record to be cleared afterwards, so the copy still
	// shows them.
	struct iw_statistics *stats = get_wireless_stats(dev);
	if (!stats)
		return -EOPNOTSUPP;
	memcpy(extra, stats, sizeof(struct iw_statistics));
	// The length is in bytes, as this request is described with tokens of one byte.
	wrqu->data.length = sizeof(struct iw_statistics);
	if (wrqu->data.flags != 0)
		stats->qual.updated &= ~IW_QUAL_ALL_UPDATED;
	return 0;
}

int iw_handler_get_private(struct net_device *dev, struct iw_request_info *info, union iwreq_data *wrqu,
			   char *extra)
{
	// Lists the private requests the driver describes, so that tools can find their names and
	// argument types.
	const struct wext_handler_table *h = dev->wireless_handlers;
	if (!h || !h->num_private_args || !h->private_args)
		return -EOPNOTSUPP;
	// Length counts descriptions here, not bytes. Copying more than the caller allowed for would
	// overrun extra, which was sized from the same length or from the table's 16, whichever is
	// larger.
	if (wrqu->data.length < h->num_private_args) {
		wrqu->data.length = h->num_private_args;
		return -E2BIG;
	}
	wrqu->data.length = h->num_private_args;
	memcpy(extra, h->private_args, sizeof(struct wext_private_desc) * h->num_private_args);
	return 0;
}

// Null means the driver has no handler for the request, either because the number lies beyond its
// table or because the slot is empty; the caller then tries the driver's plain ioctl.
iw_handler get_handler(struct net_device *dev, unsigned int cmd)
{
	const struct wext_handler_table *h = dev->wireless_handlers;
	if (!h)
		return nullptr;
	// Unsigned arithmetic does the lower bound as well: a number below the first request wraps to
	// a huge index and fails the comparison.
	unsigned int index = cmd - SIOCIWFIRST;
	if (index < h->num_standard)
		return h->standard[index];
	// Here the wrap is not relied on alone; the request is compared with the first private number
	// before the index is used.
	index = cmd - SIOCIWFIRSTPRIV;
	if (cmd >= SIOCIWFIRSTPRIV && index < h->num_private)
		return h->private_handlers[index];
	return nullptr;
}

// Requests whose argument is a buffer of tokens.
int ioctl_standard_iw_point(struct iw_point *iwp, unsigned int cmd, const struct wext_request_desc *descr,
			    iw_handler handler, struct net_device *dev, struct iw_request_info *info)
{
	// The kernel buffer is sized from the table, not from the caller's length. The NOMAX gets
	// below are the exception.
	int extra_size = descr->max_tokens * descr->token_size;
	bool essid_compat = false;
	// Names that old tools send terminated and counted with their zero.
	if (cmd == SIOCSIWESSID || cmd == SIOCGIWESSID || cmd == SIOCSIWNICKN || cmd == SIOCGIWNICKN) {
		char essid[IW_ESSID_MAX_SIZE + 1];
		unsigned int len = iwp->length * descr->token_size;
		if (len > IW_ESSID_MAX_SIZE)
			return -EFAULT;
		if (iwp->length == descr->max_tokens + 1) {
			essid_compat = true;
		} else if (is_set(cmd) && iwp->pointer && iwp->length != 0) {
			if (copy_from_user(essid, (const void __user *)(unsigned long)iwp->pointer, len))
				return -EFAULT;
			// A name sent as "home" plus its zero has length 5. It is passed on as 4, and the 1 is
			// added back after the handler has run.
			if (essid[iwp->length - 1] == '\0')
				essid_compat = true;
		}
	}
	iwp->length -= essid_compat;

	const void __user *user = (const void __user *)(unsigned long)iwp->pointer;
	if (is_set(cmd)) {
		// A set may come without a buffer only when its length is 0. The two bounds that follow
		// come from the table: key material with a header, for example, must have 40 to 104 bytes.
		if (!iwp->pointer && iwp->length != 0)
			return -EFAULT;
		if (iwp->length > descr->max_tokens)
			return -E2BIG;
		if (iwp->length < descr->min_tokens)
			return -EINVAL;
	} else {
		if (!iwp->pointer)
			return -EFAULT;
		// These answers can outgrow the usual maximum, so a caller offering more room gets a
		// larger kernel buffer. An access point list with room for 100 entries takes 100 * 20 =
		// 2000 bytes instead of 64 * 20 = 1280.
		if ((descr->flags & IW_DESCR_FLAG_NOMAX) && iwp->length > descr->max_tokens)
			extra_size = iwp->length * descr->token_size;
	}

	// The memory is zeroed, so a name shorter than the buffer is followed by zeros when the
	// handler reads it.
	char *extra = (char *)kzalloc(extra_size > 0 ? (size_t)extra_size : 1, GFP_KERNEL);
	if (!extra)
		return -ENOMEM;
	int user_length = iwp->length;
	int err = 0;
	if (is_set(cmd) && iwp->length != 0) {
		if (copy_from_user(extra, user, (unsigned long)iwp->length * descr->token_size)) {
			err = -EFAULT;
			goto out;
		}
		// The table's minimum of 40 bytes guarantees that the key length field, bytes 38 and 39,
		// was copied in. A key length of 32 then needs a request of at least 72 bytes, or the
		// handler would read a key the caller never supplied.
		if (cmd == SIOCSIWENCODEEXT) {
			// The 40-byte header ends with the key length; the key follows.
			constexpr unsigned int ext_header = 40;
			u16 key_len;
			memcpy(&key_len, extra + ext_header - sizeof(key_len), sizeof(key_len));
			if (iwp->length < ext_header + key_len) {
				err = -EFAULT;
				goto out;
			}
		}
	}

	// The handler sees the buffer's descriptor as its argument and the kernel copy as extra; it
	// does not touch the caller's memory itself.
	err = handler(dev, info, (union iwreq_data *)iwp, extra);
	iwp->length += essid_compat;

	if (!err && !is_set(cmd)) {
		// An answer with more tokens than the caller made room for is refused whole, not cut: room
		// for 10 and an answer of 14 gives -E2BIG.
		if (user_length < iwp->length) {
			err = -E2BIG;
			goto out;
		}
		if (copy_to_user((void __user *)(unsigned long)iwp->pointer, extra,
				 (unsigned long)iwp->length * descr->token_size)) {
			err = -EFAULT;
			goto out;
		}
	}
	// Listeners hear of a change the driver will commit.
	if (is_set(cmd) && (descr->flags & IW_DESCR_FLAG_EVENT) && err == -EIWCOMMIT)
		wireless_send_event(dev, cmd, (union iwreq_data *)iwp,
				    (descr->flags & IW_DESCR_FLAG_RESTRICT) ? nullptr : extra);
out:
	// Every path after the allocation comes through here, with err holding the result, which may
	// still be -EIWCOMMIT for ioctl_standard_call to act on.
	kfree(extra);
	return err;
}

// Runs one standard request as its table row describes: a small argument goes to the handler in
// place, a buffer goes through ioctl_standard_iw_point. A request for commit is turned into the
// commit's own result at the end.
int ioctl_standard_call(struct net_device *dev, struct iwreq *iwr, unsigned int cmd,
			struct iw_request_info *info, iw_handler handler)
{
	unsigned int index = cmd - SIOCIWFIRST;
	// The subtraction is unsigned, so numbers on either side of the table are caught by this one
	// test.
	if (index >= standard_ioctl_num)
		return -EOPNOTSUPP;
	const struct wext_request_desc *descr = &standard_ioctl[index];
	int ret;
	if (descr->header_type != IW_HEADER_TYPE_POINT) {
		ret = handler(dev, info, &iwr->u, nullptr);
		if ((descr->flags & IW_DESCR_FLAG_EVENT) && (ret == 0 || ret == -EIWCOMMIT))
			wireless_send_event(dev, cmd, &iwr->u, nullptr);
	} else
		ret = ioctl_standard_iw_point(&iwr->u.data, cmd, descr, handler, dev, info);
	// Comes after the event, so listeners can be told of the new setting before the driver has
	// applied it.
	if (ret == -EIWCOMMIT)
		ret = call_commit_handler(dev);
	return ret;
}

// Private requests describe themselves through the driver's own argument table. From the
// description follows whether the argument sits inside the request or in a buffer the caller
// points to; extra_size 0 stands for the first.
int ioctl_private_call(struct net_device *dev, struct iwreq *iwr, unsigned int cmd,
		       struct iw_request_info *info, iw_handler handler)
{
	const struct wext_handler_table *h = dev->wireless_handlers;
	const struct wext_private_desc *descr = nullptr;
	// The first description with this number is used. Without one, extra_size stays 0 and the
	// handler gets the request's own argument area.
	for (int i = 0; i < h->num_private_args; i++)
		if (h->private_args[i].cmd == cmd) {
			descr = &h->private_args[i];
			break;
		}
	int extra_size = 0;
	if (descr) {
		if (is_set(cmd)) {
			int offset = 0;
			if (descr->name[0] == '\0')
				offset = sizeof(u32); // the sub-request index
			// Fixed arguments of up to IFNAMSIZ (16) bytes travel in the request. Three 4-byte
			// values plus a sub-request index make 16 and fit; four such values with an index make
			// 20 and need a buffer.
			extra_size = get_priv_size(descr->set_args);
			if ((descr->set_args & IW_PRIV_SIZE_FIXED) && extra_size + offset <= IFNAMSIZ)
				extra_size = 0;
		} else {
			// The same rule for answers, without an index to allow for. An answer of variable
			// length goes through a buffer even when it is small.
			extra_size = get_priv_size(descr->get_args);
			if ((descr->get_args & IW_PRIV_SIZE_FIXED) && extra_size <= IFNAMSIZ)
				extra_size = 0;
		}
	}

	int err;
	if (extra_size == 0) {
		// The argument area serves as extra too, so the handler reads its input and writes its
		// answer in place, and wext_handle_ioctl carries the result back with the request.
		err = handler(dev, info, &iwr->u, (char *)&iwr->u);
	} else {
		struct iw_point *iwp = &iwr->u.data;
		if (is_set(cmd)) {
			if (!iwp->pointer && iwp->length)
				return -EFAULT;
			// The limit is the declared number of elements, compared before anything is allocated
			// or copied.
			if (iwp->length > (descr->set_args & IW_PRIV_SIZE_MASK))
				return -E2BIG;
		} else if (!iwp->pointer) {
			return -EFAULT;
		}
		char *extra = (char *)kzalloc((size_t)extra_size, GFP_KERNEL);
		if (!extra)
			return -ENOMEM;
		if (is_set(cmd) && iwp->length != 0 &&
		    copy_from_user(extra, (const void __user *)(unsigned long)iwp->pointer, (unsigned long)extra_size)) {
			kfree(extra);
			return -EFAULT;
		}
		err = handler(dev, info, &iwr->u, extra);
		if (!err && !is_set(cmd)) {
			// A fixed answer is copied at its declared size. For a variable one the handler has
			// set the length, and adjust_priv_size holds that to the declared count.
			unsigned long size = (descr->get_args & IW_PRIV_SIZE_FIXED) ? (unsigned long)extra_size
										    : (unsigned long)adjust_priv_size(descr->get_args, iwp);
			if (copy_to_user((void __user *)(unsigned long)iwp->pointer, extra, size))
				err = -EFAULT;
		}
		kfree(extra);
	}
	if (err == -EIWCOMMIT)
		err = call_commit_handler(dev);
	return err;
}

// Under RTNL.
int wireless_process_ioctl(struct net_namespace *net, struct iwreq *iwr, unsigned int cmd)
{
	// The lookup takes no reference on the device. It stays valid because RTNL is held until the
	// request is finished.
	struct net_device *dev = __dev_get_by_name(net, iwr->ifr_name);
	if (!dev)
		return -ENODEV;
	struct iw_request_info info = {(u16)cmd, 0};
	// Statistics and the private request list are answered here, ahead of the presence check, so
	// they work even while the device is detached.
	if (cmd == SIOCGIWSTATS)
		return ioctl_standard_call(dev, iwr, cmd, &info, iw_handler_get_iwstats);
	if (cmd == SIOCGIWPRIV && dev->wireless_handlers)
		return ioctl_standard_call(dev, iwr, cmd, &info, iw_handler_get_private);
	if (!netif_device_present(dev))
		return -ENODEV;
	// A driver with a handler table may leave gaps in it. Those requests, and all requests of
	// drivers without a table, fall through to the plain ioctl operation, and to -EOPNOTSUPP if
	// that is absent too.
	iw_handler handler = get_handler(dev, cmd);
	if (handler) {
		if (cmd < SIOCIWFIRSTPRIV)
			return ioctl_standard_call(dev, iwr, cmd, &info, handler);
		return ioctl_private_call(dev, iwr, cmd, &info, handler);
	}
	if (dev->netdev_ops->ndo_do_ioctl)
		return dev->netdev_ops->ndo_do_ioctl(dev, (struct ifreq *)iwr, (int)cmd);
	return -EOPNOTSUPP;
}

} // namespace

// wext_handle_ioctl casts one to the other and copies the result back over the caller's structure
// at this size.
static_assert(sizeof(struct iwreq) == sizeof(struct ifreq));

extern "C" {

struct iw_statistics *get_wireless_stats(struct net_device *dev)
{
	if (dev->wireless_handlers && dev->wireless_handlers->get_wireless_stats)
		return dev->wireless_handlers->get_wireless_stats(dev);
	return nullptr;
}

// The way in for a wireless request that is already in kernel memory. The right to make it is
// checked first, then the handler runs under RTNL, and the answer is copied out after the lock is
// dropped.
int wext_handle_ioctl(struct net_namespace *net, struct ifreq *ifr, unsigned int cmd, void __user *arg)
{
	// Changing anything needs the network administration capability. The two encoding gets need it
	// as well, since their answers can contain keys.
	if ((is_set(cmd) || cmd == SIOCGIWENCODE || cmd == SIOCGIWENCODEEXT) && !capable(CAP_NET_ADMIN))
		return -EPERM;
	// Done before taking RTNL, because loading a driver may register devices, which needs that
	// same lock.
	dev_load(net, ifr->ifr_name);
	rtnl_lock();
	int ret = wireless_process_ioctl(net, (struct iwreq *)ifr, cmd);
	rtnl_unlock();
	// Only a successful get is written back. It returns the whole request, so the caller also sees
	// lengths the handler updated; a failing get leaves the caller's copy as it was.
	if (ret >= 0 && !is_set(cmd) && copy_to_user(arg, ifr, sizeof(struct iwreq)))
		return -EFAULT;
	return ret;
}
EXPORT_SYMBOL(wext_handle_ioctl);

// ---- Address spy ----

static struct wext_spy_state *get_spydata(struct net_device *dev)
{
	// Null when the driver supplied no wireless data or no spy record. The spy handlers then
	// answer -EOPNOTSUPP and wireless_spy_update does nothing.
	return dev->wireless_data ? dev->wireless_data->spy_data : nullptr;
}

int iw_handler_set_spy(struct net_device *dev, struct iw_request_info *info, union iwreq_data *wrqu, char *extra)
{
	struct wext_spy_state *spy = get_spydata(dev);
	if (!spy)
		return -EOPNOTSUPP;
	// Readers see no half-written list.
	spy->spy_number = 0;
	if (wrqu->data.length > 0) {
		// Each entry is a full socket address, of which only the first 6 data bytes, the hardware
		// address, are kept. The standard path has already limited the count to IW_MAX_SPY.
		const struct sockaddr *addr = (const struct sockaddr *)extra;
		for (int i = 0; i < wrqu->data.length; i++)
			memcpy(spy->spy_address[i], addr[i].sa_data, ETH_ALEN);
		memset(spy->spy_stat, 0, sizeof(spy->spy_stat));
		memset(&spy->spy_thr_low, 0, sizeof(spy->spy_thr_low));
		memset(&spy->spy_thr_high, 0, sizeof(spy->spy_thr_high));
		memset(spy->spy_thr_under, 0, sizeof(spy->spy_thr_under));
	}
	// A new list starts with empty statistics and zero thresholds. An empty one just stops the
	// matching, leaving the old figures and thresholds stored.
	spy->spy_number = wrqu->data.length;
	return 0;
}
EXPORT_SYMBOL(iw_handler_set_spy);

int iw_handler_get_spy(struct net_device *dev, struct iw_request_info *info, union iwreq_data *wrqu, char *extra)
{
	struct wext_spy_state *spy = get_spydata(dev);
	if (!spy)
		return -EOPNOTSUPP;
	wrqu->data.length = (u16)spy->spy_number;
	auto *addr = (struct sockaddr *)extra;
	// The answer is all addresses first, then all qualities. With two entries the addresses take
	// bytes 0 to 31 and the qualities bytes 32 to 39, which is why the table describes one entry
	// as 16 + 4 = 20 bytes.
	for (int i = 0; i < spy->spy_number; i++) {
		memcpy(addr[i].sa_data, spy->spy_address[i], ETH_ALEN);
		addr[i].sa_family = ARPHRD_ETHER;
	}
	memcpy(extra + sizeof(struct sockaddr) * spy->spy_number, spy->spy_stat,
	       sizeof(struct iw_quality) * spy->spy_number);
	// Cleared after the copy, so that the next read shows which entries had fresh readings since
	// this one.
	for (int i = 0; i < spy->spy_number; i++)
		spy->spy_stat[i].updated &= ~IW_QUAL_ALL_UPDATED;
	return 0;
}
EXPORT_SYMBOL(iw_handler_get_spy);

int iw_handler_set_thrspy(struct net_device *dev, struct iw_request_info *info, union iwreq_data *wrqu,
			  char *extra)
{
	struct wext_spy_state *spy = get_spydata(dev);
	if (!spy)
		return -EOPNOTSUPP;
	// One low and one high threshold serve all watched addresses. Forgetting which were under the
	// old limit makes each start again from the state above.
	const struct iw_thrspy *thr = (const struct iw_thrspy *)extra;
	spy->spy_thr_low = thr->low;
	spy->spy_thr_high = thr->high;
	memset(spy->spy_thr_under, 0, sizeof(spy->spy_thr_under));
	return 0;
}
EXPORT_SYMBOL(iw_handler_set_thrspy);

int iw_handler_get_thrspy(struct net_device *dev, struct iw_request_info *info, union iwreq_data *wrqu,
			  char *extra)
{
	struct wext_spy_state *spy = get_spydata(dev);
	if (!spy)
		return -EOPNOTSUPP;
	auto *thr = (struct iw_thrspy *)extra;
	// Only the thresholds are filled in; the address and quality parts stay zero from the buffer's
	// allocation.
	thr->low = spy->spy_thr_low;
	thr->high = spy->spy_thr_high;
	return 0;
}
EXPORT_SYMBOL(iw_handler_get_thrspy);

// ---- Events ----

// Sends every namespace's queued events to its link group; the senders
// may not sleep, this runs where it can.
static void wireless_nlevent_process(struct work *)
{
	struct net_namespace *net;
	// rtnl_notify may run here with a sleeping allocation, as this is process context. RTNL also
	// keeps the list of namespaces steady during the walk.
	rtnl_lock();
	for_each_net (net) {
		struct skbuff *skb;
		while ((skb = skb_dequeue(&net->wext_nlevents)))
			rtnl_notify(skb, net, 0, RTNLGRP_LINK, nullptr, GFP_KERNEL);
	}
	rtnl_unlock();
}

static struct work wireless_nlevent_work = {0, LIST_HEAD_INIT(wireless_nlevent_work.entry), wireless_nlevent_process};

// Builds a link message with the wireless event as an attribute and queues it on the device's
// namespace. Nothing is returned: an event that is unknown, out of bounds or without memory is
// dropped, so drivers cannot count on delivery.
void wireless_send_event(struct net_device *dev, unsigned int cmd, union iwreq_data *wrqu, const char *extra)
{
	const struct wext_request_desc *descr = nullptr;
	int extra_len = 0;

	// A scan result is read with the request, never carried by the event.
	if (WARN_ON(cmd == SIOCGIWSCAN && extra))
		extra = nullptr;
	// Requests and events have separate number ranges. Both tests rely on unsigned wrap, so a
	// number outside both tables leaves descr null.
	if (cmd - SIOCIWFIRST < standard_ioctl_num)
		descr = &standard_ioctl[cmd - SIOCIWFIRST];
	else if (cmd - IWEVFIRST < standard_event_num)
		descr = &standard_event[cmd - IWEVFIRST];
	if (!descr) {
		printk("<3>%s (WE) : Invalid/Unknown Wireless Event (0x%04X)\n", dev->name, cmd);
		return;
	}
	if (descr->header_type == IW_HEADER_TYPE_POINT) {
		// The length comes from the driver and decides how many bytes are read from extra, so it
		// is held to the table's bounds before use.
		if (wrqu->data.length > descr->max_tokens) {
			printk("<3>%s (WE) : Wireless Event too big (%d)\n", dev->name, wrqu->data.length);
			return;
		}
		if (wrqu->data.length < descr->min_tokens) {
			printk("<3>%s (WE) : Wireless Event too small (%d)\n", dev->name, wrqu->data.length);
			return;
		}
		// A restricted event, such as a change of key, comes without extra. It then carries the
		// length and flags of the buffer but none of its contents.
		if (extra)
			extra_len = wrqu->data.length * descr->token_size;
	}
	int hdr_len = event_type_size[descr->header_type];
	int event_len = hdr_len + extra_len;

	// Atomic, because drivers may send events from contexts that cannot sleep. The delivery itself
	// is left to the work item for the same reason.
	struct skbuff *skb = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_ATOMIC);
	if (!skb)
		return;
	struct netlink_msg_header *nlh = nlmsg_put(skb, 0, 0, RTM_NEWLINK, sizeof(struct ifinfomsg), 0);
	if (WARN_ON(!nlh) || WARN_ON(nla_put_string(skb, IFLA_IFNAME, dev->name) < 0)) {
		kfree_skb(skb);
		return;
	}
	auto *r = (struct ifinfomsg *)nlmsg_data(nlh);
	r->ifi_family = AF_UNSPEC;
	r->__ifi_pad = 0;
	r->ifi_type = dev->type;
	r->ifi_index = dev->ifindex;
	r->ifi_flags = dev_get_flags(dev);
	r->ifi_change = 0;

	// Returns null if the message has no room left for the event, which is then dropped whole and
	// not shortened.
	struct nla *nla = nla_reserve(skb, IFLA_WIRELESS, event_len);
	if (!nla) {
		kfree_skb(skb);
		return;
	}
	auto *event = (char *)nla_data(nla);
	// Clears the fixed part, so that bytes the copies below do not set reach the listeners as
	// zeros.
	memset(event, 0, hdr_len);
	u16 len = event_len, ev_cmd = cmd;
	memcpy(event, &len, sizeof(len));
	memcpy(event + sizeof(len), &ev_cmd, sizeof(ev_cmd));
	if (descr->header_type == IW_HEADER_TYPE_POINT) {
		// The pointer at the start of the buffer descriptor is skipped: it means nothing to a
		// listener, and the data itself follows the fixed part directly.
		memcpy(event + IW_EV_LCP_LEN, (const char *)wrqu + IW_EV_POINT_OFF, hdr_len - IW_EV_LCP_LEN);
		if (extra_len)
			memcpy(event + hdr_len, extra, extra_len);
	} else {
		memcpy(event + IW_EV_LCP_LEN, wrqu, hdr_len - IW_EV_LCP_LEN);
	}
	nlmsg_end(skb, nlh);

	// Queued before the work is scheduled, so the run that follows finds it. If the work is
	// already pending, that one run drains several events.
	skb_queue_tail(&dev_net(dev)->wext_nlevents, skb);
	schedule_work(&wireless_nlevent_work);
}
EXPORT_SYMBOL(wireless_send_event);

static void iw_send_thrspy_event(struct net_device *dev, struct wext_spy_state *spy, unsigned char *address,
				 struct iw_quality *wstats)
{
	union iwreq_data wrqu = {};
	struct iw_thrspy threshold = {};
	// Exactly one token of 28 bytes, which is both the minimum and the maximum in the table: an
	// address of 16 bytes and three qualities of 4.
	wrqu.data.length = 1;
	threshold.addr.sa_family = ARPHRD_ETHER;
	memcpy(threshold.addr.sa_data, address, ETH_ALEN);
	threshold.qual = *wstats;
	threshold.low = spy->spy_thr_low;
	threshold.high = spy->spy_thr_high;
	wireless_send_event(dev, SIOCGIWTHRSPY, &wrqu, (const char *)&threshold);
}

// Called with the quality of a frame from address. It stores the reading for a watched address and
// reports when the level leaves the band between the two thresholds.
void wireless_spy_update(struct net_device *dev, unsigned char *address, struct iw_quality *wstats)
{
	struct wext_spy_state *spy = get_spydata(dev);
	if (!spy)
		return;
	int match = -1;
	for (int i = 0; i < spy->spy_number; i++) {
		if (!memcmp(address, spy->spy_address[i], ETH_ALEN)) {
			spy->spy_stat[i] = *wstats;
			match = i;
		}
	}
	// The thresholds go by the last match; crossing one either way sends
	// one event.
	if (match < 0)
		return;
	// The gap between the thresholds stops a level near one limit from sending a stream of events.
	// With low 20 and high 40, the levels 25, 19, 30, 41 send one event at 19 and one at 41. While
	// both are zero, as after a new address list, no level can fall below and nothing is sent.
	if (spy->spy_thr_under[match]) {
		if (wstats->level > spy->spy_thr_high.level) {
			spy->spy_thr_under[match] = 0;
			iw_send_thrspy_event(dev, spy, address, wstats);
		}
	} else if (wstats->level < spy->spy_thr_low.level) {
		spy->spy_thr_under[match] = 1;
		iw_send_thrspy_event(dev, spy, address, wstats);
	}
}
EXPORT_SYMBOL(wireless_spy_update);

// ---- /proc/net/wireless ----

static void wireless_seq_printf_stats(struct seq_file *seq, struct net_device *dev)
{
	struct iw_statistics nullstats = {};
	struct iw_statistics *stats = get_wireless_stats(dev);
	// A device with a handler table is listed even when it has no figures, as a row of zeros; one
	// with neither is left out.
	if (!stats) {
		if (!dev->wireless_handlers)
			return;
		stats = &nullstats;
	}
	// Levels in dBm are stored as an unsigned byte offset by 256, so 196 is shown as -60. Without
	// the dBm mark the byte is printed as it is.
	auto level = [](u8 v, u8 updated) { return (updated & IW_QUAL_DBM) ? (int)v - 256 : (int)v; };
	seq_printf(seq, "%6s: %04x  %3d%c  %3d%c  %3d%c  %6d %6d %6d %6d %6d   %6d\n", dev->name, stats->status,
		   stats->qual.qual, stats->qual.updated & IW_QUAL_QUAL_UPDATED ? '.' : ' ',
		   level(stats->qual.level, stats->qual.updated), stats->qual.updated & IW_QUAL_LEVEL_UPDATED ? '.' : ' ',
		   level(stats->qual.noise, stats->qual.updated), stats->qual.updated & IW_QUAL_NOISE_UPDATED ? '.' : ' ',
		   (int)stats->discard.nwid, (int)stats->discard.code, (int)stats->discard.fragment,
		   (int)stats->discard.retries, (int)stats->discard.misc, (int)stats->miss.beacon);
	// The dots after the figures mean new since the last look, so reading the file clears the
	// marks, but not in the local zero record.
	if (stats != &nullstats)
		stats->qual.updated &= ~IW_QUAL_ALL_UPDATED;
}

static void *wireless_seq_start(struct seq_file *seq, loff_t *pos)
{
	// Held from here until wireless_seq_stop, so devices cannot come or go while a batch of rows
	// is printed. The stop handler runs even when start finds no device, which keeps lock and
	// unlock paired.
	rtnl_lock();
	return dev_seq_at(seq_file_net(seq), *pos);
}

static void *wireless_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	return dev_seq_after(seq_file_net(seq), v, pos);
}

static void wireless_seq_stop(struct seq_file *seq, void *v) { rtnl_unlock(); }

static int wireless_seq_show(struct seq_file *seq, void *v)
{
	// The start token stands for the position before the first device, where the two heading lines
	// go.
	if (v == SEQ_START_TOKEN)
		seq_printf(seq, "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
				" face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | %d\n",
			   WIRELESS_EXT);
	else
		wireless_seq_printf_stats(seq, (struct net_device *)v);
	return 0;
}

static const struct seq_iter_ops wireless_seq_ops = {
	.start = wireless_seq_start,
	.stop = wireless_seq_stop,
	.next = wireless_seq_next,
	.show = wireless_seq_show,
};

static int wireless_seq_open(struct inode *inode, struct file *file)
{
	// Ties the open file to a namespace, which seq_file_net gives back to the iterator and
	// seq_release_net lets go.
	return seq_open_net(inode, file, &wireless_seq_ops, sizeof(struct seq_net_private));
}

static constinit const struct file_operations wireless_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = wireless_seq_open,
	.release = seq_release_net,
};

int wext_proc_init(struct net_namespace *net)
{
	return proc_net_fops_create(net, "wireless", 0444, &wireless_seq_fops) ? 0 : -ENOMEM;
}

void wext_proc_exit(struct net_namespace *net) { proc_net_remove(net, "wireless"); }

// Each namespace's queue of pending events.
static int wext_pernet_init(struct net_namespace *net)
{
	// Has to happen before any device of the namespace can send an event, since
	// wireless_send_event appends to this queue without checking it.
	skb_queue_head_init(&net->wext_nlevents);
	return 0;
}

// Events still waiting when the namespace goes away are freed undelivered.
static void wext_pernet_exit(struct net_namespace *net) { skb_queue_purge(&net->wext_nlevents); }

static constinit struct pernet_methods wext_pernet_ops = {
	.init = wext_pernet_init,
	.exit = wext_pernet_exit,
};

int wireless_nlevent_init(void) { return register_pernet_subsys(&wext_pernet_ops); }
}
// Runs at the subsystem stage of start-up, ahead of ordinary device drivers, so the queues exist
// before the first driver can send.
subsys_initcall(wireless_nlevent_init);
