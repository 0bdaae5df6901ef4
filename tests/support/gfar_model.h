// gfar_model.h: a controller of the SoC Ethernet driver without its probe,
// for host tests of the driver's files. The registers are a zeroed 4 KB
// block of plain memory (the host's in_be32/out_be32 read and write it
// big-endian), the rings live in host memory, and the test plays the
// controller between calls: it completes transmit descriptors and fills
// receive ones with the helpers below.
#pragma once
#include <cstddef>
#include "kheaders_prep.h"
#include <orvane/types.h>
#include <orvane/byteorder.h>

struct net_device;
struct gfar_ctrl;
struct gfar_group;
struct txbd8;
struct rxbd8;
struct skbuff;
struct phy_device;

struct gfar_model_config {
	unsigned tx_queues = 1;
	unsigned rx_queues = 1;
	unsigned groups = 1; // 2: multiple-group mode, queues split even/odd
	unsigned ring_size = 256;
	unsigned rx_buffer_size = 1536;
	int speed = 1000; // of the attached PHY
	bool arm_rx = true; // fill and arm the receive rings as open does
};

struct gfar_model {
	net_device *dev;
	gfar_ctrl *priv;
	u8 *regs[2]; // each group's register block
	void *ring_area; // every transmit ring, then every receive ring
	phy_device *phy;
	unsigned tx_pos[8]; // the controller's next descriptor of each ring
	unsigned rx_pos[8];
};

// Builds a controller as open leaves it, NAPI enabled and queues awake.
gfar_model *gfar_model_create(const gfar_model_config &cfg = {});
// Frees the rings with their buffers, the recycle list and the device.
void gfar_model_destroy(gfar_model *m);

// Register block access (big-endian, as the driver sees it).
u32 gfar_model_reg(const gfar_model *m, u32 off, unsigned grp = 0);
void gfar_model_set_reg(gfar_model *m, u32 off, u32 val, unsigned grp = 0);

// Descriptor words in host order.
inline u32 gfar_bd_word(const u32 *w) { return be32_to_cpu(*w); }
inline void gfar_bd_set_word(u32 *w, u32 v) { *w = cpu_to_be32(v); }

// The controller's side of transmit: clears READY on up to n descriptors
// from the first not yet completed (the controller walks the ring in
// order); returns how many it completed.
unsigned gfar_model_tx_complete(gfar_model *m, unsigned q, unsigned n = ~0u);
// The controller's side of receive: writes a frame of len bytes (FCS
// included) into the current descriptor's buffer and hands it back with
// status (LAST, error bits); false when the descriptor is not EMPTY.
bool gfar_model_rx_frame(gfar_model *m, unsigned q, unsigned len, u16 status, const void *data = nullptr,
			 size_t data_len = 0);

// A frame for transmit: len bytes of linear data at the link header,
// with headroom bytes in front and nfrags page fragments of frag_len.
skbuff *gfar_model_tx_skb(gfar_model *m, unsigned len, unsigned headroom = 32, unsigned nfrags = 0,
			  unsigned frag_len = 100, unsigned queue = 0);
