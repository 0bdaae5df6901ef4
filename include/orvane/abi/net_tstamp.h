// include/orvane/abi/net_tstamp.h: the hardware time-stamping request of
// SIOCSHWTSTAMP, pointed to by the interface request's data word.
#pragma once
#include <orvane/abi/types.h>

struct hwtstamp_config {
	abi_s32 flags; // none defined: must be 0
	abi_s32 tx_type;
	abi_s32 rx_filter;
};
ABI_ASSERT(sizeof(struct hwtstamp_config) == 12);

// tx_type.
#define HWTSTAMP_TX_OFF 0
#define HWTSTAMP_TX_ON 1

// rx_filter: anything but NONE asks for stamps; a device that stamps every
// frame answers ALL.
#define HWTSTAMP_FILTER_NONE 0
#define HWTSTAMP_FILTER_ALL 1
