// The host's mapped-I/O accessors for programs over the Marvell adapter
// model: with MV_SATA_MODEL_WRAPS in the program's LINK_WRAP_ line,
// accesses inside a model's window go to the model, the rest to the real
// accessors. A program that also wraps mv_os_delay_us gets the model's
// clock in place of a busy wait.
#include "mv_sata_model.h"
#include <asm/iomap.h>

extern "C" {
unsigned int __real_ioread8(void __iomem *addr);
unsigned int __real_ioread16(void __iomem *addr);
unsigned int __real_ioread32(void __iomem *addr);
void __real_iowrite8(u8 val, void __iomem *addr);
void __real_iowrite16(u16 val, void __iomem *addr);
void __real_iowrite32(u32 val, void __iomem *addr);
void __real_ioread16_rep(void __iomem *addr, void *dst, unsigned long count);
void __real_iowrite16_rep(void __iomem *addr, const void *src, unsigned long count);
void __wrap_mv_os_delay_us(void *any, u32 microseconds);

unsigned int __wrap_ioread8(void __iomem *addr)
{
	u32 off;
	mv_sata_model *m = mv_sata_model_find(addr, &off);
	return m ? mv_sata_model_read(m, off, 1) : __real_ioread8(addr);
}

unsigned int __wrap_ioread16(void __iomem *addr)
{
	u32 off;
	mv_sata_model *m = mv_sata_model_find(addr, &off);
	return m ? mv_sata_model_read(m, off, 2) : __real_ioread16(addr);
}

unsigned int __wrap_ioread32(void __iomem *addr)
{
	u32 off;
	mv_sata_model *m = mv_sata_model_find(addr, &off);
	return m ? mv_sata_model_read(m, off, 4) : __real_ioread32(addr);
}

void __wrap_iowrite8(u8 val, void __iomem *addr)
{
	u32 off;
	mv_sata_model *m = mv_sata_model_find(addr, &off);
	if (m)
		mv_sata_model_write(m, off, 1, val);
	else
		__real_iowrite8(val, addr);
}

void __wrap_iowrite16(u16 val, void __iomem *addr)
{
	u32 off;
	mv_sata_model *m = mv_sata_model_find(addr, &off);
	if (m)
		mv_sata_model_write(m, off, 2, val);
	else
		__real_iowrite16(val, addr);
}

void __wrap_iowrite32(u32 val, void __iomem *addr)
{
	u32 off;
	mv_sata_model *m = mv_sata_model_find(addr, &off);
	if (m)
		mv_sata_model_write(m, off, 4, val);
	else
		__real_iowrite32(val, addr);
}

// The repeated forms move 16-bit words of one register in the CPU's order.
void __wrap_ioread16_rep(void __iomem *addr, void *dst, unsigned long count)
{
	u32 off;
	mv_sata_model *m = mv_sata_model_find(addr, &off);
	if (!m) {
		__real_ioread16_rep(addr, dst, count);
		return;
	}
	u16 *d = (u16 *)dst;
	for (unsigned long i = 0; i < count; i++)
		d[i] = (u16)mv_sata_model_read(m, off, 2);
}

void __wrap_iowrite16_rep(void __iomem *addr, const void *src, unsigned long count)
{
	u32 off;
	mv_sata_model *m = mv_sata_model_find(addr, &off);
	if (!m) {
		__real_iowrite16_rep(addr, src, count);
		return;
	}
	const u16 *s = (const u16 *)src;
	for (unsigned long i = 0; i < count; i++)
		mv_sata_model_write(m, off, 2, s[i]);
}

void __wrap_mv_os_delay_us(void *, u32 microseconds)
{
	mv_sata_model_advance(microseconds);
}
}
