// The host's mapped-I/O accessors for programs that link the SFF model:
// with ATA_SFF_MODEL_WRAPS in the program's LINK_WRAP_ line, accesses to a
// model's window go to the model, the rest to the real accessors.
#include "ata_sff_model.h"
#include <asm/iomap.h>

extern "C" {
// Sends register accesses that fall in a model's window to that model and passes the rest to the
// real accessors. The linker's wrap option points callers of ioread8 and its siblings at the
// __wrap_ functions, while the __real_ names reach the original ones. Each wrapper asks
// ata_sff_model_find who owns the address: single accesses become a model register read or write,
// and the _rep forms become a data transfer of the given element width.
unsigned int __real_ioread8(void __iomem *addr);
unsigned int __real_ioread16(void __iomem *addr);
unsigned int __real_ioread32(void __iomem *addr);
void __real_iowrite8(u8 val, void __iomem *addr);
void __real_iowrite16(u16 val, void __iomem *addr);
void __real_iowrite32(u32 val, void __iomem *addr);
void __real_ioread16_rep(void __iomem *addr, void *dst, unsigned long count);
void __real_ioread32_rep(void __iomem *addr, void *dst, unsigned long count);
void __real_iowrite16_rep(void __iomem *addr, const void *src, unsigned long count);
void __real_iowrite32_rep(void __iomem *addr, const void *src, unsigned long count);

// reg is filled in only when a model is found, so the fallback path must not use it.
unsigned int __wrap_ioread8(void __iomem *addr)
{
	unsigned reg;
	ata_sff_model *m = ata_sff_model_find(addr, &reg);
	return m ? ata_sff_model_read(m, reg) & 0xff : __real_ioread8(addr);
}

void __wrap_iowrite8(u8 val, void __iomem *addr)
{
	unsigned reg;
	ata_sff_model *m = ata_sff_model_find(addr, &reg);
	if (m)
		ata_sff_model_write(m, reg, val);
	else
		__real_iowrite8(val, addr);
}

unsigned int __wrap_ioread16(void __iomem *addr)
{
	unsigned reg;
	ata_sff_model *m = ata_sff_model_find(addr, &reg);
	return m ? ata_sff_model_read(m, reg) & 0xffff : __real_ioread16(addr);
}

// Only the data register takes both bytes of val; the model's task-file registers keep the low
// one.
void __wrap_iowrite16(u16 val, void __iomem *addr)
{
	unsigned reg;
	ata_sff_model *m = ata_sff_model_find(addr, &reg);
	if (m)
		ata_sff_model_write(m, reg, val);
	else
		__real_iowrite16(val, addr);
}

// One call is one register access, which on the data register moves 16 bits; 32-bit data goes
// through the _rep form.
unsigned int __wrap_ioread32(void __iomem *addr)
{
	unsigned reg;
	ata_sff_model *m = ata_sff_model_find(addr, &reg);
	return m ? ata_sff_model_read(m, reg) : __real_ioread32(addr);
}

void __wrap_iowrite32(u32 val, void __iomem *addr)
{
	unsigned reg;
	ata_sff_model *m = ata_sff_model_find(addr, &reg);
	if (m)
		ata_sff_model_write(m, reg, val);
	else
		__real_iowrite32(val, addr);
}

// reg is not looked at: a repeated access anywhere in the window counts as the data port. count is
// in elements, so a 512-byte sector is 256 here and 128 in the 32-bit form.
void __wrap_ioread16_rep(void __iomem *addr, void *dst, unsigned long count)
{
	unsigned reg;
	ata_sff_model *m = ata_sff_model_find(addr, &reg);
	if (m)
		ata_sff_model_data_in(m, dst, count, 2);
	else
		__real_ioread16_rep(addr, dst, count);
}

void __wrap_ioread32_rep(void __iomem *addr, void *dst, unsigned long count)
{
	unsigned reg;
	ata_sff_model *m = ata_sff_model_find(addr, &reg);
	if (m)
		ata_sff_model_data_in(m, dst, count, 4);
	else
		__real_ioread32_rep(addr, dst, count);
}

void __wrap_iowrite16_rep(void __iomem *addr, const void *src, unsigned long count)
{
	unsigned reg;
	ata_sff_model *m = ata_sff_model_find(addr, &reg);
	if (m)
		ata_sff_model_data_out(m, src, count, 2);
	else
		__real_iowrite16_rep(addr, src, count);
}

void __wrap_iowrite32_rep(void __iomem *addr, const void *src, unsigned long count)
{
	unsigned reg;
	ata_sff_model *m = ata_sff_model_find(addr, &reg);
	if (m)
		ata_sff_model_data_out(m, src, count, 4);
	else
		__real_iowrite32_rep(addr, src, count);
}
}
