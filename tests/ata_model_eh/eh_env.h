// Helpers of the error-handling tests over the model host: SCSI reads and
// writes, something done to the model at a later tick (while a command
// hangs), the kernel log, and SATA port tables whose SCR operations reach
// the model's link block.
#pragma once
#include <functional>
#include <string>
#include "ata_model_host.h"
#include <orvane/timer.h>

// READ(10) / WRITE(10) of n sectors at lba; retries as the mid-layer counts them.
amh_result eh_read(amh_host &h, u32 lba, unsigned n, void *buf, int retries = 0, unsigned devno = 0);
amh_result eh_write(amh_host &h, u32 lba, unsigned n, const void *buf, int retries = 0, unsigned devno = 0);

// Runs fn from the timer softirq `ms` ticks from now (one at a time).
void eh_later(unsigned ms, std::function<void()> fn);
void eh_later_cancel();

// Times `what` occurs in s.
unsigned eh_count(const std::string &s, const std::string &what);

// Port tables for a SATA channel: SFF or BMDMA operations with SCR access
// to the model of eh_sata_model (one SATA host at a time).
extern struct ata_port_ops eh_sata_pio_ops;
extern struct ata_port_ops eh_sata_dma_ops;
// The BMDMA table with the plain SATA hard reset, which cannot classify.
extern struct ata_port_ops eh_sata_std_ops;
extern struct ata_sff_model *eh_sata_model;
// Options for such a host: the table, ATA_PCAP_SATA, and the model's PHY
// put in front of the channel with a cable of max_spd (before the start).
amh_opts eh_sata_opts(bool dma = true);
void eh_sata_attach(amh_host &h, unsigned max_spd);

// Clears device devno's faults when the channel's line next goes up (the
// failing command's interrupt), so the recovery that follows finds a
// healthy device.
void eh_clear_fault_on_irq(struct ata_sff_model *m, unsigned devno = 0);
