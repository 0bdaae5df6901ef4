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

// ---- Console: UART0 at CCSR + 0x4500, CCSR at physical 0xf_e000_0000. ----
// Below the kernel base: the boot mapping covers everything above it.
static constexpr unsigned long wip_ccsr_va = 0xa0000000ul;
static bool wip_ccsr_mapped;

static void wip_map_ccsr(void)
{
	mtspr(SPRN_MAS0, 0x10000000u | (15u << 16));          // TLB1 entry 15
	mtspr(SPRN_MAS1, 0xc0000000u | (5u << 8));            // V, IPROT, 1 MB
	mtspr(SPRN_MAS2, wip_ccsr_va | 0x0a);                 // I, G
	mtspr(SPRN_MAS3, 0xe0000000u | 0x05);                 // SR, SW
	mtspr(SPRN_MAS7, 0xfu);
	__asm__ __volatile__("isync; tlbwe; isync" ::: "memory");
	wip_ccsr_mapped = true;
}

static void wip_putc(char c)
{
	if (!wip_ccsr_mapped)
		wip_map_ccsr();
	volatile u8 *uart = (volatile u8 *)(wip_ccsr_va + 0x4500);
	if (c == '\n')
		wip_putc('\r');
	for (int spin = 0; spin < 100000 && !(in_8(uart + 5) & 0x20); spin++)
		;
	out_8(uart, (u8)c);
}

extern "C" void early_console_puts(const char *s)
{
	while (*s)
		wip_putc(*s++);
}

extern "C" int vprintk(const char *fmt, va_list ap)
{
	// Drop the level prefix: the console shows every level.
	if (fmt[0] == '<' && fmt[1] >= '0' && fmt[1] <= '7' && fmt[2] == '>')
		fmt += 3;
	char buf[512];
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	early_console_puts(buf);
	return n;
}

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

// ---- Machine initialisation: only the command line is needed so far. ----
static u32 wip_dt_phys;
static char wip_cmdline[512];

extern "C" void machine_boot_init(unsigned long dt, unsigned long r4, unsigned long r5, unsigned long r6,
				  unsigned long r7)
{
	wip_dt_phys = (u32)dt;
}

// Finds /chosen/bootargs in the flattened tree.
static void wip_read_bootargs(void)
{
	const u8 *blob = (const u8 *)(unsigned long)(wip_dt_phys + 0xc0000000u);
	if (get_unaligned_be32(blob) != 0xd00dfeed)
		return;
	const u8 *st = blob + get_unaligned_be32(blob + 8);
	const char *strings = (const char *)blob + get_unaligned_be32(blob + 12);
	int depth = 0;
	bool in_chosen = false;
	for (u32 off = 0;;) {
		u32 tok = get_unaligned_be32(st + off);
		off += 4;
		if (tok == 1) { // begin node
			const char *name = (const char *)st + off;
			u32 n = 0;
			while (name[n])
				n++;
			off += (n + 4) & ~3u;
			depth++;
			in_chosen = depth == 2 && n == 6 && name[0] == 'c' && name[1] == 'h' && name[5] == 'n';
		} else if (tok == 2) { // end node
			depth--;
			in_chosen = false;
		} else if (tok == 3) { // property
			u32 len = get_unaligned_be32(st + off);
			const char *pname = strings + get_unaligned_be32(st + off + 4);
			const char *val = (const char *)st + off + 8;
			static const char want[] = "bootargs";
			bool match = in_chosen;
			for (u32 i = 0; match && i < sizeof(want); i++)
				match = pname[i] == want[i];
			if (match) {
				u32 i = 0;
				for (; i < len && i < sizeof(wip_cmdline) - 1 && val[i]; i++)
					wip_cmdline[i] = val[i];
				wip_cmdline[i] = 0;
				return;
			}
			off += 8 + ((len + 3) & ~3u);
		} else if (tok != 4) {
			return; // end of the structure, or something unknown
		}
	}
}

extern "C" {
void *exception_level_stack_table[3];

void setup_arch(char **command_line)
{
	wip_read_bootargs();
	*command_line = wip_cmdline;
}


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
