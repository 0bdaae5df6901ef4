// include/orvane/abi/cdrom.h: the disc drives' table-of-contents and
// multisession requests and their records.
#pragma once
#include <orvane/abi/types.h>

#define CDROMREADTOCENTRY 0x5306
#define CDROMMULTISESSION 0x5310

// Address formats.
#define CDROM_LBA 0x01
#define CDROM_MSF 0x02

// Control-nibble bit of a data track.
#define CDROM_DATA_TRACK 0x04

struct cdrom_msf0 {
	abi_u8 minute;
	abi_u8 second;
	abi_u8 frame;
};

union cdrom_addr {
	struct cdrom_msf0 msf;
	int lba;
};

struct cdrom_tocentry {
	abi_u8 cdte_track;
	abi_u8 cdte_adr : 4;
	abi_u8 cdte_ctrl : 4;
	abi_u8 cdte_format;
	union cdrom_addr cdte_addr;
	abi_u8 cdte_datamode;
};

struct cdrom_multisession {
	union cdrom_addr addr;
	abi_u8 xa_flag;
	abi_u8 addr_format;
};

ABI_ASSERT(sizeof(struct cdrom_tocentry) == 12 && __builtin_offsetof(struct cdrom_tocentry, cdte_addr) == 4);
ABI_ASSERT(sizeof(struct cdrom_multisession) == 8 && __builtin_offsetof(struct cdrom_multisession, xa_flag) == 4);
