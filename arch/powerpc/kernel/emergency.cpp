// The emergency window: one TLB1 entry of address space 1 maps the first
// megabyte of the SoC register block. The kernel never runs in that space,
// so the entry collides with no mapping at any stage of the boot (the boot
// mapping, the CAM entries, the page tables); an access switches data
// translation to it for one instruction with interrupts off.
#include <asm/emergency.h>
#include <asm/udbg.h>
#include <asm/mmu.h>
#include <asm/reg.h>
#include <asm/tlb-hw.h>
#include <asm/irqflags.h>
#include <orvane/irqflags.h>
#include <orvane/console.h>
#include <orvane/printk.h>
#include <orvane/notifier.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/hardirq.h>

namespace {

constexpr unsigned long WINDOW_VA = 0xffe00000ul;
bool window_ready;

void window_map()
{
	if (window_ready)
		return;
	// The last TLB1 entry: the CAM entries of low memory take the first ones.
	u32 esel = (tlb1_entry_count ? tlb1_entry_count : 16) - 1;
	tlbhw_mtspr<SPRN_MAS0>(MAS0_TLBSEL1 | MAS0_ESEL(esel));
	tlbhw_mtspr<SPRN_MAS1>(MAS1_VALID | MAS1_IPROT | MAS1_TS | MAS1_TSIZE(20));
	tlbhw_mtspr<SPRN_MAS2>(WINDOW_VA | MAS2_I | MAS2_G);
	tlbhw_mtspr<SPRN_MAS3>(((u32)BOARD_CCSR_PHYS & MAS3_RPN_MASK) | MAS3_SR | MAS3_SW);
	tlbhw_mtspr<SPRN_MAS7>((u32)(BOARD_CCSR_PHYS >> 32));
	tlbhw_we();
	window_ready = true;
}

unsigned long window_addr(unsigned long offset)
{
	window_map();
	return WINDOW_VA + (offset & (BOARD_CCSR_SIZE - 1));
}

// The window's register accessors for the 16550 back-end: the "address" it
// passes is the offset into the SoC block.
u8 uart_read(volatile u8 __iomem *reg) { return emergency_read8((unsigned long)reg); }
void uart_write(volatile u8 __iomem *reg, u8 v) { emergency_write8((unsigned long)reg, v); }
constinit const uart16550_access window_uart = {uart_read, uart_write};

bool uart_start()
{
	if (early_console_hooks.putc)
		return false;
	uart16550_regs = &window_uart;
	uart16550_early_init((void __iomem *)(unsigned long)BOARD_UART0_OFFSET, 115200, 0);
	return true;
}

int panic_watch_call(struct notifier *, unsigned long, void *message)
{
	for (struct console *c = console_drivers; c; c = c->next)
		if ((c->flags & CON_ENABLED) && c->write)
			return 0;
	if (!in_interrupt()) {
		early_console_emergency();
		return 0;
	}
	// Interrupt context may not take the console lock: the line alone.
	if (uart_start()) {
		early_console_puts("Kernel panic - not syncing: ");
		early_console_puts((const char *)message);
		early_console_puts("\n");
	}
	return 0;
}
struct notifier panic_watch = {panic_watch_call, nullptr, 0x7fffffff};

// A store through the window: data translation in address space 1 for the
// one store, then back.
#define WINDOW_STORE(insn) \
	"mfmsr %0\n\tori %1,%0,%4\n\tmtmsr %1\n\tisync\n\t" insn " %2,0(%3)\n\tmbar\n\tmtmsr %0\n\tisync"
template <typename T> void window_store(unsigned long offset, T value)
{
	unsigned long flags, msr, tmp;
	local_irq_save(flags);
	unsigned long va = window_addr(offset);
	if constexpr (sizeof(T) == 1)
		__asm__ __volatile__(WINDOW_STORE("stb") : "=&r"(msr), "=&r"(tmp) : "r"((u32)value), "b"(va), "i"(MSR_DS)
				     : "memory");
	else
		__asm__ __volatile__(WINDOW_STORE("stw") : "=&r"(msr), "=&r"(tmp) : "r"((u32)value), "b"(va), "i"(MSR_DS)
				     : "memory");
	local_irq_restore(flags);
}

} // namespace

extern "C" {

u8 emergency_read8(unsigned long offset)
{
	unsigned long flags, msr, tmp;
	u32 v;
	// The miss handlers use the MAS registers too: no interrupt in between.
	local_irq_save(flags);
	unsigned long va = window_addr(offset);
	__asm__ __volatile__("mfmsr %1\n\tori %2,%1,%4\n\tmtmsr %2\n\tisync\n\tlbz %0,0(%3)\n\tmtmsr %1\n\tisync"
			     : "=&r"(v), "=&r"(msr), "=&r"(tmp)
			     : "b"(va), "i"(MSR_DS)
			     : "memory");
	local_irq_restore(flags);
	return (u8)v;
}

void emergency_write8(unsigned long offset, u8 value) { window_store(offset, value); }
void emergency_write32(unsigned long offset, u32 value) { window_store(offset, value); }

int early_console_emergency(void)
{
	if (!uart_start())
		return -EBUSY;
	early_console_register();
	return 0;
}

void emergency_panic_watch(void)
{
	static bool registered;
	if (!registered)
		atomic_notifier_chain_register(&panic_notifier_list, &panic_watch);
	registered = true;
}

void emergency_board_reset(void)
{
	local_irq_disable();
	emergency_write32(BOARD_RSTCR_OFFSET, 0x2);
	for (;;)
		__asm__ __volatile__("" ::: "memory");
}

}
