// orvane:host-build
// Machine-check reporting: the board's crash-dump hook, installed by
// loadable code and called by the machine check and the watchdog's
// time-hog path, and the syndrome decoders named by the CPU table, which
// print the cause bits by name for kernel-mode events when the board has
// no hook of its own.
#include <asm/cputable.h>
#include <asm/reg.h>
#include <asm/trap-hw.h>
#include <asm/processor.h>
#include <orvane/printk.h>
#include <asm/traps.h>
#include <orvane/export.h>
#include <orvane/kernel.h>

extern "C" {

int (*vesk_mchk)(struct trap_frame *f, int arg);
EXPORT_SYMBOL(vesk_mchk);

struct mcsr_bit_name {
	u32 bit;
	const char *text;
	bool unrecoverable;
};

static constinit const struct mcsr_bit_name e500_mcsr_bits[] = {
	{0x80000000, "Machine Check Signal\n", false},
	{0x40000000, "Instruction Cache Parity Error\n", false},
	{0x20000000, "Data Cache Push Parity Error\n", false},
	{0x10000000, "Data Cache Parity Error\n", false},
	{0x80, "Bus - Instruction Address Error\n", false},
	{0x40, "Bus - Read Address Error\n", false},
	{0x20, "Bus - Write Address Error\n", false},
	{0x10, "Bus - Instruction Data Error\n", false},
	{0x8, "Bus - Read Data Bus Error\n", false},
	{0x4, "Bus - Write Data Bus Error\n", false},
	{0x2, "Bus - Instruction Parity Error\n", false},
	{0x1, "Bus - Read Parity Error\n", false},
};

#define MCSR_ICPERR 0x40000000u
#define MCSR_MAV 0x00080000u
#define MCSR_MEA 0x00040000u
#define MCSR_IF 0x00010000u

// The address bit is printed with the address register; instruction-fetch
// errors that follow an instruction-cache parity error are its echo.
static constinit const struct mcsr_bit_name e500mc_mcsr_bits[] = {
	{0x80000000, "Machine Check Signal\n", false},
	{MCSR_ICPERR, "Instruction Cache Parity Error\n", false},
	{0x20000000, "Data Cache Parity Error\n", true},
	{0x04000000, "Hit on multiple TLB entries\n", true},
	{0x00100000, "Non-maskable interrupt\n", false},
	{MCSR_MAV, nullptr, false},
	{MCSR_IF, "Instruction Fetch Error Report\n", true},
	{0x8000, "Load Error Report\n", true},
	{0x4000, "Store Error Report\n", true},
	{0x2000, "Guarded Load Error Report\n", true},
	{0x8, "Bus - Read Data Bus Error\n", false},
	{0x2, "Simultaneous tlbsync operations\n", false},
	{0x1, "Level 2 Cache Error\n", true},
};

static void mcsr_header(unsigned long mcsr)
{
	printk("Machine check in kernel mode.\n");
	printk("Caused by (from MCSR=%lx): ", mcsr);
}

int mcsr_report_e500(struct trap_frame *frame)
{
	unsigned long mcsr = trap_hw_mcsr();
	mcsr_header(mcsr);
	for (const auto &b : e500_mcsr_bits)
		if (mcsr & b.bit)
			printk("%s", b.text);
	return 0;
}

int mcsr_report_e500mc(struct trap_frame *frame)
{
	unsigned long mcsr = trap_hw_mcsr();
	bool recoverable = true;
	mcsr_header(mcsr);
	unsigned long shown = mcsr;
	for (const auto &b : e500mc_mcsr_bits) {
		if (!(shown & b.bit))
			continue;
		if (b.bit == MCSR_MAV) {
			printk("Machine Check %s Address: %#llx\n", (mcsr & MCSR_MEA) ? "Physical" : "Effective",
			       (unsigned long long)trap_hw_mcar());
			continue;
		}
		printk("%s", b.text);
		if (b.unrecoverable)
			recoverable = false;
		if (b.bit == MCSR_ICPERR) {
			// Flash-invalidate the instruction cache and wait for it.
			trap_hw_l1csr1_write(trap_hw_l1csr1() | L1CSR1_ICFI);
			while (trap_hw_l1csr1() & L1CSR1_ICFI)
				cpu_relax();
			shown &= ~(unsigned long)MCSR_IF;
		}
	}
	// Write-one-to-clear what was seen.
	trap_hw_mcsr_write((u32)mcsr);
	return recoverable && trap_hw_mcsr() == 0;
}
}
