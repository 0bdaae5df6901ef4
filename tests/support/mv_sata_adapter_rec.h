// An adapter record over a model window with the host layer's default
// settings, as the host layer fills it before the core's initialisation.
// The caller frees it with free().
#pragma once
#include <stdlib.h>
#include "mv_sata_model.h"
#include "../../drivers/sata/mv_core.h"

static inline struct mv_sata_adapter *mv_sata_model_adapter(struct mv_sata_model *m, u16 device, u8 revision,
							     mv_event_callback event)
{
	struct mv_sata_adapter *a = (struct mv_sata_adapter *)calloc(1, sizeof(*a));
	a->pci_device_id = device;
	a->pci_revision = revision;
	a->regs = mv_sata_model_base(m);
	a->coal_count[0] = a->coal_count[1] = MV_DEFAULT_COAL_COUNT;
	a->coal_time[0] = a->coal_time[1] = MV_DEFAULT_COAL_TIME;
	a->event = event;
	a->pci_command = MV_DEFAULT_PCI_COMMAND;
	a->pci_serr_mask = MV_DEFAULT_PCI_SERR_MASK;
	a->pci_irq_mask = MV_DEFAULT_PCI_IRQ_MASK;
	return a;
}
