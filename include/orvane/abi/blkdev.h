// include/orvane/abi/blkdev.h: the control commands of block-device files.
#pragma once

// Block-device control commands in this processor's encoding: no data
// 0x20000000, read 0x40000000, write 0x80000000; size in bits 16-28; type
// 0x12 in bits 8-15.
#define HDIO_GETGEO 0x301u
#define BLKROSET 0x2000125du
#define BLKROGET 0x2000125eu
#define BLKRRPART 0x2000125fu
#define BLKGETSIZE 0x20001260u
#define BLKFLSBUF 0x20001261u
#define BLKRASET 0x20001262u
#define BLKRAGET 0x20001263u
#define BLKFRASET 0x20001264u
#define BLKFRAGET 0x20001265u
#define BLKSECTGET 0x20001267u
#define BLKSSZGET 0x20001268u
#define BLKPG 0x20001269u
#define BLKBSZGET 0x40041270u
#define BLKBSZSET 0x80041271u
#define BLKGETSIZE64 0x40041272u
#define BLKTRACESETUP 0xc0041273u
#define BLKTRACESTART 0x20001274u
#define BLKTRACESTOP 0x20001275u
#define BLKTRACETEARDOWN 0x20001276u
#define BLKDISCARD 0x20001277u
#define BLKIOMIN 0x20001278u
#define BLKIOOPT 0x20001279u
#define BLKALIGNOFF 0x2000127au
#define BLKPBSZGET 0x2000127bu
#define BLKDISCARDZEROES 0x2000127cu
