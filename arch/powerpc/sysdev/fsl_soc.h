// fsl_soc.h: shared services of the MPC85xx SoC: its bus frequency, the
// base of its register block, the warm restart through the reset-control
// register and the USB controllers' platform devices.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <asm/fsl_soc.h>

enum fsl_usb2_operating_modes {
	FSL_USB2_MPH_HOST,
	FSL_USB2_DR_HOST,
	FSL_USB2_DR_DEVICE,
	FSL_USB2_DR_OTG,
};

enum fsl_usb2_phy_modes {
	FSL_USB2_PHY_NONE,
	FSL_USB2_PHY_ULPI,
	FSL_USB2_PHY_UTMI,
	FSL_USB2_PHY_UTMI_WIDE,
	FSL_USB2_PHY_SERIAL,
};

#define FSL_USB2_PORT0_ENABLED 0x00000001u
#define FSL_USB2_PORT1_ENABLED 0x00000002u
#define FSL_USB2_BIG_ENDIAN_FLAG 0x08000000u

// What the USB host and device drivers take from the tree, copied into
// each device.
struct fsl_usb2_platform_data {
	enum fsl_usb2_operating_modes operating_mode;
	enum fsl_usb2_phy_modes phy_mode;
	unsigned int port_enables;
	unsigned long reserved[4];
	u32 flags;
};

extern "C" {
extern volatile u32 __iomem *soc_reset_register;
__noreturn void soc_reset_restart(char *cmd);
int soc_rstcr_setup(void);
int fsl_usb_devices_publish(void);
enum fsl_usb2_phy_modes usb_phy_kind(const char *phy_type);
}
