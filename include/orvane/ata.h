// include/orvane/ata.h: the ATA command set as the wire and the registers
// see it: opcodes, status and error bits, transfer-mode numbers, SATA SCR
// registers and the IDENTIFY words with the tests derived from them.
#pragma once
#include <orvane/types.h>

extern "C" {

// Command opcodes.
enum : u8 {
	ATA_CMD_NOP = 0x00,
	ATA_CMD_CFA_REQ_EXT_ERR = 0x03,
	ATA_CMD_DEV_RESET = 0x08,
	ATA_CMD_RESTORE = 0x10,
	ATA_CMD_READ_LONG = 0x22,
	ATA_CMD_READ_LONG_ONCE = 0x23,
	ATA_CMD_PIO_READ = 0x20,
	ATA_CMD_PIO_READ_EXT = 0x24,
	ATA_CMD_READ_EXT = 0x25,
	ATA_CMD_READ_QUEUED = 0x26,
	ATA_CMD_READ_NATIVE_MAX_EXT = 0x27,
	ATA_CMD_READ_MULTI_EXT = 0x29,
	ATA_CMD_READ_STREAM_DMA_EXT = 0x2A,
	ATA_CMD_READ_STREAM_EXT = 0x2B,
	ATA_CMD_READ_LOG_EXT = 0x2F,
	ATA_CMD_PIO_WRITE = 0x30,
	ATA_CMD_WRITE_LONG = 0x32,
	ATA_CMD_WRITE_LONG_ONCE = 0x33,
	ATA_CMD_PIO_WRITE_EXT = 0x34,
	ATA_CMD_WRITE_EXT = 0x35,
	ATA_CMD_WRITE_QUEUED = 0x36,
	ATA_CMD_SET_MAX_EXT = 0x37,
	ATA_CMD_CFA_WRITE_NE = 0x38,
	ATA_CMD_WRITE_MULTI_EXT = 0x39,
	ATA_CMD_WRITE_STREAM_DMA_EXT = 0x3A,
	ATA_CMD_WRITE_STREAM_EXT = 0x3B,
	ATA_CMD_WRITE_FUA_EXT = 0x3D,
	ATA_CMD_WRITE_QUEUED_FUA_EXT = 0x3E,
	ATA_CMD_WRITE_LOG_EXT = 0x3F,
	ATA_CMD_VERIFY = 0x40,
	ATA_CMD_VERIFY_EXT = 0x42,
	ATA_CMD_WRITE_UNCORR_EXT = 0x45,
	ATA_CMD_READ_LOG_DMA_EXT = 0x47,
	ATA_CMD_CONFIG_STREAM = 0x51,
	ATA_CMD_WRITE_LOG_DMA_EXT = 0x57,
	ATA_CMD_TRUSTED_RCV = 0x5C,
	ATA_CMD_TRUSTED_RCV_DMA = 0x5D,
	ATA_CMD_TRUSTED_SND = 0x5E,
	ATA_CMD_TRUSTED_SND_DMA = 0x5F,
	ATA_CMD_FPDMA_READ = 0x60,
	ATA_CMD_FPDMA_WRITE = 0x61,
	ATA_CMD_CFA_TRANS_SECT = 0x87,
	ATA_CMD_EDD = 0x90, // execute device diagnostic
	ATA_CMD_INIT_DEV_PARAMS = 0x91,
	ATA_CMD_DOWNLOAD_MICRO = 0x92,
	ATA_CMD_PACKET = 0xA0,
	ATA_CMD_ID_ATAPI = 0xA1,
	ATA_CMD_SERVICE = 0xA2,
	ATA_CMD_SMART = 0xB0,
	ATA_CMD_CONF_OVERLAY = 0xB1,
	ATA_CMD_CFA_ERASE = 0xC0,
	ATA_CMD_READ_MULTI = 0xC4,
	ATA_CMD_WRITE_MULTI = 0xC5,
	ATA_CMD_SET_MULTI = 0xC6,
	ATA_CMD_READ = 0xC8,
	ATA_CMD_WRITE = 0xCA,
	ATA_CMD_CFA_WRITE_MULT_NE = 0xCD,
	ATA_CMD_WRITE_MULTI_FUA_EXT = 0xCE,
	ATA_CMD_CHK_MED_CRD_TYP = 0xD1,
	ATA_CMD_MEDIA_LOCK = 0xDE,
	ATA_CMD_MEDIA_UNLOCK = 0xDF,
	ATA_CMD_STANDBYNOW1 = 0xE0,
	ATA_CMD_IDLEIMMEDIATE = 0xE1,
	ATA_CMD_STANDBY = 0xE2,
	ATA_CMD_IDLE = 0xE3,
	ATA_CMD_READ_BUFFER = 0xE4,
	ATA_CMD_CHK_POWER = 0xE5,
	ATA_CMD_SLEEP = 0xE6,
	ATA_CMD_FLUSH = 0xE7,
	ATA_CMD_WRITE_BUFFER = 0xE8,
	ATA_CMD_FLUSH_EXT = 0xEA,
	ATA_CMD_ID_ATA = 0xEC,
	ATA_CMD_SET_FEATURES = 0xEF,
	ATA_CMD_SEC_SET_PASS = 0xF1,
	ATA_CMD_SEC_UNLOCK = 0xF2,
	ATA_CMD_SEC_ERASE_PREP = 0xF3,
	ATA_CMD_SEC_ERASE_UNIT = 0xF4,
	ATA_CMD_SEC_FREEZE_LOCK = 0xF5,
	ATA_CMD_SEC_DISABLE_PASS = 0xF6,
	ATA_CMD_READ_NATIVE_MAX = 0xF8,
	ATA_CMD_SET_MAX = 0xF9,
};

// DATA SET MANAGEMENT (trim) and its feature bit.
#define ATA_CMD_DSM 0x06
#define ATA_DSM_TRIM 0x01

// SET FEATURES subcommands (the feature register).
enum : u8 {
	ATA_SETFEAT_WC_ON = 0x02,
	ATA_SETFEAT_XFER = 0x03,
	ATA_SETFEAT_SPINUP = 0x07,
	ATA_SETFEAT_SATA_ENABLE = 0x10,
	ATA_SETFEAT_SATA_DISABLE = 0x90,
	ATA_SETFEAT_WC_OFF = 0x82,
};
// Counts of the SATA feature subcommands.
enum : u8 {
	ATA_SATAFEAT_FPDMA_AA = 0x02,
	ATA_SATAFEAT_DIPM = 0x03,
	ATA_SATAFEAT_AN = 0x05,
};
// SET FEATURES transfer mode: PIO default with IORDY off.
#define ATA_XFER_PIO_SLOW 0x01

// READ LOG EXT pages.
#define ATA_LOG_SATA_NCQ 0x10

// Status register.
#define ATA_STAT_BSY 0x80
#define ATA_STAT_DRDY 0x40
#define ATA_STAT_DF 0x20
#define ATA_STAT_DSC 0x10
#define ATA_STAT_DRQ 0x08
#define ATA_STAT_CORR 0x04
#define ATA_STAT_IDX 0x02
#define ATA_STAT_ERR 0x01
// Nothing drives the bus.
#define ATA_STAT_FLOATING 0xFF

// Error register.
#define ATA_ERR_ICRC 0x80
#define ATA_ERR_UNC 0x40
#define ATA_ERR_MC 0x20
#define ATA_ERR_IDNF 0x10
#define ATA_ERR_MCR 0x08
#define ATA_ERR_ABRT 0x04
#define ATA_ERR_TRK0NF 0x02
#define ATA_ERR_AMNF 0x01

// Device-control register.
#define ATA_CTL_NIEN 0x02
#define ATA_CTL_SRST 0x04
#define ATA_CTL_OBS 0x08 // value at allocation
#define ATA_CTL_HOB 0x80

// Device register.
#define ATA_DEVREG_OBS 0xA0
#define ATA_DEVREG_LBA 0x40
#define ATA_DEVREG_DEV1 0x10
#define ATA_DEVREG_FUA 0x80 // in NCQ commands

// ATAPI interrupt reason (sector count register on read).
#define ATAPI_IREASON_CD 0x01
#define ATAPI_IREASON_IO 0x02
// ATAPI features register.
#define ATAPI_FEAT_DMA 0x01
#define ATAPI_FEAT_DMADIR 0x04

// Device signatures in LBA mid/high after reset.
#define ATA_SIG_ATAPI_MID 0x14
#define ATA_SIG_ATAPI_HIGH 0xEB
#define ATA_SIG_PMP_MID 0x69
#define ATA_SIG_PMP_HIGH 0x96
#define ATA_SIG_SEMB_MID 0x3C
#define ATA_SIG_SEMB_HIGH 0xC3

// Sector and IDENTIFY sizes.
#define ATA_SECT_SIZE 512
#define ATA_ID_WORDS 256
#define ATA_MAX_SECTORS_128 128
#define ATA_MAX_SECTORS 256
#define ATA_MAX_SECTORS_LBA48 65535
#define ATAPI_CDB_LEN 16

// Transfer-mode numbers (the SET FEATURES values).
enum : u8 {
	ATA_XFER_PIO_0 = 0x08,
	ATA_XFER_PIO_1,
	ATA_XFER_PIO_2,
	ATA_XFER_PIO_3,
	ATA_XFER_PIO_4,
	ATA_XFER_PIO_5,
	ATA_XFER_PIO_6,
	ATA_XFER_SW_DMA_0 = 0x10,
	ATA_XFER_SW_DMA_1,
	ATA_XFER_SW_DMA_2,
	ATA_XFER_MW_DMA_0 = 0x20,
	ATA_XFER_MW_DMA_1,
	ATA_XFER_MW_DMA_2,
	ATA_XFER_MW_DMA_3,
	ATA_XFER_MW_DMA_4,
	ATA_XFER_UDMA_0 = 0x40,
	ATA_XFER_UDMA_1,
	ATA_XFER_UDMA_2,
	ATA_XFER_UDMA_3,
	ATA_XFER_UDMA_4,
	ATA_XFER_UDMA_5,
	ATA_XFER_UDMA_6,
	ATA_XFER_UDMA_7,
	ATA_XFER_NONE = 0xFF,
};

// Transfer masks: PIO in bits 0-6, MWDMA 7-11, UDMA 12-19.
#define ATA_XSHIFT_PIO 0
#define ATA_XSHIFT_MWDMA 7
#define ATA_XSHIFT_UDMA 12
#define ATA_NR_PIO_MODES 7
#define ATA_NR_MWDMA_MODES 5
#define ATA_NR_UDMA_MODES 8
#define ATA_XMASK_PIO 0x0000007Fu
#define ATA_XMASK_MWDMA 0x00000F80u
#define ATA_XMASK_UDMA 0x000FF000u
// Per-class masks (bit n = mode n).
#define ATA_PIO0 0x01u
#define ATA_PIO4 0x1Fu
#define ATA_PIO6 0x7Fu
#define ATA_MWDMA2 0x07u
#define ATA_MWDMA4 0x1Fu
#define ATA_UDMA2 0x07u
#define ATA_UDMA4 0x1Fu
#define ATA_UDMA5 0x3Fu
#define ATA_UDMA6 0x7Fu
// UDMA modes that a 40-wire cable carries.
#define ATA_UDMA_MASK_40C 0x07u

// SATA status and control registers.
enum {
	ATA_SCR_STATUS = 0,
	ATA_SCR_ERROR = 1,
	ATA_SCR_CONTROL = 2,
	ATA_SCR_ACTIVE = 3,
	ATA_SCR_NOTIFICATION = 4,
};
// SStatus and SControl fields.
#define ATA_SSTAT_DET(v) ((v) & 0xF)
#define ATA_SSTAT_SPD(v) (((v) >> 4) & 0xF)
#define ATA_SSTAT_IPM(v) (((v) >> 8) & 0xF)
#define ATA_SSTAT_DET_PRESENT 1
#define ATA_SSTAT_DET_ONLINE 3
#define ATA_SCTL_DET_NONE 0
#define ATA_SCTL_DET_COMRESET 1
#define ATA_SCTL_DET_OFFLINE 4
#define ATA_SCTL_IPM_NO_PARTIAL 0x100
#define ATA_SCTL_IPM_NO_SLUMBER 0x200

// SError bits.
#define ATA_SERR_RECOV_DATA 0x00000001u
#define ATA_SERR_RECOV_COMM 0x00000002u
#define ATA_SERR_UNRECOV_DATA 0x00000100u
#define ATA_SERR_PERSIST 0x00000200u
#define ATA_SERR_PROTO 0x00000400u
#define ATA_SERR_HOST_INT 0x00000800u
#define ATA_SERR_PHYRDY_CHG 0x00010000u
#define ATA_SERR_PHY_INT 0x00020000u
#define ATA_SERR_COMM_WAKE 0x00040000u
#define ATA_SERR_10B8B 0x00080000u
#define ATA_SERR_DISPAR 0x00100000u
#define ATA_SERR_BAD_CRC 0x00200000u
#define ATA_SERR_HANDSHK 0x00400000u
#define ATA_SERR_LINK_SEQ 0x00800000u
#define ATA_SERR_TRSTA_TRNS 0x01000000u
#define ATA_SERR_UNREC_FIS 0x02000000u
#define ATA_SERR_DEV_EXCH 0x04000000u

// IDENTIFY word numbers.
enum {
	ATA_ID_CONFIG = 0,
	ATA_ID_CYLS = 1,
	ATA_ID_SPEC_CONFIG = 2,
	ATA_ID_HEADS = 3,
	ATA_ID_SECTORS = 6,
	ATA_ID_SERNO = 10,
	ATA_ID_FW_REV = 23,
	ATA_ID_PROD = 27,
	ATA_ID_MAX_MULTSECT = 47,
	ATA_ID_TRUSTED = 48,
	ATA_ID_CAPABILITY = 49,
	ATA_ID_OLD_PIO_MODES = 51,
	ATA_ID_FIELD_VALID = 53,
	ATA_ID_CUR_CYLS = 54,
	ATA_ID_CUR_HEADS = 55,
	ATA_ID_CUR_SECTORS = 56,
	ATA_ID_MULTSECT = 59,
	ATA_ID_LBA_CAPACITY = 60,
	ATA_ID_DMADIR = 62,
	ATA_ID_MWDMA_MODES = 63,
	ATA_ID_PIO_MODES = 64,
	ATA_ID_EIDE_DMA_MIN = 65,
	ATA_ID_EIDE_DMA_TIME = 66,
	ATA_ID_EIDE_PIO = 67,
	ATA_ID_EIDE_PIO_IORDY = 68,
	ATA_ID_ADDITIONAL_SUPP = 69,
	ATA_ID_QUEUE_DEPTH = 75,
	ATA_ID_SATA_CAPABILITY = 76,
	ATA_ID_SATA_FEATURES = 78,
	ATA_ID_MAJOR_VER = 80,
	ATA_ID_COMMAND_SET_1 = 82,
	ATA_ID_COMMAND_SET_2 = 83,
	ATA_ID_CFSSE = 84,
	ATA_ID_CFS_ENABLE_1 = 85,
	ATA_ID_CFS_ENABLE_2 = 86,
	ATA_ID_CSF_DEFAULT = 87,
	ATA_ID_UDMA_MODES = 88,
	ATA_ID_HW_CONFIG = 93,
	ATA_ID_LBA_CAPACITY_2 = 100,
	ATA_ID_SECTOR_SIZE = 106,
	ATA_ID_FORM_FACTOR = 168,
	ATA_ID_DATA_SET_MGMT = 169,
	ATA_ID_SECTOR_OFFSET = 209,
	ATA_ID_ROT_SPEED = 217,
	ATA_ID_CFA_KEY_MGMT = 162,
	ATA_ID_CFA_MODES = 163,
	ATA_ID_SERNO_LEN = 20,
	ATA_ID_FW_REV_LEN = 8,
	ATA_ID_PROD_LEN = 40,
};

// Tests on IDENTIFY words (host order).
static inline bool ata_id_is_ata(const u16 *id) { return (id[ATA_ID_CONFIG] & 0x8000) == 0; }
static inline bool ata_id_is_cfa(const u16 *id)
{
	return id[ATA_ID_CONFIG] == 0x848A || (id[ATA_ID_COMMAND_SET_2] & 0xC004) == 0x4004;
}
static inline unsigned int ata_id_major_version(const u16 *id)
{
	if (id[ATA_ID_MAJOR_VER] == 0xFFFF)
		return 0;
	for (int n = 14; n >= 1; n--)
		if (id[ATA_ID_MAJOR_VER] & (1u << n))
			return (unsigned int)n;
	return 0;
}
static inline bool ata_id_is_sata(const u16 *id)
{
	return id[ATA_ID_HW_CONFIG] == 0 && (s16)id[ATA_ID_MAJOR_VER] >= 0x20;
}
static inline bool ata_id_has_lba(const u16 *id) { return id[ATA_ID_CAPABILITY] & (1u << 9); }
static inline bool ata_id_has_iordy(const u16 *id) { return id[ATA_ID_CAPABILITY] & (1u << 11); }
static inline bool ata_id_has_lba48(const u16 *id)
{
	if ((id[ATA_ID_COMMAND_SET_2] & 0xC000) != 0x4000 || !(id[ATA_ID_COMMAND_SET_2] & (1u << 10)))
		return false;
	return id[ATA_ID_LBA_CAPACITY_2] | id[ATA_ID_LBA_CAPACITY_2 + 1] | id[ATA_ID_LBA_CAPACITY_2 + 2] |
	       id[ATA_ID_LBA_CAPACITY_2 + 3];
}
static inline bool ata_id_hpa_enabled(const u16 *id)
{
	return (id[ATA_ID_COMMAND_SET_2] & 0xC000) == 0x4000 && (id[ATA_ID_CSF_DEFAULT] & 0xC000) == 0x4000 &&
	       (id[ATA_ID_CFS_ENABLE_1] & (1u << 10)) && (id[ATA_ID_COMMAND_SET_1] & (1u << 10));
}
// A word is meaningful when its bits 15:14 are 01.
static inline bool ata_id_word_valid(u16 w) { return (w & 0xC000) == 0x4000; }
static inline u64 ata_id_u32(const u16 *id, int n) { return (u64)id[n + 1] << 16 | id[n]; }
static inline u64 ata_id_u64(const u16 *id, int n)
{
	return (u64)id[n + 3] << 48 | (u64)id[n + 2] << 32 | (u64)id[n + 1] << 16 | id[n];
}
// Word 76 is the SATA capability word; drives without it read 0 or 0xFFFF,
// and then neither it nor the SATA features word 78 tells anything.
static inline bool ata_id_sata_cap_valid(const u16 *id)
{
	return id[ATA_ID_SATA_CAPABILITY] != 0x0000 && id[ATA_ID_SATA_CAPABILITY] != 0xFFFF;
}
static inline bool ata_id_has_ncq(const u16 *id)
{
	return ata_id_sata_cap_valid(id) && (id[ATA_ID_SATA_CAPABILITY] & (1u << 8));
}
static inline unsigned int ata_id_queue_depth(const u16 *id) { return (id[ATA_ID_QUEUE_DEPTH] & 0x1F) + 1; }
static inline bool ata_id_has_hipm(const u16 *id)
{
	return ata_id_sata_cap_valid(id) && (id[ATA_ID_SATA_CAPABILITY] & (1u << 9));
}
static inline bool ata_id_has_fpdma_aa(const u16 *id)
{
	return ata_id_sata_cap_valid(id) && (id[ATA_ID_SATA_FEATURES] & (1u << 2));
}
static inline bool ata_id_has_dipm(const u16 *id)
{
	return ata_id_sata_cap_valid(id) && (id[ATA_ID_SATA_FEATURES] & (1u << 3));
}
static inline bool ata_id_has_an(const u16 *id)
{
	return ata_id_sata_cap_valid(id) && (id[ATA_ID_SATA_FEATURES] & (1u << 5));
}
static inline bool ata_id_has_dmadir(const u16 *id) { return id[ATA_ID_DMADIR] & 0x8000; }
// ATAPI: packet length (bits 0-1: 0 = 12 bytes, 1 = 16) and DRQ type (bits 5-6: 1 = interrupt).
static inline unsigned int atapi_id_cdb_len(const u16 *id) { return (id[ATA_ID_CONFIG] & 0x3) == 1 ? 16 : 12; }
static inline bool atapi_id_cdb_intr(const u16 *id) { return ((id[ATA_ID_CONFIG] >> 5) & 0x3) == 1; }
static inline unsigned int atapi_id_command_set(const u16 *id) { return (id[ATA_ID_CONFIG] >> 8) & 0x1F; }

} // extern "C"
