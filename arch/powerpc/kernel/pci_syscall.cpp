// orvane:host-build
// System call 200: where a host bridge's windows lie.
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/syscalls.h>
#include <asm/pci-bridge.h>

// The windows of the host bridge that carries a bus, for user-space
// drivers that reach devices through /dev/mem.
extern "C" long pci_iobase_syscall(long which, unsigned long bus, unsigned long)
{
	struct pcibios_controller *hose = pci_find_hose_for_busnr(bus);
	if (!hose)
		return -ENODEV;
	switch (which) {
	case IOBASE_BRIDGE_NUMBER:
		return (long)hose->first_busno;
	case IOBASE_MEMORY:
		return (long)hose->pci_mem_offset;
	case IOBASE_IO:
		return (long)hose->io_base_phys;
	case IOBASE_ISA_IO:
		return (long)isa_io_base;
	case IOBASE_ISA_MEM:
		return (long)isa_mem_base;
	}
	return -EOPNOTSUPP;
}

extern "C" long sys_pciconfig_iobase(long which, unsigned long bus, unsigned long devfn)
{
	return pci_iobase_syscall(which, bus, devfn);
}
