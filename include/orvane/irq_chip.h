// include/orvane/irq_chip.h: the operations of an interrupt controller, a
// record that controller drivers embed (orvane/irq.h has the calls).
#pragma once
#include <orvane/types.h>

extern "C" {
struct irq_chip {
	const char *name;
	int (*startup)(unsigned int irq);
	void (*shutdown)(unsigned int irq);
	void (*enable)(unsigned int irq);
	void (*disable)(unsigned int irq);
	void (*ack)(unsigned int irq);
	void (*mask)(unsigned int irq);
	void (*mask_ack)(unsigned int irq);
	void (*unmask)(unsigned int irq);
	void (*eoi)(unsigned int irq);
	void (*end)(unsigned int irq);
	int (*set_affinity)(unsigned int irq, const void *mask);
	int (*retrigger)(unsigned int irq);
	int (*set_type)(unsigned int irq, unsigned int type);
	int (*set_wake)(unsigned int irq, unsigned int on);
	void (*bus_lock)(unsigned int irq);
	void (*bus_sync_unlock)(unsigned int irq);
	const char *type_name;
};
}
