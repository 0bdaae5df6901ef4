// The SoC Ethernet controller's tuning files on its network device (stash
// and FIFO settings, PHY registers) and the debug dump of its registers.
#include "gianfar.h"
#include "fsl_pq_mdio.h"
#include <orvane/device.h>
#include <orvane/netdevice.h>
#include <orvane/phy.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/kstrtox.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {

// Lets an administrator read and tune the controller through attribute files, and prints its
// registers for debugging. Creating the files also loads the FIFO defaults into the driver's
// private record. The show routines for the stash and FIFO settings print that record, while their
// store routines check the input, take the receive or transmit locks, then change the record and
// the register together. Input that a setting refuses is dropped, yet still reported as consumed.
// The PHY file keeps no copy: it goes to the PHY over its MDIO bus and returns errors.
constexpr unsigned DEFAULT_FIFO_TX_THR = 256;
constexpr unsigned DEFAULT_FIFO_TX_STARVE = 64;
constexpr unsigned DEFAULT_FIFO_TX_STARVE_OFF = 128;
constexpr unsigned GFAR_FIFO_MAX = 511; // the registers' 9-bit field
// 0x1ff is 511, the same bound as GFAR_FIFO_MAX. The two must change together, because
// reg_update() does not mask the bits it sets.
constexpr u32 FIFO_FIELD_MASK = 0x1ff;
constexpr int PHY_DUMP_REGS = 32;

struct gfar_ctrl *ctrl_of(struct device *dev) { return (struct gfar_ctrl *)netdev_priv(to_net_dev(dev)); }

// A read followed by a separate write, so two unlocked callers could lose each other's bits. The
// callers here hold the receive or transmit locks around it. Clearing comes before setting, so a
// bit present in both arguments ends up set.
void reg_update(u8 __iomem *regs, u32 off, u32 clear, u32 set)
{
	gfar_write(regs, off, (gfar_read(regs, off) & ~clear) | set);
}

// The input without its last character is exactly word.
bool input_is(const char *buf, size_t count, const char *word)
{
	// Testing count first keeps count - 1 from wrapping on an empty write. "on\n" has count 3, so
	// its first two characters are compared with "on"; a bare "on" has count 2, and 1 differs from
	// the word's length, so it does not match.
	return count && count - 1 == strlen(word) && !memcmp(buf, word, count - 1);
}

ssize_t bd_stash_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", ctrl_of(dev)->bd_stash_en ? "on" : "off");
}

ssize_t bd_stash_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	// Hardware without descriptor stashing takes the write as a no-op: the full count goes back,
	// and neither the record nor the register changes.
	if (!(priv->device_flags & FSL_GIANFAR_DEV_HAS_BD_STASHING))
		return (ssize_t)count;
	bool on;
	if (input_is(buf, count, "on") || input_is(buf, count, "1"))
		on = true;
	else if (input_is(buf, count, "off") || input_is(buf, count, "0"))
		on = false;
	else
		return (ssize_t)count;

	// The guard lives until the function returns, so the flag and the ATTR bit change as one step.
	// ATTR also carries the buffer stash bit that rx_stash_size_store() updates under the same
	// locks.
	gfar_rx_locks held(priv);
	priv->bd_stash_en = on;
	reg_update(gfar_regs(priv), GFAR_ATTR, ATTR_BDSTASH, on ? ATTR_BDSTASH : 0);
	return (ssize_t)count;
}

ssize_t rx_stash_size_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", (int)ctrl_of(dev)->rx_stash_size);
}

// Base 0 lets the prefix choose the radix, so "64", "0x40" and "0100" all mean 64 bytes. A length
// of 0 is valid and turns buffer stashing off.
ssize_t rx_stash_size_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	if (!(priv->device_flags & FSL_GIANFAR_DEV_HAS_BUF_STASHING))
		return (ssize_t)count;
	unsigned long length = simple_strtoul(buf, nullptr, 0);

	gfar_rx_locks held(priv);
	// Compared under the locks because rx_stash_size is what this routine changes. The stash
	// cannot be longer than a receive buffer, and an unchanged length skips the register accesses.
	if (length > priv->rx_buffer_size || length == priv->rx_stash_size)
		return (ssize_t)count;
	priv->rx_stash_size = (unsigned)length;
	u8 __iomem *regs = gfar_regs(priv);
	// The length goes in before the enable bit, so stashing is not switched on with the previous
	// length still in the register. The mask keeps the shifted length out of the index field,
	// which shares ATTRELI.
	reg_update(regs, GFAR_ATTRELI, ATTRELI_EL_MASK, ((u32)length << ATTRELI_EL_SHIFT) & ATTRELI_EL_MASK);
	reg_update(regs, GFAR_ATTR, ATTR_BUFSTASH, length ? ATTR_BUFSTASH : 0);
	return (ssize_t)count;
}

ssize_t rx_stash_index_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", (int)ctrl_of(dev)->rx_stash_index);
}

ssize_t rx_stash_index_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	if (!(priv->device_flags & FSL_GIANFAR_DEV_HAS_BUF_STASHING))
		return (ssize_t)count;
	u16 index = (u16)simple_strtoul(buf, nullptr, 0);

	gfar_rx_locks held(priv);
	// The index is bounded by the stash size and not by the buffer size, so the size has to be set
	// first. With a size of 64, index 32 is taken and 65 is ignored; with a size of 0, only index
	// 0 passes the bound.
	if (index > priv->rx_stash_size || index == priv->rx_stash_index)
		return (ssize_t)count;
	priv->rx_stash_index = index;
	reg_update(gfar_regs(priv), GFAR_ATTRELI, ATTRELI_EI_MASK, index & ATTRELI_EI_MASK);
	return (ssize_t)count;
}

// One of the three transmit FIFO settings: its field in the record and
// its register.
ssize_t fifo_store(struct device *dev, const char *buf, size_t count, unsigned gfar_ctrl::*field, u32 reg)
{
	struct gfar_ctrl *priv = ctrl_of(dev);
	unsigned long value = simple_strtoul(buf, nullptr, 0);
	// 511 is accepted and 512 is ignored. The limit is a constant, so this test can run before the
	// locks are taken.
	if (value > GFAR_FIFO_MAX)
		return (ssize_t)count;

	gfar_tx_locks held(priv);
	// The member pointer picks the setting and reg the matching register, so a caller must pass
	// the two as a pair or the show routine will report a value the hardware does not have.
	priv->*field = (unsigned)value;
	reg_update(gfar_regs(priv), reg, FIFO_FIELD_MASK, (u32)value);
	return (ssize_t)count;
}

ssize_t fifo_threshold_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", (int)ctrl_of(dev)->fifo_threshold);
}
ssize_t fifo_threshold_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	return fifo_store(dev, buf, count, &gfar_ctrl::fifo_threshold, GFAR_FIFO_TX_THR);
}
ssize_t fifo_starve_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", (int)ctrl_of(dev)->fifo_starve);
}
ssize_t fifo_starve_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	return fifo_store(dev, buf, count, &gfar_ctrl::fifo_starve, GFAR_FIFO_TX_STARVE);
}
ssize_t fifo_starve_off_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", (int)ctrl_of(dev)->fifo_starve_off);
}
ssize_t fifo_starve_off_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	return fifo_store(dev, buf, count, &gfar_ctrl::fifo_starve_off, GFAR_FIFO_TX_STARVE_SHUTOFF);
}

// The registers are collected before anything is formatted, so one failed read yields -EIO and no
// partial dump. Reading is not free of side effects: the link bit in status register 1 latches
// low, and this read consumes a recorded loss.
ssize_t phyreg_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct phy_device *phydev = ctrl_of(dev)->phydev;
	if (!phydev)
		return -ENXIO;
	int v[PHY_DUMP_REGS];
	for (int i = 0; i < PHY_DUMP_REGS; i++) {
		v[i] = phy_read(phydev, (u32)i);
		if (v[i] < 0)
			return -EIO;
	}
	// With a two-digit address and 16-bit values the text is 15 + 4 * 41 = 179 bytes, far below
	// the page a sysfs buffer provides.
	return sprintf(buf,
		       "PHY Address %02x\n"
		       "%04x %04x %04x %04x  %04x %04x %04x %04x\n"
		       "%04x %04x %04x %04x  %04x %04x %04x %04x\n"
		       "%04x %04x %04x %04x  %04x %04x %04x %04x\n"
		       "%04x %04x %04x %04x  %04x %04x %04x %04x\n",
		       phydev->addr, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
		       v[13], v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21], v[22], v[23], v[24], v[25], v[26],
		       v[27], v[28], v[29], v[30], v[31]);
}

// "<register> <value>", both in hexadecimal; the character after the
// register number is skipped whatever it is. A number alone has no value
// after it to read and is refused.
ssize_t phyreg_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct phy_device *phydev = ctrl_of(dev)->phydev;
	if (!phydev)
		return -ENXIO;
	char *end;
	// "10 1f40" gives register 0x10, which is 16, and leaves end on the space; the value is then
	// parsed one character further on.
	unsigned long reg = simple_strtoul(buf, &end, 16);
	// This has to come before end + 1 is used: if end is already on the terminator, the next byte
	// lies outside the string.
	if (!*end)
		return -EINVAL;
	unsigned long value = simple_strtoul(end + 1, nullptr, 16);
	if (mdiobus_write(phydev->bus, (int)phydev->addr, (u32)(reg & 0xffff), (u16)value) < 0)
		return -EIO;
	return (ssize_t)count;
}

// Each macro defines a dev_attr_ object that is listed in gfar_attrs below; a new file needs both.
// Mode 0644 lets everyone read and only the owner write.
DEVICE_ATTR(bd_stash, 0644, bd_stash_show, bd_stash_store);
DEVICE_ATTR(rx_stash_size, 0644, rx_stash_size_show, rx_stash_size_store);
DEVICE_ATTR(rx_stash_index, 0644, rx_stash_index_show, rx_stash_index_store);
DEVICE_ATTR(fifo_threshold, 0644, fifo_threshold_show, fifo_threshold_store);
DEVICE_ATTR(fifo_starve, 0644, fifo_starve_show, fifo_starve_store);
DEVICE_ATTR(fifo_starve_off, 0644, fifo_starve_off_show, fifo_starve_off_store);
DEVICE_ATTR(phyreg, 0644, phyreg_show, phyreg_store);

const struct device_attribute *const gfar_attrs[] = {
	&dev_attr_bd_stash,	  &dev_attr_rx_stash_size, &dev_attr_rx_stash_index, &dev_attr_fifo_threshold,
	&dev_attr_fifo_starve, &dev_attr_fifo_starve_off, &dev_attr_phyreg,
};

} // namespace

extern "C" {

// Only the record receives the defaults here; the FIFO registers are not written until a store
// routine runs.
void gfar_sysfs_create(struct net_device *dev)
{
	struct gfar_ctrl *priv = (struct gfar_ctrl *)netdev_priv(dev);
	priv->fifo_threshold = DEFAULT_FIFO_TX_THR;
	priv->fifo_starve = DEFAULT_FIFO_TX_STARVE;
	priv->fifo_starve_off = DEFAULT_FIFO_TX_STARVE_OFF;

	int rc = 0;
	// A failure does not stop the loop, so the remaining files are still tried. The ORed codes are
	// good only for a zero test: -17 and -12 combine to -1, which is neither error.
	for (const struct device_attribute *attr : gfar_attrs)
		rc |= device_create_file(&dev->dev, attr);
	if (rc)
		printk(KERN_ERR "%s %s: Error creating gianfar sysfs files.\n", dev_driver_string(&dev->dev),
		       dev_name(&dev->dev));
}

void gfar_dumpreg(struct net_device *dev)
{
	struct gfar_ctrl *priv = (struct gfar_ctrl *)netdev_priv(dev);
	struct phy_device *phydev = priv->phydev;

	printk("gfar_dumpreg():  net_device %08x priv %08x phydev %08x\n", (u32)(uintptr_t)dev, (u32)(uintptr_t)priv,
	       (u32)(uintptr_t)phydev);
	// The PHY's registers come through the SoC's own MDIO bus; a PHY on
	// another bus (a fixed link) has none to read them through.
	struct mii_bus *bus = fsl_pq_mdio_last_bus;
	if (phydev && bus) {
		// The order is tied to the format below by position, and registers 11 to 14 are left out,
		// so v[10] is register 10 but v[11] is register 15. The 27 entries match the 27 values
		// printed after the address.
		static const int regnums[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 17,
					      18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
		int v[sizeof(regnums) / sizeof(regnums[0])];
		// Results are not checked, so a failed read shows up as its negative code: -5 prints as
		// fffffffb instead of four digits.
		for (unsigned i = 0; i < sizeof(regnums) / sizeof(regnums[0]); i++)
			v[i] = bus->read(bus, (int)phydev->addr, regnums[i]);
		printk("PHYaddr %04x\n"
		       "CSR(0)    %04x STATUS(1)    %04x  PHYID(2)    %04x PHYID(3)   %04x\n"
		       "AN REG(4) %04x LinkPrtnr(5) %04x  ANEXP(6)    %04x NxtTX(7)   %04x\n"
		       "LP NPG(8) %04x GE-CR(9)     %04x  GE-SR(10)   %04x\n"
		       "EX-SR(15) %04x PHY-CR(16)   %04x  PHY_SR(17)  %04x IntEn(18)  %04x\n"
		       "IntSt(19) %04x EXPHY-CR(20) %04x  RX-errc(21) %04x EXadr(22)  %04x\n"
		       "GlbSt(23) %04x LED-CR(24)   %04x  LED-ovr(25) %04x EXPHY2(26) %04x\n"
		       "EXPHY(27) %04x (28)         %04x  (29)        %04x (30)       %04x\n",
		       phydev->addr, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
		       v[13], v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21], v[22], v[23], v[24], v[25], v[26]);
	}

	// Also matched to its format by position: entry 8 is GFAR_TBIPA, and r[8] is printed under
	// "tbipa". Inserting an offset means moving the label and the argument with it.
	static const u16 offs[] = {GFAR_TSEC_ID, GFAR_IEVENT, GFAR_IMASK,   GFAR_EDIS,    GFAR_ECNTRL,   GFAR_MINFLR,
				   GFAR_PTV,	 GFAR_DMACTRL, GFAR_TBIPA,   GFAR_TCTRL,   GFAR_TSTAT,    GFAR_TXIC,
				   GFAR_TQUEUE,	 GFAR_RCTRL,   GFAR_RSTAT,   GFAR_RQUEUE,  GFAR_RBIFX,    GFAR_MRBLR,
				   GFAR_MACCFG1, GFAR_MACCFG2, GFAR_IPGIFG,  GFAR_HAFDUP,  GFAR_MAXFRM,   GFAR_IFSTAT,
				   GFAR_FIFOCFG, GFAR_ATTR,    GFAR_ATTRELI};
	u32 r[sizeof(offs) / sizeof(offs[0])];
	u8 __iomem *regs = gfar_regs(priv);
	for (unsigned i = 0; i < sizeof(offs) / sizeof(offs[0]); i++)
		r[i] = gfar_read(regs, offs[i]);
	printk("tsec id   %08x    intevent    %08x   intmask %08x   edis    %08x\n"
	       "ecntrl    %08x    minflr      %08x   ptv     %08x   dmactrl %08x\n"
	       "tbipa     %08x    tctrl       %08x   tstat   %08x   txic    %08x\n"
	       "tqueue    %08x    rctrl       %08x   rstat   %08x   rqueue  %08x\n"
	       "rbifx     %08x    mrblr       %08x   maccfg1 %08x   maccfg2 %08x\n"
	       "ipgifg    %08x    hafdup      %08x   maxfrm  %08x   ifstat  %08x\n"
	       "fifocfg   %08x    attr        %08x   attreli %08x\n",
	       r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15],
	       r[16], r[17], r[18], r[19], r[20], r[21], r[22], r[23], r[24], r[25], r[26]);
}
EXPORT_SYMBOL(gfar_dumpreg);
}
