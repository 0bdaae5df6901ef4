// drivers/sata/mv_core.h: the Marvell SATA adapter's common core: the
// adapter, channel and command records, the ring entry layouts, the channel
// manager's and the SCSI-ATA layer's records, the register map, and every
// call one core file makes into another or into the host layer.
//
// Chip registers are 32-bit little-endian, reached through ioread32 and
// iowrite32 on the mapped BAR 0 (register base + offset). Ring entries in
// memory are little-endian too.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {

// ---- sizes ----

enum {
	MV_MAX_CHANNELS = 8,
	MV_MAX_HCS = 2,
	MV_PM_PORTS = 16,		// port-multiplier ports 0-15 (15: control port)
	MV_PM_DEVICE_PORTS = 15,	// targets per channel
	MV_PM_CONTROL_PORT = 15,
	MV_SLOTS_31 = 31,		// generations 0 and 1, and generation 2 without 128-entry queues
	MV_SLOTS_127 = 127,		// generation 2 with 128-entry queues
	MV_DEVICE_TAGS = 32,
	MV_SLOT_STORAGE = 508,		// max(8 x 31, 4 x 127)
	MV_REQ_ENTRY_SIZE = 32,
	MV_RESP_ENTRY_SIZE = 8,
	MV_PRD_ENTRY_SIZE = 16,
	MV_RECOVERY_TAG = 255,
	MV_SERIAL_HEAD = 10,
	MV_IDENTIFY_BYTES = 512,
};

// ---- chip identification ----

enum {
	MV_PCI_VENDOR = 0x11ab,
	MV_DEV_5040 = 0x5040,
	MV_DEV_5041 = 0x5041,
	MV_DEV_5080 = 0x5080,
	MV_DEV_5081 = 0x5081,
	MV_DEV_6041 = 0x6041,
	MV_DEV_6081 = 0x6081,
	MV_DEV_6042 = 0x6042,
	MV_DEV_7042 = 0x7042,
	MV_DEV_5182 = 0x5182,
};

enum {
	MV_GEN0 = 0,	// 88SX50xx
	MV_GEN1 = 1,	// 88SX60x1
	MV_GEN2 = 2,	// 88SX6042, 88SX7042, 88F5182
};

enum {
	MV_BUS_INTEGRATED = 0,
	MV_BUS_PCIE = 1,
	MV_BUS_PCI = 2,		// PCI or PCI-X
};

// ---- events reported through the adapter's callback ----

enum {
	MV_EVENT_ADAPTER_ERROR = 0,	// kind: the PCI interrupt cause
	MV_EVENT_LINK = 1,
	MV_EVENT_CHANNEL_ERROR = 2,
};
enum {
	MV_LINK_DISCONNECTED = 0,
	MV_LINK_CONNECTED = 1,
	MV_LINK_PM_NOTIFY = 2,
};
enum {
	MV_CHANNEL_ERROR_NOTED = 0,
	MV_CHANNEL_STOPPED = 1,
	MV_CHANNEL_ERROR_HANDLED = 2,
};

// ---- register map: adapter-wide ----

enum : u32 {
	MV_PCI_COMMAND = 0x0C00,
	MV_PCI_SERR_MASK = 0x0C28,
	MV_PCI_MSI_TRIGGER = 0x0C38,
	MV_PCI_MODE = 0x0D00,
	MV_PCI_MODE_PCIX = 0x30,		// bits 5:4
	MV_PCI_MODE_CLEAR = 0xFF00FFFF,		// bits 23:16 cleared
	MV_PCI_DISC_TIMER = 0x0D04,
	MV_PCI_EXP_ROM_CTRL = 0x0D2C,
	MV_PCI_MAIN_CMD_STS = 0x0D30,
	MV_PCI_STOP_MASTER = 1u << 2,
	MV_PCI_MASTER_EMPTY = 1u << 3,
	MV_PCI_GLOBAL_RESET = 1u << 4,
	MV_PCIE_IRQ_CAUSE = 0x1900,
	MV_PCIE_IRQ_MASK = 0x1910,
	MV_PCIE_IRQ_MASK_VALUE = 0x0000070A,
	MV_CROSSBAR_TIMEOUT = 0x1D04,
	MV_CROSSBAR_TIMEOUT_VALUE = 0x000100FF,
	MV_PCI_ERR_ADDR_LOW = 0x1D40,
	MV_PCI_ERR_ADDR_HIGH = 0x1D44,
	MV_PCI_ERR_ATTR = 0x1D48,
	MV_PCI_ERR_COMMAND = 0x1D50,
	MV_PCI_IRQ_CAUSE = 0x1D58,
	MV_PCI_IRQ_MASK = 0x1D5C,
	MV_MAIN_CAUSE = 0x1D60,
	MV_MAIN_MASK = 0x1D64,
	MV_MAIN_CAUSE_REG_SOC = 0x20020,		// 88F5182
	MV_MAIN_MASK_REG_SOC = 0x20024,
	MV_BUS_SETTING = 0x1046C,
	MV_BUS_SETTING_VALUE = 0x0FCFFFFF,
	MV_GPIO_PORT_CTRL = 0x104F0,
	MV_GPIO_VALUE = 0x08000054,
	MV_ALL_PORTS_COAL_CAUSE = 0x18008,
	MV_ALL_PORTS_COAL_COUNT = 0x180CC,
	MV_ALL_PORTS_COAL_TIME = 0x180D0,
	MV_RESET_CONFIG = 0x180D8,
	MV_RESET_CONFIG_PHY_FROM_CHIP = 1u << 0,
};

// Values the host layer puts in the adapter record before initialisation.
enum : u32 {
	MV_DEFAULT_PCI_COMMAND = 0x0107E371,
	MV_DEFAULT_PCI_SERR_MASK = 0x00D77FE6,
	MV_DEFAULT_PCI_IRQ_MASK = 0x00D77FE6,
	MV_DEFAULT_COAL_COUNT = 4,
	MV_DEFAULT_COAL_TIME = 7500,
};

// ---- main interrupt cause and mask ----

enum : u32 {
	MV_MAIN_COAL_HC0 = 1u << 8,
	MV_MAIN_COAL_HC1 = 1u << 17,
	MV_MAIN_PCI_ERROR = 1u << 18,
	MV_MAIN_ALL_PORTS_COAL = 1u << 21,
	MV_MAIN_MASK_DEFAULT_PCI = 0x6AB55,		// every error bit, both coalescing bits, PCI error
	MV_MAIN_MASK_DEFAULT_SOC = 0x105,		// channels 0 and 1, coalescing of HC 0
	MV_MAIN_HC_SHIFT = 9,			// per-HC group of 9 bits
};

static inline u32 mv_main_err_bit(u32 channel)
{
	return channel < 4 ? 1u << (2 * channel) : 1u << (2 * channel + 1);
}

static inline u32 mv_main_done_bit(u32 channel)
{
	return channel < 4 ? 1u << (2 * channel + 1) : 1u << (2 * channel + 2);
}

// ---- host controller (HC) blocks ----

enum : u32 {
	MV_HC_BASE = 0x20000,
	MV_HC_STRIDE = 0x10000,
	MV_HC_RESP_IN_PTRS = 0x08,		// one byte per port
	MV_HC_COAL_COUNT = 0x0C,
	MV_HC_COAL_TIME = 0x10,
	MV_HC_IRQ_CAUSE = 0x14,			// write 0 to clear a bit
	MV_HC_IRQ_RESP_DONE = 0x0F,		// bits 0-3, per port
	MV_HC_IRQ_COAL_DONE = 1u << 4,
	MV_HC_IRQ_DEV_SHIFT = 8,		// bits 8-11, per port
	MV_HC_PHY_POWER = 0x18,			// generation 0: bit 24 + port shuts the PHY down
	MV_HC_PHY_POWER_SHIFT = 24,
	MV_HC_CONFIG = 0x20,			// generation 0
	MV_HC_CONFIG_KEEP = 0x1C1C1C1C,
	MV_HC_CONFIG_SET = 0x03030303,
	// Generation 0 per-port registers inside the HC: HC + 0x100 * (port + 1) + ...
	MV_G0_PORT_STRIDE = 0x100,
	MV_G0_SSTATUS = 0x00,
	MV_G0_SERROR = 0x04,
	MV_G0_SCONTROL = 0x08,
	MV_G0_LTMODE = 0x0C,
	MV_G0_PHY_CONTROL = 0x30,
	MV_G0_PHY_CONTROL_EARLY = 1u << 19,
	MV_G0_PHY_MODE = 0x74,
	MV_G0_LOOPBACK_10 = 0x10,
	MV_G0_LOOPBACK_14 = 0x14,
	MV_G0_LOOPBACK_18 = 0x18,
	MV_G0_LOOPBACK_3C = 0x3C,
};

static inline u32 mv_hc_base(u32 hc)
{
	return MV_HC_BASE + MV_HC_STRIDE * hc;
}

// Generation-0 per-port block inside the HC of channel c (port c & 3).
static inline u32 mv_g0_port_base(u32 channel)
{
	return mv_hc_base(channel >> 2) + MV_G0_PORT_STRIDE * ((channel & 3) + 1);
}

// The channel (port) register block: 0x22000, 0x24000, ..., 0x38000.
static inline u32 mv_channel_base(u32 channel)
{
	return mv_hc_base(channel >> 2) + 0x2000 * ((channel & 3) + 1);
}

// ---- channel (port) registers, offsets from mv_channel_base ----

enum : u32 {
	MV_EDMA_CFG = 0x000,
	MV_EDMA_ERR_CAUSE = 0x008,
	MV_EDMA_ERR_MASK = 0x00C,
	MV_EDMA_REQ_BASE_HIGH = 0x010,
	MV_EDMA_REQ_IN_PTR = 0x014,
	MV_EDMA_REQ_OUT_PTR = 0x018,
	MV_EDMA_RESP_BASE_HIGH = 0x01C,
	MV_EDMA_RESP_IN_PTR = 0x020,
	MV_EDMA_RESP_OUT_PTR = 0x024,
	MV_EDMA_CMD = 0x028,
	MV_EDMA_CMD_ENABLE = 1u << 0,
	MV_EDMA_CMD_DISABLE = 1u << 1,
	MV_EDMA_CMD_ATA_RESET = 1u << 2,
	MV_EDMA_TEST_CTRL = 0x02C,		// cleared by the generation-0 set-up
	MV_EDMA_STATUS = 0x030,
	MV_EDMA_STATUS_TAG = 0x1F,
	MV_EDMA_IORDY_TIMEOUT = 0x034,
	MV_EDMA_IORDY_VALUE = 0xBC,
	MV_SATA_IF_CFG = 0x050,			// generations 1, 2
	MV_SATA_IF_CFG_PHY_DOWN = 1u << 9,
	MV_SATA_IF_CFG_GEN2_RATE = 1u << 7,
	MV_G2_PORT_060 = 0x060,			// generation 2: bit 2 follows the EDMA mode
	// Shadow taskfile, one register per 4 bytes.
	MV_ATA_DATA = 0x100,
	MV_ATA_ERROR = 0x104,			// error / features
	MV_ATA_FEATURES = 0x104,
	MV_ATA_NSECT = 0x108,
	MV_ATA_LBAL = 0x10C,
	MV_ATA_LBAM = 0x110,
	MV_ATA_LBAH = 0x114,
	MV_ATA_DEVICE = 0x118,
	MV_ATA_STATUS = 0x11C,			// status / command
	MV_ATA_COMMAND = 0x11C,
	MV_ATA_CTL = 0x120,			// device control / alternate status
	MV_ATA_ALTSTATUS = 0x120,
	// Generations 1 and 2.
	MV_SSTATUS = 0x300,
	MV_SERROR = 0x304,
	MV_SCONTROL = 0x308,
	MV_LTMODE = 0x30C,
	MV_PHY_MODE3 = 0x310,
	MV_PHY_MODE4 = 0x314,
	MV_PHY_MODE2 = 0x330,
	MV_SATA_IF_CTRL = 0x344,
	MV_SATA_IF_CTRL_PM_PORT = 0xF,
	MV_SATA_IF_CTRL_FIS_NOTIFY = 1u << 24,
	MV_PORT_BITMAP = 0x348,			// bits 31:16: ports with a pending device error
	MV_SATA_IF_STATUS = 0x34C,
	MV_VENDOR_FIS_DATA = 0x35C,
	MV_FIS_CFG = 0x360,
	MV_FIS_CFG_FBS = 1u << 16,
	MV_FIS_IRQ_CAUSE = 0x364,
	MV_CHANNEL_BLOCK_SIZE = 0x2000,
};

// EDMA error cause bits.
enum : u32 {
	MV_EDMA_ERR_DEV = 1u << 2,
	MV_EDMA_ERR_DEV_DISCON = 1u << 3,
	MV_EDMA_ERR_DEV_CON = 1u << 4,
	MV_EDMA_ERR_TRANSPORT = 1u << 5,	// generations 1, 2
	MV_EDMA_ERR_HALT_G12 = 1u << 7,
	MV_EDMA_ERR_HALT_G0 = 1u << 8,
	MV_EDMA_ERR_FIS_NOTIFY = 1u << 8,	// generations 1, 2
	MV_EDMA_ERR_FATAL_G0 = 0x00001E6B,
	MV_EDMA_ERR_FATAL_G12 = 0xFC1E9E0B,
	MV_EDMA_RESP_FATAL_G0 = 0x00001E68,
	MV_EDMA_RESP_FATAL_G12 = 0xFC1E9E08,
	MV_EDMA_ERR_COUNTED = 0x03E16020,
	MV_EDMA_ERR_MASK_G0 = 0x00001118,
	MV_EDMA_ERR_MASK_G12 = 0xFDDFF198,
};

// EDMA configuration bits (as the mode set-up writes them).
enum : u32 {
	MV_EDMA_CFG_DEPTH = 0x1F,
	MV_EDMA_CFG_NCQ = 1u << 5,
	MV_EDMA_CFG_G0 = 1u << 8,
	MV_EDMA_CFG_QUEUED = 1u << 9,
	MV_EDMA_CFG_BUS = 0x2800,		// bits 11 and 13
	MV_EDMA_CFG_NCQ_G1 = 1u << 14,
	MV_EDMA_CFG_FBS = 1u << 16,
	MV_EDMA_CFG_BIT17 = 1u << 17,
	MV_EDMA_CFG_Q128 = 1u << 19,
	MV_EDMA_CFG_BIT22 = 1u << 22,
	MV_EDMA_CFG_BIT23 = 1u << 23,
	MV_EDMA_CFG_G0_INIT = 0x11F,
};

// SStatus values and fields.
enum : u32 {
	MV_SSTATUS_DET = 0xF,
	MV_SSTATUS_SPD = 0xF0,
	MV_SSTATUS_IPM = 0xF00,
	MV_SSTATUS_NONE = 0,
	MV_SSTATUS_GEN1 = 0x113,
	MV_SSTATUS_GEN2 = 0x123,
	MV_SSTATUS_GEN2_NOCOMM = 0x121,
};

// ATA status bits.
enum : u8 {
	MV_ATA_ERR = 0x01,
	MV_ATA_DRQ = 0x08,
	MV_ATA_DF = 0x20,
	MV_ATA_DRDY = 0x40,
	MV_ATA_BUSY = 0x80,
};

// ---- ring entries (little-endian in memory) ----

// Generations 0 and 1: descriptor-table address, control word, then up to
// 11 command words.
struct mv_request_entry_g0 {
	le32 prd_low;
	le32 prd_high;
	le16 control;		// bit 0 read, bits 5:1 host tag, bits 15:12 PM port
	le16 words[11];		// bits 7:0 value, 10:8 register, 12:11 = 2, bit 15 last
};
static_assert(sizeof(mv_request_entry_g0) == MV_REQ_ENTRY_SIZE);
static_assert(offsetof(mv_request_entry_g0, words) == 10);

enum : u16 {
	MV_CTRL_READ = 1u << 0,
	MV_CTRL_TAG_SHIFT = 1,
	MV_CTRL_PM_SHIFT = 12,
	MV_CMDW_REG_SHIFT = 8,
	MV_CMDW_CS = 2u << 11,
	MV_CMDW_LAST = 1u << 15,
	MV_CMDW_REG_FEATURES = 1,
	MV_CMDW_REG_NSECT = 2,
	MV_CMDW_REG_LBAL = 3,
	MV_CMDW_REG_LBAM = 4,
	MV_CMDW_REG_LBAH = 5,
	MV_CMDW_REG_DEVICE = 6,
	MV_CMDW_REG_COMMAND = 7,
};

// Generation 2: the taskfile in bytes.
struct mv_request_entry_g2 {
	le32 prd_low;		// the data's own address for a single segment
	le32 prd_high;
	le32 flags;		// bit 0 read, 5:1 device tag, 15:12 PM port, 16 single segment, 23:17 host tag
	le16 byte_count;	// single segment only
	u8 unused14[4];
	u8 command;
	u8 features;
	u8 lba_low;
	u8 lba_mid;
	u8 lba_high;
	u8 device;
	u8 lba_low_prev;
	u8 lba_mid_prev;
	u8 lba_high_prev;
	u8 features_prev;
	u8 sector_count;
	u8 sector_count_prev;
	u8 unused30[2];
};
static_assert(sizeof(mv_request_entry_g2) == MV_REQ_ENTRY_SIZE);
static_assert(offsetof(mv_request_entry_g2, command) == 18);
static_assert(offsetof(mv_request_entry_g2, sector_count) == 28);

enum : u32 {
	MV_G2_FLAG_READ = 1u << 0,
	MV_G2_FLAG_DEV_TAG_SHIFT = 1,
	MV_G2_FLAG_PM_SHIFT = 12,
	MV_G2_FLAG_SINGLE = 1u << 16,
	MV_G2_FLAG_HOST_TAG_SHIFT = 17,
};

struct mv_response_entry {
	le16 tag;		// the slot is tag & index mask
	u8 flags;		// 0 success
	u8 status;		// ATA status
	le32 timestamp;
};
static_assert(sizeof(mv_response_entry) == MV_RESP_ENTRY_SIZE);

// One scatter-gather descriptor of an EDMA descriptor table.
struct mv_prd_entry {
	le32 addr_low;		// even
	le16 byte_count;	// 0 means 65536; even
	le16 flags;		// 0x8000 end of table
	le32 addr_high;		// written 0
	le32 reserved;
};
static_assert(sizeof(mv_prd_entry) == MV_PRD_ENTRY_SIZE);

enum : u16 {
	MV_PRD_END = 0x8000,
};

// Response flag bits (byte 2 of a response entry).
enum : u8 {
	MV_RESP_DEV_ERROR = 1u << 2,
	MV_RESP_TRANSPORT = 1u << 5,
};

// ---- records ----

struct mv_sata_adapter;
struct mv_sata_channel;

// A register snapshot after a command.
struct mv_ata_regs {
	u8 error;
	u16 sector_count;	// high bytes only for LBA48 reads
	u16 lba_low;
	u16 lba_mid;
	u16 lba_high;
	u8 device;
	u8 status;
};

// status: MV_CMD_COMPLETED, MV_CMD_FAILED or MV_CMD_ABORTED.
typedef int (*mv_command_callback)(struct mv_sata_adapter *adapter, u32 channel, u32 status, void *arg,
	u16 response_flags, u32 timestamp, struct mv_ata_regs *regs);

enum {
	MV_CMD_COMPLETED = 0,
	MV_CMD_FAILED = 1,
	MV_CMD_ABORTED = 2,
};

enum {
	MV_PROTO_NON_DATA = 0,
	MV_PROTO_PIO_IN = 1,
	MV_PROTO_PIO_OUT = 2,
};

struct mv_taskfile_command {
	u32 protocol;
	u32 lba48;
	u16 *buffer;
	u32 word_count;		// words still to move
	u16 features;		// low byte current, high byte previous (LBA48)
	u16 sector_count;
	u16 lba_low;
	u16 lba_mid;
	u16 lba_high;
	u8 device;
	u8 command;
	mv_command_callback callback;
	void *arg;
};

struct mv_edma_command {
	u32 write;
	u32 lba48;
	u32 fua;
	u32 lba_low32;		// LBA bits 31:0
	u16 lba_high16;		// LBA bits 47:32
	u16 sector_count;
	u32 prd_low;
	u32 prd_high;
	u32 single_segment;	// generation 2: prd_* is the data's own address
	u16 single_byte_count;
	mv_command_callback callback;
	void *arg;
};

// What an upper layer hands to mv_channel_queue_command.
struct mv_ata_command {
	u32 taskfile;		// 1 taskfile command, 0 EDMA read or write
	u8 port;		// PM port; 15 the control port
	union {
		struct mv_taskfile_command tf;
		struct mv_edma_command edma;
	};
};

static inline mv_command_callback mv_command_cb(const struct mv_ata_command *c)
{
	return c->taskfile ? c->tf.callback : c->edma.callback;
}

static inline void *mv_command_arg(const struct mv_ata_command *c)
{
	return c->taskfile ? c->tf.arg : c->edma.arg;
}

enum : u16 {
	MV_SLOT_IN_RING = 1u << 15,
	MV_SLOT_FAILED = 1u << 14,
	MV_SLOT_TF_STARTED = 1u << 13,	// taskfile command handed to the device
};

struct mv_cmd_slot {
	u32 free;
	u8 host_tag;
	u8 device_tag;		// 255 for the recovery slot
	u16 queue_flags;
	struct mv_cmd_slot *next;
	struct mv_cmd_slot *prev;
	struct mv_ata_command *command;
	struct mv_ata_command copy;
};

typedef int (*mv_event_callback)(struct mv_sata_adapter *adapter, u32 type, u32 kind, u32 channel);

struct mv_sata_adapter {
	u32 adapter_id;
	void *host;
	u8 pci_revision;
	u8 pad0;
	u16 pci_device_id;
	void __iomem *regs;
	u32 coal_count[MV_MAX_HCS];
	u32 coal_time[MV_MAX_HCS];
	mv_event_callback event;
	struct mv_sata_channel *channels[MV_MAX_CHANNELS];
	u32 pci_command;
	u32 pci_serr_mask;
	u32 pci_irq_mask;
	u32 generation;
	u32 link_configured[MV_MAX_CHANNELS];
	u32 speed_limited[MV_MAX_CHANNELS];
	u32 second_rate_allowed[MV_MAX_CHANNELS];
	u32 power_state[MV_MAX_CHANNELS];
	u8 channel_count;
	u8 hc_count;
	u8 ports_per_hc;
	u32 main_mask;			// cached: what the core wants unmasked
	u32 main_mask_reg;
	u32 main_cause_reg;
	u32 bus_type;
	u32 irq_masked;
	u32 irq_scheme;
	u32 gen1_early;
	u32 gen1_late;
	u32 gen2_b0;
	u32 gen2_c0;
	u8 phy_amplitude[MV_MAX_CHANNELS];
	u8 phy_preemphasis[MV_MAX_CHANNELS];
	struct mv_cmd_slot slot_storage[MV_SLOT_STORAGE];
};

enum {
	MV_EDMA_MODE_QUEUED = 0,
	MV_EDMA_MODE_NON_QUEUED = 1,
	MV_EDMA_MODE_NCQ = 2,
};

enum {
	MV_DEVICE_NONE = 0,
	MV_DEVICE_ATA = 1,
	MV_DEVICE_ATAPI = 2,
	MV_DEVICE_PM = 3,
};

enum {
	MV_RECOVERY_NONE = 0,
	MV_RECOVERY_NOTICED = 1,
	MV_RECOVERY_WAIT_IDLE = 2,
	MV_RECOVERY_READ_LOGS = 3,
};

struct mv_tag_stack {
	u8 *tags;
	u8 count;
};

struct mv_sata_channel {
	u8 channel_number;
	void *req_queue;		// 32-byte entries
	void *resp_queue;		// 8-byte entries
	u32 req_bus_high;
	u32 req_bus_low;		// aligned to the ring size
	u32 resp_bus_high;
	u32 resp_bus_low;
	u8 sectors_per_drq;
	struct mv_sata_adapter *adapter;
	u32 reg_offset;
	u32 edma_running;
	u32 edma_mode;
	u8 outstanding;
	u8 port_outstanding[MV_PM_PORTS];
	struct mv_cmd_slot *slots;
	struct mv_cmd_slot *active_head;
	struct mv_cmd_slot *active_tail;
	u32 edma_enabled;
	u8 tf_outstanding;
	u8 req_outstanding;
	u8 slot_count;
	struct mv_tag_stack host_tags;
	u8 host_tag_store[MV_SLOTS_127];
	struct mv_tag_stack dev_tags[MV_PM_PORTS];
	u8 dev_tag_store[MV_PM_PORTS][MV_DEVICE_TAGS];
	u8 req_in;
	u8 resp_out;
	u8 index_mask;
	u32 in_ptr_mask;
	u32 pm_capable;
	u32 device_type;
	u32 fbs;
	u32 queue_128;
	u8 error_count;
	u32 recovery_state;
	u16 recovery_ports;
	u8 recovery_port;
	struct mv_cmd_slot *recovery_slot;
	void *recovery_buffer;
	u32 vendor_fis_log;
};

// ---- devices (IDENTIFY, port multiplier) ----

enum : u8 {
	MV_ID_LBA48 = 1u << 7,
	MV_ID_WCACHE = 1u << 6,
	MV_ID_WCACHE_ON = 1u << 5,
	MV_ID_RLA = 1u << 4,
	MV_ID_RLA_ON = 1u << 3,
	MV_ID_TCQ = 1u << 2,
};

enum : u32 {
	MV_SATA_CAP_GEN1 = 1u << 31,
	MV_SATA_CAP_GEN2 = 1u << 30,
	MV_SATA_CAP_NCQ = 1u << 29,
	MV_SATA_CAP_HIPM = 1u << 28,
	MV_SATA_CAP_DIPM = 1u << 27,
	MV_SATA_CAP_DIPM_ON = 1u << 26,
	MV_SATA_CAP_AUTOACT = 1u << 25,
	MV_SATA_CAP_AUTOACT_ON = 1u << 24,
	MV_SATA_CAP_NZOFF = 1u << 23,
	MV_SATA_CAP_NZOFF_ON = 1u << 22,
};

struct mv_identify_info {
	u8 ata_version;
	char model[24];
	char firmware[4];
	u8 udma_mode;		// 0x40 + mode
	u8 pio_mode;		// 0x0B or 0x0C
	u8 flags;		// MV_ID_*
	u8 queue_depth;
	u32 capacity;
	u32 sata_caps;		// MV_SATA_CAP_*
};

struct mv_pm_info {
	u16 vendor_id;
	u16 device_id;
	u8 revision;
	u8 spec_ports;		// bits 7:4 specification support, 3:0 device ports
};

enum {
	MV_SIG_UNKNOWN = 0,
	MV_SIG_ATA = 1,
	MV_SIG_ATAPI = 2,
	MV_SIG_PM = 3,
};

// ---- the SCSI-ATA layer ----

struct mv_target_table;
struct mv_adapter_ext;
struct mv_scsi_request;

typedef void (*mv_request_callback)(struct mv_sata_adapter *adapter, struct mv_scsi_request *request);

enum {
	MV_REQ_COMPLETED = 1,
	MV_REQ_REFUSED = 2,
	MV_REQ_CHECK_CONDITION = 3,
	MV_REQ_ATA_FAILED = 4,
	MV_REQ_BUSY = 5,
	MV_REQ_NOT_ENABLED = 6,
	MV_REQ_ABORTED = 7,
	MV_REQ_RESP_BIT5 = 8,
	MV_REQ_RESP_BIT6 = 9,
	MV_REQ_RESP_BIT01 = 10,
	MV_REQ_RESP_BIT3 = 11,
	MV_REQ_NO_DEVICE = 12,
	MV_REQ_NO_CHANNEL = 13,
	MV_REQ_UA_RESET = 16,
	MV_REQ_UA_MODE_CHANGED = 17,
};

enum : u8 {
	MV_SCSI_GOOD = 0x00,
	MV_SCSI_CHECK_CONDITION = 0x02,
	MV_SCSI_BUSY = 0x08,
	MV_SCSI_TASK_SET_FULL = 0x28,
};

struct mv_scsi_request {
	u8 *cdb;
	u32 cdb_length;
	u8 channel;
	u8 target;		// PM port, 0 without one
	u8 lun;
	void *data;
	u32 data_length;
	u32 prd_low;
	u32 prd_high;
	u32 single_segment;
	u16 single_byte_count;
	u8 scsi_status;
	u8 *sense;
	u32 sense_buffer_length;
	u32 sense_length;
	u32 data_transferred;
	u32 completion_status;	// MV_REQ_*
	mv_request_callback callback;
	struct mv_target_table *table;
	struct mv_adapter_ext *ext;
	void *host_command;
	// Working fields of the SCSI-ATA layer.
	u32 write;
	u32 tf_issued;
	u32 current_lba;
	u32 lba48_form;
	u16 ata_needed;
	u16 ata_issued;
	struct mv_scsi_request *link;
};

enum : u8 {
	MV_UA_RESET = 1u << 0,
	MV_UA_MODE_CHANGED = 1u << 1,
};

struct mv_target_info {
	u32 present;
	struct mv_identify_info identify;
	u8 *identify_buffer;	// the channel's
	u32 command_count;
	u32 sector_count;
	u32 ua_pending;
	u8 ua_bits;
};

struct mv_target_table {
	struct mv_sata_adapter *adapter;
	struct mv_scsi_request *deferred;
	u8 ua_mask;
	u32 outstanding_total[MV_MAX_CHANNELS];
	struct mv_target_info entries[MV_MAX_CHANNELS][MV_PM_DEVICE_PORTS];
	u8 identify_buffers[MV_MAX_CHANNELS][MV_IDENTIFY_BYTES];
};
enum { MV_TARGET_TABLE_BYTES = 16384 };
static_assert(sizeof(mv_target_table) <= MV_TARGET_TABLE_BYTES);

// ---- the channel manager ----

enum {
	MV_ADAPTER_STARTING = 0,
	MV_ADAPTER_RUNNING = 1,
	MV_ADAPTER_FAILED = 2,
};

enum {
	MV_CHANNEL_NO_DEVICE = 0,
	MV_CHANNEL_START = 1,
	MV_CHANNEL_SIGNATURE = 2,
	MV_CHANNEL_PROBE_PORTS = 3,
	MV_CHANNEL_PORT_BRINGUP = 4,
	MV_CHANNEL_READY = 5,
	MV_CHANNEL_RESET = 6,
};

enum {
	MV_BRINGUP_TIMEOUT_MS = 31000,
	MV_PASS_MS = 500,
	MV_NO_PORT = 16,
};

struct mv_channel_ports {
	u8 port_count;
	u16 port_bitmap;
	u8 current_port;		// 16 for none
	u32 error_noted;		// only cleared
	u8 poll_command;
	u8 poll_register;
	u32 poll_in_flight;
	u32 async_notify;
	u8 poll_tick;
	u32 timeout;
	u32 elapsed;
	struct mv_scsi_request *pending;
	u32 rescan;
	u16 known_ports;
	u8 known_serial[MV_PM_DEVICE_PORTS][MV_SERIAL_HEAD];
	u16 found_ports;
	u8 found_serial[MV_PM_DEVICE_PORTS][MV_SERIAL_HEAD];
};

struct mv_adapter_ext {
	struct mv_sata_adapter *adapter;
	u32 adapter_state;
	u32 channel_state[MV_MAX_CHANNELS];
	struct mv_channel_ports ports[MV_MAX_CHANNELS];
};

struct mv_mode_rule {
	u8 row;
	u8 generation;
	u8 device_type;
	u8 pm_identity;		// 0x11ab:0x1116 at revision level 0 required
	u8 all_ncq;
	u8 all_tcq;
	u8 max_devices;
	u8 mode;
	u8 switching;
	u8 queue_128;
};

// ---- adapter (mv_adapter.cpp) ----

int mv_adapter_init(struct mv_sata_adapter *adapter);
int mv_adapter_mask_interrupts(struct mv_sata_adapter *adapter);
int mv_adapter_mask_interrupts_raw(struct mv_sata_adapter *adapter);
int mv_adapter_unmask_interrupts(struct mv_sata_adapter *adapter);
int mv_adapter_set_interrupt_scheme(struct mv_sata_adapter *adapter, u32 scheme);
int mv_adapter_check_pending_interrupt(struct mv_sata_adapter *adapter);
u32 mv_adapter_read_register(struct mv_sata_adapter *adapter, u32 offset);
void mv_adapter_write_register(struct mv_sata_adapter *adapter, u32 offset, u32 value);

// Short forms for the files that touch many registers, and the channel
// record of a number (null when the channel is not there or not set up).
static inline u32 mv_rd(struct mv_sata_adapter *a, u32 off)
{
	return mv_adapter_read_register(a, off);
}

static inline void mv_wr(struct mv_sata_adapter *a, u32 off, u32 v)
{
	mv_adapter_write_register(a, off, v);
}

static inline struct mv_sata_channel *mv_channel_of(struct mv_sata_adapter *a, u32 channel)
{
	if (!a || channel >= a->channel_count || channel >= MV_MAX_CHANNELS)
		return nullptr;
	return a->channels[channel];
}
int mv_adapter_set_int_coalescing(struct mv_sata_adapter *adapter, u32 hc, u32 count, u32 time);
int mv_channel_set_phy_params(struct mv_sata_adapter *adapter, u32 channel, u8 amplitude, u8 preemphasis);
int mv_channel_phy_shutdown(struct mv_sata_adapter *adapter, u32 channel);
int mv_channel_phy_powerup(struct mv_sata_adapter *adapter, u32 channel);
int mv_adapter_mask_channel_done(struct mv_sata_adapter *adapter, u32 channel);
int mv_channel_clear_errors(struct mv_sata_adapter *adapter, u32 channel);
int mv_channel_apply_phy_settings(struct mv_sata_adapter *adapter, u32 channel);

// ---- link (mv_link.cpp) ----

void mv_channel_reset(struct mv_sata_adapter *adapter, u32 channel);
void mv_channel_link_reset(struct mv_sata_adapter *adapter, u32 channel);
int mv_channel_hard_reset(struct mv_sata_adapter *adapter, u32 channel);
int mv_adapter_link_init_all(struct mv_sata_adapter *adapter);
int mv_channel_link_init(struct mv_sata_adapter *adapter, u32 channel);
int mv_channel_is_device_connected(struct mv_sata_adapter *adapter, u32 channel);
int mv_channel_get_link_speed(struct mv_sata_adapter *adapter, u32 channel);
int mv_channel_set_speed(struct mv_sata_adapter *adapter, u32 channel, u32 setting);
int mv_channel_get_power_state(struct mv_sata_adapter *adapter, u32 channel, u32 *state);
int mv_channel_set_power_state(struct mv_sata_adapter *adapter, u32 channel, u32 state);
int mv_adapter_phy_offline_all(struct mv_sata_adapter *adapter);
int mv_channel_phy_offline(struct mv_sata_adapter *adapter, u32 channel);
int mv_channel_loopback_test(struct mv_sata_adapter *adapter, u32 channel);
u8 mv_channel_outstanding_count(struct mv_sata_adapter *adapter, u32 channel);
u8 mv_channel_port_outstanding_count(struct mv_sata_adapter *adapter, u32 channel, u32 port, u8 *total);
int mv_channel_is_idle(struct mv_sata_adapter *adapter, u32 channel);

// ---- EDMA queues and command issue (mv_edma.cpp) ----

int mv_channel_configure(struct mv_sata_adapter *adapter, u32 channel);
int mv_channel_config_edma_mode(struct mv_sata_adapter *adapter, u32 channel, u32 mode, u32 depth);
int mv_channel_set_switching_mode(struct mv_sata_adapter *adapter, u32 channel, u32 fbs, u32 queue_128);
int mv_channel_enable_edma(struct mv_sata_adapter *adapter, u32 channel);
int mv_channel_disable_edma(struct mv_sata_adapter *adapter, u32 channel);
int mv_channel_flush_queue(struct mv_sata_adapter *adapter, u32 channel, u32 no_callbacks);
// 0 accepted, 1 not enabled, 2 no free tag, 4 invalid.
int mv_channel_queue_command(struct mv_sata_adapter *adapter, u32 channel, const struct mv_ata_command *command);
int mv_channel_set_device_type(struct mv_sata_adapter *adapter, u32 channel, u32 type);
u32 mv_channel_get_device_type(struct mv_sata_adapter *adapter, u32 channel);
void mv_channel_start_edma(struct mv_sata_adapter *adapter, struct mv_sata_channel *ch);
void mv_channel_stop_edma(struct mv_sata_adapter *adapter, struct mv_sata_channel *ch);
void mv_channel_reset_edma_state(struct mv_sata_adapter *adapter, struct mv_sata_channel *ch);
void mv_channel_reset_queue_pointers(struct mv_sata_adapter *adapter, struct mv_sata_channel *ch);
void mv_channel_reset_tags(struct mv_sata_channel *ch);
void mv_channel_record_command(struct mv_sata_channel *ch, struct mv_cmd_slot *slot, const struct mv_ata_command *command);
void mv_channel_build_request(struct mv_sata_adapter *adapter, struct mv_sata_channel *ch, struct mv_cmd_slot *slot);
void mv_channel_release_slot(struct mv_sata_channel *ch, struct mv_cmd_slot *slot);
void mv_channel_resume_queue(struct mv_sata_adapter *adapter, struct mv_sata_channel *ch);
int mv_channel_reenable_edma(struct mv_sata_adapter *adapter, struct mv_sata_channel *ch);
void mv_channel_complete_taskfile(struct mv_sata_channel *ch, struct mv_cmd_slot *slot, u32 failed);
void mv_channel_abort_all(struct mv_sata_channel *ch, u16 flags);

// ---- interrupt service and error recovery (mv_isr.cpp) ----

int mv_adapter_isr(struct mv_sata_adapter *adapter);
int mv_channel_handle_error(struct mv_sata_adapter *adapter, u32 channel, u32 cause);
int mv_channel_handle_edma_halt(struct mv_sata_adapter *adapter, u32 channel, u32 cause);
int mv_channel_check_stall(struct mv_sata_adapter *adapter, u32 channel);
void mv_channel_complete_failed(struct mv_sata_adapter *adapter, u32 channel, u16 flags);
void mv_channel_mark_failed(struct mv_sata_adapter *adapter, struct mv_sata_channel *ch);
int mv_channel_recovery_busy(struct mv_sata_adapter *adapter, struct mv_sata_channel *ch);
void mv_channel_start_recovery(struct mv_sata_adapter *adapter, struct mv_sata_channel *ch);
void mv_channel_read_next_error_log(struct mv_sata_adapter *adapter, struct mv_sata_channel *ch);
int mv_channel_error_log_done(struct mv_sata_adapter *adapter, u32 channel, u32 status, void *arg,
	u16 response_flags, u32 timestamp, struct mv_ata_regs *regs);

// ---- taskfile commands, devices and port multipliers (mv_taskfile.cpp) ----

int mv_channel_exec_polled(struct mv_sata_adapter *adapter, u32 channel, u8 port, u32 protocol, u32 lba48,
	u16 *buffer, u32 word_count, u16 features, u16 sector_count, u16 lba_low, u16 lba_mid, u16 lba_high,
	u16 device, u16 command);
int mv_channel_exec_polled_regs(struct mv_sata_adapter *adapter, u32 channel, u8 port, u32 protocol, u32 lba48,
	u16 *buffer, u32 word_count, const struct mv_taskfile_command *in, struct mv_ata_regs *out);
int mv_channel_exec_polled_masked(struct mv_sata_adapter *adapter, u32 channel, u8 port, u32 protocol,
	u32 lba48, u16 *buffer, u32 word_count, u32 features, u32 sector_count, u32 lba_low, u32 lba_mid,
	u32 lba_high, u32 device, u32 command);
int mv_channel_set_features(struct mv_sata_adapter *adapter, u32 channel, u8 port, u8 features, u8 sector_count,
	u8 lba_low, u8 lba_mid, u8 lba_high);
int mv_ata_identify(struct mv_sata_adapter *adapter, u32 channel, u8 port, u16 *buffer);
int mv_ata_parse_identify(const u16 *words, struct mv_identify_info *info);
int mv_ata_configure_device(struct mv_sata_adapter *adapter, u32 channel, u8 port, struct mv_identify_info *info,
	u16 *buffer);
u32 mv_ata_classify_signature(const struct mv_ata_regs *regs);
int mv_pm_read_register(struct mv_sata_adapter *adapter, u32 channel, u8 port, u8 reg, u32 *value,
	struct mv_ata_regs *out);
int mv_pm_write_register(struct mv_sata_adapter *adapter, u32 channel, u8 port, u8 reg, u32 value,
	struct mv_ata_regs *out);
int mv_pm_read_info(struct mv_sata_adapter *adapter, u32 channel, struct mv_pm_info *info);
int mv_pm_port_comreset(struct mv_sata_adapter *adapter, u32 channel, u8 port);
int mv_pm_enable_ports(struct mv_sata_adapter *adapter, u32 channel, u8 port_count, u16 *bitmap);
void mv_channel_select_port(struct mv_sata_channel *ch, u8 port);
int mv_channel_soft_reset(struct mv_sata_channel *ch);
int mv_channel_start_soft_reset(struct mv_sata_adapter *adapter, u32 channel, u8 port);
int mv_channel_port_soft_reset(struct mv_sata_adapter *adapter, u32 channel, u8 port, struct mv_ata_regs *out);
int mv_channel_read_status(struct mv_sata_adapter *adapter, u32 channel, struct mv_ata_regs *out);
void mv_channel_read_registers(struct mv_sata_adapter *adapter, u32 channel, u32 lba48, struct mv_ata_regs *out);
int mv_channel_start_taskfile(struct mv_sata_channel *ch, struct mv_cmd_slot *slot);
int mv_channel_pio_transfer(struct mv_sata_channel *ch, struct mv_ata_command *command);
void mv_channel_irq_enable(struct mv_sata_channel *ch);
void mv_channel_irq_disable(struct mv_sata_channel *ch);
int mv_channel_is_not_busy(struct mv_sata_channel *ch);
int mv_channel_idle_immediate(struct mv_sata_adapter *adapter, u32 channel);

// ---- channel manager (mv_chanmgr.cpp) ----

extern const struct mv_mode_rule mv_mode_rules[17];

int mv_adapter_start_init(struct mv_sata_adapter *adapter, struct mv_adapter_ext *ext, struct mv_target_table *table);
int mv_adapter_timer_tick(struct mv_adapter_ext *ext, struct mv_target_table *table);
int mv_adapter_manager_pass(struct mv_adapter_ext *ext, struct mv_target_table *table);
int mv_channel_manager_step(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table);
void mv_channel_set_state(struct mv_adapter_ext *ext, u32 channel, u32 state);
int mv_channel_finish_bringup(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table);
void mv_channel_update_target(struct mv_adapter_ext *ext, struct mv_target_table *table, u32 channel, u8 port,
	u32 present, const u8 *identify);
void mv_channel_restart(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table, u32 notify);
void mv_channel_stop(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table);
void mv_channel_pm_hotplug(struct mv_adapter_ext *ext, u32 channel, struct mv_target_table *table);
int mv_channel_remove_pending(struct mv_adapter_ext *ext, u32 channel, struct mv_scsi_request *request);
void mv_channel_note_error(struct mv_adapter_ext *ext, u32 channel);
int mv_channel_pm_poll_done(struct mv_sata_adapter *adapter, u32 channel, u32 status, void *arg,
	u16 response_flags, u32 timestamp, struct mv_ata_regs *regs);

// ---- SCSI-ATA layer (mv_scsi.cpp) ----

// 0 completed at once, 1 ATA command issued, 3 held.
int mv_sata_execute_scsi_command(struct mv_scsi_request *request, u32 may_queue);
int mv_sata_passthrough_command(struct mv_sata_adapter *adapter, struct mv_scsi_request *request, void *unused1,
	void *unused2);
struct mv_target_table *mv_target_table_init(struct mv_target_table *table, struct mv_sata_adapter *adapter);
void mv_target_table_run_deferred(struct mv_target_table *table);
void mv_target_set_unit_attention(struct mv_target_table *table, u32 channel, u32 target);
void mv_sal_set_sense(struct mv_scsi_request *request, u8 key, u8 asc, u8 ascq);
int mv_sal_check_range(struct mv_sata_adapter *adapter, struct mv_scsi_request *request, u32 capacity, u32 lba,
	u32 count);

// ---- services of the host layer the core calls (duzovu.cpp) ----

void mv_os_delay_us(void *any, u32 microseconds);
int mv_ial_channel_alloc(struct mv_sata_adapter *adapter, u32 channel);
void mv_ial_channel_free(struct mv_sata_adapter *adapter, u32 channel);
int mv_ial_channel_set_mode(struct mv_sata_adapter *adapter, u32 channel, u32 mode, u32 switching, u32 queue_128);
void mv_ial_report_targets(struct mv_sata_adapter *adapter, u32 channel, u16 removed, u16 added);
void mv_ial_channel_changed(struct mv_sata_adapter *adapter, u32 channel);

}
