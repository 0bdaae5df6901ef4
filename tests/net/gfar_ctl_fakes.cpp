// Stand-ins for the controller's data path, probe, PHY layer and MDIO bus
// calls the control surfaces make, until those land: each records that it
// ran. The PHY's registers are a test array behind a test bus.
#include "gfar_ctl_fakes.h"
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include <orvane/ethtool.h>

std::vector<std::string> gfar_fake_log;

// A tick of 512 ns, as at gigabit speed.
unsigned int gfar_usecs2ticks(struct gfar_ctrl *, unsigned int usecs) { return (usecs * 1000 + 511) / 512; }
unsigned int gfar_ticks2usecs(struct gfar_ctrl *, unsigned int ticks) { return ticks * 512 / 1000; }

extern "C" {
struct mii_bus *fsl_pq_mdio_last_bus;

void gfar_coalesce_program(struct gfar_ctrl *, u32 tx_mask, u32 rx_mask)
{
	gfar_fake_log.push_back("coalesce:" + std::to_string(tx_mask) + "," + std::to_string(rx_mask));
}
void gfar_dma_stop(struct gfar_ctrl *) { gfar_fake_log.push_back("dma_stop"); }
int gfar_rx_harvest(struct gfar_rxq *rxq, int budget)
{
	gfar_fake_log.push_back("harvest:" + std::to_string(rxq->qindex) + "," + std::to_string(budget));
	return 0;
}
int gfar_fake_up_result;
int gfar_ctrl_up(struct net_device *)
{
	gfar_fake_log.push_back("up");
	return gfar_fake_up_result;
}
void gfar_ctrl_down(struct net_device *) { gfar_fake_log.push_back("down"); }
}
