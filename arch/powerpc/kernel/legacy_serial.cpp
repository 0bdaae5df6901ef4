// orvane:host-build
// Finding the 16550-compatible ports the device tree describes, numbering
// them as legacy ports 0-7 for the serial driver, and starting the early
// console on the one /chosen names as standard output. Read from the
// flattened tree, so it works before the tree is expanded.
#include <asm/udbg.h>
#include <asm/io.h>
#include <orvane/of_fdt.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/of.h>
#include <orvane/console.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/vsprintf.h>
#include <asm/emergency.h>
#include <orvane/startup.h>

extern "C" {
struct legacy_serial_port legacy_serial_ports[MAX_LEGACY_SERIAL_PORTS];
struct legacy_serial_info legacy_serial_infos[MAX_LEGACY_SERIAL_PORTS];
unsigned int legacy_serial_count;
int legacy_serial_console = -1;
}

namespace {

constexpr unsigned int FLAGS_SOC = 0x31000040; // boot autoconfig, skip test, shared irq, fixed port
constexpr unsigned int FLAGS_AUTOCONF = 0x10000000;

u32 prop_u32(unsigned long node, const char *name, u32 dflt)
{
	unsigned long len;
	const void *p = fdt_boot_get_prop(node, name, &len);
	return p && len >= 4 ? get_unaligned_be32(p) : dflt;
}

bool has_prop(unsigned long node, const char *name) { return fdt_boot_get_prop(node, name, nullptr) != nullptr; }

bool soc_parent(unsigned long parent)
{
	static const char *const types[] = {"soc", "tsi-bridge", "opb"};
	static const char *const compats[] = {"ibm,opb", "simple-bus", "wrs,epld-localbus", nullptr};
	for (const char *t : types)
		if (fdt_boot_prop_is(parent, "device_type", t))
			return true;
	return fdt_boot_node_match(parent, compats) != 0;
}

// Ports are numbered SoC ports first, then ISA ports, then PCI ones, each
// kind in tree order. One walk finds them all: SoC ports are added as the
// walk meets them, and the few nodes that may be ISA or PCI ports are kept
// (their paths stay valid, they point into the blob) and added after it.
// A tree with more of them than are kept walks again for that kind.
constexpr int KEPT_PATHS = 4;

struct kept_paths {
	fdt_node_path path[KEPT_PATHS];
	int count;
	bool overflow;
};

struct find_state {
	char stdout_path[256];
	bool have_stdout;
	bool isa_pass;
	bool pci_pass;
	bool first_walk; // the SoC walk keeps the ISA and PCI candidates
	kept_paths isa, pci;
};

void keep_path(kept_paths *k, const fdt_node_path *path)
{
	if (k->count < KEPT_PATHS)
		k->path[k->count++] = *path;
	else
		k->overflow = true;
}

int find_stdout(unsigned long node, const char *uname, int depth, void *data)
{
	auto *st = static_cast<find_state *>(data);
	if (depth != 1 || (strcmp(uname, "chosen") != 0 && strcmp(uname, "chosen@0") != 0))
		return 0;
	unsigned long len;
	const char *p = (const char *)fdt_boot_get_prop(node, "orvane,stdout-path", &len);
	if (p && len > 0 && len <= sizeof(st->stdout_path) && memchr(p, 0, len)) {
		memcpy(st->stdout_path, p, len);
		st->have_stdout = true;
	}
	return 1;
}

void info_for(const fdt_node_path *path, legacy_serial_info *info)
{
	memset(info, 0, sizeof(*info));
	info->node = path->node[path->depth];
	if (fdt_path_full_name(path, info->full_name, sizeof(info->full_name)) < 0) {
		size_t n = strnlen(path->uname[path->depth], sizeof(info->full_name) - 1);
		memcpy(info->full_name, path->uname[path->depth], n);
		info->full_name[n] = 0;
	}
}

// The number after "S" in an "ibm,aix-loc" location, minus one; else -1.
int aix_index(unsigned long node)
{
	unsigned long len;
	const char *p = (const char *)fdt_boot_get_prop(node, "ibm,aix-loc", &len);
	if (!p || len < 2 || p[0] != 'S')
		return -1;
	int n = 0;
	for (unsigned long i = 1; i < len && p[i] >= '0' && p[i] <= '9' && n < 1000; i++)
		n = n * 10 + (p[i] - '0');
	return n - 1;
}

bool pci_serial_function(unsigned long node)
{
	return fdt_boot_node_is_compatible(node, "pciclass,0700") || fdt_boot_node_is_compatible(node, "pciclass,070002");
}

bool named_serial(const char *uname)
{
	size_t n = strcspn(uname, "@");
	return n == 6 && !strncmp(uname, "serial", 6);
}

// Carries a PCI bus address through the "ranges" of a PCI bus node (three
// address cells): only entries of the same space, I/O or memory, count.
int pci_ranges_translate(const u8 *r, unsigned long len, int code, u32 pna, u32 cns, u64 *addr)
{
	unsigned long entry = 4 * (3 + pna + cns);
	if (!pna || pna > 2 || cns > 2)
		return -EINVAL;
	for (unsigned long off = 0; off + entry <= len; off += entry) {
		int space = (get_unaligned_be32(r + off) >> 24) & 3;
		if (!space || (space == 1) != (code == 1))
			continue;
		u64 child = of_read_cells(r + off + 4, 2), parent = of_read_cells(r + off + 12, pna);
		u64 size = of_read_cells(r + off + 12 + 4 * pna, cns);
		if (*addr >= child && *addr - child < size) {
			*addr = parent + (*addr - child);
			return 0;
		}
	}
	return -EINVAL;
}

// The first BAR of the PCI function at depth fn of the path: its space code
// (1 I/O, 2 or 3 memory), its bus address and the CPU address the bridges'
// "ranges" carry it to. 0 when there is no BAR or it cannot be translated.
int pci_first_bar(const fdt_node_path *path, int fn, u64 *bus_addr, u64 *taddr)
{
	unsigned long len;
	const u8 *aa = (const u8 *)fdt_boot_get_prop(path->node[fn], "assigned-addresses", &len);
	if (!aa || len < 20)
		return 0;
	int code = (get_unaligned_be32(aa) >> 24) & 3;
	if (!code)
		return 0;
	u64 a = of_read_cells(aa + 4, 2);
	*bus_addr = a;
	for (int bus = fn - 1; bus >= 1; bus--) {
		u32 cna = prop_u32(path->node[bus], "#address-cells", 2);
		u32 cns = prop_u32(path->node[bus], "#size-cells", 1);
		u32 pna = prop_u32(path->node[bus - 1], "#address-cells", 2);
		const void *r = fdt_boot_get_prop(path->node[bus], "ranges", &len);
		// A bus without "ranges", or with an empty one, maps one to one.
		if (!r || !len)
			continue;
		int rc = cna == 3 ? pci_ranges_translate((const u8 *)r, len, code, pna, cns, &a)
				  : of_ranges_translate(r, len, cna, pna, cns, &a);
		if (rc)
			return 0;
	}
	*taddr = a;
	return code;
}

// A port of a PCI serial function: the function itself, or one of the
// ports its node holds (index from "reg", at the board's port stride).
int scan_pci_port(const fdt_node_path *path, find_state *st)
{
	int d = path->depth;
	unsigned long node = path->node[d], parent = path->node[d - 1];
	if (!named_serial(path->uname[d]) && !fdt_boot_prop_is(node, "device_type", "serial"))
		return -1;
	if (fdt_boot_prop_is(parent, "device_type", "isa"))
		return -1;
	int fn = d;
	if (!pci_serial_function(node)) {
		if (d < 2 || !pci_serial_function(parent))
			return -1;
		fn = d - 1;
	}
	if (!has_prop(node, "clock-frequency"))
		return -1;
	u64 bus_addr = 0, taddr = 0;
	// A BAR the bridges do not carry to the CPU has no usable address.
	int code = pci_first_bar(path, fn, &bus_addr, &taddr);
	if (!code)
		return -1;
	int index = -1;
	if (fn != d) {
		static const char *const wide[] = {"pci13a8,152", "pci13a8,154", "pci13a8,158", nullptr};
		u32 stride = fdt_boot_node_match(parent, wide) ? 512 : 8;
		u32 r = prop_u32(node, "reg", ~0u);
		if (r <= 3) {
			index = (int)r;
			bus_addr += (u64)r * stride;
			taddr += (u64)r * stride;
		}
	}
	legacy_serial_info info;
	info_for(path, &info);
	// Ports are numbered on the bus; the host's window offset is added
	// when the ports are handed to the driver.
	int iotype = code == 1 ? UPIO_PORT : UPIO_MEM;
	u64 base = code == 1 ? bus_addr : taddr;
	return legacy_serial_port_add(&info, index, iotype, base, taddr, 0, FLAGS_AUTOCONF, fn != d);
}

int scan_port(const fdt_node_path *path, void *data)
{
	auto *st = static_cast<find_state *>(data);
	int d = path->depth;
	if (d < 1)
		return 0;
	unsigned long node = path->node[d], parent = path->node[d - 1];
	if (st->pci_pass) {
		int index = scan_pci_port(path, st);
		if (index >= 0 && st->have_stdout && fdt_path_equals(path, st->stdout_path))
			legacy_serial_console = index;
		return 0;
	}
	bool serial = fdt_boot_prop_is(node, "device_type", "serial");
	if (st->first_walk) {
		// What the later kinds' scans test first, once here.
		bool named = serial || named_serial(path->uname[d]);
		bool isa_parent = named && fdt_boot_prop_is(parent, "device_type", "isa");
		if (serial && isa_parent)
			keep_path(&st->isa, path);
		if (named && !isa_parent)
			keep_path(&st->pci, path);
	}
	if (!serial)
		return 0;
	legacy_serial_info info;
	int index = -1;
	u64 taddr = 0;
	if (!st->isa_pass) {
		if (!fdt_boot_node_is_compatible(node, "ns16550") || !soc_parent(parent) ||
		    !has_prop(node, "clock-frequency") || has_prop(node, "used-by-rtas") ||
		    has_prop(node, "reg-shift") || has_prop(node, "reg-offset"))
			return 0;
		if (fdt_path_translate_reg(path, &taddr, nullptr) < 0)
			return 0;
		int iotype = fdt_boot_prop_is(parent, "device_type", "tsi-bridge") ? UPIO_TSI : UPIO_MEM;
		info_for(path, &info);
		index = legacy_serial_port_add(&info, -1, iotype, taddr, taddr, 0, FLAGS_SOC, 0);
	} else {
		if (!fdt_boot_prop_is(parent, "device_type", "isa"))
			return 0;
		unsigned long len;
		const void *reg = fdt_boot_get_prop(node, "reg", &len);
		if (!reg || len < 8 || !(get_unaligned_be32(reg) & 1))
			return 0; // not in I/O space
		if (fdt_path_translate_reg(path, &taddr, nullptr) < 0)
			taddr = 0;
		info_for(path, &info);
		unsigned long port = get_unaligned_be32((const u8 *)reg + 4);
		index = legacy_serial_port_add(&info, aix_index(node), UPIO_PORT, port, taddr, 0, FLAGS_AUTOCONF, 0);
	}
	if (index >= 0 && st->have_stdout && fdt_path_equals(path, st->stdout_path))
		legacy_serial_console = index;
	return 0;
}

} // namespace

extern "C" {

int legacy_serial_port_add(const struct legacy_serial_info *where, int want_index, int iotype, u64 base, u64 taddr,
			   unsigned long irq, unsigned int flags, int irq_check_parent)
{
	unsigned int clock = prop_u32(where->node, "clock-frequency", 1843200);
	unsigned int speed = prop_u32(where->node, "current-speed", 0);
	int index = want_index;
	if (index < 0 || index >= MAX_LEGACY_SERIAL_PORTS)
		index = (int)legacy_serial_count;
	if (index >= MAX_LEGACY_SERIAL_PORTS)
		return -1;
	if (index < (int)legacy_serial_count) {
		if (legacy_serial_count < MAX_LEGACY_SERIAL_PORTS) {
			printk(KERN_DEBUG "Moved legacy port %d -> %d\n", index, legacy_serial_count);
			legacy_serial_ports[legacy_serial_count] = legacy_serial_ports[index];
			legacy_serial_infos[legacy_serial_count] = legacy_serial_infos[index];
			// The console follows its port.
			if (legacy_serial_console == index)
				legacy_serial_console = (int)legacy_serial_count;
			legacy_serial_count++;
		} else {
			printk(KERN_DEBUG "Replacing legacy port %d\n", index);
			if (legacy_serial_console == index)
				legacy_serial_console = -1;
		}
	}
	legacy_serial_port &p = legacy_serial_ports[index];
	legacy_serial_info &i = legacy_serial_infos[index];
	memset(&p, 0, sizeof(p));
	i = *where;
	if (iotype == UPIO_PORT)
		p.iobase = (unsigned long)base;
	else
		p.mapbase = base;
	p.iotype = (u8)iotype;
	p.uartclk = clock;
	p.flags = flags;
	i.clock = clock;
	i.speed = speed;
	i.taddr = taddr;
	i.irq_check_parent = irq_check_parent;
	if (index >= (int)legacy_serial_count)
		legacy_serial_count = index + 1;
	// Both lines in one call: the second takes the first's level.
	printk(KERN_DEBUG "Found legacy serial port %d for %pE\n"
			  "  %s=%llx, taddr=%llx, irq=%lx, clk=%d, speed=%d\n",
	       index, i.full_name, iotype == UPIO_PORT ? "port" : "mem", (unsigned long long)base,
	       (unsigned long long)taddr, irq, clock, speed);
	return index;
}

// A later kind's scan: of the kept candidates, or of the whole tree when
// there were more than were kept.
static void scan_kept(const kept_paths *k, find_state *st)
{
	if (k->overflow)
		fdt_boot_walk_paths(scan_port, st);
	else
		for (int i = 0; i < k->count; i++)
			scan_port(&k->path[i], st);
}

void legacy_serial_ports_find(void)
{
	find_state st = {};
	fdt_boot_walk_nodes(find_stdout, &st);
	st.first_walk = true;
	fdt_boot_walk_paths(scan_port, &st);
	st.first_walk = false;
	st.isa_pass = true;
	scan_kept(&st.isa, &st);
	st.isa_pass = false;
	st.pci_pass = true;
	scan_kept(&st.pci, &st);

	if (legacy_serial_console < 0)
		return;
	legacy_serial_info &info = legacy_serial_infos[legacy_serial_console];
	if (!info.taddr)
		return;
	// The tree may place the port anywhere; the board has its serial ports
	// at two fixed places, and polling anything else would hang the boot
	// on a device that is not there.
	if (info.taddr != BOARD_CCSR_PHYS + BOARD_UART0_OFFSET && info.taddr != BOARD_CCSR_PHYS + BOARD_UART1_OFFSET) {
		printk(KERN_WARNING "Console port %pE at %#llx is not one of the board's serial ports: not used\n",
		       info.full_name, (unsigned long long)info.taddr);
		return;
	}
	void __iomem *base = ioremap(info.taddr, 0x1000);
	if (!base)
		return;
	if (!info.speed)
		info.speed = uart16550_speed_probe(base, info.clock);
	uart16550_early_init(base, info.speed, info.clock);
}

bool early_console_fallback;

// Names the console port as the preferred "ttyS" console, unless the
// command line chose consoles itself. A port the early console already
// prints on stays the console even when the tree names none (the boot fell
// back to the board's first port, ttyS0, or "chosen" is damaged): otherwise
// the first console to register, the virtual terminals', would take the
// log where nobody sees it.
int legacy_serial_console_check(void)
{
	if (strstr(boot_cmdline, "console="))
		return -EBUSY;
	if (early_console_fallback)
		return console_add_preferred("ttyS", 0, nullptr);
	if (legacy_serial_console < 0)
		return -ENODEV;
	const char *path = of_chosen ? (const char *)of_get_property(of_chosen, "orvane,stdout-path", nullptr) : nullptr;
	struct of_node *out = path ? of_find_node_by_path(path) : nullptr;
	bool serial = out && strcmp(out->name, "serial") == 0;
	of_node_put(out);
	if (!serial && !early_console_hooks.putc)
		return -ENODEV;
	unsigned int speed = legacy_serial_infos[legacy_serial_console].speed;
	char options[16];
	if (speed)
		snprintf(options, sizeof(options), "%u", speed);
	return console_add_preferred("ttyS", legacy_serial_console, speed ? options : nullptr);
}
console_initcall(legacy_serial_console_check);

}
