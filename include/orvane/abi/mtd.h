// include/orvane/abi/mtd.h: the memory-technology character device's
// ioctls and the records they pass (big-endian, as the processor stores
// them).
#pragma once
#include <orvane/abi/types.h>

// ecctype and eccsize of the info record: no ECC scheme is reported.
#define MTD_ECCTYPE_NONE 0xFFFFFFFFu

// Values of MTD_IOC_FILE_MODE.
#define MTD_FILE_MODE_NORMAL 0
#define MTD_FILE_MODE_OTP_FACTORY 1
#define MTD_FILE_MODE_OTP_USER 2
#define MTD_FILE_MODE_RAW 3

// useecc of the out-of-band selection record: automatic placement.
#define MTD_OOB_SEL_AUTO 2

// The largest out-of-band transfer one request takes.
#define MTD_OOB_MAX_LEN 4096

struct mtd_info_user {
	abi_u8 type;
	abi_u8 pad[3];
	abi_u32 flags;
	abi_u32 size; // low 32 bits of the device size
	abi_u32 erasesize;
	abi_u32 writesize;
	abi_u32 oobsize;
	abi_u32 ecctype;
	abi_u32 eccsize;
};
ABI_ASSERT(sizeof(struct mtd_info_user) == 32);
ABI_ASSERT(__builtin_offsetof(struct mtd_info_user, flags) == 4);
ABI_ASSERT(__builtin_offsetof(struct mtd_info_user, eccsize) == 28);

struct erase_info_user {
	abi_u32 start;
	abi_u32 length;
};
ABI_ASSERT(sizeof(struct erase_info_user) == 8);

struct erase_info_user64 {
	abi_u64 start;
	abi_u64 length;
};
ABI_ASSERT(sizeof(struct erase_info_user64) == 16);
ABI_ASSERT(__builtin_offsetof(struct erase_info_user64, length) == 8);

struct mtd_oob_buf {
	abi_u32 start;
	abi_u32 length;
	abi_u32 ptr; // user address of the bytes
};
ABI_ASSERT(sizeof(struct mtd_oob_buf) == 12);
ABI_ASSERT(__builtin_offsetof(struct mtd_oob_buf, ptr) == 8);

struct mtd_oob_buf64 {
	abi_u64 start;
	abi_u32 pad;
	abi_u32 length;
	abi_u64 usr_ptr;
};
ABI_ASSERT(sizeof(struct mtd_oob_buf64) == 24);
ABI_ASSERT(__builtin_offsetof(struct mtd_oob_buf64, length) == 12);
ABI_ASSERT(__builtin_offsetof(struct mtd_oob_buf64, usr_ptr) == 16);

struct region_info_user {
	abi_u32 offset;
	abi_u32 erasesize;
	abi_u32 numblocks;
	abi_u32 regionindex;
};
ABI_ASSERT(sizeof(struct region_info_user) == 16);
ABI_ASSERT(__builtin_offsetof(struct region_info_user, regionindex) == 12);

struct nand_oobinfo {
	abi_u32 useecc;
	abi_u32 eccbytes;
	abi_u32 oobfree[8][2];
	abi_u32 eccpos[32];
};
ABI_ASSERT(sizeof(struct nand_oobinfo) == 200);
ABI_ASSERT(__builtin_offsetof(struct nand_oobinfo, oobfree) == 8);
ABI_ASSERT(__builtin_offsetof(struct nand_oobinfo, eccpos) == 72);

struct nand_oobfree {
	abi_u32 offset;
	abi_u32 length;
};
ABI_ASSERT(sizeof(struct nand_oobfree) == 8);

// A device's ECC layout: the driver keeps it in this very form, so the
// character device hands it out as it stands.
struct nand_ecclayout {
	abi_u32 eccbytes;
	abi_u32 eccpos[64];
	abi_u32 oobavail;
	struct nand_oobfree oobfree[8];
};
ABI_ASSERT(sizeof(struct nand_ecclayout) == 328);
ABI_ASSERT(__builtin_offsetof(struct nand_ecclayout, oobavail) == 260);
ABI_ASSERT(__builtin_offsetof(struct nand_ecclayout, oobfree) == 264);

struct mtd_ecc_stats_user {
	abi_u32 corrected;
	abi_u32 failed;
	abi_u32 badblocks;
	abi_u32 bbtblocks;
};
ABI_ASSERT(sizeof(struct mtd_ecc_stats_user) == 16);

// Bits 31..29 direction, 28..16 argument size, 15..8 'M', 7..0 number.
#define MTD_IOC_GET_INFO 0x40204D01u
#define MTD_IOC_ERASE 0x80084D02u
#define MTD_IOC_WRITE_OOB 0xC00C4D03u
#define MTD_IOC_READ_OOB 0xC00C4D04u
#define MTD_IOC_LOCK 0x80084D05u
#define MTD_IOC_UNLOCK 0x80084D06u
#define MTD_IOC_GET_REGION_COUNT 0x40044D07u
#define MTD_IOC_GET_REGION_INFO 0xC0104D08u
#define MTD_IOC_GET_OOB_SEL 0x40C84D0Au
#define MTD_IOC_GET_BAD_BLOCK 0x80084D0Bu
#define MTD_IOC_SET_BAD_BLOCK 0x80084D0Cu
#define MTD_IOC_ECC_GET_LAYOUT 0x41484D11u
#define MTD_IOC_ECC_GET_STATS 0x40104D12u
#define MTD_IOC_FILE_MODE 0x20004D13u
#define MTD_IOC_ERASE64 0x80104D14u
#define MTD_IOC_WRITE_OOB64 0xC0184D15u
#define MTD_IOC_READ_OOB64 0xC0184D16u

#define MTD_IOC_IN 0x80000000u  // the argument is read from user memory
#define MTD_IOC_OUT 0x40000000u // the argument is written to user memory
#define MTD_IOC_SIZE(cmd) (((cmd) >> 16) & 0x1FFFu)
