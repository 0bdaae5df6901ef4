// Stand-ins for what the probe's neighbours will give until their code
// lands: the data path's DMA halt and start, buffer supply and handlers
// (gianfar.cpp), the control surfaces (gianfar_ethtool.cpp,
// gianfar_sysfs.cpp) and the PHY calls the PHY layer does not have yet.
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include "../../drivers/net/gianfar.h"
#include <orvane/ethtool.h>
#include <orvane/skbuff.h>
#include <asm/dma-mapping.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include "gfar_probe_fakes.h"

// Answers the probe's outside calls with just enough behaviour to count them. Areas and mappings
// are counted up when allocated or mapped and down when released, so a balanced probe and removal
// bring those two counts back to their start. Nothing here resets a counter, so a test must zero
// it or compare with a saved value.
int fake_dma_areas, fake_dma_maps;
// Receive buffers are counted when supplied and not when freed, so the limit caps the running
// total. With a limit of 2 the third call to gfar_rxbuf_get gives null; with 0 the first one does.
int fake_gfar_dma_starts, fake_gfar_dma_stops, fake_gfar_rxbufs, fake_gfar_rxbuf_limit = -1;
int fake_phy_starts, fake_phy_stops, fake_phy_forced;

// DMA as a model: coherent areas from the heap at bus addresses of their
// own, and counts of what is still allocated or mapped.
namespace {
// Keeps the low 28 bits and adds the base: a pointer ending in 0x2345678 becomes 0x12345678. The
// result stays below 0x20000000, so it survives the cast to 32 bits in gfar_rxbd_arm.
u64 bus_of(const void *p) { return 0x10000000u + ((unsigned long)p & 0x0fffffffu); }
void *model_alloc(struct device *, size_t size, u64 *bus_addr, gfp_t flags)
{
	void *p = kzalloc(size, flags);
	if (p) {
		fake_dma_areas++;
		*bus_addr = bus_of(p);
	}
	return p;
}
void model_free(struct device *, size_t, void *vaddr, u64 bus_addr)
{
	// The bus address is worked out again from the pointer, so freeing an area with a different
	// bus address is reported.
	EXPECT_EQ(bus_addr, bus_of(vaddr));
	fake_dma_areas--;
	kfree(vaddr);
}
const struct dma_map_ops model_ops = {.alloc_coherent = model_alloc, .free_coherent = model_free};
} // namespace

extern "C" {
const struct dma_map_ops *get_dma_ops(struct device *) { return &model_ops; }
u64 dma_map_single(struct device *, void *ptr, size_t, enum dma_data_direction)
{
	fake_dma_maps++;
	return bus_of(ptr);
}
void dma_unmap_single(struct device *, u64, size_t, enum dma_data_direction) { fake_dma_maps--; }
u64 dma_map_page(struct device *, struct page *, unsigned long, size_t, enum dma_data_direction)
{
	fake_dma_maps++;
	return 0;
}
void dma_unmap_page(struct device *, u64, size_t, enum dma_data_direction) { fake_dma_maps--; }
}

extern "C" {
const struct ethtool_methods gfar_ethtool_ops = {};
void gfar_filer_init(struct gfar_ctrl *priv) { priv->cur_filer_idx = MAX_FILER_IDX; }
void gfar_sysfs_create(struct net_device *) {}

netdev_tx_t gfar_xmit(struct skbuff *skb, struct net_device *)
{
	// NETDEV_TX_OK tells the stack that the buffer was taken, so it has to be freed here or it
	// leaks.
	dev_kfree_skb_any(skb);
	return NETDEV_TX_OK;
}
irqreturn_t gfar_irq_rx(int, void *) { return IRQ_HANDLED; }
irqreturn_t gfar_irq_tx(int, void *) { return IRQ_HANDLED; }
irqreturn_t gfar_irq_err(int, void *) { return IRQ_HANDLED; }
irqreturn_t gfar_irq_single(int, void *) { return IRQ_HANDLED; }
int gfar_napi_poll(struct napi_context *, int) { return 0; }
void gfar_coalesce_program(struct gfar_ctrl *, u32, u32) {}
void gfar_dma_start(struct gfar_ctrl *priv)
{
	fake_gfar_dma_starts++;
	gfar_write(gfar_regs(priv), GFAR_MACCFG1, gfar_read(gfar_regs(priv), GFAR_MACCFG1) | 0x05);
}
void gfar_dma_stop(struct gfar_ctrl *priv)
{
	fake_gfar_dma_stops++;
	// Clears the two bits gfar_dma_start sets and keeps the rest: 0x35 becomes 0x30.
	gfar_write(gfar_regs(priv), GFAR_MACCFG1, gfar_read(gfar_regs(priv), GFAR_MACCFG1) & ~0x05u);
}
void gfar_tx_stall(struct net_device *) {}
struct net_device_stats *gfar_stats_collect(struct net_device *dev) { return &dev->stats; }
void gfar_restart_work(struct work *) {}
struct skbuff *gfar_rxbuf_get(struct gfar_ctrl *priv)
{
	if (fake_gfar_rxbuf_limit >= 0 && fake_gfar_rxbufs >= fake_gfar_rxbuf_limit)
		return nullptr;
	struct skbuff *skb = alloc_skb(priv->rx_buffer_size + GFAR_RXBUF_ALIGN, GFP_KERNEL);
	if (skb)
		fake_gfar_rxbufs++;
	return skb;
}
void gfar_rxbd_arm(struct gfar_rxq *rxq, struct rxbd8 *bd, struct skbuff *skb)
{
	bd->bufPtr = (u32)dma_map_single(nullptr, skb->data, 1536, DMA_FROM_DEVICE);
	u32 flags = RXBD_EMPTY | RXBD_INTERRUPT;
	// In a ring of 4 the descriptor at base + 3 gets the wrap flag.
	if (bd == rxq->rx_bd_base + rxq->rx_ring_size - 1)
		flags |= RXBD_WRAP;
	// Written last because the empty flag hands the descriptor to the controller, which must then
	// find the buffer address in place.
	bd->lstatus = cpu_to_be32(BD_LFLAG(flags));
}

int mdiobus_write(struct mii_bus *bus, int addr, u32 regnum, u16 val) { return bus->write(bus, addr, (int)regnum, val); }
void phy_start(struct phy_device *) { fake_phy_starts++; }
void phy_stop(struct phy_device *) { fake_phy_stops++; }
void phy_disconnect(struct phy_device *phydev) { phy_detach(phydev); }
int phy_mii_ioctl(struct phy_device *, struct mii_ioctl_data *, int) { return -EOPNOTSUPP; }
int genphy_setup_forced(struct phy_device *) { return ++fake_phy_forced, 0; }
void phy_print_status(struct phy_device *phydev)
{
	printk(KERN_INFO "PHY: %s - Link is %s\n", dev_name(&phydev->dev), phydev->link ? "Up" : "Down");
}
}
