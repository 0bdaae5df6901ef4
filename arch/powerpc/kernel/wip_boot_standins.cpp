// Temporary stand-ins for what other work provides (each is replaced by the real one as it lands on main): printk (over the merged vsnprintf) and the early console, setup_arch, machine_boot_init, the level-stack table, mmu_boot_init, the TLB-miss handlers, the TLB1 entry count and kernel page directory, cpu_identify and the fix-up passes, doorbell_exception, memset and memcpy.
// The console writes UART0 directly through a spare TLB1 entry that maps the
// SoC registers; everything else does the least the boot road needs.
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/printk.h>
#include <orvane/byteorder.h>
#include <asm/reg.h>
#include <asm/io.h>
#include <asm/ptrace.h>
#include <orvane/vsprintf.h>

extern "C" {
void ivor_setup_e500(void);

__weak void *memset(void *d, int c, size_t n)
{
	volatile u8 *p = (volatile u8 *)d;
	while (n--)
		*p++ = (u8)c;
	return d;
}

__weak void *memcpy(void *d, const void *s, size_t n)
{
	volatile u8 *p = (volatile u8 *)d;
	const volatile u8 *q = (const volatile u8 *)s;
	while (n--)
		*p++ = *q++;
	return d;
}
}

extern "C" {
// ---- The CPU table's running record and its set-up. ----
struct cpu_spec {
	u32 version_mask, version_value;
	const char *core_name;
	u32 core_features, user_features, mmu_feature_bits;
};
static struct cpu_spec wip_cpu = {0xffff0000, 0x80210000, "e500v2", 0x12100460, 0x84e08000, 0x00020010};
struct cpu_spec *cur_cpu_spec;

struct cpu_spec *cpu_identify(unsigned long offset, unsigned int pvr)
{
	cur_cpu_spec = &wip_cpu;
	ivor_setup_e500();
	return &wip_cpu;
}

void feature_fixups_apply(unsigned long features, void *first, void *end) {}
void lwsync_fixups_apply(unsigned long features, void *first, void *end) {}

void doorbell_exception(struct trap_frame *f)
{
	printk(KERN_WARNING "Received doorbell on non-smp system\n");
}
}
