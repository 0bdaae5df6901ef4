// asm/io.h (host): register accessors over plain memory, so drivers can be
// tested against register models held in test buffers. Values are kept in
// the device's byte order, as on the board.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/byteorder.h>

static inline u8 in_8(const volatile u8 *a) { return *a; }
static inline void out_8(volatile u8 *a, u8 v) { *a = v; }
static inline u16 in_be16(const volatile u16 *a) { return be16_to_cpu(*a); }
static inline void out_be16(volatile u16 *a, u16 v) { *a = cpu_to_be16(v); }
static inline u32 in_be32(const volatile u32 *a) { return be32_to_cpu(*a); }
static inline void out_be32(volatile u32 *a, u32 v) { *a = cpu_to_be32(v); }
static inline u16 in_le16(const volatile u16 *a) { return le16_to_cpu(*a); }
static inline void out_le16(volatile u16 *a, u16 v) { *a = cpu_to_le16(v); }
static inline u32 in_le32(const volatile u32 *a) { return le32_to_cpu(*a); }
static inline void out_le32(volatile u32 *a, u32 v) { *a = cpu_to_le32(v); }

// The mapping interface is the e500 one (found after arch/host/include).
#include <asm/io-map.h>
