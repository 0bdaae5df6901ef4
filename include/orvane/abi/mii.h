// include/orvane/abi/mii.h: the PHY register ioctls (SIOCGMIIPHY,
// SIOCGMIIREG, SIOCSMIIREG): the record that follows the interface name
// in struct ifreq.
#pragma once
#include <orvane/abi/types.h>

struct mii_ioctl_data {
	abi_u16 phy_id;
	abi_u16 reg_num;
	abi_u16 val_in;
	abi_u16 val_out;
};
ABI_ASSERT(sizeof(struct mii_ioctl_data) == 8);
