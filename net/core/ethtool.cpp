// The driver control interface: SIOCETHTOOL copies a command record in
// and out of user memory and calls the driver's ethtool_methods; a command
// that changed the feature word is announced. The default methods below
// are what drivers put into their tables for the offload switches.
#include <orvane/ethtool.h>
#include <orvane/netdevice.h>
#include <orvane/capability.h>
#include <orvane/uaccess.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/bug.h>
#include <orvane/device.h>
#include <orvane/abi/if.h>
#include <asm/page.h>

extern "C" {

u32 ethtool_op_get_link(struct net_device *dev) { return netif_carrier_ok(dev) ? 1 : 0; }
u32 ethtool_op_get_rx_csum(struct net_device *dev) { return (dev->features & NETIF_F_ALL_CSUM) != 0; }
u32 ethtool_op_get_tx_csum(struct net_device *dev) { return (dev->features & NETIF_F_ALL_CSUM) != 0; }

// Both the default setters and the set_gso and set_gro commands end here. Any non-zero value
// switches the bits on, and no prerequisite is checked. The change is not announced here either:
// dev_ethtool compares the feature word before and after the command and does that once.
static int set_feature(struct net_device *dev, u32 bits, u32 on)
{
	if (on)
		dev->features |= bits;
	else
		dev->features &= ~bits;
	return 0;
}

// The three transmit checksum setters touch different bits, so switching one off leaves the bits
// of the others as they were. A driver's table has to name the setter that matches the checksum
// bit it uses.
int ethtool_op_set_tx_csum(struct net_device *dev, u32 data) { return set_feature(dev, NETIF_F_IP_CSUM, data); }
int ethtool_op_set_tx_hw_csum(struct net_device *dev, u32 data) { return set_feature(dev, NETIF_F_HW_CSUM, data); }
int ethtool_op_set_tx_ipv6_csum(struct net_device *dev, u32 data)
{
	return set_feature(dev, NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM, data);
}
u32 ethtool_op_get_sg(struct net_device *dev) { return (dev->features & NETIF_F_SG) != 0; }
int ethtool_op_set_sg(struct net_device *dev, u32 data) { return set_feature(dev, NETIF_F_SG, data); }
u32 ethtool_op_get_tso(struct net_device *dev) { return (dev->features & NETIF_F_TSO) != 0; }
int ethtool_op_set_tso(struct net_device *dev, u32 data) { return set_feature(dev, NETIF_F_TSO, data); }
u32 ethtool_op_get_ufo(struct net_device *dev) { return (dev->features & NETIF_F_UFO) != 0; }
int ethtool_op_set_ufo(struct net_device *dev, u32 data) { return set_feature(dev, NETIF_F_UFO, data); }
// The flag mask is applied straight to the feature word, so ETH_FLAG_LRO has to be the same bit as
// NETIF_F_LRO, which the setter below writes. Unlike the getters above, the result is the bit
// itself and not 0 or 1.
u32 ethtool_op_get_flags(struct net_device *dev) { return dev->features & ETH_FLAG_LRO; }
// Flags other than ETH_FLAG_LRO are masked out without an error: a request that sets only others
// clears NETIF_F_LRO and still returns 0.
int ethtool_op_set_flags(struct net_device *dev, u32 data) { return set_feature(dev, NETIF_F_LRO, data & ETH_FLAG_LRO); }

EXPORT_SYMBOL(ethtool_op_get_link);
EXPORT_SYMBOL(ethtool_op_get_rx_csum);
EXPORT_SYMBOL(ethtool_op_get_tx_csum);
EXPORT_SYMBOL(ethtool_op_set_tx_csum);
EXPORT_SYMBOL(ethtool_op_set_tx_hw_csum);
EXPORT_SYMBOL(ethtool_op_set_tx_ipv6_csum);
EXPORT_SYMBOL(ethtool_op_get_sg);
EXPORT_SYMBOL(ethtool_op_set_sg);
EXPORT_SYMBOL(ethtool_op_get_tso);
EXPORT_SYMBOL(ethtool_op_set_tso);
EXPORT_SYMBOL(ethtool_op_get_ufo);
EXPORT_SYMBOL(ethtool_op_set_ufo);
EXPORT_SYMBOL(ethtool_op_get_flags);
EXPORT_SYMBOL(ethtool_op_set_flags);
}

namespace {

// A char pointer, so that useraddr + sizeof(header) counts bytes; the handlers use this to reach
// the data that follows a header in user memory.
typedef char __user *uaddr_t;

// The largest buffer a count from the driver or the user may ask for.
constexpr u32 max_items_bytes = 1u << 26;

// copy_from_user and copy_to_user return the number of bytes they could not copy, so even a partly
// done copy counts as -EFAULT.
int copy_in(void *to, uaddr_t from, size_t n) { return copy_from_user(to, from, n) ? -EFAULT : 0; }
int copy_out(uaddr_t to, const void *from, size_t n) { return copy_to_user(to, from, n) ? -EFAULT : 0; }

// The driver's getter has no way to report failure: whatever it returns goes out as the value. A
// null getter means the driver lacks the command, and user memory is then left untouched.
int get_value(struct net_device *dev, uaddr_t useraddr, u32 cmd, u32 (*get)(struct net_device *))
{
	if (!get)
		return -EOPNOTSUPP;
	struct ethtool_value edata = {cmd, get(dev)};
	return copy_out(useraddr, &edata, sizeof(edata));
}

// Reads the value record of a set command into *data.
int read_value(uaddr_t useraddr, u32 *data)
{
	struct ethtool_value edata;
	int err = copy_in(&edata, useraddr, sizeof(edata));
	*data = edata.data;
	return err;
}

// The method is checked before user memory is read, so a missing method gives -EOPNOTSUPP even for
// a bad pointer. The driver's result is passed back unchanged.
int set_value(struct net_device *dev, uaddr_t useraddr, int (*set)(struct net_device *, u32))
{
	u32 data;
	if (!set)
		return -EOPNOTSUPP;
	int err = read_value(useraddr, &data);
	return err ? err : set(dev, data);
}

// A record the driver fills: zeroed, with its command, then copied out.
template <typename T, typename R>
int get_record(struct net_device *dev, uaddr_t useraddr, u32 cmd, R (*get)(struct net_device *, T *))
{
	// Fields the driver leaves alone reach the user as zero, not as old stack contents.
	T rec = {};

	if (!get)
		return -EOPNOTSUPP;
	rec.cmd = cmd;
	// Some driver getters return nothing and some return an error code, and the result type picks
	// the branch at compile time. Only a negative code stops the command; a positive one is
	// dropped and the result of copy_out is returned.
	if constexpr (__is_same(R, void)) {
		get(dev, &rec);
	} else {
		int err = get(dev, &rec);
		if (err < 0)
			return err;
	}
	return copy_out(useraddr, &rec, sizeof(rec));
}

// A record from the user, handed to the driver.
template <typename T> int set_record(struct net_device *dev, uaddr_t useraddr, int (*set)(struct net_device *, T *))
{
	T rec;

	if (!set)
		return -EOPNOTSUPP;
	int err = copy_in(&rec, useraddr, sizeof(rec));
	return err ? err : set(dev, &rec);
}

// The one handler that also runs for a device without a method table, which is why ops is tested
// before each use.
int get_drvinfo(struct net_device *dev, uaddr_t useraddr)
{
	const struct ethtool_methods *ops = dev->ethtool_ops;
	struct ethtool_drvinfo info = {};

	info.cmd = ETHTOOL_GDRVINFO;
	if (ops && ops->get_drvinfo) {
		ops->get_drvinfo(dev, &info);
	} else if (dev->dev.parent && dev->dev.parent->driver) {
		// Without a driver callback, the names come from the parent device and the driver bound to
		// it; the other text fields stay zero.
		strlcpy(info.bus_info, dev_name(dev->dev.parent), sizeof(info.bus_info));
		strlcpy(info.driver, dev->dev.parent->driver->name, sizeof(info.driver));
	} else {
		return -EOPNOTSUPP;
	}

	if (ops) {
		// These lengths are filled in after the driver's callback and replace what it wrote. If
		// get_sset_count answers with a negative code, the field keeps its earlier value, so a
		// string set the driver does not know is no error here. The older per-set counters are
		// asked only when get_sset_count is absent.
		if (ops->get_sset_count) {
			int rc = ops->get_sset_count(dev, ETH_SS_TEST);
			if (rc >= 0)
				info.testinfo_len = rc;
			rc = ops->get_sset_count(dev, ETH_SS_STATS);
			if (rc >= 0)
				info.n_stats = rc;
			rc = ops->get_sset_count(dev, ETH_SS_PRIV_FLAGS);
			if (rc >= 0)
				info.n_priv_flags = rc;
		} else {
			if (ops->self_test_count)
				info.testinfo_len = ops->self_test_count(dev);
			if (ops->get_stats_count)
				info.n_stats = ops->get_stats_count(dev);
		}
		if (ops->get_regs_len)
			info.regdump_len = ops->get_regs_len(dev);
		if (ops->get_eeprom_len)
			info.eedump_len = ops->get_eeprom_len(dev);
	}
	return copy_out(useraddr, &info, sizeof(info));
}

int get_regs(struct net_device *dev, uaddr_t useraddr)
{
	const struct ethtool_methods *ops = dev->ethtool_ops;
	struct ethtool_regs regs;

	if (!ops->get_regs || !ops->get_regs_len)
		return -EOPNOTSUPP;
	int err = copy_in(&regs, useraddr, sizeof(regs));
	if (err)
		return err;
	int reglen = ops->get_regs_len(dev);
	if (reglen < 0)
		return reglen;
	// With a dump of 256 bytes, a request for 1024 is cut to 256, while a request for 64 stays 64
	// and only the first 64 bytes are copied out later.
	if (regs.len > (u32)reglen)
		regs.len = reglen;
	// The driver writes its whole dump, whatever the user asked for.
	void *regbuf = kzalloc(reglen ? reglen : 1, GFP_KERNEL);
	if (!regbuf)
		return -ENOMEM;
	ops->get_regs(dev, &regs, regbuf);
	// The driver was given a pointer to regs and may have changed len. The limit is applied again
	// because the copy below takes its length from it, and the buffer holds only reglen bytes.
	if (regs.len > (u32)reglen)
		regs.len = reglen;
	err = copy_out(useraddr, &regs, sizeof(regs));
	if (!err)
		err = copy_out(useraddr + sizeof(regs), regbuf, regs.len);
	kfree(regbuf);
	return err;
}

int set_msglevel(struct net_device *dev, uaddr_t useraddr)
{
	u32 data;

	// set_value is not used because the result of this driver method is not looked at: once the
	// value has been read, the command returns 0.
	if (!dev->ethtool_ops->set_msglevel)
		return -EOPNOTSUPP;
	int err = read_value(useraddr, &data);
	if (err)
		return err;
	dev->ethtool_ops->set_msglevel(dev, data);
	return 0;
}

int nway_reset(struct net_device *dev)
{
	if (!dev->ethtool_ops->nway_reset)
		return -EOPNOTSUPP;
	return dev->ethtool_ops->nway_reset(dev);
}

// The EEPROM is moved a page at a time between the driver and the user.
int eeprom_range(struct net_device *dev, uaddr_t useraddr, struct ethtool_eeprom *ee)
{
	int err = copy_in(ee, useraddr, sizeof(*ee));
	if (err)
		return err;
	// An empty range, or one that wraps, is no range.
	if (ee->offset + ee->len <= ee->offset)
		return -EINVAL;
	// The test above has ruled out a wrapped sum, so this compares the true end of the range. With
	// an EEPROM of 256 bytes, offset 200 and length 56 end at 256 and pass; length 57 is refused.
	if (ee->offset + ee->len > (u32)dev->ethtool_ops->get_eeprom_len(dev))
		return -EINVAL;
	return 0;
}

// Reads (to_user) or writes the EEPROM range of the header in chunks of at
// most a page; a read also tells the user what was read.
int eeprom_transfer(struct net_device *dev, uaddr_t useraddr, int (*op)(struct net_device *, struct ethtool_eeprom *, u8 *),
		    bool to_user)
{
	struct ethtool_eeprom ee;

	// eeprom_range calls get_eeprom_len without testing it, so this check has to come first.
	if (!op || !dev->ethtool_ops->get_eeprom_len)
		return -EOPNOTSUPP;
	int ret = eeprom_range(dev, useraddr, &ee);
	if (ret)
		return ret;
	// One page serves as the staging buffer for all chunks, so the memory needed does not grow
	// with the length the user asks for.
	auto *data = (u8 *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!data)
		return -ENOMEM;

	uaddr_t start = useraddr + sizeof(ee), userbuf = start;
	u32 remaining = ee.len;
	while (remaining > 0) {
		// With pages of 4096 bytes, offset 100 and length 5000 become two driver calls: 4096 bytes
		// at 100, then 904 bytes at 4196.
		ee.len = remaining < PAGE_SIZE ? remaining : PAGE_SIZE;
		if (!to_user && (ret = copy_in(data, userbuf, ee.len)))
			break;
		ret = op(dev, &ee, data);
		if (ret)
			break;
		if (to_user && (ret = copy_out(userbuf, data, ee.len)))
			break;
		userbuf += ee.len;
		ee.offset += ee.len;
		remaining -= ee.len;
	}
	// ee was changed chunk by chunk, so the header is rebuilt from the progress made. In the
	// example above the offset ends at 5100 with 5000 bytes done, which gives back offset 100.
	// This also runs after a failure: the user then sees how many bytes arrived, and ret keeps the
	// first error unless this copy fails too.
	if (to_user) {
		ee.len = userbuf - start;
		ee.offset -= ee.len;
		if (copy_out(useraddr, &ee, sizeof(ee)))
			ret = -EFAULT;
	}
	kfree(data);
	return ret;
}

// Scatter-gather off takes segmentation and fragmentation offload with it;
// on needs a checksum offload.
int __set_sg(struct net_device *dev, u32 data)
{
	const struct ethtool_methods *ops = dev->ethtool_ops;
	int err;

	if (!ops->set_sg)
		return -EOPNOTSUPP;
	// The test reads the feature word and not the driver's getter, so a driver with its own
	// checksum setter must keep these bits up to date.
	if (data && !(dev->features & NETIF_F_ALL_CSUM))
		return -EINVAL;
	// The offloads that depend on scatter-gather go first. If the driver refuses to drop one,
	// scatter-gather stays on, but an offload already switched off is not restored.
	if (!data && ops->set_tso) {
		err = ops->set_tso(dev, 0);
		if (err)
			return err;
	}
	if (!data && ops->set_ufo) {
		err = ops->set_ufo(dev, 0);
		if (err)
			return err;
	}
	return ops->set_sg(dev, data);
}

int set_rx_csum(struct net_device *dev, uaddr_t useraddr)
{
	u32 data;

	if (!dev->ethtool_ops->set_rx_csum)
		return -EOPNOTSUPP;
	int err = read_value(useraddr, &data);
	if (err)
		return err;
	if (!data && dev->ethtool_ops->set_sg)
		dev->features &= ~NETIF_F_GRO;
	return dev->ethtool_ops->set_rx_csum(dev, data);
}

int set_tx_csum(struct net_device *dev, uaddr_t useraddr)
{
	u32 data;

	if (!dev->ethtool_ops->set_tx_csum)
		return -EOPNOTSUPP;
	int err = read_value(useraddr, &data);
	if (err)
		return err;
	// Scatter-gather needs a checksum offload, so it is switched off first, and __set_sg takes TSO
	// and UFO with it. If a step fails, the checksum setter is not called. A driver without set_sg
	// skips this, since __set_sg would return -EOPNOTSUPP and block the command.
	if (!data && dev->ethtool_ops->set_sg) {
		err = __set_sg(dev, 0);
		if (err)
			return err;
	}
	return dev->ethtool_ops->set_tx_csum(dev, data);
}

int set_sg(struct net_device *dev, uaddr_t useraddr)
{
	u32 data;

	if (!dev->ethtool_ops->set_sg)
		return -EOPNOTSUPP;
	int err = read_value(useraddr, &data);
	return err ? err : __set_sg(dev, data);
}

int set_tso(struct net_device *dev, uaddr_t useraddr)
{
	u32 data;

	if (!dev->ethtool_ops->set_tso)
		return -EOPNOTSUPP;
	int err = read_value(useraddr, &data);
	if (err)
		return err;
	// Only switching on has a prerequisite; switching off goes straight to the driver.
	if (data && !(dev->features & NETIF_F_SG))
		return -EINVAL;
	return dev->ethtool_ops->set_tso(dev, data);
}

int set_ufo(struct net_device *dev, uaddr_t useraddr)
{
	u32 data;

	if (!dev->ethtool_ops->set_ufo)
		return -EOPNOTSUPP;
	int err = read_value(useraddr, &data);
	if (err)
		return err;
	// Needs both scatter-gather and NETIF_F_HW_CSUM; a device that has only NETIF_F_IP_CSUM is
	// refused.
	if (data && (!(dev->features & NETIF_F_SG) || !(dev->features & NETIF_F_HW_CSUM)))
		return -EINVAL;
	return dev->ethtool_ops->set_ufo(dev, data);
}

int get_feature(struct net_device *dev, uaddr_t useraddr, u32 cmd, u32 bit)
{
	// The value is the masked bit itself, so "on" reads as a non-zero number and not necessarily
	// as 1.
	struct ethtool_value edata = {cmd, dev->features & bit};
	return copy_out(useraddr, &edata, sizeof(edata));
}

// No driver method is involved: the switch is only a bit in the feature word and works for every
// device that has a method table.
int set_gso(struct net_device *dev, uaddr_t useraddr)
{
	u32 data;
	int err = read_value(useraddr, &data);
	return err ? err : set_feature(dev, NETIF_F_GSO, data);
}

int set_gro(struct net_device *dev, uaddr_t useraddr)
{
	u32 data;
	int err = read_value(useraddr, &data);
	if (err)
		return err;
	// Receive offload merges only what the hardware checksummed.
	if (data && (!dev->ethtool_ops->get_rx_csum || !dev->ethtool_ops->get_rx_csum(dev)))
		return -EINVAL;
	return set_feature(dev, NETIF_F_GRO, data);
}

// The item count of a string set, from the driver.
int sset_count(struct net_device *dev, u32 sset, int (*legacy)(struct net_device *))
{
	const struct ethtool_methods *ops = dev->ethtool_ops;
	// get_sset_count, when present, answers for every set and the older counter is ignored, even
	// if the answer is an error.
	if (ops->get_sset_count)
		return ops->get_sset_count(dev, sset);
	if (legacy)
		return legacy(dev);
	return -EOPNOTSUPP;
}

// Self-test results and statistics: a header with the count, then that
// many 64-bit values the driver fills.
template <typename H>
int get_results(struct net_device *dev, uaddr_t useraddr, u32 sset, int (*legacy)(struct net_device *),
		void (*fill)(struct net_device *, H *, u64 *), u32 H::*count)
{
	H hdr;

	if (!fill)
		return -EOPNOTSUPP;
	int n = sset_count(dev, sset, legacy);
	if (n < 0)
		return n;
	WARN_ON(n == 0);
	// The limit on the count is 67108864 / 8 = 8388608 values. It also keeps the size
	// multiplication below from overflowing.
	if ((u32)n > max_items_bytes / sizeof(u64))
		return -ENOMEM;
	int err = copy_in(&hdr, useraddr, sizeof(hdr));
	if (err)
		return err;
	hdr.*count = n;
	// The extra byte keeps the size above zero when the driver reports no items; such a request
	// still gets its header back, with a count of 0.
	auto *data = (u64 *)kzalloc(n * sizeof(u64) + 1, GFP_KERNEL);
	if (!data)
		return -ENOMEM;
	fill(dev, &hdr, data);
	// The driver's fill method could write to the header. Setting the count again keeps it equal
	// to the number of values copied out after it.
	hdr.*count = n;
	err = copy_out(useraddr, &hdr, sizeof(hdr));
	if (!err)
		err = copy_out(useraddr + sizeof(hdr), data, n * sizeof(u64));
	kfree(data);
	return err;
}

int get_strings(struct net_device *dev, uaddr_t useraddr)
{
	const struct ethtool_methods *ops = dev->ethtool_ops;
	struct ethtool_gstrings gstrings;
	int n;

	if (!ops->get_strings)
		return -EOPNOTSUPP;
	int err = copy_in(&gstrings, useraddr, sizeof(gstrings));
	if (err)
		return err;
	// Without get_sset_count only the test and statistics sets can be counted, so any other set
	// number is -EINVAL.
	if (ops->get_sset_count) {
		n = ops->get_sset_count(dev, gstrings.string_set);
	} else if (gstrings.string_set == ETH_SS_TEST) {
		n = ops->self_test_count ? ops->self_test_count(dev) : -EOPNOTSUPP;
	} else if (gstrings.string_set == ETH_SS_STATS) {
		n = ops->get_stats_count ? ops->get_stats_count(dev) : -EOPNOTSUPP;
	} else {
		return -EINVAL;
	}
	if (n < 0)
		return n;
	// The count comes from the driver, so it is bounded before it is multiplied by the string
	// length.
	if ((u32)n > max_items_bytes / ETH_GSTRING_LEN)
		return -ENOMEM;
	gstrings.len = n;
	auto *data = (u8 *)kzalloc(n * ETH_GSTRING_LEN + 1, GFP_KERNEL);
	if (!data)
		return -ENOMEM;
	ops->get_strings(dev, gstrings.string_set, data);
	err = copy_out(useraddr, &gstrings, sizeof(gstrings));
	if (!err)
		err = copy_out(useraddr + sizeof(gstrings), data, n * ETH_GSTRING_LEN);
	kfree(data);
	return err;
}

int get_perm_addr(struct net_device *dev, uaddr_t useraddr)
{
	struct ethtool_perm_addr epaddr;

	int err = copy_in(&epaddr, useraddr, sizeof(epaddr));
	if (err)
		return err;
	// The user gives the room it has and gets back the length used. For a 6-byte address, a size
	// of 4 is refused, while a size of 32 comes back as 6 with 6 bytes after the header.
	if (epaddr.size < dev->addr_len)
		return -ETOOSMALL;
	epaddr.size = dev->addr_len;
	err = copy_out(useraddr, &epaddr, sizeof(epaddr));
	return err ? err : copy_out(useraddr + sizeof(epaddr), dev->perm_addr, epaddr.size);
}

// ETHTOOL_GRXFH and ETHTOOL_SRXFH move only the head of the record. Callers start from a zeroed
// record, so the part that was not copied reads as zero, and a get writes nothing past the head in
// user memory.
size_t rxnfc_size(u32 cmd)
{
	return (cmd == ETHTOOL_GRXFH || cmd == ETHTOOL_SRXFH) ? ETHTOOL_RXNFC_HEAD_SIZE
							      : sizeof(struct ethtool_rxnfc);
}

int get_rxnfc(struct net_device *dev, u32 cmd, uaddr_t useraddr)
{
	struct ethtool_rxnfc info = {};
	size_t size = rxnfc_size(cmd);
	void *rule_buf = nullptr;

	if (!dev->ethtool_ops->get_rxnfc)
		return -EOPNOTSUPP;
	int err = copy_in(&info, useraddr, size);
	if (err)
		return err;
	u32 rules = 0;
	if (cmd == ETHTOOL_GRXCLSRLALL && info.rule_cnt > 0) {
		// The user's count is kept apart from info because the driver may overwrite info.rule_cnt,
		// while the buffer size stays what was asked for here.
		rules = info.rule_cnt;
		// At 4 bytes each, this many locations take 67108864 bytes, the same limit as
		// max_items_bytes.
		if (rules > 16777216)
			return -ENOMEM;
		rule_buf = kzalloc(rules * sizeof(u32), GFP_KERNEL);
		if (!rule_buf)
			return -ENOMEM;
	}
	err = dev->ethtool_ops->get_rxnfc(dev, &info, rule_buf);
	if (err >= 0)
		err = copy_out(useraddr, &info, size);
	// Only as many locations as the buffer holds go out.
	if (!err && rule_buf) {
		// If the user made room for 16 locations and the driver sets the count to 40, the header
		// says 40 but only 16 locations are copied.
		u32 n = info.rule_cnt < rules ? info.rule_cnt : rules;
		err = copy_out(useraddr + __builtin_offsetof(struct ethtool_rxnfc, rule_locs), rule_buf, n * sizeof(u32));
	}
	kfree(rule_buf);
	return err;
}

int set_rxnfc(struct net_device *dev, u32 cmd, uaddr_t useraddr)
{
	struct ethtool_rxnfc info = {};

	if (!dev->ethtool_ops->set_rxnfc)
		return -EOPNOTSUPP;
	int err = copy_in(&info, useraddr, rxnfc_size(cmd));
	return err ? err : dev->ethtool_ops->set_rxnfc(dev, &info);
}

int flash_device(struct net_device *dev, uaddr_t useraddr)
{
	struct ethtool_flash efl;

	// The record is read before the method is looked up, so a bad pointer gives -EFAULT even when
	// the driver cannot flash.
	int err = copy_in(&efl, useraddr, sizeof(efl));
	if (err)
		return err;
	// The driver takes the file name for a string.
	efl.data[ETHTOOL_FLASH_MAX_FILENAME - 1] = '\0';
	if (!dev->ethtool_ops->flash_device)
		return -EOPNOTSUPP;
	return dev->ethtool_ops->flash_device(dev, &efl);
}

// Commands anyone may issue: they read, and show nothing privileged.
bool open_command(u32 cmd)
{
	// This is a list of exceptions: any command not named, including reads such as ETHTOOL_GREGS
	// or ETHTOOL_GEEPROM, needs CAP_NET_ADMIN. A new command is therefore restricted until it is
	// added here.
	switch (cmd) {
	case ETHTOOL_GDRVINFO:
	case ETHTOOL_GMSGLVL:
	case ETHTOOL_GCOALESCE:
	case ETHTOOL_GRINGPARAM:
	case ETHTOOL_GPAUSEPARAM:
	case ETHTOOL_GRXCSUM:
	case ETHTOOL_GTXCSUM:
	case ETHTOOL_GSG:
	case ETHTOOL_GSTRINGS:
	case ETHTOOL_GTSO:
	case ETHTOOL_GPERMADDR:
	case ETHTOOL_GUFO:
	case ETHTOOL_GGSO:
	case ETHTOOL_GFLAGS:
	case ETHTOOL_GPFLAGS:
	case ETHTOOL_GRXFH:
	case ETHTOOL_GRXRINGS:
	case ETHTOOL_GRXCLSRLCNT:
	case ETHTOOL_GRXCLSRULE:
	case ETHTOOL_GRXCLSRLALL:
		return true;
	default:
		return false;
	}
}

// Needs a device with a method table: ops is read here and in most handlers without a null test.
// dev_ethtool makes sure of that and wraps the call in the driver's begin and complete.
int run_command(struct net_device *dev, u32 cmd, uaddr_t useraddr)
{
	const struct ethtool_methods *ops = dev->ethtool_ops;

	switch (cmd) {
	case ETHTOOL_GSET: return get_record(dev, useraddr, cmd, ops->get_settings);
	case ETHTOOL_SSET: return set_record(dev, useraddr, ops->set_settings);
	case ETHTOOL_GDRVINFO: return get_drvinfo(dev, useraddr);
	case ETHTOOL_GREGS: return get_regs(dev, useraddr);
	case ETHTOOL_GWOL: return get_record(dev, useraddr, cmd, ops->get_wol);
	case ETHTOOL_SWOL: return set_record(dev, useraddr, ops->set_wol);
	case ETHTOOL_GMSGLVL: return get_value(dev, useraddr, cmd, ops->get_msglevel);
	case ETHTOOL_SMSGLVL: return set_msglevel(dev, useraddr);
	case ETHTOOL_NWAY_RST: return nway_reset(dev);
	case ETHTOOL_GLINK: return get_value(dev, useraddr, cmd, ops->get_link);
	case ETHTOOL_GEEPROM: return eeprom_transfer(dev, useraddr, ops->get_eeprom, true);
	case ETHTOOL_SEEPROM: return eeprom_transfer(dev, useraddr, ops->set_eeprom, false);
	case ETHTOOL_GCOALESCE: return get_record(dev, useraddr, cmd, ops->get_coalesce);
	case ETHTOOL_SCOALESCE: return set_record(dev, useraddr, ops->set_coalesce);
	case ETHTOOL_GRINGPARAM: return get_record(dev, useraddr, cmd, ops->get_ringparam);
	case ETHTOOL_SRINGPARAM: return set_record(dev, useraddr, ops->set_ringparam);
	case ETHTOOL_GPAUSEPARAM: return get_record(dev, useraddr, cmd, ops->get_pauseparam);
	case ETHTOOL_SPAUSEPARAM: return set_record(dev, useraddr, ops->set_pauseparam);
	case ETHTOOL_GRXCSUM:
		// The offload getters fall back to the default methods when the driver has none. The
		// matching setters have no fallback and return -EOPNOTSUPP.
		return get_value(dev, useraddr, cmd, ops->get_rx_csum ? ops->get_rx_csum : ethtool_op_get_rx_csum);
	case ETHTOOL_SRXCSUM: return set_rx_csum(dev, useraddr);
	case ETHTOOL_GTXCSUM:
		return get_value(dev, useraddr, cmd, ops->get_tx_csum ? ops->get_tx_csum : ethtool_op_get_tx_csum);
	case ETHTOOL_STXCSUM: return set_tx_csum(dev, useraddr);
	case ETHTOOL_GSG: return get_value(dev, useraddr, cmd, ops->get_sg ? ops->get_sg : ethtool_op_get_sg);
	case ETHTOOL_SSG: return set_sg(dev, useraddr);
	case ETHTOOL_TEST:
		return get_results(dev, useraddr, ETH_SS_TEST, ops->self_test_count, ops->self_test, &ethtool_test::len);
	case ETHTOOL_GSTRINGS: return get_strings(dev, useraddr);
	case ETHTOOL_PHYS_ID: return set_value(dev, useraddr, ops->phys_id);
	case ETHTOOL_GSTATS:
		return get_results(dev, useraddr, ETH_SS_STATS, ops->get_stats_count, ops->get_ethtool_stats,
				   &ethtool_stats::n_stats);
	case ETHTOOL_GTSO: return get_value(dev, useraddr, cmd, ops->get_tso ? ops->get_tso : ethtool_op_get_tso);
	case ETHTOOL_STSO: return set_tso(dev, useraddr);
	case ETHTOOL_GPERMADDR: return get_perm_addr(dev, useraddr);
	case ETHTOOL_GUFO: return get_value(dev, useraddr, cmd, ops->get_ufo ? ops->get_ufo : ethtool_op_get_ufo);
	case ETHTOOL_SUFO: return set_ufo(dev, useraddr);
	case ETHTOOL_GGSO: return get_feature(dev, useraddr, cmd, NETIF_F_GSO);
	case ETHTOOL_SGSO: return set_gso(dev, useraddr);
	case ETHTOOL_GFLAGS:
		return get_value(dev, useraddr, cmd, ops->get_flags ? ops->get_flags : ethtool_op_get_flags);
	case ETHTOOL_SFLAGS: return set_value(dev, useraddr, ops->set_flags);
	case ETHTOOL_GPFLAGS: return get_value(dev, useraddr, cmd, ops->get_priv_flags);
	case ETHTOOL_SPFLAGS: return set_value(dev, useraddr, ops->set_priv_flags);
	case ETHTOOL_GRXFH:
	case ETHTOOL_GRXRINGS:
	case ETHTOOL_GRXCLSRLCNT:
	case ETHTOOL_GRXCLSRULE:
	case ETHTOOL_GRXCLSRLALL:
		return get_rxnfc(dev, cmd, useraddr);
	case ETHTOOL_SRXFH:
	case ETHTOOL_SRXCLSRLDEL:
	case ETHTOOL_SRXCLSRLINS:
		return set_rxnfc(dev, cmd, useraddr);
	case ETHTOOL_GGRO: return get_feature(dev, useraddr, cmd, NETIF_F_GRO);
	case ETHTOOL_SGRO: return set_gro(dev, useraddr);
	case ETHTOOL_FLASHDEV: return flash_device(dev, useraddr);
	// An unknown command is not in open_command either, so a caller without CAP_NET_ADMIN has
	// already been given -EPERM and does not get here.
	default: return -EOPNOTSUPP;
	}
}

} // namespace

extern "C" int dev_ethtool(struct net_namespace *net, struct ifreq *ifr)
{
	struct net_device *dev = __dev_get_by_name(net, ifr->ifr_name);
	auto useraddr = (uaddr_t)(unsigned long)ifr->ifr_ifru.ifru_data;
	u32 cmd;

	if (!dev || !netif_device_present(dev))
		return -ENODEV;
	if (copy_in(&cmd, useraddr, sizeof(cmd)))
		return -EFAULT;

	const struct ethtool_methods *ops = dev->ethtool_ops;
	// Without a table there is nothing to call, so only the driver information, built from the
	// parent device, can be answered.
	if (!ops)
		return cmd == ETHTOOL_GDRVINFO ? get_drvinfo(dev, useraddr) : -EOPNOTSUPP;
	// The permission check comes before begin, so a refused caller causes no driver call at all.
	if (!open_command(cmd) && !capable(CAP_NET_ADMIN))
		return -EPERM;

	// A failed begin ends the command without complete. After a successful one, complete runs
	// whatever the command returned.
	if (ops->begin) {
		int rc = ops->begin(dev);
		if (rc < 0)
			return rc;
	}
	// Taken after begin, so a feature change made by begin itself is not counted as the command's.
	u32 old_features = dev->features;
	int rc = run_command(dev, cmd, useraddr);
	if (ops->complete)
		ops->complete(dev);
	// The feature words are compared even when the command failed, because it may have changed
	// something first: __set_sg can drop TSO and then be refused on UFO.
	if (old_features != dev->features)
		netdev_features_change(dev);
	return rc;
}
