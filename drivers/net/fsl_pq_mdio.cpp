// The SoC MDIO bus driver: each MDIO node of the tree becomes an mii_bus
// whose transactions are polled through the management registers inside
// an Ethernet controller's block. The probe also gives the controller's
// internal TBI transceiver an address no external PHY answers on.
#include "fsl_pq_mdio.h"
#include <orvane/phy.h>
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/of_device.h>
#include <orvane/of_mdio.h>
#include <orvane/platform_device.h>
#include <orvane/device.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/byteorder.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/io.h>

namespace {

// Where the management registers sit in a controller's register block.
constexpr unsigned long MDIO_REGS_OFFSET = 0x520;
constexpr unsigned long TBIPA_OFFSET = 0x030;
static_assert(sizeof(struct fsl_pq_mdio) == 0x18);

struct fsl_pq_mdio_priv {
	void __iomem *map;                // the node's first register range
	struct fsl_pq_mdio __iomem *regs; // its MIIMCFG
};

// Polls MIIMIND while any of bits is set: the budget left (100000 less
// the polls that found the interface busy), or -1 after 100001 busy polls.
int mdio_poll(struct fsl_pq_mdio __iomem *regs, u32 bits)
{
	int timeout = PHY_INIT_TIMEOUT;
	while ((in_be32(&regs->miimind) & bits) && timeout--)
		;
	return timeout;
}

void mdio_lockup(const char *fn, struct fsl_pq_mdio __iomem *regs, int mii_id, int regnum)
{
	if (!vesk_mii_dbg)
		return;
	printk("%s lockup(bus %x, phyid %x, regnum %x)\n", fn, (unsigned int)(unsigned long)regs, mii_id, regnum);
	dump_stack();
}

struct fsl_pq_mdio __iomem *bus_regs(struct mii_bus *bus) { return ((struct fsl_pq_mdio_priv *)bus->priv)->regs; }

int fsl_pq_mdio_read(struct mii_bus *bus, int mii_id, int regnum)
{
	return fsl_pq_local_mdio_read(bus_regs(bus), mii_id, regnum);
}

int fsl_pq_mdio_write(struct mii_bus *bus, int mii_id, int regnum, u16 value)
{
	return fsl_pq_local_mdio_write(bus_regs(bus), mii_id, regnum, value);
}

int fsl_pq_mdio_reset(struct mii_bus *bus)
{
	struct fsl_pq_mdio __iomem *regs = bus_regs(bus);
	int timeout;
	{
		mutex_guard g(&bus->mdio_lock);
		out_be32(&regs->miimcfg, MIIMCFG_RESET);
		out_be32(&regs->miimcfg, MIIMCFG_INIT_VALUE);
		timeout = mdio_poll(regs, MIIMIND_BUSY);
	}
	if (timeout < 0) {
		printk(KERN_ERR "%s: The MII Bus is stuck!\n", bus->name);
		return -EBUSY;
	}
	return 0;
}

template <size_t N> bool compatible_any(const struct of_node *np, const char *const (&names)[N])
{
	for (const char *c : names)
		if (of_device_is_compatible(np, c))
			return true;
	return false;
}

// The first address from 32 down to 1 where no PHY drives the identifier
// registers; 0 when every address answers, -1 when a read fails.
int find_free_address(struct mii_bus *bus)
{
	for (int addr = PHY_MAX_ADDR; addr > 0; addr--) {
		int hi = bus->read(bus, addr, MII_PHYSID1);
		if (hi < 0)
			return -1;
		int lo = bus->read(bus, addr, MII_PHYSID2);
		if (lo < 0)
			return -1;
		if ((((u32)hi & 0xffff) << 16 | ((u32)lo & 0xffff)) == 0xffffffffu)
			return addr;
	}
	return 0;
}

// The "reg" of the first "tbi-phy" child, or -1.
int tree_tbi_address(struct of_node *np)
{
	for (struct of_node *child = nullptr; (child = of_get_next_child(np, child)) != nullptr;) {
		if (!child->type || strcmp(child->type, "tbi-phy"))
			continue;
		int len = 0;
		const void *reg = of_get_property(child, "reg", &len);
		int addr = reg && len >= 4 ? (int)get_unaligned_be32(reg) : -1;
		of_node_put(child);
		return addr;
	}
	return -1;
}

// Maps index-th register range of np: -EINVAL without a translatable
// range, -ENOMEM when it cannot be mapped.
int map_range(struct of_node *np, int index, void __iomem **out)
{
	u64 size = 0;
	const be32 *addrp = of_get_address(np, index, &size, nullptr);
	if (!addrp)
		return -EINVAL;
	u64 addr = of_translate_address(np, addrp);
	if (addr == OF_BAD_ADDR)
		return -EINVAL;
	*out = ioremap((phys_addr_t)addr, (unsigned long)size);
	return *out ? 0 : -ENOMEM;
}

// Finds and programs the TBI address; TBIPA is written only here.
int setup_tbipa(struct mii_bus *bus, struct of_node *np, u8 __iomem *block)
{
	u32 __iomem *tbipa;
	void __iomem *tbipa_map = nullptr;
	if (compatible_any(np, {"fsl,gianfar-mdio", "fsl,gianfar-tbi", "gianfar"})) {
		tbipa = (u32 __iomem *)(block + TBIPA_OFFSET);
	} else if (compatible_any(np, {"fsl,etsec2-mdio", "fsl,etsec2-tbi"})) {
		if (map_range(np, 1, &tbipa_map))
			return -EINVAL;
		tbipa = (u32 __iomem *)tbipa_map;
	} else {
		return -ENODEV;
	}

	int err = 0;
	int tbiaddr = tree_tbi_address(np);
	if (tbiaddr == -1) {
		out_be32(tbipa, 0);
		tbiaddr = find_free_address(bus);
	}
	// Address 0 would be the broadcast address: rather than move a PHY,
	// refuse a bus that has one at every other address.
	if (tbiaddr == 0)
		err = -EBUSY;
	else
		out_be32(tbipa, (u32)tbiaddr);
	if (tbipa_map)
		iounmap(tbipa_map);
	return err;
}

int fsl_pq_mdio_probe(struct platform_device *ofdev)
{
	struct of_node *np = of_device_node(&ofdev->dev);
	auto *priv = (struct fsl_pq_mdio_priv *)kzalloc(sizeof(struct fsl_pq_mdio_priv), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	struct mii_bus *bus = mdiobus_alloc();
	if (!bus) {
		kfree(priv);
		return -ENOMEM;
	}
	bus->name = "Freescale PowerQUICC MII Bus";
	bus->read = fsl_pq_mdio_read;
	bus->write = fsl_pq_mdio_write;
	bus->reset = fsl_pq_mdio_reset;
	bus->priv = priv;
	fsl_pq_mdio_bus_name(bus->id, np);

	int err = map_range(np, 0, &priv->map);
	if (err)
		goto err_free_bus;
	{
		// A node of only the management registers inside a controller's
		// block: the block starts 0x520 before its range.
		u8 __iomem *block = (u8 __iomem *)priv->map;
		if (compatible_any(np, {"fsl,gianfar-mdio", "fsl,gianfar-tbi", "fsl,ucc-mdio", "ucc_geth_phy"}))
			block -= MDIO_REGS_OFFSET;
		priv->regs = (struct fsl_pq_mdio __iomem *)(block + MDIO_REGS_OFFSET);

		bus->irq = (int *)kcalloc(PHY_MAX_ADDR, sizeof(int), GFP_KERNEL);
		if (!bus->irq) {
			err = -ENOMEM;
			goto err_unmap;
		}
		bus->parent = &ofdev->dev;
		dev_set_drvdata(&ofdev->dev, bus);

		err = setup_tbipa(bus, np, block);
		if (err)
			goto err_free_irqs;
	}

	err = of_mdiobus_register(bus, np);
	if (err) {
		printk(KERN_ERR "%s: Cannot register as MDIO bus\n", bus->name);
		goto err_free_irqs;
	}
	fsl_pq_mdio_last_bus = bus;
	return 0;

err_free_irqs:
	dev_set_drvdata(&ofdev->dev, nullptr);
	kfree(bus->irq);
	bus->irq = nullptr;
err_unmap:
	iounmap(priv->map);
err_free_bus:
	mdiobus_free(bus);
	kfree(priv);
	return err;
}

int fsl_pq_mdio_remove(struct platform_device *ofdev)
{
	auto *bus = (struct mii_bus *)dev_get_drvdata(&ofdev->dev);
	if (!bus)
		return 0;
	auto *priv = (struct fsl_pq_mdio_priv *)bus->priv;
	// The direct calls must not reach a bus that is gone.
	if (fsl_pq_mdio_last_bus == bus)
		fsl_pq_mdio_last_bus = nullptr;
	mdiobus_unregister(bus);
	dev_set_drvdata(&ofdev->dev, nullptr);
	iounmap(priv->map);
	kfree(bus->irq);
	bus->irq = nullptr;
	bus->priv = nullptr;
	mdiobus_free(bus);
	kfree(priv);
	return 0;
}

const struct of_match_entry fsl_pq_mdio_match[] = {
	{"", "mdio", "ucc_geth_phy", nullptr},
	{"", "mdio", "gianfar", nullptr},
	{"", "", "fsl,ucc-mdio", nullptr},
	{"", "", "fsl,gianfar-tbi", nullptr},
	{"", "", "fsl,gianfar-mdio", nullptr},
	{"", "", "fsl,etsec2-tbi", nullptr},
	{"", "", "fsl,etsec2-mdio", nullptr},
	{"", "", "", nullptr},
};

} // namespace

extern "C" {

u32 vesk_mii_dbg;
u32 vesk_mii_rderr;
u32 vesk_mii_wrerr;
u32 vesk_mii_rdtime;
u32 vesk_mii_wrtime;

struct mii_bus *fsl_pq_mdio_last_bus;

struct platform_driver fsl_pq_mdio_driver = {
	.probe = fsl_pq_mdio_probe,
	.remove = fsl_pq_mdio_remove,
	.driver = {.name = "fsl-pq_mdio", .of_match_table = fsl_pq_mdio_match},
};

void fsl_pq_mdio_bus_name(char *name, struct of_node *np)
{
	u64 taddr = OF_BAD_ADDR;
	const be32 *addrp = of_get_address(np, 0, nullptr, nullptr);
	if (addrp)
		taddr = of_translate_address(np, addrp);
	snprintf(name, MII_BUS_ID_SIZE, "%s@%llx", np->name, (unsigned long long)taddr);
}

int fsl_pq_local_mdio_read(struct fsl_pq_mdio __iomem *regs, int mii_id, int regnum)
{
	out_be32(&regs->miimadd, ((u32)mii_id << 8) | (u32)regnum);
	out_be32(&regs->miimcom, 0);
	out_be32(&regs->miimcom, MIIMCOM_READ_CYCLE);
	int left = mdio_poll(regs, MIIMIND_NOTVALID | MIIMIND_BUSY);
	if (left < 0) {
		mdio_lockup("fsl_pq_local_mdio_read", regs, mii_id, regnum);
		vesk_mii_rderr++;
		return -EAGAIN;
	}
	vesk_mii_rdtime = (u32)left;
	return (int)(in_be32(&regs->miimstat) & 0xffff);
}

int fsl_pq_local_mdio_write(struct fsl_pq_mdio __iomem *regs, int mii_id, int regnum, u16 value)
{
	out_be32(&regs->miimadd, ((u32)mii_id << 8) | (u32)regnum);
	out_be32(&regs->miimcon, value);
	int left = mdio_poll(regs, MIIMIND_BUSY);
	if (left < 0) {
		mdio_lockup("fsl_pq_local_mdio_write", regs, mii_id, regnum);
		vesk_mii_wrerr++;
		return -EAGAIN;
	}
	vesk_mii_wrtime = (u32)left;
	return 0;
}

int vesk_mdio_read(int mii_id, int regnum)
{
	struct mii_bus *bus = fsl_pq_mdio_last_bus;
	if (!bus)
		return -ENODEV;
	return fsl_pq_local_mdio_read(bus_regs(bus), mii_id, regnum);
}

int vesk_mdio_write(int mii_id, int regnum, u16 value)
{
	struct mii_bus *bus = fsl_pq_mdio_last_bus;
	if (!bus)
		return -ENODEV;
	return fsl_pq_local_mdio_write(bus_regs(bus), mii_id, regnum, value);
}

int fsl_pq_mdio_init(void) { return platform_driver_register(&fsl_pq_mdio_driver); }

}

EXPORT_SYMBOL(vesk_mii_dbg);
EXPORT_SYMBOL(vesk_mii_rderr);
EXPORT_SYMBOL(vesk_mii_wrerr);
EXPORT_SYMBOL(vesk_mii_rdtime);
EXPORT_SYMBOL(vesk_mii_wrtime);
EXPORT_SYMBOL(fsl_pq_mdio_bus_name);
EXPORT_SYMBOL(fsl_pq_local_mdio_read);
EXPORT_SYMBOL(fsl_pq_local_mdio_write);
EXPORT_SYMBOL(vesk_mdio_read);
EXPORT_SYMBOL(vesk_mdio_write);
