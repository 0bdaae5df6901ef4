// asm/board_cpld.h: the router board: its board-type word, the board CPLD's
// register block (32-bit big-endian words by byte offset), the per-card
// resets, the boot parameters and the packet-punt records the board hands
// to its loadable modules.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/spinlock_types.h>
#include <asm/io.h>
#include <asm/machdep.h>

// Board types (bits 4-7 of the reset-configuration word).
#define BOARD_TYPE_RP 16 // route processor
#define BOARD_TYPE_FP 32 // forwarding card
#define BOARD_TYPE_CC 48 // control card
#define BOARD_TYPE_DREV 64
// The router board whose CPLD carries the second UART's modem lines.
#define BOARD_TYPE_CPLD_MODEM BOARD_TYPE_RP

// Words the 8250 driver uses: modem inputs of the second UART, and its DTR.
#define CPLD_UART_MODEM_IN 800
#define CPLD_UART_MODEM_OUT 788
#define CPLD_MODEM_IN_RI 0x01000000u
#define CPLD_MODEM_IN_DSR 0x02000000u
#define CPLD_MODEM_OUT_DTR 0x00000100u
#define CPLD_REGS_SIZE 1592
#define CPLD_PHYS 0x80000000u

// Reset and control words.
#define CPLD_FLASH_PHY 0x018
#define CPLD_FLASH_WP 0x00000002u
#define CPLD_PHY_RESET_MASK 0x00000018u
#define CPLD_FP_RST 0x100
#define CPLD_CC_RST 0x200
#define CPLD_RP_DEV_RST 0x310
#define RP_SWITCH_IN_RESET 0x00001000u
#define RP_PHY_SWITCH_RESET 0x00001C00u

// The global utilities block and its reset-configuration word.
#define GUTS_OFFSET 0xE0000u
#define GUTS_SIZE 0x1000u
#define GUTS_PORCR 0x20

struct kpunt_descriptor {
	u32 flags;
	u32 phys;
	u32 virt;
	u32 size;
	u16 rxcnt, txcnt;
	u16 bsize, hdrp;
	u16 ohdrp, redzp;
	u16 rxring, rxdone;
	u16 txring, txdone;
};
static_assert(sizeof(struct kpunt_descriptor) == 36);

// One fixed reservation: page frames [start, end); start 0 ends a table.
struct vesk_memrsv {
	u32 start_pfn;
	u32 end_pfn;
	u32 unused[2];
};
static_assert(sizeof(struct vesk_memrsv) == 16);

extern "C" {
extern u32 drev_bdtype, drev_gbdtype, drev_subtype;
extern u32 drev_pvr, drev_svr;
extern u32 drev_btp_setup, drev_phy;
extern u32 drev_fp_subtype, drev_htp;
extern volatile u8 __iomem *drev_cpldp;
extern volatile u8 __iomem *drev_guts;
extern volatile u8 __iomem *board_fp_window;
extern spinlock_t cpld_lock;
extern struct kpunt_descriptor *drev_kpunt, *drev_kpunt_base;
extern unsigned long kpunt_region_start, kpunt_region_start_stby, kpunt_region_start_app;

// Read-modify-write sequences that other paths may race with take cpld_lock.
static inline u32 board_cpld_read(unsigned off) { return in_be32((volatile u32 __iomem *)(drev_cpldp + off)); }
static inline void board_cpld_write(unsigned off, u32 v) { out_be32((volatile u32 __iomem *)(drev_cpldp + off), v); }
static inline void board_cpld_set(unsigned off, u32 m) { board_cpld_write(off, board_cpld_read(off) | m); }
static inline void board_cpld_clear(unsigned off, u32 m) { board_cpld_write(off, board_cpld_read(off) & ~m); }

// Parses the board's options of the architecture command line.
void board_parse_bootparams(const char *cmdline);
// Maps the CPLD and the utilities block, reads the board type and pulses
// the resets of the card.
void board_early_setup(void);
// Board type and subtype from the reset-configuration word.
void board_type_decode(u32 porcr);
void vesk_rp_reset(void);
void drev_ccfp_reset(void);
int vesk_ccfp_reset(void);
struct flash_map;
void board_flash_set_vpp(struct flash_map *map, int on);

// The reservation table of the running board.
const struct vesk_memrsv *board_memrsv_table(void);
int board_htm_init(void);
// Sense of MPIC hardware number hw (0-10) on this board type.
unsigned int board_irq_sense(unsigned int hw);
void spe_erratum_check_pvr(u32 pvr);
int spe_erratum_check(void);
}

extern "C" {
// The reset-configuration word (the tree's stand-in on the emulated board).
u32 board_porcr_read(void);
// Maps the CPLD and the utilities block.
void board_map_regs(void);
// The reset pulses of the running card type.
void board_card_reset(void);
}

extern "C" {
extern u8 *__res;
// The flattened tree this boot came with, for a kexec hand-off.
extern const void *board_fdt;
extern unsigned long vesk_ccsrbar;
int vesk_fp_fixup_pci0_ranges(void);
int vesk_dt_find_memory_size(u64 *size);
}

extern "C" {
struct seq_file;
extern volatile u8 __iomem *OpenPIC_Addr;
// The record of the board's HyperTransport bridge (never scanned).
struct pcibios_controller;
extern struct pcibios_controller *drev_hose_ht;
void board_setup_arch(void);
// With a window onto PCI bus address 0 and a VGA adapter answering there:
// its text mode set and the VGA console made the terminals' driver.
void board_vga_setup(void);
void board_show_cpuinfo(struct seq_file *m);
// On the emulated SoC (SVR 0), disables the SoC nodes whose registers are
// not at one of its blocks, before the tree's devices are published.
void board_soc_nodes_check(void);
struct kexec_image;
// Copies the relocation code into the image's control page, maps low
// memory one to one and jumps into the copy: does not return.
__noreturn void board_machine_kexec(struct kexec_image *image);
}

extern "C" {
// The boot monitor's environment (key and value strings) and version.
extern char stoker_env[1024];
extern char *stoker_bver;
}

extern "C" {
// The boot monitor's value of key, matched whole, or null.
const char *board_env_value(const char *key);
}

extern "C" {
// Publishes the boot flash and its partitions for the flash driver.
int board_flash_init(void);
}
