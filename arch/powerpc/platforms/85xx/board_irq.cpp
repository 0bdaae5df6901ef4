// orvane:host-build
// The board's fixed interrupt mappings, made once the MPIC is started.
#include <asm/board_cpld.h>
#include <asm/irq.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/of.h>
#include <orvane/printk.h>

extern "C" {

void board_register_irqs(void)
{
	struct of_node *np = of_find_node_by_type(nullptr, "open-pic");
	struct irq_host *host = np ? irq_find_host(np) : nullptr;
	// The node is needed only to find its host, so the reference is dropped before the early
	// return.
	of_node_put(np);
	if (!host)
		return;
	static const struct {
		unsigned int hw;
		const char *msg;
	} fixed[] = {{27, "Cannot register MPC85xx_IRQ_HT irq\n"}, {18, "Cannot register DDR_DRAM_2627 irq\n"}};
	for (const auto &f : fixed) {
		// A virq of 0 means no mapping was made; it is logged and the loop goes on to the next
		// source.
		unsigned int virq = irq_create_mapping(host, f.hw);
		if (!virq)
			printk("%s", f.msg);
		else
			set_irq_type(virq, IRQ_TYPE_LEVEL_HIGH);
	}
	// Sources 0 to 10 each take their trigger type from board_irq_sense.
	for (unsigned int hw = 0; hw <= 10; hw++) {
		unsigned int virq = irq_create_mapping(host, hw);
		if (!virq)
			printk(KERN_INFO "Failed to register VESK interrupt %d\n", hw);
		else
			set_irq_type(virq, board_irq_sense(hw));
	}
	// These four are only mapped; no trigger type is set here.
	for (unsigned int hw = 247; hw <= 250; hw++)
		if (!irq_create_mapping(host, hw))
			printk(KERN_INFO "Failed to register VESK interrupt %d\n", hw);
}

}
