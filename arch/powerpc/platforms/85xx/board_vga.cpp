// A VGA adapter on the board's PCI bus as the text display. No firmware
// runs before the kernel: when the tree gives a memory window onto bus
// address 0 and an adapter answers at the legacy ports, the board maps the
// legacy memory, sets the 80x25 colour text mode a PC's firmware would have
// left, and makes the VGA console the terminals' default driver.
#include <asm/board_cpld.h>
#include <asm/io.h>
#include <asm/pci-bridge.h>
#include <orvane/pci.h>
#include <orvane/pci_regs.h>
#include <orvane/vgacon.h>
#include <orvane/printk.h>

namespace {

constexpr unsigned VGA_AC = 0x3c0;
constexpr unsigned VGA_MISC_W = 0x3c2, VGA_MISC_R = 0x3cc;
constexpr unsigned VGA_SEQ_I = 0x3c4, VGA_SEQ_D = 0x3c5;
constexpr unsigned VGA_DAC_MASK = 0x3c6, VGA_DAC_W = 0x3c8, VGA_DAC_D = 0x3c9;
constexpr unsigned VGA_GC_I = 0x3ce, VGA_GC_D = 0x3cf;
constexpr unsigned VGA_CRTC_I = 0x3d4, VGA_CRTC_D = 0x3d5;
constexpr unsigned VGA_STATUS = 0x3da; // its read resets the attribute flip-flop
constexpr unsigned long VGA_MEM = 0xa0000, VGA_MEM_SIZE = 0x20000;

// Colour ports at 0x3d4, the 28.322 MHz dot clock of 720 pixels, 400 lines.
constexpr u8 mode3_misc = 0x67;
constexpr u8 mode3_seq[] = {0x03, 0x00, 0x03, 0x00, 0x02};
constexpr u8 mode3_crtc[] = {0x5f, 0x4f, 0x50, 0x82, 0x55, 0x81, 0xbf, 0x1f, 0x00, 0x4f, 0x0d, 0x0e, 0x00,
			     0x00, 0x00, 0x00, 0x9c, 0x8e, 0x8f, 0x28, 0x1f, 0x96, 0xb9, 0xa3, 0xff};
constexpr u8 mode3_gc[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0e, 0x00, 0xff};
constexpr u8 mode3_ac[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3a,
			   0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x0c, 0x00, 0x0f, 0x08, 0x00};
constexpr unsigned CRTC_VRETRACE_END = 0x11; // bit 7 write-protects registers 0-7

u8 port_in(unsigned port) { return in_8((volatile u8 __iomem *)(isa_io_base + port)); }
void port_out(unsigned port, u8 v) { out_8((volatile u8 __iomem *)(isa_io_base + port), v); }

void indexed_out(unsigned index_port, unsigned data_port, const u8 *v, unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		port_out(index_port, (u8)i);
		port_out(data_port, v[i]);
	}
}

void vga_mode3_set()
{
	port_out(VGA_MISC_W, mode3_misc);
	port_out(VGA_SEQ_I, 0);
	port_out(VGA_SEQ_D, 0x01); // synchronous reset while the clocks change
	for (unsigned i = 1; i < sizeof(mode3_seq); i++) {
		port_out(VGA_SEQ_I, (u8)i);
		port_out(VGA_SEQ_D, mode3_seq[i]);
	}
	port_out(VGA_SEQ_I, 0);
	port_out(VGA_SEQ_D, mode3_seq[0]);

	port_out(VGA_CRTC_I, CRTC_VRETRACE_END);
	port_out(VGA_CRTC_D, mode3_crtc[CRTC_VRETRACE_END] & 0x7f);
	indexed_out(VGA_CRTC_I, VGA_CRTC_D, mode3_crtc, sizeof(mode3_crtc));
	indexed_out(VGA_GC_I, VGA_GC_D, mode3_gc, sizeof(mode3_gc));

	(void)port_in(VGA_STATUS);
	for (unsigned i = 0; i < sizeof(mode3_ac); i++) {
		port_out(VGA_AC, (u8)i);
		port_out(VGA_AC, mode3_ac[i]);
	}
	port_out(VGA_AC, 0x20); // the palette back to the display: screen on

	// The 64 colours of the attribute palette: bits 0-2 blue, green, red
	// at two thirds, bits 3-5 the same at one third, as 6-bit levels.
	port_out(VGA_DAC_MASK, 0xff);
	port_out(VGA_DAC_W, 0);
	for (unsigned i = 0; i < 64; i++) {
		port_out(VGA_DAC_D, (u8)(((i >> 2) & 1) * 0x2a + ((i >> 5) & 1) * 0x15));
		port_out(VGA_DAC_D, (u8)(((i >> 1) & 1) * 0x2a + ((i >> 4) & 1) * 0x15));
		port_out(VGA_DAC_D, (u8)((i & 1) * 0x2a + ((i >> 3) & 1) * 0x15));
	}
}

// The bridge whose ISA memory window is the one the legacy range lives in.
struct pcibios_controller *isa_hose()
{
	struct pcibios_controller *hose;
	list_for_each_entry (hose, &pcibios_controller_list, list_node)
		if (hose->isa_mem_size && hose->isa_mem_phys == isa_mem_base)
			return hose;
	return nullptr;
}

// A VGA-compatible display function on the bridge's first bus, with its
// decoding on (firmware would have turned it on for the boot display).
bool vga_function_enable(struct pcibios_controller *hose)
{
	for (int slot = 0; slot < 32; slot++) {
		int devfn = PCI_DEVFN(slot, 0);
		u32 cls = 0;
		if (early_read_config_dword(hose, hose->first_busno, devfn, PCI_CLASS_REVISION, &cls) ||
		    cls >> 8 != (u32)PCI_CLASS_DISPLAY_VGA << 8)
			continue;
		u16 cmd = 0;
		early_read_config_word(hose, hose->first_busno, devfn, PCI_COMMAND, &cmd);
		early_write_config_word(hose, hose->first_busno, devfn, PCI_COMMAND,
					(u16)(cmd | PCI_COMMAND_IO | PCI_COMMAND_MEMORY));
		return true;
	}
	return false;
}

} // namespace

extern "C" {

void board_vga_setup(void)
{
	if (!isa_io_base || !isa_mem_base)
		return;
	struct pcibios_controller *hose = isa_hose();
	if (!hose || hose->isa_mem_size < VGA_MEM + VGA_MEM_SIZE)
		return;
	// Only an adapter is asked at the legacy ports, and it keeps what its
	// miscellaneous output register was given.
	if (!vga_function_enable(hose))
		return;
	port_out(VGA_MISC_W, mode3_misc);
	if (port_in(VGA_MISC_R) != mode3_misc)
		return;
	void __iomem *mem = ioremap(hose->isa_mem_phys + VGA_MEM, VGA_MEM_SIZE);
	if (!mem)
		return;
	vga_mode3_set();
	vgacon_remap_base = (unsigned long)mem - VGA_MEM;
	default_console_driver = &vga_con;
	printk(KERN_INFO "vesk: VGA adapter at ISA memory 0x%016llx set to 80x25 text\n",
	       (unsigned long long)hose->isa_mem_phys);
}
}
