// mv_sata_model.h: the Marvell SATA adapter at register level, for the
// driver's host tests: the BAR-0 register window, the chip's PCI identity,
// the main, host-controller and port interrupt causes and masks with their
// clearing rules, the PCI master stop and global reset, the PHY, GPIO and
// reset-configuration registers, and the interrupt line.
//
// This file (mv_sata_model.cpp) is the chip's base: every register is plain
// storage unless a rule below says otherwise. Behaviour of the links and
// devices (mv_sata_model_link.cpp) and of the EDMA engine
// (mv_sata_model_edma.cpp) plugs in through the hooks, each in its own file.
//
// Base rules:
// - Main cause (0x1D60, 0x20020 on the 88F5182) is read-only and computed:
//   per channel the error bit when EDMA error cause & EDMA error mask is not
//   0, the done bit when the HC cause has the port's response-done or
//   device-interrupt bit; bit 8 / 17 when HC 0 / 1 has coalescing done;
//   bit 18 when PCI (or PCI Express) cause & mask is not 0; bit 21 when the
//   all-ports coalescing cause is not 0; plus `main_cause_extra`.
// - Written 0 to clear (new = old & value): HC interrupt cause, EDMA error
//   cause, PCI interrupt cause, PCI Express interrupt cause, all-ports
//   coalescing cause, FIS interrupt cause.
// - Written 1 to clear: SError (both generations' places).
// - 0xD30: bit 3 (master empty) is read-only and reads 1 while bit 2 (stop
//   master) is set, after `master_empty_after` reads of it (never with
//   `master_never_empty`); a write with bit 4 (global reset) set puts every
//   register at 0x10000 and above back to its power-on value and calls the
//   hooks' reset.
// - EDMA command: bit 0 is set by writing bit 0 and cleared by writing
//   bit 1 (unless `edma_stuck` has the channel's bit); bit 1 reads 0; bit 2
//   (channel reset) reads as last written and counts `channel_resets`.
// - The interrupt line is (main cause & main mask) != 0.
//
// Addresses: mv_sata_model_base gives the register base the driver maps.
// tests/support/mv_sata_io.cpp routes the MMIO accessors for addresses in a
// model's window here (the program lists MV_SATA_MODEL_WRAPS in its
// LINK_WRAP_ line, cmake/sata_tests.cmake) and everything else to the real
// accessors. It also stands in for the host layer's mv_os_delay_us when the
// program wraps that too: the delay advances mv_sata_model_now_us and runs
// every model's tick hooks.
//
// Typical use:
//	mv_sata_model *m = mv_sata_model_create(0x6081, 9);
//	adapter.regs = mv_sata_model_base(m);
//	mv_sata_model_poke(m, MV_RESET_CONFIG, 0);       // PHY values not from the chip
//	... mv_adapter_init(&adapter) ...
//	EXPECT_EQ(mv_sata_model_last_write(m, MV_MAIN_MASK), 0u);
//	mv_sata_model_destroy(m);
#pragma once
#ifndef ORVANE_TARGET
#include "kheaders_prep.h"
#endif
#include <orvane/types.h>

extern "C" {

enum {
	MV_SATA_MODEL_WINDOW = 0x40000,		// bytes of BAR 0
	MV_SATA_MODEL_LOG = 8192,		// accesses kept in the log
	MV_SATA_MODEL_MAX = 4,			// models alive at once
};

struct mv_sata_model;

// Hook slots, consulted in this order before the base rules.
enum {
	MV_SATA_MODEL_HOOK_TEST = 0,	// a test's own override
	MV_SATA_MODEL_HOOK_EDMA = 1,	// mv_sata_model_edma.cpp
	MV_SATA_MODEL_HOOK_LINK = 2,	// mv_sata_model_link.cpp
	MV_SATA_MODEL_HOOKS = 3,
};

struct mv_sata_model_hook {
	// Return 1 when the access was handled (a read stores its value). The
	// log has the access either way. width is 1, 2 or 4 bytes.
	int (*read)(struct mv_sata_model *m, u32 offset, unsigned width, u32 *value);
	int (*write)(struct mv_sata_model *m, u32 offset, unsigned width, u32 value);
	// After a write the hooks left to the base rules, once they stored it
	// (the value as written; the register may read otherwise).
	void (*after_write)(struct mv_sata_model *m, u32 offset, unsigned width, u32 value);
	// After power-on and every global reset (registers already reset).
	void (*reset)(struct mv_sata_model *m);
	// Time moved on (mv_os_delay_us through mv_sata_io.cpp).
	void (*tick)(struct mv_sata_model *m, u64 now_us);
	void *priv;
};

struct mv_sata_model_access {
	u32 offset;
	u32 value;
	u8 write;
	u8 width;
};

struct mv_sata_model {
	// The chip (set by create from the device id).
	u16 device_id;
	u8 revision;
	u32 generation;		// 0, 1, 2
	u32 bus_type;		// 0 integrated, 1 PCI Express, 2 PCI / PCI-X
	u32 channels;
	u32 hcs;
	u32 ports_per_hc;
	u32 main_cause_reg;
	u32 main_mask_reg;

	// Power-on values the test may change before mv_sata_model_power_on
	// (create applies the defaults once).
	u32 pci_mode;		// 0xD00; bits 5:4 non-zero: PCI-X
	u32 reset_config;	// 0x180D8
	u32 gpio;		// 0x104F0
	u32 phy_mode_g0;	// generation 0 PHY mode (HC port + 0x74), every port
	u32 phy_mode2;		// generations 1, 2: port + 0x330
	u32 phy_mode3;		// port + 0x310
	u32 phy_mode4;		// port + 0x314
	u32 hc_config;		// generation 0 HC + 0x20
	u32 edma_cfg;		// port + 0x000

	// Behaviour knobs.
	u32 master_never_empty;
	u32 master_empty_after;	// reads of 0xD30 with stop set before empty shows
	u32 edma_stuck;		// bit c: channel c's EDMA never stops
	u32 main_cause_extra;

	// What happened.
	u32 global_resets;
	u32 master_empty_reads;
	u32 channel_resets[8];

	struct mv_sata_model_hook hooks[MV_SATA_MODEL_HOOKS];
	void *link_state;	// owned by mv_sata_model_link.cpp
	void *edma_state;	// owned by mv_sata_model_edma.cpp

	// Access log, oldest first; log_total counts past the window too.
	struct mv_sata_model_access *log;
	u32 log_count;
	u32 log_total;
	u32 log_off;		// non-zero: accesses are not logged

	u32 *regs;		// MV_SATA_MODEL_WINDOW / 4 words, CPU order
	u8 *window;		// the addresses the driver uses
};

// A model of chip device_id at revision; null for a device id the chips
// do not have. The model is registered for the MMIO routing.
struct mv_sata_model *mv_sata_model_create(u16 device_id, u8 revision);
void mv_sata_model_destroy(struct mv_sata_model *m);
// Every register to its power-on value, the log emptied, counters cleared.
void mv_sata_model_power_on(struct mv_sata_model *m);
void __iomem *mv_sata_model_base(struct mv_sata_model *m);
// The model whose window holds addr, with the offset; null when none.
struct mv_sata_model *mv_sata_model_find(const volatile void *addr, u32 *offset);

// The driver's accesses (what the routed accessors call).
u32 mv_sata_model_read(struct mv_sata_model *m, u32 offset, unsigned width);
void mv_sata_model_write(struct mv_sata_model *m, u32 offset, unsigned width, u32 value);

// Raw storage, for tests and the behaviour files: no rules, no log.
u32 mv_sata_model_peek(const struct mv_sata_model *m, u32 offset);
void mv_sata_model_poke(struct mv_sata_model *m, u32 offset, u32 value);
// The computed main cause.
u32 mv_sata_model_main_cause(const struct mv_sata_model *m);
// The interrupt line.
int mv_sata_model_irq(const struct mv_sata_model *m);

// Log queries: writes to offset, the last value written there (0 when
// none; see mv_sata_model_writes), and the position of the first access
// matching (write, offset) from index from on (-1 when none).
u32 mv_sata_model_writes(const struct mv_sata_model *m, u32 offset);
u32 mv_sata_model_last_write(const struct mv_sata_model *m, u32 offset);
int mv_sata_model_find_access(const struct mv_sata_model *m, int write, u32 offset, u32 from);
void mv_sata_model_clear_log(struct mv_sata_model *m);

// Where things are: a channel's port block, its HC block, and the
// generation's SStatus / SError / SControl / PHY registers of a channel.
u32 mv_sata_model_port_base(u32 channel);
u32 mv_sata_model_hc_base(u32 hc);
u32 mv_sata_model_sstatus(const struct mv_sata_model *m, u32 channel);
u32 mv_sata_model_serror(const struct mv_sata_model *m, u32 channel);
u32 mv_sata_model_scontrol(const struct mv_sata_model *m, u32 channel);
// The channel of a port-block offset (its register offset in *reg), or -1.
int mv_sata_model_channel_of(const struct mv_sata_model *m, u32 offset, u32 *reg);

// Time: what mv_os_delay_us added up (tests may reset it), and a step
// forward that runs the models' tick hooks.
extern u64 mv_sata_model_now_us;
void mv_sata_model_advance(u64 us);

// ---- EDMA (mv_sata_model_edma.cpp, mv_sata_model_edma.h) ----
// Memory the EDMA engine may reach at 32-bit bus address bus (the engine
// attaches itself on the first mapping); unmap forgets the mapping that
// starts at bus.
void mv_sata_model_dma_map(struct mv_sata_model *m, u32 bus, void *memory, u32 bytes);
void mv_sata_model_dma_unmap(struct mv_sata_model *m, u32 bus);

}
