// Services a driver calls on a found function: capability look-ups,
// enabling with a nesting count, bus mastering, MWI, INTx, BAR region
// claims and their managed forms, the PCI-X and PCI Express transfer
// tunables, ARI, interrupt-pin swizzling and VGA routing.
#include <orvane/pci.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/devres.h>
#include <orvane/gfp.h>
#include <orvane/export.h>
#include <asm/io-map.h>
#include <asm/pci-bridge.h>
#include "pci.h"

extern "C" {
// Counted in 4-byte words. Zero makes pci_set_cacheline_size() fail with -EINVAL, so pci_set_mwi()
// then leaves the MWI bit alone.
u8 pci_cache_line_words = 8; // 32-byte lines
}

namespace {

constexpr int ext_cap_ttl = 480; // (4096 - 256) / 8 headers at most
constexpr u8 ht_3bit_cap_mask = 0xe0;
constexpr u8 ht_5bit_cap_mask = 0xf8;

// One slot only: a later registration replaces the earlier hook, and registering null removes it.
int (*pci_vga_state_hook)(struct pci_dev *dev, bool decode, unsigned int command_bits, bool change_bridge);

bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }
int log2_of(int v) { return __builtin_ctz((unsigned int)v); }

// Walks the list from the pointer held at pos; each step costs one of
// *ttl, so a looped list ends the search too.
int pci_next_cap_bounded(struct pci_bus *bus, unsigned int devfn, u8 pos, int cap, int *ttl)
{
	// pos first names the byte that holds a pointer and then receives the pointer read from it.
	// The caller owns the counter, so several calls can share one budget.
	while ((*ttl)-- > 0) {
		if (pci_bus_read_config_byte(bus, devfn, pos, &pos))
			break;
		// The first 0x40 bytes are the standard header, where no capability can live. A next
		// pointer of 0 ends the list here as well.
		if (pos < 0x40)
			break;
		// The low two bits of a capability pointer are reserved, so they are masked off before
		// use: 0x52 is followed as 0x50.
		pos &= ~3;
		u8 id;
		if (pci_bus_read_config_byte(bus, devfn, pos + PCI_CAP_LIST_ID, &id))
			break;
		// An ID of 0xff is what reads yield when nothing answers, so the walk stops rather than
		// follow garbage.
		if (id == 0xff)
			break;
		if (id == cap)
			return pos;
		// Leaves pos on this entry's next-pointer byte, which the top of the loop reads.
		pos += PCI_CAP_LIST_NEXT;
	}
	return 0;
}

int pci_next_cap(struct pci_bus *bus, unsigned int devfn, u8 pos, int cap)
{
	int ttl = PCI_FIND_CAP_TTL;
	return pci_next_cap_bounded(bus, devfn, pos, cap, &ttl);
}

// Returns the offset of the byte holding the first capability pointer, not the first capability
// itself. Zero means no list: the status read failed, the status bit is clear or the header type
// is unknown. hdr_type must come without the multi-function bit, or no case matches.
int pci_cap_list_start(struct pci_bus *bus, unsigned int devfn, u8 hdr_type)
{
	u16 status;
	if (pci_bus_read_config_word(bus, devfn, PCI_STATUS, &status) || !(status & PCI_STATUS_CAP_LIST))
		return 0;
	switch (hdr_type) {
	case PCI_HEADER_TYPE_NORMAL:
	case PCI_HEADER_TYPE_BRIDGE:
		return PCI_CAPABILITY_LIST;
	case PCI_HEADER_TYPE_CARDBUS:
		return PCI_CB_CAPABILITY_LIST;
	default:
		return 0;
	}
}

// Finds the next HyperTransport capability of the wanted type. pos is the offset of a pointer
// byte, as for pci_next_cap_bounded(). One ttl covers the whole search, so a looped list full of
// non-matching HyperTransport entries still ends.
int pci_next_ht_cap(struct pci_dev *dev, int pos, int ht_cap)
{
	int ttl = PCI_FIND_CAP_TTL;
	// Types 0x00 and 0x20 are told apart by the top three bits alone, the rest by the top five. A
	// type byte of 0x2b matches 0x20 under the mask 0xe0, but under 0xf8 it would give 0x28 and be
	// missed.
	u8 mask = (ht_cap == 0x00 || ht_cap == 0x20) ? ht_3bit_cap_mask : ht_5bit_cap_mask;
	pos = pci_next_cap_bounded(dev->bus, dev->dev_fn, (u8)pos, PCI_CAP_ID_HT, &ttl);
	while (pos) {
		u8 cap;
		if (pci_read_config_byte(dev, pos + 3, &cap))
			return 0;
		if ((cap & mask) == ht_cap)
			return pos;
		pos = pci_next_cap_bounded(dev->bus, dev->dev_fn, (u8)(pos + PCI_CAP_LIST_NEXT), PCI_CAP_ID_HT, &ttl);
	}
	return 0;
}

void pci_managed_release(struct device *gendev, void *res);

// The managed record; consulted only for devices a managed enable marked.
struct pci_managed_state *pci_managed_find(struct pci_dev *dev)
{
	// The flag is set only once pcim_enable_device() has succeeded. Until then callers get null,
	// and region claims or INTx changes are not recorded for automatic undoing.
	if (!dev->managed)
		return nullptr;
	return (struct pci_managed_state *)devres_find(&dev->dev, pci_managed_release, nullptr, nullptr);
}

struct pci_managed_state *pci_managed_get(struct pci_dev *dev)
{
	// Looks the record up directly rather than through pci_managed_find(), because the managed
	// flag is still clear on the first managed enable and an existing record would be overlooked.
	auto *dr = (struct pci_managed_state *)devres_find(&dev->dev, pci_managed_release, nullptr, nullptr);
	if (dr)
		return dr;
	auto *fresh = (struct pci_managed_state *)devres_alloc(pci_managed_release, sizeof(struct pci_managed_state), GFP_KERNEL);
	if (!fresh)
		return nullptr;
	return (struct pci_managed_state *)devres_get(&dev->dev, fresh, nullptr, nullptr);
}

// Powers the function up, lets the architecture code enable the BARs in the bit mask, then runs
// the enable fixups. It does not touch the nesting count; that is left to the callers.
int pci_enable_with_mask(struct pci_dev *dev, int bars)
{
	int err = pci_set_power_state(dev, PCI_D0);
	// -EIO from the power change is tolerated and enabling goes on; other errors end it before the
	// architecture code runs.
	if (err < 0 && err != -EIO)
		return err;
	err = pci_arch_enable_device(dev, bars);
	if (err < 0)
		return err;
	pci_fixup_device(pci_fixup_enable, dev);
	return 0;
}

// Only the call that takes the count from 0 to 1 reaches the hardware. Nested calls return 0 at
// once and their kinds are not looked at, so the first caller's choice of I/O or memory stands
// until the count is back at 0.
int pci_enable_by_kinds(struct pci_dev *dev, u32 kinds)
{
	if (atomic_inc_return(&dev->enable_count) > 1)
		return 0;
	int bars = 0;
	// Bit i stands for resource i: if only resources 0 and 2 have a wanted kind, bars is 0x5.
	for (int i = 0; i < PCI_NUM_RESOURCES; i++)
		if (dev->resources[i].flags & kinds)
			bars |= 1 << i;
	// The count was raised in advance, so a failure has to take it back; otherwise the next enable
	// would pass for a nested one and skip the hardware.
	int err = pci_enable_with_mask(dev, bars);
	if (err < 0)
		atomic_dec(&dev->enable_count);
	return err;
}

// Turns off bus mastering only; the I/O and memory decode bits in the command register stay as
// they are.
void pci_disable_registers(struct pci_dev *dev)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_MASTER)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_MASTER);
	dev->busmaster = 0;
}

// Writes the command register only when the bit really changes, but updates the busmaster flag
// either way so that it follows the last request.
void pci_set_busmaster(struct pci_dev *dev, bool on)
{
	u16 old, cmd;
	pci_read_config_word(dev, PCI_COMMAND, &old);
	cmd = on ? old | PCI_COMMAND_MASTER : old & ~PCI_COMMAND_MASTER;
	if (cmd != old) {
		printk(KERN_DEBUG "%s %s: %s bus mastering\n", dev_driver_string(&dev->dev), pci_name(dev),
		       on ? "enabling" : "disabling");
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	}
	dev->busmaster = on;
}

// Succeeds when the register already holds a usable size or accepts the system's one.
// pci_set_mwi() calls this first, since Memory Write and Invalidate works in whole cache lines.
int pci_set_cacheline_size(struct pci_dev *dev)
{
	if (!pci_cache_line_words)
		return -EINVAL;
	u8 cls;
	pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &cls);
	// A larger multiple is acceptable: with 8 words wanted, 16 is kept while 4 is replaced. The
	// first test also keeps out 0, which the remainder test alone would let through.
	if (cls >= pci_cache_line_words && cls % pci_cache_line_words == 0)
		return 0;
	pci_write_config_byte(dev, PCI_CACHE_LINE_SIZE, pci_cache_line_words);
	// A function may ignore sizes it does not support, so the value is read back to learn whether
	// it stuck.
	pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &cls);
	if (cls == pci_cache_line_words)
		return 0;
	printk(KERN_DEBUG "%s %s: cache line size of %d is not supported\n", dev_driver_string(&dev->dev),
	       pci_name(dev), pci_cache_line_words << 2);
	return -EINVAL;
}

// Claims one BAR's address range. An empty BAR, or one that is neither I/O nor memory, counts as
// success with nothing claimed, so callers can pass over unused BARs without checking. Returns
// -EBUSY when the range is taken.
int pci_request_bar(struct pci_dev *dev, int bar, const char *name, bool exclusive)
{
	u64 len = pci_resource_len(dev, bar);
	if (!len)
		return 0;
	u32 flags = pci_resource_flags(dev, bar);
	struct resource *root;
	u32 rflags = 0;
	if (flags & IORESOURCE_IO) {
		root = &ioport_resource;
	} else if (flags & IORESOURCE_MEM) {
		root = &iomem_resource;
		// Exclusivity is applied to memory ranges only; an exclusive request for an I/O BAR is
		// made as an ordinary claim.
		if (exclusive)
			rflags = IORESOURCE_EXCLUSIVE;
	} else {
		return 0;
	}
	if (!__request_region(root, pci_resource_start(dev, bar), len, name, rflags)) {
		printk(KERN_WARNING "%s %s: BAR %d: can't reserve %s region %pR\n", dev_driver_string(&dev->dev),
		       pci_name(dev), bar, root == &ioport_resource ? "I/O" : "mem", &dev->resources[bar]);
		return -EBUSY;
	}
	// Noted only after the claim succeeded, so the managed release never gives back a range this
	// driver failed to get.
	if (struct pci_managed_state *dr = pci_managed_find(dev))
		dr->region_mask |= 1u << bar;
	return 0;
}

// Claims all the BARs in the mask or none of them.
int pci_request_selected(struct pci_dev *dev, int mask, const char *name, bool exclusive)
{
	for (int i = 0; i < PCI_STD_RESOURCE_COUNT; i++) {
		if (!(mask & (1 << i)) || !pci_request_bar(dev, i, name, exclusive))
			continue;
		// The decrement comes first, so the BAR that failed is not released. With mask 0x7 and a
		// failure at BAR 2, BARs 1 and 0 are given back.
		while (--i >= 0)
			if (mask & (1 << i))
				pci_release_region(dev, i);
		return -EBUSY;
	}
	return 0;
}

// Undoes what the managed record notes when the device's managed resources are released: message
// interrupts first, then regions and the INTx setting, and the enable last.
void pci_managed_release(struct device *gendev, void *res)
{
	struct pci_dev *dev = to_pci_dev(gendev);
	auto *dr = (struct pci_managed_state *)res;
	if (dev->msi_on)
		pci_disable_msi(dev);
	if (dev->msix_on)
		pci_disable_msix(dev);
	for (int i = 0; i < PCI_NUM_RESOURCES; i++)
		if (dr->region_mask & (1u << i))
			pci_release_region(dev, i);
	if (dr->restore_intx)
		pci_intx(dev, dr->orig_intx);
	// A pinned device stays enabled. One that the driver has already disabled itself has enabled
	// cleared, so its count is not dropped a second time.
	if (dr->enabled && !dr->pinned)
		pci_disable_device(dev);
}

// The PCI Express capability of a bridge that can forward ARI, or 0.
int pci_ari_capable_bridge(struct pci_dev *bridge)
{
	if (!bridge || !bridge->pcie)
		return 0;
	int pos = pci_find_capability(bridge, PCI_CAP_ID_EXP);
	if (!pos)
		return 0;
	u16 flags;
	u32 cap;
	// Device Capabilities 2, read next, is defined only from version 2 of the capability structure
	// onwards.
	if (pci_read_config_word(bridge, pos + PCI_EXP_FLAGS, &flags) || (flags & PCI_EXP_FLAGS_VERS) < 2)
		return 0;
	if (pci_read_config_dword(bridge, pos + PCI_EXP_DEVCAP2, &cap) || !(cap & PCI_EXP_DEVCAP2_ARI))
		return 0;
	return pos;
}

} // namespace

extern "C" {

// ---- Capabilities

int pci_find_capability(struct pci_dev *dev, int cap)
{
	int pos = pci_cap_list_start(dev->bus, dev->dev_fn, dev->header_type);
	return pos ? pci_next_cap(dev->bus, dev->dev_fn, (u8)pos, cap) : 0;
}

int pci_find_next_capability(struct pci_dev *dev, u8 pos, int cap)
{
	// pos is the offset of a capability found earlier; the search resumes at its next pointer, so
	// that same entry is not returned again.
	return pci_next_cap(dev->bus, dev->dev_fn, (u8)(pos + PCI_CAP_LIST_NEXT), cap);
}

// Works from a bus and devfn alone, so it can be used before a pci_dev exists. That is why it
// reads the header type from the hardware.
int pci_bus_find_capability(struct pci_bus *bus, unsigned int devfn, int cap)
{
	u8 hdr_type;
	if (pci_bus_read_config_byte(bus, devfn, PCI_HEADER_TYPE, &hdr_type))
		return 0;
	// Bit 7 of the header type marks a multi-function device and is not part of the layout: 0x81
	// is a bridge, type 1.
	int pos = pci_cap_list_start(bus, devfn, hdr_type & 0x7f);
	return pos ? pci_next_cap(bus, devfn, (u8)pos, cap) : 0;
}

// Searches the extended list, which starts right after the first 256 bytes. Functions whose
// configuration space is no larger than that return 0 without a read.
int pci_find_ext_capability(struct pci_dev *dev, int cap)
{
	if (dev->config_size <= PCI_CFG_SPACE_SIZE)
		return 0;
	int pos = PCI_CFG_SPACE_SIZE;
	u32 header;
	// An all-zero header at the start means the extended list is empty.
	if (pci_read_config_dword(dev, pos, &header) || header == 0)
		return 0;
	for (int ttl = ext_cap_ttl; ttl > 0; ttl--) {
		if ((int)PCI_EXT_CAP_ID(header) == cap)
			return pos;
		pos = PCI_EXT_CAP_NEXT(header);
		// A next offset of 0 ends the list. Other offsets below the extended area are malformed
		// and end it too.
		if (pos < PCI_CFG_SPACE_SIZE || pci_read_config_dword(dev, pos, &header))
			break;
	}
	return 0;
}

int pci_find_next_ht_capability(struct pci_dev *dev, int pos, int ht_cap)
{
	return pci_next_ht_cap(dev, pos + PCI_CAP_LIST_NEXT, ht_cap);
}

int pci_find_ht_capability(struct pci_dev *dev, int ht_cap)
{
	int pos = pci_cap_list_start(dev->bus, dev->dev_fn, dev->header_type);
	return pos ? pci_next_ht_cap(dev, pos, ht_cap) : 0;
}

// ---- Enabling

int pci_enable_device_io(struct pci_dev *dev) { return pci_enable_by_kinds(dev, IORESOURCE_IO); }
int pci_enable_device_mem(struct pci_dev *dev) { return pci_enable_by_kinds(dev, IORESOURCE_MEM); }
int pci_enable_device(struct pci_dev *dev) { return pci_enable_by_kinds(dev, IORESOURCE_IO | IORESOURCE_MEM); }

// Repeats the hardware steps, for example after the device lost its state, without changing the
// nesting count. A device nobody has enabled is left alone and gets 0.
int pci_reenable_device(struct pci_dev *dev)
{
	if (atomic_read(&dev->enable_count) > 0)
		return pci_enable_with_mask(dev, (1 << (PCI_BRIDGE_RESOURCES + 4)) - 1);
	return 0;
}

void pci_disable_device(struct pci_dev *dev)
{
	// Clearing this keeps the managed release from disabling again, and lets a later
	// pcim_enable_device() do a real enable. It happens even when nested enables remain.
	if (struct pci_managed_state *dr = pci_managed_find(dev))
		dr->enabled = 0;
	// One disable too many (user space switched the device off before its
	// driver let go) must not leave the count below zero: the next enable
	// would then look like none.
	int old = atomic_read(&dev->enable_count);
	// Retries when another CPU changed the count in between. If old is 2 but the exchange sees 1,
	// the next round takes 1 to 0 and this caller becomes the one that shuts the device down. A
	// count of 0 warns and stays 0.
	for (;;) {
		if (WARN_ON(old <= 0))
			return;
		int seen = atomic_cmpxchg(&dev->enable_count, old, old - 1);
		if (seen == old)
			break;
		old = seen;
	}
	// old is the count before this call's decrement, so 1 means the last user has gone.
	if (old != 1)
		return;
	pci_disable_registers(dev);
}

// Turns bus mastering off on an enabled device while keeping the count, so later disables still
// balance.
void pci_disable_registers_only(struct pci_dev *dev)
{
	if (atomic_read(&dev->enable_count) > 0)
		pci_disable_registers(dev);
}

// Enables the device and has it disabled again when its managed resources are released. Repeated
// calls return 0 without raising the count, so one release balances them all.
int pcim_enable_device(struct pci_dev *dev)
{
	struct pci_managed_state *dr = pci_managed_get(dev);
	if (!dr)
		return -ENOMEM;
	if (dr->enabled)
		return 0;
	int rc = pci_enable_device(dev);
	if (!rc) {
		// Set only on success: after a failed enable the record may exist, but pci_managed_find()
		// keeps ignoring it.
		dev->managed = 1;
		dr->enabled = 1;
	}
	return rc;
}

// Keeps the device enabled past the managed release; regions and interrupts are still undone. Call
// it after a successful pcim_enable_device(), otherwise it warns.
void pcim_pin_device(struct pci_dev *dev)
{
	struct pci_managed_state *dr = pci_managed_find(dev);
	WARN_ON(!dr || !dr->enabled);
	if (dr)
		dr->pinned = 1;
}

void pci_set_master(struct pci_dev *dev) { pci_set_busmaster(dev, true); }
void pci_clear_master(struct pci_dev *dev) { pci_set_busmaster(dev, false); }

int pci_set_mwi(struct pci_dev *dev)
{
	int rc = pci_set_cacheline_size(dev);
	if (rc)
		return rc;
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (!(cmd & PCI_COMMAND_INVALIDATE)) {
		printk(KERN_DEBUG "%s %s: enabling Mem-Wr-Inval\n", dev_driver_string(&dev->dev), pci_name(dev));
		pci_write_config_word(dev, PCI_COMMAND, cmd | PCI_COMMAND_INVALIDATE);
	}
	return 0;
}

int pci_try_set_mwi(struct pci_dev *dev) { return pci_set_mwi(dev); }

void pci_clear_mwi(struct pci_dev *dev)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_INVALIDATE)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_INVALIDATE);
}

// Switches the legacy interrupt line. The register bit is a disable bit, so enabling means
// clearing it.
void pci_intx(struct pci_dev *dev, int enable)
{
	u16 cmd, want;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	want = enable ? cmd & ~PCI_COMMAND_INTX_DISABLE : cmd | PCI_COMMAND_INTX_DISABLE;
	if (want == cmd)
		return;
	pci_write_config_word(dev, PCI_COMMAND, want);
	// Remember the state before the first change, for the release.
	struct pci_managed_state *dr = pci_managed_find(dev);
	if (dr && !dr->restore_intx) {
		dr->restore_intx = 1;
		// A write happened, so the earlier state was the opposite of enable: a first call with 0
		// stores 1. Later calls leave it alone, so the release restores the state from before the
		// driver's first change.
		dr->orig_intx = !enable;
	}
}

// Clears the enable bits of MSI and MSI-X straight in the hardware. It does not touch msi_on or
// msix_on.
void pci_msi_off(struct pci_dev *dev)
{
	u16 ctl;
	if (int pos = pci_find_capability(dev, PCI_CAP_ID_MSI)) {
		pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &ctl);
		pci_write_config_word(dev, pos + PCI_MSI_FLAGS, ctl & ~PCI_MSI_FLAGS_ENABLE);
	}
	if (int pos = pci_find_capability(dev, PCI_CAP_ID_MSIX)) {
		pci_read_config_word(dev, pos + PCI_MSIX_FLAGS, &ctl);
		pci_write_config_word(dev, pos + PCI_MSIX_FLAGS, ctl & ~PCI_MSIX_FLAGS_ENABLE);
	}
}

// ---- Regions

int pci_request_region(struct pci_dev *dev, int bar, const char *name) { return pci_request_bar(dev, bar, name, false); }

int pci_request_region_exclusive(struct pci_dev *dev, int bar, const char *name)
{
	return pci_request_bar(dev, bar, name, true);
}

// Mirrors pci_request_bar(), including its silent skip of empty BARs, and clears the managed bit
// so that the release does not free the range twice. The BAR must have been claimed by the caller.
void pci_release_region(struct pci_dev *dev, int bar)
{
	u64 len = pci_resource_len(dev, bar);
	if (!len)
		return;
	u32 flags = pci_resource_flags(dev, bar);
	if (flags & IORESOURCE_IO)
		__release_region(&ioport_resource, pci_resource_start(dev, bar), len);
	else if (flags & IORESOURCE_MEM)
		__release_region(&iomem_resource, pci_resource_start(dev, bar), len);
	if (struct pci_managed_state *dr = pci_managed_find(dev))
		dr->region_mask &= ~(1u << bar);
}

int pci_request_selected_regions(struct pci_dev *dev, int mask, const char *name)
{
	return pci_request_selected(dev, mask, name, false);
}

int pci_request_selected_regions_exclusive(struct pci_dev *dev, int mask, const char *name)
{
	return pci_request_selected(dev, mask, name, true);
}

int pci_request_regions(struct pci_dev *dev, const char *name)
{
	return pci_request_selected(dev, (1 << PCI_STD_RESOURCE_COUNT) - 1, name, false);
}

int pci_request_regions_exclusive(struct pci_dev *dev, const char *name)
{
	return pci_request_selected(dev, (1 << PCI_STD_RESOURCE_COUNT) - 1, name, true);
}

void pci_release_selected_regions(struct pci_dev *dev, int mask)
{
	for (int i = 0; i < PCI_STD_RESOURCE_COUNT; i++)
		if (mask & (1 << i))
			pci_release_region(dev, i);
}

void pci_release_regions(struct pci_dev *dev) { pci_release_selected_regions(dev, (1 << PCI_STD_RESOURCE_COUNT) - 1); }

// Builds a BAR mask in the form pci_request_selected_regions() takes. A resource is chosen if it
// has at least one of the given flags.
int pci_select_bars(struct pci_dev *dev, unsigned long flags)
{
	int bars = 0;
	for (int i = 0; i < PCI_BRIDGE_RESOURCES + 4; i++)
		if (pci_resource_flags(dev, i) & flags)
			bars |= 1 << i;
	return bars;
}

// Maps a whole memory BAR; it does not claim the range, which is the job of the request functions.
// Returns null, with a warning, for a BAR that is not memory.
void __iomem *pci_ioremap_bar(struct pci_dev *dev, int bar)
{
	if (WARN_ON(!(pci_resource_flags(dev, bar) & IORESOURCE_MEM)))
		return nullptr;
	u64 len = pci_resource_len(dev, bar);
	// No mapping of 4 GB or more fits the address space: cut to the
	// mapping's length it would map nothing yet answer a mapping.
	if (len > 0xffffffffull)
		return nullptr;
	return ioremap(pci_resource_start(dev, bar), (unsigned long)len);
}

// Picks the bus window that res could be placed in, or null. An exact match on prefetchability
// wins over the fallback, whichever comes first in the window list.
struct resource *pci_find_parent_resource(const struct pci_dev *dev, struct resource *res)
{
	const struct pci_bus *bus = dev->bus;
	struct resource *best = nullptr;
	for (int i = 0; i < PCI_BUS_NUM_WINDOWS; i++) {
		struct resource *r = bus->windows[i];
		if (!r)
			continue;
		// A start of 0 is treated as not yet placed, so the range check is skipped and only the
		// kinds are compared.
		if (res->start && !(res->start >= r->start && res->end <= r->end))
			continue; // not wholly inside
		if ((res->flags ^ r->flags) & (IORESOURCE_IO | IORESOURCE_MEM))
			continue; // the other kind
		if (!((res->flags ^ r->flags) & IORESOURCE_PREFETCH))
			return r;
		// A prefetchable range may also sit in a plain window.
		if ((res->flags & IORESOURCE_PREFETCH) && !(r->flags & IORESOURCE_PREFETCH) && !best)
			best = r;
	}
	return best;
}

// Gives the configuration register behind a resource and stores its sort in kind: 0 for a standard
// BAR, 1 for the ROM, 2 for invalid. BAR 2 yields 0x10 + 4 * 2 = 0x18.
int pci_resource_register(struct pci_dev *dev, int resno, int *kind)
{
	if (resno >= 0 && resno < PCI_STD_RESOURCE_COUNT) {
		*kind = 0;
		return PCI_BASE_ADDRESS_0 + 4 * resno;
	}
	if (resno == PCI_ROM_RESOURCE) {
		*kind = 1;
		return dev->rom_reg;
	}
	printk(KERN_ERR "%s %s: BAR: invalid resource #%d\n", dev_driver_string(&dev->dev), pci_name(dev), resno);
	*kind = 2;
	return 0;
}

// ---- Transfer tunables

int pcie_get_readrq(struct pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!cap)
		return -EINVAL;
	u16 ctl;
	int ret = pci_read_config_word(dev, cap + PCI_EXP_DEVCTL, &ctl);
	if (ret)
		return ret;
	// The field is an exponent above 128 bytes: a field value of 2 gives 128 << 2 = 512.
	return 128 << ((ctl & PCI_EXP_DEVCTL_READRQ) >> 12);
}

int pcie_set_readrq(struct pci_dev *dev, int rq)
{
	if (rq < 128 || rq > 4096 || !power_of_two(rq))
		return -EINVAL;
	// The reverse of pcie_get_readrq(): 512 is 2 to the 9th, 9 - 7 = 2, and shifted into place
	// that is 0x2000. The range check above keeps the result between 0 and 5.
	u16 v = (u16)((log2_of(rq) - 7) << 12);
	int cap = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!cap)
		return -EINVAL;
	u16 ctl;
	int err = pci_read_config_word(dev, cap + PCI_EXP_DEVCTL, &ctl);
	if (err)
		return err;
	// Only the read request bits are replaced; the other control bits in this register are written
	// back as read.
	if ((ctl & PCI_EXP_DEVCTL_READRQ) != v)
		err = pci_write_config_word(dev, cap + PCI_EXP_DEVCTL, (u16)((ctl & ~PCI_EXP_DEVCTL_READRQ) | v));
	return err;
}

int pcix_get_max_mmrbc(struct pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	u32 stat;
	if (!cap || pci_read_config_dword(dev, cap + PCI_X_STATUS, &stat))
		return -EINVAL;
	// The status register reports the largest size the function is designed for; pcix_get_mmrbc()
	// reads the size in use from the command register.
	return 512 << ((stat & PCI_X_STATUS_MAX_READ) >> 21);
}

int pcix_get_mmrbc(struct pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	u16 cmd;
	if (!cap || pci_read_config_word(dev, cap + PCI_X_CMD, &cmd))
		return -EINVAL;
	return 512 << ((cmd & PCI_X_CMD_MAX_READ) >> 2);
}

int pcix_set_mmrbc(struct pci_dev *dev, int mmrbc)
{
	if (mmrbc < 512 || mmrbc > 4096 || !power_of_two(mmrbc))
		return -EINVAL;
	// Encoded as an exponent above 512 bytes: 2048 gives 11 - 9 = 2. The limit and the current
	// setting are compared in this same encoding.
	u32 v = (u32)(log2_of(mmrbc) - 9);
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	u32 stat;
	if (!cap || pci_read_config_dword(dev, cap + PCI_X_STATUS, &stat))
		return -EINVAL;
	if (v > (stat & PCI_X_STATUS_MAX_READ) >> 21)
		return -E2BIG;
	u16 cmd;
	if (pci_read_config_word(dev, cap + PCI_X_CMD, &cmd))
		return -EINVAL;
	u32 o = (cmd & PCI_X_CMD_MAX_READ) >> 2;
	if (o == v)
		return 0;
	// On a bus with this flag the size may be lowered but not raised.
	if (v > o && dev->bus && (dev->bus->bus_flags & PCI_BUS_FLAGS_NO_MMRBC))
		return -EIO;
	cmd = (u16)((cmd & ~PCI_X_CMD_MAX_READ) | (v << 2));
	if (pci_write_config_word(dev, cap + PCI_X_CMD, cmd))
		return -EIO;
	return 0;
}

// The limits live in the function record itself, so they always exist.
int pci_set_dma_max_seg_size(struct pci_dev *dev, unsigned int size)
{
	dev->dma_limits.max_segment_size = size;
	return 0;
}

int pci_set_dma_seg_boundary(struct pci_dev *dev, unsigned long mask)
{
	dev->dma_limits.segment_boundary_mask = (u32)mask;
	return 0;
}

// ---- Topology

u8 pci_swizzle_pin(struct pci_dev *dev, u8 pin)
{
	struct pci_dev *bridge = dev->bus->self;
	// With ARI there is no slot number; those bits of dev_fn belong to the function number, so the
	// slot counts as 0.
	int slot = (bridge && bridge->ari_forwarding) ? 0 : (int)PCI_SLOT(dev->dev_fn);
	return (u8)(((pin - 1 + slot) % 4) + 1);
}

int pci_root_pin(struct pci_dev *dev, struct pci_dev **bridge)
{
	u8 pin = dev->pin;
	// Pin 0 means the function uses no interrupt pin. The bridge output is not written in this
	// case.
	if (!pin)
		return -1;
	// Climbs until the device sits on a root bus, or on a bus with no bridge device of its own,
	// swizzling once per bridge crossed.
	while (dev->bus->parent && dev->bus->self) {
		pin = pci_swizzle_pin(dev, pin);
		dev = dev->bus->self;
	}
	*bridge = dev;
	return pin;
}

// The same climb as pci_root_pin(), but the caller supplies the pin, which must be 1 to 4. Returns
// the slot of the topmost device and updates the pin in place.
u8 pci_swizzle_to_root(struct pci_dev *dev, u8 *pinp)
{
	u8 pin = *pinp;
	while (dev->bus->parent && dev->bus->self) {
		pin = pci_swizzle_pin(dev, pin);
		dev = dev->bus->self;
	}
	*pinp = pin;
	return (u8)PCI_SLOT(dev->dev_fn);
}

// Turns on ARI forwarding in the bridge above dev when both ends support it. Only dev_fn 0
// triggers this, as one bridge setting serves the whole bus below.
void pci_setup_ari(struct pci_dev *dev)
{
	if (!dev->pcie || dev->dev_fn != 0 || !pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ARI))
		return;
	struct pci_dev *bridge = dev->bus->self;
	int pos = pci_ari_capable_bridge(bridge);
	if (!pos)
		return;
	u16 ctl;
	if (pci_read_config_word(bridge, pos + PCI_EXP_DEVCTL2, &ctl))
		return;
	pci_write_config_word(bridge, pos + PCI_EXP_DEVCTL2, ctl | PCI_EXP_DEVCTL2_ARI);
	// pci_swizzle_pin() relies on this flag, so it is set only after the bridge has been told to
	// forward.
	bridge->ari_forwarding = 1;
}

int pci_register_vga_state_hook(int (*hook)(struct pci_dev *dev, bool decode, unsigned int command_bits,
					    bool change_bridge))
{
	pci_vga_state_hook = hook;
	return 0;
}

// Switches VGA decoding on or off for dev and, if asked, along the path of bridges above it.
// command_bits may hold only the I/O and memory decode bits; others cause a warning.
int pci_route_vga(struct pci_dev *dev, bool decode, unsigned int command_bits, bool change_bridge)
{
	WARN_ON(command_bits & ~(PCI_COMMAND_IO | PCI_COMMAND_MEMORY));
	if (pci_vga_state_hook) {
		int rc = pci_vga_state_hook(dev, decode, command_bits, change_bridge);
		// A nonzero answer from the hook stops the routing before a register here has been
		// changed.
		if (rc)
			return rc;
	}
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	cmd = decode ? (u16)(cmd | command_bits) : (u16)(cmd & ~command_bits);
	pci_write_config_word(dev, PCI_COMMAND, cmd);
	if (!change_bridge)
		return 0;
	for (struct pci_bus *bus = dev->bus; bus; bus = bus->parent) {
		struct pci_dev *bridge = bus->self;
		// A bus without a bridge device has no control register to change, but the climb continues
		// to its parent.
		if (!bridge)
			continue;
		pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &cmd);
		cmd = decode ? (u16)(cmd | PCI_BRIDGE_CTL_VGA) : (u16)(cmd & ~PCI_BRIDGE_CTL_VGA);
		pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, cmd);
	}
	return 0;
}

// No platform here can drive the fundamental-reset signals.
int pci_set_pcie_reset_state(struct pci_dev *, int) { return -EINVAL; }

} // extern "C"

EXPORT_SYMBOL(pci_find_capability);
EXPORT_SYMBOL(pci_find_next_capability);
EXPORT_SYMBOL(pci_bus_find_capability);
EXPORT_SYMBOL(pci_find_ext_capability);
EXPORT_SYMBOL(pci_find_ht_capability);
EXPORT_SYMBOL(pci_find_next_ht_capability);
EXPORT_SYMBOL(pci_enable_device);
EXPORT_SYMBOL(pci_enable_device_io);
EXPORT_SYMBOL(pci_enable_device_mem);
EXPORT_SYMBOL(pci_reenable_device);
EXPORT_SYMBOL(pci_disable_device);
EXPORT_SYMBOL(pcim_enable_device);
EXPORT_SYMBOL(pcim_pin_device);
EXPORT_SYMBOL(pci_set_master);
EXPORT_SYMBOL(pci_clear_master);
EXPORT_SYMBOL(pci_set_mwi);
EXPORT_SYMBOL(pci_try_set_mwi);
EXPORT_SYMBOL(pci_clear_mwi);
EXPORT_SYMBOL(pci_intx);
EXPORT_SYMBOL(pci_msi_off);
EXPORT_SYMBOL(pci_request_region);
EXPORT_SYMBOL(pci_request_region_exclusive);
EXPORT_SYMBOL(pci_release_region);
EXPORT_SYMBOL(pci_request_selected_regions);
EXPORT_SYMBOL(pci_request_selected_regions_exclusive);
EXPORT_SYMBOL(pci_request_regions);
EXPORT_SYMBOL(pci_request_regions_exclusive);
EXPORT_SYMBOL(pci_release_selected_regions);
EXPORT_SYMBOL(pci_release_regions);
EXPORT_SYMBOL(pci_select_bars);
EXPORT_SYMBOL(pci_ioremap_bar);
EXPORT_SYMBOL(pci_find_parent_resource);
EXPORT_SYMBOL(pcie_get_readrq);
EXPORT_SYMBOL(pcie_set_readrq);
EXPORT_SYMBOL(pcix_get_mmrbc);
EXPORT_SYMBOL(pcix_get_max_mmrbc);
EXPORT_SYMBOL(pcix_set_mmrbc);
EXPORT_SYMBOL(pci_set_dma_max_seg_size);
EXPORT_SYMBOL(pci_set_dma_seg_boundary);
EXPORT_SYMBOL(pci_route_vga);
EXPORT_SYMBOL(pci_set_pcie_reset_state);
