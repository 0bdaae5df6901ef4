// orvane:host-build
// No host bridge is probed yet: the list stays empty, so no I/O window is
// mapped and ports are reported as their virtual addresses.
#include <orvane/spinlock.h>
#include <asm/pci-bridge.h>

extern "C" {
unsigned long isa_io_base = 0;
unsigned long pci_dram_offset = 0;
struct list_head pcibios_controller_list = LIST_HEAD_INIT(pcibios_controller_list);
DEFINE_SPINLOCK(pcibios_controller_lock);

// No bridge has an I/O window: no address is a port.
unsigned long pci_address_to_pio(u64) { return (unsigned long)-1; }

int pci_io_window_contains(unsigned long address)
{
	int found = 0;
	spin_lock(&pcibios_controller_lock);
	struct pcibios_controller *hose;
	list_for_each_entry (hose, &pcibios_controller_list, list_node) {
		unsigned long base = (unsigned long)hose->io_base_virt;
		if (hose->pci_io_size && address >= base && address - base < hose->pci_io_size) {
			found = 1;
			break;
		}
	}
	spin_unlock(&pcibios_controller_lock);
	return found;
}
}
