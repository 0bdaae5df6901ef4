// The legacy serial ports as the 8250 driver's board device (target only:
// it needs the expanded tree's interrupt mapping).
#include <asm/udbg.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <asm/emergency.h>
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/of_irq.h>
#include <orvane/ioport.h>
#include <orvane/init.h>
#include <orvane/errno.h>
#include <orvane/platform_device.h>
#include <orvane/serial_8250.h>
#include <asm/pci-bridge.h>

extern "C" {

// The 8250 driver's ports: one "serial8250" platform device whose records
// describe the ports found above, with their mapped registers and the
// interrupt the tree gives them (none while no controller maps it: the
// driver then polls).
int serial_dev_init(void)
{
	struct serial8250_platform_port ports[MAX_LEGACY_SERIAL_PORTS + 1] = {};
	if (!legacy_serial_count)
		return -ENODEV;
	unsigned n = 0;
	for (unsigned i = 0; i < legacy_serial_count; i++) {
		const legacy_serial_port &lp = legacy_serial_ports[i];
		if (!lp.flags)
			continue;
		struct serial8250_platform_port &p = ports[n];
		struct of_node *node = of_find_node_by_path(legacy_serial_infos[i].full_name);
		p.iobase = lp.iobase;
		p.mapbase = lp.mapbase;
		// Ports of PCI functions sit where the function's BAR is; the others
		// where the expanded tree places them: all 36 bits of the
		// translated address.
		struct pcibios_controller *hose = node ? pci_find_hose_for_OF_device(node) : nullptr;
		struct resource r;
		if (lp.iotype != UPIO_PORT && !hose) {
			if (!node || of_address_to_resource(node, 0, &r)) {
				of_node_put(node);
				continue;
			}
			p.mapbase = r.start;
		}
		p.iotype = lp.iotype;
		p.uartclk = lp.uartclk;
		p.flags = lp.flags;
		// The tree may place a SoC port where this board has nothing; the
		// driver would probe a device that is not there.
		if (lp.iotype != UPIO_PORT && !hose && p.mapbase != BOARD_CCSR_PHYS + BOARD_UART0_OFFSET &&
		    p.mapbase != BOARD_CCSR_PHYS + BOARD_UART1_OFFSET) {
			of_node_put(node);
			continue;
		}
		if (lp.iotype != UPIO_PORT) {
			// A port with no CPU address has nothing to map.
			if (!p.mapbase) {
				of_node_put(node);
				continue;
			}
			p.membase = ioremap(p.mapbase, 0x100);
			if (!p.membase) {
				of_node_put(node);
				continue;
			}
		}
		p.irq = node ? irq_of_parse_and_map(node, 0) : 0;
		// A port of a PCI serial board may leave its interrupt to the
		// function that holds it.
		if (!p.irq && node && node->parent && legacy_serial_infos[i].irq_check_parent)
			p.irq = irq_of_parse_and_map(node->parent, 0);
		// Ports behind a host bridge are numbered on its bus.
		if (lp.iotype == UPIO_PORT && hose)
			p.iobase += (unsigned long)pci_io_port_offset(hose);
		of_node_put(node);
		n++;
	}
	ports[n].flags = 0;
	struct platform_device *pdev = platform_device_alloc("serial8250", 0);
	if (!pdev)
		return -ENOMEM;
	int ret = platform_device_add_data(pdev, ports, sizeof(ports[0]) * (n + 1));
	if (ret == 0)
		ret = platform_device_add(pdev);
	if (ret)
		platform_device_put(pdev);
	return ret;
}
arch_initcall(serial_dev_init);

}
