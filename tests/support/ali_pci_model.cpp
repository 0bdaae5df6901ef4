// The ALi IDE function and its bridges as configuration space
// (ali_pci_model.h).
#include "ali_pci_model.h"

namespace {

constexpr unsigned IDE_DEVFN = PCI_DEVFN(0x0f, 0);
constexpr unsigned ISA_DEVFN = PCI_DEVFN(0x07, 0);

// Copies the IDs out of configuration space once, so the registers must hold their final values
// before this is called.
void fill_dev(pci_dev *d, pci_bus *bus, const pci_model_fn *fn)
{
	d->bus = bus;
	d->dev_fn = fn->devfn;
	d->vendor_id = (uint16_t)fn->get(0x00, 2);
	d->device_id = (uint16_t)fn->get(0x02, 2);
	d->revision = (uint8_t)fn->get(0x08, 1);
	d->subsys_vendor_id = (uint16_t)fn->get(0x2c, 2);
	d->subsys_device_id = (uint16_t)fn->get(0x2e, 2);
}

} // namespace

ali_pci_model::ali_pci_model(const ali_pci_model_cfg &cfg)
{
	pci_model_reset();
	bus.ops = &pci_model_ops;
	bus.number = 0;

	north_fn = pci_model_add(nullptr, PCI_DEVFN(0, 0), cfg.ali_north ? 0x10B9 : 0x1106, 0x1541, 0x060000, 0);
	fill_dev(&north, &bus, north_fn);

	// IDE class, legacy on both channels, bus master.
	ide_fn = pci_model_add(nullptr, IDE_DEVFN, 0x10B9, 0x5229, 0x0101fa, 0);
	ide_fn->set(0x08, 1, cfg.revision);
	ide_fn->set(0x2c, 2, cfg.subvendor);
	ide_fn->set(0x2e, 2, cfg.subdevice);
	for (int r = 0x40; r < 0x80; r++)
		ide_fn->wmask[r] = 0xff;
	// The mask keeps bits 0 and 1 from being changed by the driver's writes; with only the second
	// channel on a 40-wire cable they read 2.
	ide_fn->wmask[0x4a] = 0xfc; // cable sense is the chip's
	ide_fn->set(0x4a, 1, (cfg.cable40[0] ? 1 : 0) | (cfg.cable40[1] ? 2 : 0));
	// Logged byte by byte, low byte first: a 16-bit 0x1234 at 0x48 becomes 0x34 at 0x48 and 0x12
	// at 0x49. The hook holds this, so the model must stay where it was built.
	ide_fn->on_write = [this](pci_model_fn &fn, int where, int size, uint32_t val) {
		for (int i = 0; i < size; i++)
			ide_writes.push_back({where + i, (uint8_t)(val >> (8 * i))});
	};
	fill_dev(&ide, &bus, ide_fn);

	// Without a bridge isa_fn stays null, and isa_reg() must not be called.
	if (cfg.isa_bridge) {
		isa_fn = pci_model_add(nullptr, ISA_DEVFN, 0x10B9, 0x1533, 0x060100, 0);
		isa_fn->wmask[0x58] = 0xff;
		isa_fn->wmask[0x5e] = 0xff;
		isa_fn->wmask[0x79] = 0xff;
		isa_fn->set(0x58, 1, 0x4c);
		isa_fn->set(0x5e, 1, cfg.isa_5e);
		isa_fn->set(0x79, 1, 0x10);
		isa_fn->on_write = [this](pci_model_fn &fn, int where, int size, uint32_t val) {
			for (int i = 0; i < size; i++)
				isa_writes.push_back({where + i, (uint8_t)(val >> (8 * i))});
		};
		fill_dev(&isa, &bus, isa_fn);
	}
}

std::vector<uint8_t> ali_pci_model::ide_writes_to(int where) const
{
	// A wider write that covers this register is found too, since the log is per byte.
	std::vector<uint8_t> v;
	for (const auto &w : ide_writes)
		if (w.where == where)
			v.push_back(w.val);
	return v;
}
