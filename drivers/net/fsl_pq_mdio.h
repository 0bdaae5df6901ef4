// drivers/net/fsl_pq_mdio.h: the SoC MDIO bus driver ("fsl-pq_mdio"):
// polled access to the management registers inside an Ethernet
// controller's block, and the direct calls and counters it exports to the
// router's modules.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

#define MIIMCFG_RESET 0x80000000u
#define MIIMCFG_INIT_VALUE 0x00000007u
#define MIIMCOM_READ_CYCLE 0x00000001u
#define MIIMIND_BUSY 0x00000001u
#define MIIMIND_NOTVALID 0x00000004u
#define MII_READ_COMMAND 0x00000001u
#define PHY_INIT_TIMEOUT 100000 // polls

// The management registers, MIIMCFG first; fsl_pq_mdio_regs(block) of a
// controller's register block is block + 0x520.
struct fsl_pq_mdio {
	u32 miimcfg;
	u32 miimcom;
	u32 miimadd;
	u32 miimcon;
	u32 miimstat;
	u32 miimind;
};

extern "C" {
struct mii_bus;
struct of_node;

extern struct platform_driver fsl_pq_mdio_driver;

// Time-out switch and counters for the router's modules.
extern u32 vesk_mii_dbg;
extern u32 vesk_mii_rderr;
extern u32 vesk_mii_wrerr;
extern u32 vesk_mii_rdtime;
extern u32 vesk_mii_wrtime;

// The most recently registered SoC MDIO bus, or null.
extern struct mii_bus *fsl_pq_mdio_last_bus;

// "<node name>@<address>" in at most 17 characters.
void fsl_pq_mdio_bus_name(char *name, struct of_node *np);
int fsl_pq_local_mdio_read(struct fsl_pq_mdio __iomem *regs, int mii_id, int regnum);
int fsl_pq_local_mdio_write(struct fsl_pq_mdio __iomem *regs, int mii_id, int regnum, u16 value);
// On the most recently registered bus, without its lock (the caller holds
// mdio_lock); -ENODEV before any bus is registered.
int vesk_mdio_read(int mii_id, int regnum);
int vesk_mdio_write(int mii_id, int regnum, u16 value);
int fsl_pq_mdio_init(void);
}
