// include/orvane/mtd/cfi.h: chips identified by the common flash query:
// the query and vendor tables as the chips give them, the probe record of
// a map, the chip records with their state machine, and the helpers that
// build commands across interleaved chips.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/mtd/map.h>

extern "C" {

struct mtd_device;

// The query table from query address 0x10 on. Multi-byte fields arrive
// little-endian; the probe converts them to host order.
struct __attribute__((packed)) cfi_query {
	u8 sig[3]; // 'Q' 'R' 'Y'
	u16 p_id;
	u16 p_adr;
	u16 a_id;
	u16 a_adr;
	u8 vcc_min;
	u8 vcc_max;
	u8 vpp_min;
	u8 vpp_max;
	u8 word_write_typ;  // 2^n us
	u8 buf_write_typ;   // 2^n us, 0: no write buffer
	u8 block_erase_typ; // 2^n ms
	u8 chip_erase_typ;
	u8 word_write_max;  // 2^n times the typical
	u8 buf_write_max;
	u8 block_erase_max;
	u8 chip_erase_max;
	u8 dev_size; // 2^n bytes
	u16 interface_desc;
	u16 max_buf_write_size; // 2^n bytes
	u8 num_erase_regions;
	u32 erase_region_info[]; // blocks - 1 in the low half, size / 256 in the high
};
static_assert(__builtin_offsetof(cfi_query, p_id) == 3);
static_assert(__builtin_offsetof(cfi_query, word_write_typ) == 15);
static_assert(__builtin_offsetof(cfi_query, dev_size) == 23);
static_assert(__builtin_offsetof(cfi_query, num_erase_regions) == 28);
static_assert(sizeof(cfi_query) == 29);

// The Intel/Sharp extended query table, its fixed part.
struct __attribute__((packed)) cfi_pri_intelext {
	u8 pri[3];
	u8 major_version;
	u8 minor_version;
	u32 feature_support;
	u8 suspend_cmd_support;
	u16 blk_status_reg_mask;
	u8 vcc_optimal;
	u8 vpp_optimal;
	u8 num_protection_fields;
	u16 prot_reg_addr;
	u8 fact_prot_reg_size;
	u8 user_prot_reg_size;
	u8 extra[];
};
static_assert(sizeof(cfi_pri_intelext) == 19);
static_assert(__builtin_offsetof(cfi_pri_intelext, feature_support) == 5);
static_assert(__builtin_offsetof(cfi_pri_intelext, prot_reg_addr) == 15);

#define CFI_FEAT_ERASE_SUSPEND  (1u << 1)
#define CFI_FEAT_PROG_SUSPEND   (1u << 2)
#define CFI_FEAT_INSTANT_LOCK   (1u << 5)
#define CFI_FEAT_SIMULTANEOUS   (1u << 9)
#define CFI_SUSPEND_PROG_IN_ERASE 0x01

enum {
	CHIP_READY = 0,
	CHIP_STATUS = 1,
	CHIP_CFI_QUERY = 2,
	CHIP_JEDEC_QUERY = 3,
	CHIP_ERASING = 4,
	CHIP_ERASE_SUSPENDING = 5,
	CHIP_ERASE_SUSPENDED = 6,
	CHIP_WRITING = 7,
	CHIP_WRITING_TO_BUFFER = 8,
	CHIP_OTP_WRITE = 9,
	CHIP_WRITE_SUSPENDING = 10,
	CHIP_WRITE_SUSPENDED = 11,
	CHIP_PM_SUSPENDED = 12,
	CHIP_SYNCING = 13,
	CHIP_UNLOADING = 14,
	CHIP_LOCKING = 15,
	CHIP_UNLOCKING = 16,
	CHIP_POINT = 17,
	CHIP_XIP_WHILE_ERASING = 18,
	CHIP_XIP_WHILE_WRITING = 19,
	CHIP_SHUTDOWN = 20,
};

struct flash_chip;

// One per physical chip split into hardware partitions.
struct flash_chip_shared {
	struct flash_chip *writing; // owns the program/erase engine
	struct flash_chip *erasing; // owns an erase, possibly suspended
	spinlock_t lock;
};

struct flash_chip {
	u32 start;
	int ref_point_counter;
	int state;
	int oldstate;
	unsigned write_suspended : 1;
	unsigned erase_suspended : 1;
	spinlock_t *mutex; // &_spinlock
	spinlock_t _spinlock;
	struct waitqueue_head wq;
	int word_write_time;
	int buffer_write_time;
	int erase_time;
	int word_write_time_max;
	int buffer_write_time_max;
	int erase_time_max;
	struct flash_chip_shared *priv;
};

struct cfi_info {
	u16 cmdset;
	void *cmdset_priv;
	int interleave;
	int device_type; // bytes per chip: 1, 2 or 4
	int cfi_mode;    // 1: query, 0: JEDEC identification
	struct cfi_query *cfiq;
	int mfr;
	int id;
	int numchips;
	u32 chipshift;
	struct flash_chip chips[];
};

struct chip_probe {
	const char *name;
	int (*probe_chip)(struct flash_map *map, u32 base, unsigned long *chip_map, struct cfi_info *cfi);
};

struct cfi_fixup_row {
	u16 mfr; // 0xFFFF: any
	u16 id;
	void (*fixup)(struct mtd_device *mtd, void *param);
	void *param;
};
#define CFI_ID_ANY 0xFFFF

// Builds command byte c for every chip of the interleave.
u32 cfi_build_cmd(u32 c, struct flash_map *map, struct cfi_info *cfi);
// Bus offset of chip address a in a chip set at base.
u32 cfi_build_cmd_addr(u32 a, struct flash_map *map, struct cfi_info *cfi);
void cfi_send_gen_cmd(u32 c, u32 a, u32 base, struct flash_map *map, struct cfi_info *cfi);
u8 cfi_read_query(struct flash_map *map, u32 addr);
u16 cfi_read_query16(struct flash_map *map, u32 addr);
// True when every chip of the word shows bit pattern b.
bool map_word_andequal(struct flash_map *map, u32 word, u32 b, struct cfi_info *cfi);

int cfi_qry_present(struct flash_map *map, u32 base, struct cfi_info *cfi);
int cfi_qry_mode_on(u32 base, struct flash_map *map, struct cfi_info *cfi);
void cfi_qry_mode_off(u32 base, struct flash_map *map, struct cfi_info *cfi);
void *cfi_read_pri(struct flash_map *map, u16 adr, u16 size, const char *name);
void cfi_fixup(struct mtd_device *mtd, const struct cfi_fixup_row *table);
typedef int (*varsize_frob_t)(struct flash_map *map, struct flash_chip *chip, unsigned long adr, int len,
			      void *thunk);
int cfi_varsize_frob(struct mtd_device *mtd, varsize_frob_t frob, u64 ofs, size_t len, void *thunk);

struct mtd_device *mtd_do_chip_probe(struct flash_map *map, struct chip_probe *cp);
// Registers the "cfi_probe" chip driver (device-level start-up).
int cfi_probe_init(void);
void cfi_probe_exit(void);

// The Intel/Sharp command set (ids 1, 3 and 0x200).
struct mtd_device *cfi_cmdset_0001(struct flash_map *map, int primary);
struct mtd_device *cfi_cmdset_0003(struct flash_map *map, int primary);
struct mtd_device *cfi_cmdset_0200(struct flash_map *map, int primary);

// The chip state machine: called with chip->mutex held; may drop and retake it.
int get_chip(struct flash_map *map, struct flash_chip *chip, unsigned long adr, int mode) REQUIRES(chip->mutex);
void put_chip(struct flash_map *map, struct flash_chip *chip, unsigned long adr) REQUIRES(chip->mutex);
int inval_cache_and_wait(struct flash_map *map, struct flash_chip *chip, unsigned long cmd_adr,
			 unsigned long inval_adr, int inval_len, unsigned int chip_op_time,
			 unsigned int chip_op_time_max) REQUIRES(chip->mutex);

}
