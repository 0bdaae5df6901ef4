// include/orvane/types.h: fixed-width and kernel-wide scalar types.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

typedef u8 __u8;
typedef u16 __u16;
typedef u32 __u32;
// The double-underscore 64-bit types are long long on every build, as the
// host's own headers type them, so tests can include both.
typedef unsigned long long __u64;
typedef s8 __s8;
typedef s16 __s16;
typedef s32 __s32;
typedef long long __s64;

// ssize_t follows size_t's width on either build.
typedef __PTRDIFF_TYPE__ ssize_t;
typedef s64 loff_t;
typedef u32 gfp_t;
typedef u32 fmode_t;
typedef u32 umode_t;
typedef s32 pid_t;
typedef u32 uid_t;
typedef u32 gid_t;
typedef long off_t;
typedef long time_t;
// Kernel-internal device number; user-visible records use u32. Typed as the
// host C library types it, so tests can see both.
typedef unsigned long dev_t;

// The SoC sits above 4 GB, so physical addresses are 36 bits wide.
typedef u64 phys_addr_t;
typedef u64 resource_size_t;
typedef u32 dma_addr_t;

// Byte-order carrying types: only the conversions in byteorder.h read them.
typedef u16 le16;
typedef u32 le32;
typedef u64 le64;
typedef u16 be16;
typedef u32 be32;
typedef u64 be64;
typedef u16 __le16;
typedef u32 __le32;
typedef __u64 __le64;
typedef u16 __be16;
typedef u32 __be32;
typedef __u64 __be64;
typedef u32 __wsum;
typedef u16 __sum16;
