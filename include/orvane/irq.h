// include/orvane/irq.h: interrupt controller operations and the flow
// handlers that drive them.
#pragma once
#include <orvane/irqdesc.h>
#include <orvane/irq_chip.h>

extern "C" {
// The MSI entry of a line (orvane/pci.h): its interrupt is recorded in it.
struct msi_entry;

extern struct irq_chip irq_chip_none;
extern struct irq_chip irq_chip_dummy;

void irq_chip_set_defaults(struct irq_chip *chip);
int set_irq_chip(unsigned int irq, struct irq_chip *chip);
int set_irq_type(unsigned int irq, unsigned int type);
int irq_set_trigger(struct irq_desc *desc, unsigned int irq, unsigned long type);
int set_irq_data(unsigned int irq, void *data);
int set_irq_chip_data(unsigned int irq, void *data);
int irq_attach_msi(unsigned int irq, struct msi_entry *msi);
void set_irq_nested_thread(unsigned int irq, int on);
void __set_irq_handler(unsigned int irq, irq_flow_handler_t handler, int is_chained, const char *name);
void irq_install_chip_and_flow(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handler);
void irq_install_chip_flow_named(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handler,
				 const char *name);

void irq_flow_edge(unsigned int irq, struct irq_desc *desc);
// Masks and acknowledges the line on its chip (mask_ack, else mask then
// ack); the caller holds desc->lock. For cascade handlers.
void irq_mask_ack(struct irq_desc *desc, unsigned int irq);
void handle_level_irq(unsigned int irq, struct irq_desc *desc);
void irq_flow_fasteoi(unsigned int irq, struct irq_desc *desc);
void handle_simple_irq(unsigned int irq, struct irq_desc *desc);
void irq_flow_percpu(unsigned int irq, struct irq_desc *desc);
void handle_nested_irq(unsigned int irq);

void irq_check_resend(struct irq_desc *desc, unsigned int irq);
// The /proc/irq directories.
void irq_proc_setup(void);
// /proc/irq/<n> with its "spurious" file, and a directory per named action.
void irq_proc_register(unsigned int irq, struct irq_desc *desc);
void irq_proc_register_handler(unsigned int irq, struct irq_action_entry *action);
void irq_proc_remove_handler(unsigned int irq, struct irq_action_entry *action);
// Boot only: clear or set IRQ_NOPROBE.
void irq_mark_probeable(unsigned int irq);
void irq_mark_noprobe(unsigned int irq);
// The text of /proc/irq/<n>/spurious; the file's private data is the line.
struct seq_iter_ops;
extern const struct seq_iter_ops irq_spurious_seq_ops;
}

static inline void set_irq_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__set_irq_handler(irq, handle, 0, nullptr);
}
static inline void set_irq_chained_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__set_irq_handler(irq, handle, 1, nullptr);
}
