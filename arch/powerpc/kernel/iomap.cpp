// orvane:host-build
// MMIO string routines and the iomap accessors. Every routine starts with
// a full sync so earlier stores reach the device first; loads wait for
// their value (twi + isync) so nothing that depends on it runs early.
#include <asm/iomap.h>
#include <asm/io.h>
#include <asm/io-map.h>
#include <asm/pci-bridge.h>
#include <orvane/pci.h>
#include <orvane/export.h>

namespace {

#ifdef ORVANE_TARGET
inline void io_sync() { __asm__ __volatile__("sync" ::: "memory"); }
inline void io_order() { __asm__ __volatile__("eieio" ::: "memory"); }
// Condition 0 never traps; the instruction merely needs the loaded value as an operand, so isync
// cannot complete before the load has.
inline void io_wait(u32 v) { __asm__ __volatile__("twi 0,%0,0; isync" : : "r"(v) : "memory"); }
#else
// On the host only the full sync is a real fence; the other two just keep the compiler from
// reordering.
inline void io_sync() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void io_order() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
inline void io_wait(u32) { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
#endif

bool aligned4(const volatile void *p) { return ((unsigned long)p & 3) == 0; }

// Repeated loads from one port address, in the CPU's byte order.
template <typename T>
void ins(const volatile T __iomem *port, void *buf, long count)
{
	// The count is signed, so zero and negative counts touch neither port nor buffer. The _rep
	// wrappers cast an unsigned count, and one beyond the range of long arrives here as negative.
	if (count <= 0)
		return;
	io_sync();
	T *dst = (T *)buf;
	// Declared outside the loop because the last value loaded is what io_wait needs afterwards.
	T v = 0;
	while (count--) {
		v = *port;
		// Keeps the loads in order on the bus; for a FIFO port the order of the loads is the order
		// of the data.
		io_order();
		*dst++ = v;
	}
	io_wait((u32)v);
}

template <typename T>
void outs(volatile T __iomem *port, const void *buf, long count)
{
	if (count <= 0)
		return;
	io_sync();
	const T *src = (const T *)buf;
	while (count--)
		*port = *src++;
	// Makes the last store complete before anything the caller does next, such as a store to
	// another register.
	io_sync();
}

} // namespace

extern "C" {

void _memset_io(volatile void __iomem *addr, int c, unsigned long n)
{
	volatile u8 __iomem *p = (volatile u8 __iomem *)addr;
	// Only the low byte of c counts: 0x1ab becomes 0xab, then 0xabab, then 0xabababab.
	u32 word = (u8)c;
	word |= word << 8;
	word |= word << 16;
	io_sync();
	// Single bytes up to a word boundary, with n tested first so a short fill stops in time. An
	// address ending in 3 with n = 10 takes one byte, two words and one byte.
	while (n && !aligned4(p)) {
		*p++ = (u8)c;
		n--;
	}
	while (n >= 4) {
		*(volatile u32 __iomem *)p = word;
		p += 4;
		n -= 4;
	}
	while (n--)
		*p++ = (u8)c;
	io_sync();
}

void _memcpy_fromio(void *dest, const volatile void __iomem *src, unsigned long n)
{
	const volatile u8 __iomem *s = (const volatile u8 __iomem *)src;
	u8 *d = (u8 *)dest;
	io_sync();
	// Words are used only once both pointers are aligned. If they differ modulo 4 they never are
	// at the same time, and the whole copy runs in this loop byte by byte.
	while (n && (!aligned4(s) || !aligned4(d))) {
		*d++ = *s++;
		io_order();
		n--;
	}
	// Runs while more than four bytes remain, so the last one to four go through the byte loop: 8
	// aligned bytes are one word and four single bytes. A device that accepts only word accesses
	// cannot be read this way.
	while (n > 4) {
		*(u32 *)d = *(const volatile u32 __iomem *)s;
		io_order();
		s += 4;
		d += 4;
		n -= 4;
	}
	while (n--) {
		*d++ = *s++;
		io_order();
	}
	io_sync();
}

void _memcpy_toio(volatile void __iomem *dest, const void *src, unsigned long n)
{
	volatile u8 __iomem *d = (volatile u8 __iomem *)dest;
	const u8 *s = (const u8 *)src;
	io_sync();
	// Same alignment rule as in _memcpy_fromio, but without a barrier between the stores; only the
	// syncs at both ends order them against other accesses.
	while (n && (!aligned4(s) || !aligned4(d))) {
		*d++ = *s++;
		n--;
	}
	while (n > 4) {
		*(volatile u32 __iomem *)d = *(const u32 *)s;
		s += 4;
		d += 4;
		n -= 4;
	}
	while (n--)
		*d++ = *s++;
	io_sync();
}

// The count is in units of the port's width, not bytes: 4 units through the 32-bit routine fill 16
// bytes. The 16- and 32-bit forms do not swap bytes.
void _insb(const volatile u8 __iomem *port, void *buf, long count) { ins(port, buf, count); }
void _outsb(volatile u8 __iomem *port, const void *buf, long count) { outs(port, buf, count); }
void _insw_ns(const volatile u16 __iomem *port, void *buf, long count) { ins(port, buf, count); }
void _outsw_ns(volatile u16 __iomem *port, const void *buf, long count) { outs(port, buf, count); }
void _insl_ns(const volatile u32 __iomem *port, void *buf, long count) { ins(port, buf, count); }
void _outsl_ns(volatile u32 __iomem *port, const void *buf, long count) { outs(port, buf, count); }

unsigned int ioread8(void __iomem *addr) { return in_8((const volatile u8 __iomem *)addr); }
// The plain 16- and 32-bit accessors treat the register as little-endian and swap on this
// big-endian core; the be forms read it as it lies.
unsigned int ioread16(void __iomem *addr) { return in_le16((const volatile u16 __iomem *)addr); }
unsigned int ioread16be(void __iomem *addr) { return in_be16((const volatile u16 __iomem *)addr); }
unsigned int ioread32(void __iomem *addr) { return in_le32((const volatile u32 __iomem *)addr); }
unsigned int ioread32be(void __iomem *addr) { return in_be32((const volatile u32 __iomem *)addr); }
void iowrite8(u8 val, void __iomem *addr) { out_8((volatile u8 __iomem *)addr, val); }
void iowrite16(u16 val, void __iomem *addr) { out_le16((volatile u16 __iomem *)addr, val); }
void iowrite16be(u16 val, void __iomem *addr) { out_be16((volatile u16 __iomem *)addr, val); }
void iowrite32(u32 val, void __iomem *addr) { out_le32((volatile u32 __iomem *)addr, val); }
void iowrite32be(u32 val, void __iomem *addr) { out_be32((volatile u32 __iomem *)addr, val); }

// Unlike ioread16 and ioread32, the repeating forms do not swap, so a data stream keeps its byte
// order in memory.
void ioread8_rep(void __iomem *addr, void *dst, unsigned long count) { _insb((const volatile u8 __iomem *)addr, dst, (long)count); }
void ioread16_rep(void __iomem *addr, void *dst, unsigned long count) { _insw_ns((const volatile u16 __iomem *)addr, dst, (long)count); }
void ioread32_rep(void __iomem *addr, void *dst, unsigned long count) { _insl_ns((const volatile u32 __iomem *)addr, dst, (long)count); }
void iowrite8_rep(void __iomem *addr, const void *src, unsigned long count) { _outsb((volatile u8 __iomem *)addr, src, (long)count); }
void iowrite16_rep(void __iomem *addr, const void *src, unsigned long count) { _outsw_ns((volatile u16 __iomem *)addr, src, (long)count); }
void iowrite32_rep(void __iomem *addr, const void *src, unsigned long count) { _outsl_ns((volatile u32 __iomem *)addr, src, (long)count); }

// Only adds the port to the I/O base and creates no mapping, which is why ioport_unmap has nothing
// to do.
void __iomem *ioport_map(unsigned long port, unsigned int) { return (void __iomem *)(isa_io_base + port); }
void ioport_unmap(void __iomem *) {}

// Maps a BAR by its type. Null stands for an empty BAR, a length that does not fit an unsigned
// long, a BAR of neither type, or a failed ioremap, so the caller cannot tell these apart.
void __iomem *pci_iomap(struct pci_dev *dev, int bar, unsigned long maxlen)
{
	u64 start = pci_resource_start(dev, bar), len = pci_resource_len(dev, bar);
	u32 flags = pci_resource_flags(dev, bar);
	if (!len)
		return nullptr;
	// A maxlen of 0 means the whole BAR, and a larger one than the BAR is ignored: for a BAR of
	// 0x100000 bytes, 0x1000 maps 0x1000 and 0x200000 maps 0x100000.
	if (maxlen && maxlen < len)
		len = maxlen;
	// A window wider than the address space cannot be mapped whole.
	if ((u64)(unsigned long)len != len)
		return nullptr;
	if (flags & IORESOURCE_IO)
		return ioport_map((unsigned long)start, (unsigned int)len);
	if (flags & IORESOURCE_MEM)
		return ioremap(start, (unsigned long)len);
	return nullptr;
}

// Port cookies point into a bridge's I/O window, which stays mapped.
void pci_iounmap(struct pci_dev *, void __iomem *addr)
{
	// pci_iomap returns two kinds of address, and only those from ioremap may go to iounmap; the
	// address range is what tells them apart here.
	if (!pci_io_window_contains((unsigned long)addr))
		iounmap(addr);
}

}

EXPORT_SYMBOL(_memset_io);
EXPORT_SYMBOL(_memcpy_fromio);
EXPORT_SYMBOL(_memcpy_toio);
EXPORT_SYMBOL(_insb);
EXPORT_SYMBOL(_outsb);
EXPORT_SYMBOL(_insw_ns);
EXPORT_SYMBOL(_outsw_ns);
EXPORT_SYMBOL(_insl_ns);
EXPORT_SYMBOL(_outsl_ns);
EXPORT_SYMBOL(ioread8);
EXPORT_SYMBOL(ioread16);
EXPORT_SYMBOL(ioread16be);
EXPORT_SYMBOL(ioread32);
EXPORT_SYMBOL(ioread32be);
EXPORT_SYMBOL(iowrite8);
EXPORT_SYMBOL(iowrite16);
EXPORT_SYMBOL(iowrite16be);
EXPORT_SYMBOL(iowrite32);
EXPORT_SYMBOL(iowrite32be);
EXPORT_SYMBOL(ioread8_rep);
EXPORT_SYMBOL(ioread16_rep);
EXPORT_SYMBOL(ioread32_rep);
EXPORT_SYMBOL(iowrite8_rep);
EXPORT_SYMBOL(iowrite16_rep);
EXPORT_SYMBOL(iowrite32_rep);
EXPORT_SYMBOL(ioport_map);
EXPORT_SYMBOL(ioport_unmap);
EXPORT_SYMBOL(pci_iomap);
EXPORT_SYMBOL(pci_iounmap);
