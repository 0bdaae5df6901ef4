// include/orvane/abi/ioctl.h: the generic file ioctls.
#pragma once

// Requests follow the PowerPC encoding: FIONBIO, 0x8004667e, splits into direction 4 (write), size
// 4, type 0x66 and number 0x7e.
#define FIOCLEX 0x20006601u
#define FIONCLEX 0x20006602u
#define FIONBIO 0x8004667eu
#define FIOASYNC 0x8004667du
#define FIOQSIZE 0x40086680u
#define FIONREAD 0x4004667fu
#define FIFREEZE 0xc0045877u
#define FITHAW 0xc0045878u
#define FS_IOC_FIEMAP 0xc020660bu
#define FIBMAP 0x20000001u
#define FIGETBSZ 0x20000002u
#define FS_IOC_RESVSP 0x80305828u
#define FS_IOC_RESVSP64 0x8030582au
