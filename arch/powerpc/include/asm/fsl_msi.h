// asm/fsl_msi.h: the SoC's MSI block: 256 message numbers in eight shared
// registers of 32, each register cascaded on one interrupt of the parent
// controller, and the index register devices write their data word to.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <asm/msi_bitmap.h>

#define FSL_PIC_IP_MPIC 1
#define FSL_PIC_IP_IPIC 2
#define FSL_MSI_NR_REGS 8
#define FSL_MSI_IRQS_PER_REG 32
#define FSL_MSI_NR_IRQS (FSL_MSI_NR_REGS * FSL_MSI_IRQS_PER_REG)
// Shared register n is at n * stride; the index register at its offset.
#define FSL_MSI_MPIC_SHARED_STRIDE 0x10
#define FSL_MSI_IPIC_SHARED_STRIDE 0x4
#define FSL_MSI_MPIC_MSIIR 0x140
#define FSL_MSI_IPIC_MSIIR 0x38

extern "C" {
struct irq_host;
struct irq_desc;
struct pci_dev;
struct platform_device;
struct of_match_entry;
struct pcibios_controller;

struct fsl_msi_unit {
	struct irq_host *irqhost; // linear, FSL_MSI_NR_IRQS numbers
	u32 msi_addr_offset;      // index register, from the bus base of the register block
	void __iomem *msi_regs;
	u32 feature; // FSL_PIC_IP_*
	unsigned int msi_virqs[FSL_MSI_NR_REGS]; // cascade interrupts, 0: none
	struct msi_bitmap bitmap;
	struct list_head list; // in fsl_msi_unit_list
	u32 phandle;
};

// The handler data of a cascade interrupt.
struct fsl_msi_cascade_record {
	struct fsl_msi_unit *msi_data;
	int index; // the shared register
};

// The match data of the driver's table.
struct fsl_msi_feature {
	u32 fsl_pic_ip;
	u32 msiir_offset;
};

extern struct list_head fsl_msi_unit_list;

int fsl_of_msi_probe(struct platform_device *dev, const struct of_match_entry *match);
int fsl_msi_remove(struct platform_device *dev);
int fsl_msi_driver_init(void);
void fsl_msi_cascade_handler(unsigned int irq, struct irq_desc *desc);
int fsl_msi_host_bind(struct irq_host *host, unsigned int virq, u32 hw);
void fsl_msi_ack(unsigned int irq);
int fsl_msi_device_check(struct pci_dev *dev, int nvec, int type);
int fsl_msi_create_irqs(struct pci_dev *dev, int nvec, int type);
void fsl_msi_release_irqs(struct pci_dev *dev);
}
