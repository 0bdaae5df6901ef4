// fsl_soc.h: shared services of the MPC85xx SoC: its bus frequency, the
// base of its register block, the warm restart through the reset-control
// register and the USB controllers' platform devices.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <asm/fsl_soc.h>
#include <orvane/fsl_devices.h>

extern "C" {
extern volatile u32 __iomem *soc_reset_register;
__noreturn void soc_reset_restart(char *cmd);
int soc_rstcr_setup(void);
int fsl_usb_devices_publish(void);
enum fsl_usb2_phy_modes usb_phy_kind(const char *phy_type);
}
