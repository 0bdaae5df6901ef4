// drivers/ata/libata-ops.cpp: the exported base operations tables and the
// dummy port.
#include "libata.h"
#include <orvane/export.h>

namespace {

// Fills the operations tables that port drivers share. sata_port_ops names ata_base_port_ops as
// its parent and adds command deferral and hard reset. The dummy table fails a command sent
// through it with ATA_EMASK_SYSTEM.
unsigned int ata_dummy_qc_issue(struct ata_qc *qc) { return ATA_EMASK_SYSTEM; }

void ata_dummy_error_handler(struct ata_port *ap) {}

} // namespace

extern "C" {

constinit const struct ata_port_ops ata_base_port_ops = {
	.prereset = ata_std_prereset,
	.postreset = ata_std_postreset,
	.eh_run = ata_std_error_handler,
};
EXPORT_SYMBOL_GPL(ata_base_port_ops);

constinit const struct ata_port_ops sata_port_ops = {
	.qc_may_defer = ata_std_qc_defer,
	.hardreset = sata_std_hardreset,
	.parent_ops = &ata_base_port_ops,
};
EXPORT_SYMBOL_GPL(sata_port_ops);

// Though its handler is empty, a non-null eh_run makes ata_qc_complete take the error-handler path
// for this port.
constinit struct ata_port_ops ata_dummy_port_ops = {
	.qc_prepare = ata_noop_qc_prep,
	.qc_send = ata_dummy_qc_issue,
	.eh_run = ata_dummy_error_handler,
};
EXPORT_SYMBOL_GPL(ata_dummy_port_ops);

constinit const struct ata_port_info ata_dummy_port_info = {
	.port_ops = &ata_dummy_port_ops,
};
EXPORT_SYMBOL_GPL(ata_dummy_port_info);

} // extern "C"
