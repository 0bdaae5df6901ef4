// include/orvane/fsl_devices.h: what the SoC start-up hands to the drivers
// of its on-chip USB controllers, in each platform device's data.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

struct platform_device;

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
#define FSL_USB2_BIG_ENDIAN_REGS 0x80000000u
#define FSL_USB2_BIG_ENDIAN_DESC 0x40000000u
// The controller has the SoC's system-interface registers.
#define FSL_USB2_BIG_ENDIAN_FLAG 0x08000000u
#define FSL_USB2_HAS_SYSIF FSL_USB2_BIG_ENDIAN_FLAG

// What the USB host and device drivers take from the tree, copied into
// each device; init (0 on success) and exit are optional board hooks, and
// the host driver stores its register mapping in regs.
struct fsl_usb2_platform_data {
	enum fsl_usb2_operating_modes operating_mode;
	enum fsl_usb2_phy_modes phy_mode;
	unsigned int port_enables;
	int (*init)(struct platform_device *pdev);
	void (*exit)(struct platform_device *pdev);
	void __iomem *regs;
	u32 flags;
};
