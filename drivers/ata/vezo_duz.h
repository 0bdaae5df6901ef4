// drivers/ata/vezo_duz.h: the ALi parallel ATA host driver's entry points,
// for its start-up and its tests.
#pragma once
#include <orvane/libata.h>
#include <orvane/pci.h>

extern "C" {

// Non-zero: ATAPI media commands may use DMA ("vezo_duz.atapi_dma").
extern int ali_atapi_dma;
// The M1533 ISA bridge found at start-up, or none.
extern struct pci_dev *ali_isa_bridge;

int ali_init(void);
void ali_exit(void);
int ali_probe(struct pci_dev *pdev, const struct pci_id_entry *id);
void ali_pio_mode_set(struct ata_port *ap, struct ata_dev *dev);
void ali_dma_mode_set(struct ata_port *ap, struct ata_dev *dev);
unsigned int ali_rev20_mode_filter(struct ata_dev *dev, unsigned int mask);
int ali_c2_cable_probe(struct ata_port *ap);
void ali_c2c3_after_reset(struct ata_link *link, unsigned int *classes);
int ali_atapi_dma_check(struct ata_qc *qc);
void ali_limit_sectors(struct ata_dev *dev);
void ali_atapi_dma_warn(struct ata_dev *dev);
// Timing registers of one device (t may be none) and its UDMA nibble; its
// PIO FIFO nibble.
void ali_timing_program(struct ata_port *ap, struct ata_dev *dev, const struct ata_timing *t, int udma);
void ali_fifo_set(struct ata_port *ap, struct ata_dev *dev, u8 on);

// The port templates, by revision (the probe picks one).
extern const struct ata_port_info ali_info_early;
extern const struct ata_port_info ali_info_20;
extern const struct ata_port_info ali_info_20_udma;
extern const struct ata_port_info ali_info_c2;
extern const struct ata_port_info ali_info_c4;
extern const struct ata_port_info ali_info_c5;
extern struct ata_port_ops ali_early_port_ops;
extern struct ata_port_ops ali_20_port_ops;
extern struct ata_port_ops ali_c2_port_ops;
extern struct ata_port_ops ali_c4_port_ops;
extern struct ata_port_ops ali_c5_port_ops;
extern struct scsi_host_methods ali_sht;
extern struct pci_driver ali_pci_driver;

}
