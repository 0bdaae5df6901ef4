// In-kernel checks of the MPIC on the board: the controller the boot set up
// from the tree, the UART's interrupt mapped from its node, and do_IRQ
// delivering it. The
// UART's transmit-holding-empty interrupt fires without any input; its
// receive interrupt brings what the guest test types on the console.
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
#include <asm/time.h>
#include <asm/time-hw.h>

#define UART_RBR 0
#define UART_IER 1
#define UART_IIR 2
#define UART_LSR 5
#define UART_IER_RDI 0x01
#define UART_IER_THRI 0x02
#define UART_LSR_DR 0x01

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

// The boot's controller and the UART's interrupt from its node; 0 or
// VIRQ_NONE. The checks run before the serial driver claims the port.
static unsigned int mpic_uart_setup(void)
{
	if (!mpic_primary_controller || ppc_md.irq_fetch != mpic_fetch_irq)
		return VIRQ_NONE;
	uart = (volatile u8 __iomem *)ioremap(0xfe0004500ull, 0x100);
	if (!uart)
		return VIRQ_NONE;

	struct of_node *np = of_find_node_by_path("/soc@fe0000000/serial@4500");
	if (!np)
		return VIRQ_NONE;
	unsigned int virq = irq_of_parse_and_map(np, 0);
	of_node_put(np);
	if (virq == VIRQ_NONE)
		return VIRQ_NONE;
	struct irq_desc *desc = irq_to_desc(virq);
	printk("mpic_check: uart hwirq %u virq %u sense %u level %d\n", (unsigned)virq_to_hw(virq), virq,
	       (unsigned)(desc->status & IRQ_TYPE_SENSE_MASK), !!(desc->status & IRQ_LEVEL));
	return virq;
}

static int mpic_uart(void)
{
	unsigned int virq = mpic_uart_setup();
	if (virq == VIRQ_NONE)
		return -ENODEV;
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

static char rx_line[64];
static volatile unsigned int rx_len;
static volatile int rx_irqs;
static volatile bool rx_done;

// Drains the receiver; a carriage return or a newline ends the line.
static irqreturn_t uart_rx(int irq, void *cookie)
{
	rx_irqs = rx_irqs + 1;
	while (in_8(uart + UART_LSR) & UART_LSR_DR) {
		char c = (char)in_8(uart + UART_RBR);
		if (rx_done)
			continue;
		if (c == '\r' || c == '\n')
			rx_done = rx_len > 0;
		else if (rx_len < sizeof(rx_line) - 1) {
			rx_line[rx_len] = c;
			rx_len = rx_len + 1;
		}
	}
	return IRQ_HANDLED;
}

// A line typed on the console arrives through the UART's receive interrupt
// and the MPIC, not by polling.
static int mpic_uart_rx(void)
{
	unsigned int virq = mpic_uart_setup();
	if (virq == VIRQ_NONE)
		return -ENODEV;
	int cookie;
	int err = request_irq(virq, uart_rx, 0, "uart-rx", &cookie);
	if (err)
		return err;
	while (in_8(uart + UART_LSR) & UART_LSR_DR) // nothing typed before the prompt counts
		in_8(uart + UART_RBR);
	out_8(uart + UART_IER, UART_IER_RDI);
	printk("mpic_uart_rx: waiting for a line\n");
	local_irq_enable();
	u64 give_up = tb_read() + tb_ticks_per_sec * 20;
	while (!rx_done && tb_read() < give_up)
		__asm__ __volatile__("" ::: "memory");
	local_irq_disable();
	out_8(uart + UART_IER, 0);
	free_irq(virq, &cookie);
	rx_line[rx_len] = 0;
	printk("mpic_uart_rx: received \"%s\" in %d interrupts\n", rx_line, rx_irqs);
	return rx_done && rx_irqs > 0 ? 0 : -ETIME;
}
KTEST(mpic_uart_rx);
