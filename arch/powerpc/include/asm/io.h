// asm/io.h (powerpc): memory-mapped register access and I/O mappings. SoC
// registers are big-endian; PCI space is little-endian. Every access is
// ordered against the previous ones (sync before, twi/isync after a load,
// so the value has arrived before anything that depends on it runs).
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

static inline u8 in_8(const volatile u8 __iomem *a)
{
	u8 v;
	__asm__ __volatile__("sync; lbz%U1%X1 %0,%1; twi 0,%0,0; isync" : "=r"(v) : "m"(*a) : "memory");
	return v;
}
static inline void out_8(volatile u8 __iomem *a, u8 v)
{
	__asm__ __volatile__("sync; stb%U0%X0 %1,%0" : "=m"(*a) : "r"(v) : "memory");
}
static inline u16 in_be16(const volatile u16 __iomem *a)
{
	u16 v;
	__asm__ __volatile__("sync; lhz%U1%X1 %0,%1; twi 0,%0,0; isync" : "=r"(v) : "m"(*a) : "memory");
	return v;
}
static inline void out_be16(volatile u16 __iomem *a, u16 v)
{
	__asm__ __volatile__("sync; sth%U0%X0 %1,%0" : "=m"(*a) : "r"(v) : "memory");
}
static inline u32 in_be32(const volatile u32 __iomem *a)
{
	u32 v;
	__asm__ __volatile__("sync; lwz%U1%X1 %0,%1; twi 0,%0,0; isync" : "=r"(v) : "m"(*a) : "memory");
	return v;
}
static inline void out_be32(volatile u32 __iomem *a, u32 v)
{
	__asm__ __volatile__("sync; stw%U0%X0 %1,%0" : "=m"(*a) : "r"(v) : "memory");
}
static inline u16 in_le16(const volatile u16 __iomem *a)
{
	u16 v;
	__asm__ __volatile__("sync; lhbrx %0,0,%1; twi 0,%0,0; isync" : "=r"(v) : "r"(a), "m"(*a) : "memory");
	return v;
}
static inline void out_le16(volatile u16 __iomem *a, u16 v)
{
	__asm__ __volatile__("sync; sthbrx %1,0,%2" : "=m"(*a) : "r"(v), "r"(a) : "memory");
}
static inline u32 in_le32(const volatile u32 __iomem *a)
{
	u32 v;
	__asm__ __volatile__("sync; lwbrx %0,0,%1; twi 0,%0,0; isync" : "=r"(v) : "r"(a), "m"(*a) : "memory");
	return v;
}
static inline void out_le32(volatile u32 __iomem *a, u32 v)
{
	__asm__ __volatile__("sync; stwbrx %1,0,%2" : "=m"(*a) : "r"(v), "r"(a) : "memory");
}

#include <asm/io-map.h>
