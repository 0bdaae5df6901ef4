// orvane:host-build
// The early device-tree scan: before the kernel maps its memory, learn the
// command line, the initrd, memory and its reservations and the crash-kernel
// region from the flattened tree, then pick the machine description.
#include <orvane/kexec.h>
#include <asm/prom.h>
#include <asm/machdep.h>
#include <asm/setup.h>
#include <asm/processor.h>
#include <asm/cputable.h>
#include <orvane/of_fdt.h>
#include <orvane/memblock.h>
#include <orvane/printk.h>
#include <orvane/printk_lines.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/of.h>
#include <orvane/init.h>
#include <orvane/errno.h>
#include <orvane/kstrtox.h>
#include <orvane/startup.h>
#ifdef ORVANE_TARGET
#include <asm/emergency.h>
#include <asm/reg.h>
#endif

extern "C" {

char cmd_line[COMMAND_LINE_SIZE];
unsigned long initrd_start, initrd_end;
int initrd_below_start_ok;
u64 memory_limit;
u64 dt_memory_start = ~0ULL;
int boot_cpuid, boot_cpuid_phys;
u64 kernel_end_phys;
unsigned long kernel_virt_offset = KERNEL_BASE;
#ifndef ORVANE_TARGET
// The host has no processor identification register: tests set it.
u32 prom_host_pir;
#endif
}

namespace {

constexpr u64 CRASH_BASE = 0x2000000;
constexpr u64 CRASH_DEFAULT_END = 0x5ffffff;
constexpr u64 EARLY_ALLOC_MAX = 0x4000000;
constexpr u64 BOOT_MAP_SIZE = 0x40000000;
// Less cannot hold the kernel, the tree and the boot's own allocations.
constexpr u64 MIN_MEMORY = 0x1000000;
// The core's physical address width.
constexpr u64 PHYS_LIMIT = 1ULL << 36;

void *low_virt(u64 phys) { return phys_to_virt_low(phys); }

u64 memory_sum()
{
	u64 sum = 0;
	for (u32 i = 0; i < memblock.memory.cnt; i++)
		sum += memblock.memory.regions[i].size;
	return sum;
}

u64 memory_top() { return memory_sum() ? memblock_memory_top() : 0; }

void memory_drop_all()
{
	memblock_remove_memory(0, ~0ULL);
}

// Keeps only memory the kernel can use and says what it drops: the kernel
// runs from physical 0 and maps memory from there, so memory must start
// at 0, hold the kernel with room to boot and lie within physical reach.
void memory_check()
{
	const memblock_type &m = memblock.memory;
	if (!memory_sum()) {
		printk(KERN_ERR "Device tree describes no memory\n");
		return;
	}
	u64 base = m.regions[0].base;
	if (base != 0) {
		printk(KERN_ERR "Device tree memory starts at %#llx, not at 0 where the kernel runs: not used\n",
		       (unsigned long long)base);
		memory_drop_all();
		return;
	}
	if (memblock_memory_top() > PHYS_LIMIT) {
		printk(KERN_WARNING "Device tree memory above %#llx is out of physical reach: cut\n",
		       (unsigned long long)PHYS_LIMIT);
		memblock_remove_memory(PHYS_LIMIT, ~0ULL - PHYS_LIMIT);
	}
	u64 need = max(MIN_MEMORY, kernel_end_phys);
	if (m.regions[0].size < need) {
		printk(KERN_ERR "Device tree memory of %lluKB is too small to boot (%lluKB needed)\n",
		       (unsigned long long)(m.regions[0].size >> 10), (unsigned long long)(need >> 10));
		memory_drop_all();
		return;
	}
	memblock_set_alloc_limit(min(m.regions[0].size, EARLY_ALLOC_MAX));
}

// Reserves a range the tree or the board names, only inside memory.
void reserve_inside(u64 base, u64 size, const char *what)
{
	u64 top = memory_top();
	if (base >= top) {
		printk(KERN_WARNING "%s at %#llx-%#llx lies outside memory: not reserved\n", what,
		       (unsigned long long)base, (unsigned long long)(base + size - 1));
		return;
	}
	if (size > top - base) {
		printk(KERN_WARNING "%s at %#llx-%#llx runs past the end of memory: cut\n", what,
		       (unsigned long long)base, (unsigned long long)(base + size - 1));
		size = top - base;
	}
	memblock_mark_reserved(base, size);
}

// The blob's reservation map: 64-bit (base, size) pairs up to a size of 0,
// or in the old form 32-bit pairs, one of which describes the blob itself.
void reserve_map(const void *blob, u64 blob_phys)
{
	const u8 *b = (const u8 *)blob;
	u32 total = fdt_blob_totalsize(blob), off = fdt_blob_rsvmap_offset(blob);
	bool old_form = get_unaligned_be64(b + off) > 0xffffffffULL;
	u32 step = old_form ? 8 : 16;
	for (;; off += step) {
		if ((u64)off + step > total) {
			printk(KERN_ERR "Device tree reservation map runs past the blob\n");
			return;
		}
		u64 base, size;
		if (old_form) {
			base = get_unaligned_be32(b + off);
			size = get_unaligned_be32(b + off + 4);
		} else {
			base = get_unaligned_be64(b + off);
			size = get_unaligned_be64(b + off + 8);
		}
		if (!size)
			return;
		if (old_form && base == blob_phys)
			continue;
		reserve_inside(base, size, "Device tree reservation");
	}
}

// "ibm,pa-features" rows: the bit (from the byte's top) of one byte turns
// feature masks on or off.
struct pa_feature {
	u32 core_mask, user_mask;
	u8 byte, bit;
	bool inverted;
};
constinit const pa_feature pa_features[] = {
	{0, 0x04000000, 0, 0, false},
	{0, 0x08000000, 0, 1, false},
	{0, 0, 0, 2, false},
	{0, 0, 0, 3, false},
	{0x10000000, 0, 0, 6, false},
	{0x00100000, 0, 1, 1, true},
	{0, 0, 1, 2, false},
	{0x00400000, 0x00000002, 5, 0, false},
};

// Walks the (length, type, bytes) groups; only type 0 carries these bits.
void apply_pa_features(const u8 *ftrs, unsigned long len, cpu_spec *spec)
{
	while (len >= 2) {
		unsigned long glen = ftrs[0];
		u8 type = ftrs[1];
		ftrs += 2;
		len -= 2;
		if (glen > len)
			return; // the group runs past the property
		if (type == 0) {
			for (const pa_feature &f : pa_features) {
				if (f.byte >= glen)
					continue;
				bool set = ((ftrs[f.byte] >> (7 - f.bit)) & 1) ^ f.inverted;
				if (set) {
					spec->core_features |= f.core_mask;
					spec->user_features |= f.user_mask;
				} else {
					spec->core_features &= ~f.core_mask;
					spec->user_features &= ~f.user_mask;
				}
			}
		}
		ftrs += glen;
		len -= glen;
	}
}

// The processor's own hardware number: the interrupt controller and the
// per-processor registers are indexed by it, so a tree that names another
// one must not be believed.
#ifdef ORVANE_TARGET
u32 processor_hw_id() { return (u32)mfspr(SPRN_PIR); }
#else
u32 processor_hw_id() { return prom_host_pir; }
#endif

void boot_cpu_check(bool found)
{
	u32 hw = processor_hw_id();
	if (!found)
		printk(KERN_WARNING "Device tree has no cpu node for the boot processor: using processor %u\n", hw);
	else if ((u32)boot_cpuid_phys != hw)
		printk(KERN_WARNING "Device tree boot processor id %u is not this processor's (%u): using %u\n",
		       (u32)boot_cpuid_phys, hw, hw);
	boot_cpuid_phys = (int)hw;
}

void report_scan()
{
	printk(KERN_INFO "Device tree command line: %pE\n", cmd_line);
	struct printk_lines lines;
	printk_lines_start(&lines, KERN_INFO);
	for (u32 i = 0; i < memblock.memory.cnt; i++) {
		const memblock_region &r = memblock.memory.regions[i];
		if (r.size)
			printk_lines_add(&lines, "Device tree memory: %#llx-%#llx\n", (unsigned long long)r.base,
					 (unsigned long long)(r.base + r.size - 1));
	}
	for (u32 i = 0; i < memblock.reserved.cnt; i++) {
		const memblock_region &r = memblock.reserved.regions[i];
		if (r.size)
			printk_lines_add(&lines, "Reserved memory: %#llx-%#llx\n", (unsigned long long)r.base,
					 (unsigned long long)(r.base + r.size - 1));
	}
	printk_lines_end(&lines);
}

} // namespace

extern "C" {

void dt_initrd_range_set(unsigned long start, unsigned long end)
{
	initrd_start = start + kernel_virt_offset;
	initrd_end = end + kernel_virt_offset;
	initrd_below_start_ok = 1;
}

void dt_add_memory_region(u64 base, u64 size)
{
	if (base + size < base)
		size = ~0ULL - base; // a range that wraps ends at the top
	if (dt_memory_start == ~0ULL)
		memblock_set_alloc_limit(min(base + size, EARLY_ALLOC_MAX));
	if (base < dt_memory_start)
		dt_memory_start = base;
	memblock_add_memory(base, size);
}

void *dt_boot_alloc(u64 size, u64 align)
{
	return low_virt(memblock_alloc_or_panic(size, align));
}

int dt_scan_chosen_arch(unsigned long node, const char *uname, int depth, void *data)
{
	if (!fdt_boot_scan_chosen(node, uname, depth, cmd_line))
		return 0;
	unsigned long len;
	const void *p = fdt_boot_get_prop(node, "orvane,memory-limit", &len);
	if (p && len >= 4)
		memory_limit = get_unaligned_be32(p);
	p = fdt_boot_get_prop(node, "orvane,crashkernel-base", &len);
	if (p && len >= 4)
		crashk_res.start = get_unaligned_be32(p);
	p = fdt_boot_get_prop(node, "orvane,crashkernel-size", &len);
	if (p && len >= 4)
		crashk_res.end = crashk_res.start + get_unaligned_be32(p) - 1;
	return 1;
}

int dt_scan_memory_arch(unsigned long node, const char *uname, int depth, void *data)
{
	// Dynamic-reconfiguration memory is described elsewhere on machines that have it.
	if (depth == 1 && strcmp(uname, "ibm,dynamic-reconfiguration-memory") == 0)
		return 0;
	return fdt_boot_scan_memory(node, uname, depth, data);
}

int dt_scan_cpus(unsigned long node, const char *uname, int depth, void *data)
{
	if (!fdt_boot_prop_is(node, "device_type", "cpu"))
		return 0;
	unsigned long len;
	const void *threads = fdt_boot_get_prop(node, "ibm,ppc-interrupt-server#s", &len);
	if (!threads)
		threads = fdt_boot_get_prop(node, "reg", &len);
	if (!threads || len < 4)
		return 0;
	bool found = false;
	u32 id = 0;
	if (fdt_blob_version(fdt_boot_blob) >= 2) {
		for (unsigned long i = 0; i + 4 <= len; i += 4) {
			u32 t = get_unaligned_be32((const u8 *)threads + i);
			if (t == fdt_blob_boot_cpuid(fdt_boot_blob)) {
				found = true;
				id = t;
				break;
			}
		}
	} else if (fdt_boot_get_prop(node, "orvane,boot-cpu", nullptr)) {
		found = true;
		id = get_unaligned_be32(threads);
	}
	if (found) {
		boot_cpuid = 0;
		boot_cpuid_phys = (int)id;
		if (data)
			*(bool *)data = true;
		// A logical processor version stands in for the real one.
		const void *ver = fdt_boot_get_prop(node, "cpu-version", &len);
		if (ver && len >= 4 && (get_unaligned_be32(ver) >> 24) == 0x0f)
			cpu_identify(0, get_unaligned_be32(ver));
	}
	const u8 *pa = (const u8 *)fdt_boot_get_prop(node, "ibm,pa-features", &len);
	if (pa && cur_cpu_spec)
		apply_pa_features(pa, len, cur_cpu_spec);
	return 0;
}

int mem_option(char *val)
{
	if (!val)
		return 0;
	memory_limit = ALIGN(memparse(val, nullptr), 4096ULL);
	return 0;
}
early_param("mem", mem_option);

void crashkernel_reserve(void)
{
	u64 size = 0, base = 0;
	if (crashkernel_parse && crashkernel_parse(boot_cmdline, memory_sum(), &size, &base) == 0 && size) {
		crashk_res.start = base;
		crashk_res.end = base + size - 1;
	}
	if (crashk_res.start == crashk_res.end) {
		crashk_res.start = CRASH_BASE;
		crashk_res.end = CRASH_DEFAULT_END;
	}
	size = crashk_res.end - crashk_res.start + 1;
	if (crashk_res.start != CRASH_BASE) {
		printk("Crash kernel location must be 0x%x\n", (unsigned)CRASH_BASE);
		crashk_res.start = CRASH_BASE;
	}
	size = ALIGN(size, 4096ULL);
	crashk_res.end = crashk_res.start + size - 1;
	if (crashk_res.start < kernel_end_phys) {
		printk(KERN_WARNING "Crash kernel can not overlap current kernel\n");
		crashk_res.start = crashk_res.end = 0;
		return;
	}
	if (crashk_res.end >= memory_top()) {
		printk(KERN_WARNING "Crash kernel region %#llx-%#llx does not fit in memory (%lluMB): not reserved\n",
		       (unsigned long long)crashk_res.start, (unsigned long long)crashk_res.end,
		       (unsigned long long)(memory_sum() >> 20));
		crashk_res.start = crashk_res.end = 0;
		return;
	}
	if (memory_limit && memory_limit <= crashk_res.end) {
		memory_limit = crashk_res.end + 1;
		printk("Adjusted memory limit for crashkernel, now 0x%llx\n", (unsigned long long)memory_limit);
	}
	printk(KERN_INFO "Reserving %ldMB of memory at %ldMB for crashkernel (System RAM: %ldMB)\n",
	       (long)(size >> 20), (long)(crashk_res.start >> 20), (long)(memory_sum() >> 20));
	memblock_mark_reserved(crashk_res.start, size);
	memblock_hold(crashk_res.start, size);
}

void devtree_early_scan(const void *blob)
{
	// Only the boot mapping's first gigabyte can be read this early.
	u64 at = virt_to_phys_low(blob);
	if (at >= BOOT_MAP_SIZE - 64) {
		printk(KERN_ERR "Device tree blob at %#llx lies outside the boot mapping\n", (unsigned long long)at);
		return;
	}
	if (fdt_boot_set_blob(blob, (u32)(BOOT_MAP_SIZE - at)) < 0)
		return; // nothing trustworthy to learn: the boot entry stops
	// Everything after this reads the tree node by node: it must walk
	// whole, from its root node to its end.
	if (fdt_boot_walk_nodes([](unsigned long, const char *, int, void *) { return 0; }, nullptr) < 0 ||
	    !fdt_boot_root_node()) {
		fdt_boot_blob = nullptr;
		return;
	}
	fdt_boot_walk_nodes(dt_scan_chosen_arch, cmd_line);

	memblock_setup();
	memblock_virt_of = low_virt;
	fdt_boot_walk_nodes(fdt_boot_scan_root_cells, nullptr);
	fdt_boot_walk_nodes(dt_scan_memory_arch, nullptr);
	memory_check();
	if (!memory_sum())
		return; // the boot entry stops here

	memcpy(boot_cmdline, cmd_line, strnlen(cmd_line, COMMAND_LINE_SIZE - 1) + 1);
	early_params_once();
	// The board record gives the keepro region and may trim the crash kernel.
	board_bdinfo_read(fdt_boot_root_node());

	u64 blob_phys = virt_to_phys_low(blob);
	u32 blob_size = fdt_blob_totalsize(blob);
	if (kernel_end_phys)
		memblock_mark_reserved(0, kernel_end_phys);
	crashkernel_reserve();
	reserve_inside(blob_phys, blob_size, "Device tree blob");
	if (initrd_start < initrd_end) {
		// Only a whole initrd in memory is of use; a cut one is not kept.
		u64 s = initrd_start - kernel_virt_offset, len = initrd_end - initrd_start;
		if (memblock_range_is_memory(s, len)) {
			memblock_mark_reserved(s, len);
		} else {
			printk(KERN_WARNING "Initrd at %#llx-%#llx lies outside memory: not used\n",
			       (unsigned long long)s, (unsigned long long)(s + len - 1));
			initrd_start = initrd_end = 0;
			initrd_below_start_ok = 0;
		}
	}
	if (keepro_start < keepro_end)
		reserve_inside(keepro_start - kernel_virt_offset, keepro_end - keepro_start, "Read-only keep region");
	reserve_map(blob, blob_phys);

	u64 limit = memory_limit;
	u64 need = max(MIN_MEMORY, kernel_end_phys);
	if (limit && limit < need) {
		printk(KERN_WARNING "Memory limit %#llx is below the %lluKB the boot needs: raised to it\n",
		       (unsigned long long)limit, (unsigned long long)(need >> 10));
		limit = memory_limit = need;
	}
	if (!limit) {
		memblock_finalize_sizes();
		if (memblock_total_memory() & 0xfff)
			limit = memblock_total_memory() & ~0xfffULL;
	}
	memblock_cap_memory(limit);
	memblock_finalize_sizes();
	memblock_report_layout();

	bool crash_overlap = crashk_res.start < crashk_res.end && blob_phys <= crashk_res.end &&
			     blob_phys + blob_size > crashk_res.start;
	bool outside = blob_phys + blob_size > memory_top();
	if ((limit && blob_phys + blob_size > limit) || crash_overlap || outside) {
		void *copy = dt_boot_alloc(blob_size, 4096);
		memcpy(copy, blob, blob_size);
		fdt_boot_set_blob(copy, blob_size);
	}
	bool cpu_found = false;
	fdt_boot_walk_nodes(dt_scan_cpus, &cpu_found);
	boot_cpu_check(cpu_found);
	report_scan();
}

void machine_boot_init(unsigned long dt_phys, unsigned long r4, unsigned long r5, unsigned long r6,
		       unsigned long r7)
{
	// The early-console set-up hook would run here; this build has none.
	// A panic before the tree's console runs is still seen, on the
	// board's first serial port.
#ifdef ORVANE_TARGET
	emergency_panic_watch();
	extern char _end[];
	kernel_end_phys = (unsigned long)_end - KERNEL_BASE;
#endif
	devtree_early_scan(low_virt(dt_phys));
	if (!fdt_boot_blob)
		panic("No usable device tree at %#lx", dt_phys);
	if (!memory_sum())
		panic("No usable memory in the device tree");
	machine_probe_all();
#ifdef ORVANE_TARGET
	if (cpu_has_feature(CPU_FTR_CAN_DOZE | CPU_FTR_CAN_NAP))
		ppc_md.power_save_hook = e500_power_save;
#endif
	if (ppc_md.progress)
		ppc_md.progress("id mach(): done", 0x200);
}

// Tells a later kernel (kexec) where this one ends and which region it
// reserved, through /chosen of the expanded tree.
int crashkernel_props_export(void)
{
	static be64 kernel_end_val, crash_base_val, crash_size_val;
	static of_property kernel_end_prop = {const_cast<char *>("orvane,kernel-end"), 8, &kernel_end_val, nullptr};
	static of_property crash_base_prop = {const_cast<char *>("orvane,crashkernel-base"), 8, &crash_base_val, nullptr};
	static of_property crash_size_prop = {const_cast<char *>("orvane,crashkernel-size"), 8, &crash_size_val, nullptr};
	of_node *node = of_find_node_by_path("/chosen");
	if (!node)
		return -ENOENT;
	kernel_end_val = cpu_to_be64(ALIGN(kernel_end_phys, 4096ULL));
	of_property *old = of_find_property(node, kernel_end_prop.name, nullptr);
	if (old != &kernel_end_prop) {
		if (old)
			of_node_replace_property(node, &kernel_end_prop, old);
		else
			of_node_append_property(node, &kernel_end_prop);
	}
	// The tree's own values give way; ours are kept in place when present.
	bool region = crashk_res.start != crashk_res.end;
	crash_base_val = cpu_to_be64(crashk_res.start);
	crash_size_val = cpu_to_be64(crashk_res.end - crashk_res.start + 1);
	of_property *const crash_props[] = {&crash_base_prop, &crash_size_prop};
	for (of_property *p : crash_props) {
		of_property *prev = of_find_property(node, p->name, nullptr);
		if (prev && (prev != p || !region))
			of_node_retire_property(node, prev);
		if (region && prev != p)
			of_node_append_property(node, p);
	}
	of_node_put(node);
	return 0;
}
late_initcall(crashkernel_props_export);

}
