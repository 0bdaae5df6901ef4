// asm/fsl_pci.h: the SoC's PCI and PCI Express host bridges, their
// indirect configuration access and the board's PCI fix-ups.
#pragma once
#include <orvane/types.h>

extern "C" {
struct of_node;
struct pci_bus;
struct pci_dev;
struct pci_bus_ops;
struct pcibios_controller;
struct resource;

// Controller registers, offsets from the first "reg" range.
#define FSL_PCI_CFG_ADDR 0x000
#define FSL_PCI_CFG_DATA 0x004
#define FSL_PCI_POW_BASE 0xC00 // outbound window n (1-4) at + 0x20 * n
#define FSL_PCI_PIW_BASE 0xD80 // inbound window n (0-2) at + 0x20 * n
#define FSL_PCI_WIN_STRIDE 0x20
#define FSL_PCI_WIN_TAR 0x00
#define FSL_PCI_WIN_TEAR 0x04 // outbound only
#define FSL_PCI_WIN_BAR 0x08
#define FSL_PCI_WIN_AR 0x10
#define FSL_PCI_POWAR_EN 0x80000000u
#define FSL_PCI_POWAR_MEM_RW 0x00044000u
#define FSL_PCI_POWAR_IO_RW 0x00088000u
#define FSL_PCI_PIWAR_2G 0xA0F5501Eu
#define FSL_PCI_PIWAR_4G 0xA0F5501Fu
// The PCI Express link training state (configuration dword) and the
// first state of a link that is up.
#define FSL_PCIE_LTSSM 0x404
#define FSL_PCIE_LTSSM_L0 0x16

extern int fsl_pcie_bus_fixup_seen;

int fsl_pci_bridge_add(struct of_node *dev, int is_primary);
void fsl_pci_atmu_setup(struct pcibios_controller *hose, struct resource *rsrc);
int board_pci_hide_host_bridge(struct pcibios_controller *hose, unsigned char bus, unsigned char devfn);
void fsl_pci_bus_windows_inherit(struct pci_bus *bus);
void fsl_pcie_header_fixup(struct pci_dev *dev);
void board_pci_fixup_marvell(struct pci_dev *dev);
void board_pci_fixup_nec_usb(struct pci_dev *dev);
u64 fsl_pci_ccsr_bus_base(struct pcibios_controller *hose);

// Indirect configuration access (arch/powerpc/sysdev/indirect_pci.cpp).
extern struct pci_bus_ops indirect_pci_ops;
void indirect_pci_setup(struct pcibios_controller *hose, u64 cfg_addr, u64 cfg_data, u32 flags);
int indirect_config_read(struct pci_bus *bus, unsigned int devfn, int offset, int len, u32 *val);
int indirect_config_write(struct pci_bus *bus, unsigned int devfn, int offset, int len, u32 val);
// A read that skips the board's configuration filter (the host bridge's
// own header, which the filter hides from the scan).
int indirect_config_read_unfiltered(struct pcibios_controller *hose, int busnr, unsigned int devfn, int offset,
				    int len, u32 *val);
}
