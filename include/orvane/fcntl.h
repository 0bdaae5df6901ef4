// include/orvane/fcntl.h: the open flags, with this architecture's values
// (shared with the creation flags of the descriptor-making calls).
#pragma once

#define O_ACCMODE 3
#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2
#define O_CREAT 0x40
#define O_EXCL 0x80
#define O_NOCTTY 0x100
#define O_TRUNC 0x200
#define O_APPEND 0x400
#define O_NONBLOCK 0x800
#define O_SYNC 0x1000
#define O_ASYNC 0x2000
#define O_DIRECTORY 0x4000
#define O_NOFOLLOW 0x8000
#define O_LARGEFILE 0x10000
#define O_DIRECT 0x20000
#define O_NOATIME 0x40000
#define O_CLOEXEC 0x80000
