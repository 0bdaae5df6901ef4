// In-kernel check of the MPIC on the board: the controller from the tree,
// the UART's interrupt mapped from its node, and do_IRQ delivering it. The
// UART's transmit-holding-empty interrupt fires without any input.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/of.h>
#include <orvane/irq.h>
#include <orvane/interrupt.h>
#include <orvane/irqflags.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <asm/mpic.h>
#include <asm/machdep.h>
#include <asm/pgtable.h>

#define UART_IER 1
#define UART_IIR 2
#define UART_IER_THRI 0x02

static volatile u8 __iomem *uart;
static int uart_irqs;
static volatile u8 uart_iir;

static irqreturn_t uart_thre(int irq, void *cookie)
{
	__atomic_add_fetch(&uart_irqs, 1, __ATOMIC_RELAXED);
	uart_iir = in_8(uart + UART_IIR); // reading IIR clears the THRE cause
	out_8(uart + UART_IER, 0);
	return IRQ_HANDLED;
}

static int mpic_uart(void)
{
	if (!irq_desc_table)
		irq_desc_boot_init();
	// No vmalloc space yet, so mappings made after memory initialisation
	// have nowhere to go: for this check, take them from the early I/O
	// area, as the controller set-up at boot would.
	int saved_mem_init_done = mem_init_done;
	mem_init_done = 0;
	board_init_irq();
	uart = (volatile u8 __iomem *)ioremap(0xfe0004500ull, 0x100);
	mem_init_done = saved_mem_init_done;
	if (!mpic_primary_controller)
		return -ENODEV;
	ppc_md.irq_fetch = mpic_fetch_irq;

	struct of_node *np = of_find_node_by_path("/soc@fe0000000/serial@4500");
	if (!np)
		return -ENODEV;
	unsigned int virq = irq_of_parse_and_map(np, 0);
	of_node_put(np);
	if (virq == VIRQ_NONE)
		return -ENXIO;
	struct irq_desc *desc = irq_to_desc(virq);
	printk("mpic_check: uart hwirq %u virq %u sense %u level %d\n", (unsigned)virq_to_hw(virq), virq,
	       (unsigned)(desc->status & IRQ_TYPE_SENSE_MASK), !!(desc->status & IRQ_LEVEL));

	if (!uart)
		return -ENOMEM;
	int cookie;
	int err = request_irq(virq, uart_thre, 0, "uart-thre", &cookie);
	if (err)
		return err;

	u32 spurious = spurious_irq_count;
	out_8(uart + UART_IER, UART_IER_THRI);
	local_irq_enable();
	for (int i = 0; i < 200000 && !__atomic_load_n(&uart_irqs, __ATOMIC_RELAXED); i++)
		__asm__ __volatile__("" ::: "memory");
	local_irq_disable();
	out_8(uart + UART_IER, 0);
	free_irq(virq, &cookie);
	printk("mpic_check: delivered %d, iir %02x, spurious %u\n", uart_irqs, uart_iir,
	       (unsigned)(spurious_irq_count - spurious));
	return uart_irqs == 1 && (uart_iir & 0x0f) == 0x02 ? 0 : -EIO;
}
KTEST(mpic_uart);
