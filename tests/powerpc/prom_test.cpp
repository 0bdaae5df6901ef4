// The early device-tree scan and architecture set-up, run over blobs placed
// in a host buffer that plays the first 64 MB of physical memory.
#include <orvane/kexec.h>
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#include "memblock_lists.h"
#undef __always_inline // the C library's; the kernel headers define their own
#include <asm/prom.h>
#include <asm/machdep.h>
#include <asm/setup.h>
#include <asm/exception-stacks.h>
#include <asm/udbg.h>
#include <asm/cputable.h>
#include <orvane/memblock.h>
#include <orvane/console.h>
#include <orvane/of.h>
#include <orvane/slab.h>
#include <orvane/errno.h>
#include <orvane/startup.h>
#include <orvane/byteorder.h>

extern "C" {
// Mapping fake_ioremap_phys yields fake_ioremap_base, so a test can look at register writes in its
// own buffer. fake_ioremap_last holds the physical address mapped most recently.
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys, fake_ioremap_last;
}

namespace {

constexpr u64 MB = 1ULL << 20;
constexpr u64 BLOB_PHYS = 0x1800000; // where the board puts it
// Physical address p is low_memory + p, for p below 64 MB. Memory ranges beyond that are
// bookkeeping numbers in these tests and have no bytes behind them, so nothing may be read or
// written there.
alignas(65536) uint8_t low_memory[64 << 20];

using ranges = memblock_ranges;
ranges list(const memblock_type &t) { return memblock_list(t); }
// Base and size must both match one entry, so a range that was cut, or merged with a neighbour, is
// not found. Use memblock_addr_reserved to ask about a single address.
bool reserved_has(u64 base, u64 size)
{
	for (auto &r : list(memblock.reserved))
		if (r.first == base && r.second == size)
			return true;
	return false;
}

// Puts the globals that a scan fills back to their state before boot, since all tests share one
// process. It leaves low_memory alone: a board record written before scan() is still there when
// the scan runs.
void reset()
{
	memblock_test_reset();
	cmd_line[0] = boot_cmdline[0] = 0;
	early_params_done = false;
	memory_limit = 0;
	dt_memory_start = ~0ULL;
	crashk_res.start = crashk_res.end = 0;
	initrd_start = initrd_end = 0;
	initrd_below_start_ok = 0;
	keepro_start = keepro_end = 0;
	// The kernel image takes the first 8 MB, which is why the reservation list of a normal scan
	// begins with {0, 8 MB}.
	kernel_end_phys = 8 * MB;
	// With this offset the kernel's physical-to-virtual conversion lands in the host buffer:
	// 0x1800000 becomes low_memory + 24 MB.
	kernel_virt_offset = (unsigned long)low_memory;
}

// Places the blob at phys and runs the early scan over it.
void *scan(const std::vector<uint8_t> &blob, u64 phys = BLOB_PHYS)
{
	reset();
	// The blob has to lie inside low_memory, because its physical address is worked out from the
	// pointer. phys plus the blob's size must therefore stay within 64 MB.
	void *at = low_memory + phys;
	memcpy(at, blob.data(), blob.size());
	devtree_early_scan(at);
	return at;
}

// Builds a two-cell tree with 512 MB at 0. root_extra stands before the child nodes, so it may
// hold properties, or nodes after its properties; chosen_extra goes inside /chosen. Each piece
// brings its own semicolons. The text before the root node is ten characters long, which the
// reservation test below relies on.
std::string board_dts(const std::string &chosen_extra, const std::string &root_extra = "")
{
	return "/dts-v1/;\n/ { compatible = \"MPC85xxADS\"; #address-cells = <2>; #size-cells = <2>; " + root_extra +
	       " memory { device_type = \"memory\"; reg = <0 0 0 0x20000000>; };"
	       " chosen { " + chosen_extra + " }; };";
}

} // namespace

TEST(early_scan, board_tree_gives_command_line_memory_and_reservations)
{
	std::vector<uint8_t> blob = dtb_from_fixture("board-2cell.dts");
	printk_capture cap;
	scan(blob);
	EXPECT_STREQ(cmd_line, "console=ttyS0,115200");
	EXPECT_STREQ(boot_cmdline, "console=ttyS0,115200");
	EXPECT_EQ(list(memblock.memory), (ranges{{0, 512 * MB}}));
	EXPECT_EQ(dt_memory_start, 0u);
	EXPECT_EQ(memblock.current_limit, 64 * MB) << "early allocations stay in the first 64 MB";
	// The list is sorted by address and holds sizes, not ends: the crash kernel's {32 MB, 64 MB}
	// runs up to 96 MB.
	EXPECT_EQ(list(memblock.reserved), (ranges{{0, 8 * MB},
						   {16 * MB, MB},                   // initrd
						   {BLOB_PHYS, (u64)blob.size()}, // the blob
						   {32 * MB, 64 * MB},              // crash kernel
						   {0x10000000, 0x2000},            // reservation map
						   {0x10100000, 0x1000}}));
	EXPECT_TRUE(cap.has("Reserving 64MB of memory at 32MB for crashkernel (System RAM: 512MB)\n")) << cap.text;
	// The tree already asks for 32 MB, the region's fixed place, so there is no move to report.
	EXPECT_FALSE(cap.has("Crash kernel location must be")) << cap.text;
	EXPECT_TRUE(cap.has("Device tree command line: console=ttyS0,115200")) << cap.text;
	EXPECT_TRUE(cap.has("Reserved memory: 0x2000000-0x5ffffff")) << cap.text;
	// The initrd bounds are kept as virtual addresses, unlike the physical ones in crashk_res, and
	// initrd_end is the first byte after the image.
	EXPECT_EQ(initrd_start, 16 * MB + kernel_virt_offset);
	EXPECT_EQ(initrd_end, 17 * MB + kernel_virt_offset);
	EXPECT_EQ(initrd_below_start_ok, 1);
	EXPECT_EQ(memblock_total_memory(), 512 * MB);
	EXPECT_EQ(crashk_res.start, 32 * MB);
	// The end of a resource is inclusive, hence the - 1: 32 MB + 64 MB - 1 is the 0x5ffffff in the
	// message above.
	EXPECT_EQ(crashk_res.end, 96 * MB - 1);

	// Probing picks the machine by the root's compatible string, so it has to come after a scan
	// that accepted the tree.
	machine_probe_all();
	EXPECT_TRUE(cap.has("Using MPC85xx ADS machine description\n")) << cap.text;
	EXPECT_STREQ(ppc_md.name, "MPC85xx ADS");
	EXPECT_NE(ppc_md.restart_hook, nullptr);
}

TEST(early_scan, crash_kernel_cases)
{
	struct crash_case {
		const char *what;
		std::string chosen;
		u64 kernel_end;
		u64 start, size; // reserved; size 0: none
		const char *message;
		u64 limit;
		uint32_t board_mb = 1024; // memory size in the board record
	};
	// In the first case the region ends at 32 + 64 = 96 MB, so mem=48M is raised to 96 MB. A base
	// of 16 MB moves to 32 MB and keeps its size. 0x100001 bytes become 0x101000, although the
	// message counts whole megabytes and says 1MB. A kernel that ends at 48 MB overlaps the
	// region, which is then dropped. A 512 MB board trims a requested 64 MB to 42 MB, but not the
	// 64 MB used when the tree names no region.
	const crash_case cases[] = {
		{"mem= below the region's end", "bootargs = \"mem=48M\";", 8 * MB, 32 * MB, 64 * MB,
		 "Adjusted memory limit for crashkernel, now 0x6000000\n", 96 * MB},
		{"moved to its fixed place", "orvane,crashkernel-base = <0x1000000>; orvane,crashkernel-size = <0x2000000>;",
		 8 * MB, 32 * MB, 32 * MB, "Crash kernel location must be 0x2000000\n", 0},
		{"size rounded to a page", "orvane,crashkernel-base = <0x2000000>; orvane,crashkernel-size = <0x100001>;",
		 8 * MB, 32 * MB, MB + 4096, "Reserving 1MB of memory at 32MB", 0},
		{"overlapping the kernel", "", 48 * MB, 0, 0, "Crash kernel can not overlap current kernel\n", 0},
		{"limit from the tree", "orvane,memory-limit = <0x10000000>;", 8 * MB, 32 * MB, 64 * MB,
		 "Reserving 64MB", 256 * MB},
		// Without a board record the memory size reads 0: a small board.
		{"trimmed by the board record", "orvane,crashkernel-base = <0x2000000>; orvane,crashkernel-size = <0x4000000>;",
		 8 * MB, 32 * MB, 42 * MB, "Reserving 42MB of memory at 32MB", 0, 512},
		{"an empty region is not trimmed", "", 8 * MB, 32 * MB, 64 * MB, "Reserving 64MB of memory at 32MB", 0, 512},
	};
	for (const auto &c : cases) {
		std::vector<uint8_t> blob = dtb_from_source(board_dts(c.chosen, "orvane,bdinfo = <0x0 0x3000000>;"));
		printk_capture cap;
		// The steps of scan() are spelled out here because its own reset() would put
		// kernel_end_phys back to 8 MB and undo the overlap case.
		reset();
		// The tree's orvane,bdinfo points at 0x3000000, which is 48 MB. The record is cleared
		// first so that nothing left by another test is read; the big-endian word at offset 4 is
		// the board's memory size.
		memset(low_memory + 48 * MB, 0, 1592);
		*(uint32_t *)(low_memory + 48 * MB + 4) = __builtin_bswap32(c.board_mb << 20);
		kernel_end_phys = c.kernel_end;
		memcpy(low_memory + BLOB_PHYS, blob.data(), blob.size());
		devtree_early_scan(low_memory + BLOB_PHYS);
		EXPECT_TRUE(cap.has(c.message)) << c.what << ": " << cap.text;
		EXPECT_EQ(memory_limit, c.limit) << c.what;
		if (c.size) {
			EXPECT_TRUE(reserved_has(c.start, c.size)) << c.what;
		} else {
			// Equal start and end mean that there is no region. 60 MB is a telling address to
			// test: it lies inside the dropped 32-96 MB region but above the kernel's 48 MB.
			EXPECT_EQ(crashk_res.start, crashk_res.end) << c.what;
			EXPECT_FALSE(memblock_addr_reserved(60 * MB)) << c.what;
		}
		// A limit of 0 means that none was set. Otherwise the memory list must have been cut to
		// the adjusted limit, not to the one first asked for.
		if (c.limit) {
			EXPECT_EQ(memblock_memory_top(), c.limit) << c.what;
		}
	}
}

TEST(early_scan, one_cell_memory_and_the_limit)
{
	std::vector<uint8_t> blob = dtb_from_fixture("memory-1cell.dts");
	printk_capture cap;
	scan(blob);
	// The command line keeps the text as it was given; the adjustment shows up in memory_limit
	// alone.
	EXPECT_STREQ(cmd_line, "mem=64M");
	// mem=64M is raised past the crash kernel; the second bank is cut off.
	EXPECT_EQ(memory_limit, 96 * MB);
	EXPECT_EQ(list(memblock.memory), (ranges{{0, 96 * MB}}));
	EXPECT_TRUE(cap.has("Adjusted memory limit for crashkernel, now 0x6000000")) << cap.text;
}

TEST(early_scan, old_reservation_map_skips_the_blob_entry)
{
	std::vector<uint8_t> blob = dtb_from_fixture("board-2cell.dts");
	// The header word at byte 16 is the offset of the reservation map, big-endian like the rest of
	// the blob.
	uint32_t rsv = __builtin_bswap32(*(uint32_t *)&blob[16]);
	// The old format holds pairs of 32-bit address and size, ended by a pair of zeros. The first
	// pair describes the blob itself.
	const uint32_t words[] = {(uint32_t)BLOB_PHYS, (uint32_t)blob.size(), 0x10000000, 0x3000, 0x1f000000, 0x1000, 0, 0};
	for (size_t i = 0; i < 8; i++)
		*(uint32_t *)&blob[rsv + 4 * i] = __builtin_bswap32(words[i]);
	scan(blob);
	EXPECT_TRUE(reserved_has(0x10000000, 0x3000));
	EXPECT_TRUE(reserved_has(0x1f000000, 0x1000));
	EXPECT_TRUE(reserved_has(BLOB_PHYS, blob.size())) << "the blob is reserved once, as itself";
}

TEST(early_scan, blob_inside_the_crash_region_is_moved)
{
	std::vector<uint8_t> blob = dtb_from_fixture("board-2cell.dts");
	// 36 MB is inside the 32-96 MB crash region, so the blob cannot stay there. The scan leaves
	// fdt_boot_blob pointing at a copy, while at still gives the first place.
	void *at = scan(blob, 36 * MB);
	EXPECT_NE(fdt_boot_blob, at);
	uintptr_t copy = (uintptr_t)fdt_boot_blob;
	EXPECT_GE(copy, (uintptr_t)low_memory);
	EXPECT_LT(copy + blob.size(), (uintptr_t)low_memory + 32 * MB) << "below the crash kernel";
	EXPECT_EQ(copy % 4096, 0u);
	EXPECT_EQ(memcmp(fdt_boot_blob, blob.data(), blob.size()), 0);
	// fdt_boot_blob is a virtual address and memblock deals in physical ones, so the offset comes
	// off first.
	EXPECT_TRUE(memblock_addr_reserved(copy - kernel_virt_offset));
}

TEST(early_scan, damaged_blob_is_refused)
{
	std::vector<uint8_t> blob = dtb_from_fixture("board-2cell.dts");
	// This flips the first byte of the header's magic number, and the scan must give up before it
	// reads anything else from the tree.
	blob[0] ^= 0xff;
	printk_capture cap;
	scan(blob);
	EXPECT_TRUE(cap.has("Invalid device tree blob header")) << cap.text;
	EXPECT_STREQ(cmd_line, "");
	EXPECT_EQ(fdt_boot_blob, nullptr);
}

TEST(early_scan, board_record_is_read_from_low_memory)
{
	// Version 4: the environment is copied, its length limited to 1020.
	constexpr u64 REC = 48 * MB, ENV = 50 * MB;
	uint8_t *rec = low_memory + REC;
	memset(rec, 0, 1592);
	// Stores a big-endian 32-bit word at a byte offset of the record, the order in which the
	// kernel reads it. The 16-bit version field at 0x4e is written separately.
	auto put = [&](unsigned off, uint32_t v) { *(uint32_t *)(rec + off) = __builtin_bswap32(v); };
	put(0x04, 1024 * MB);
	put(0x1c, 0xe0000000);
	// These two words are the start and the end of the keepro region, not a start and a size:
	// 0x7080000 - 0x7000000 gives the 0x80000 bytes reserved below.
	put(0x54, 0x7000000);
	put(0x58, 0x7080000);
	*(uint16_t *)(rec + 0x4e) = __builtin_bswap16(4);
	put(0x8c, 0);
	put(0x98, ENV);
	// The record claims 4000 bytes and the 2048 filled ones hold no zero byte, so a string length
	// of exactly 1020 shows both that the copy was limited and that it was terminated.
	put(0x9c, 4000);
	memset(low_memory + ENV, 'e', 2048);
	std::vector<uint8_t> blob = dtb_from_source(board_dts("", "orvane,bdinfo = <0x0 0x3000000>;"));
	scan(blob);
	extern unsigned long vesk_ccsrbar;
	extern char stoker_env[];
	extern u8 *__res;
	EXPECT_EQ(vesk_ccsrbar, 0xe0000000u);
	EXPECT_EQ(keepro_start, 0x7000000 + kernel_virt_offset);
	EXPECT_TRUE(reserved_has(0x7000000, 0x80000)) << "the keepro region";
	// The length is corrected in the record too, so a reader that goes by the record does not run
	// past the copied environment.
	EXPECT_EQ(__builtin_bswap32(*(uint32_t *)(__res + 0x9c)), 1020u);
	EXPECT_EQ(strnlen(stoker_env, 1024), 1020u);
	EXPECT_EQ(crashk_res.end, 96 * MB - 1) << "a 1 GB board keeps its 64 MB";
}

TEST(setup_arch, starts_the_early_console_on_the_stdout_port)
{
	std::vector<uint8_t> blob = dtb_from_fixture("board-2cell.dts");
	printk_capture cap;
	scan(blob);
	machine_probe_all();
	// The UART as the boot monitor left it: 115200 baud from a 400 MHz clock.
	static uint8_t uart[256];
	// Bytes 0 and 1 are the low and high halves of the divisor. 400000000 / 16 / 217 is 115207,
	// the speed expected below; the tree does not have to give one.
	uart[0] = 217;
	uart[1] = 0;
	uart[5] = 0x20; // transmitter always empty
	fake_ioremap_base = uart;
	fake_ioremap_phys = 0xfe0004500;
	legacy_serial_count = 0;
	// -1 stands for no console. Both values are set by hand because reset() does not touch the
	// serial tables.
	legacy_serial_console = -1;
	char *cmdline = nullptr;
	extern unsigned mmu_context_setup_calls;
	// The counter is shared by the whole process, so the test compares it with its value before
	// the call.
	unsigned contexts = mmu_context_setup_calls;
	// setup_arch builds on what the scan and the probe left behind: it expands the blob that the
	// scan accepted and runs the probed machine's set-up.
	setup_arch(&cmdline);
	EXPECT_EQ(cmdline, cmd_line);
	EXPECT_EQ(mmu_context_setup_calls, contexts + 1) << "the MMU contexts are set up last";
	ASSERT_NE(of_chosen, nullptr) << "the tree was expanded";
	EXPECT_STREQ(of_chosen->full_name, "/chosen");
	EXPECT_TRUE(of_machine_is_compatible("mpc85xxads"));
	// Published for a later kernel: the image end and the reserved region.
	ASSERT_EQ(crashkernel_props_export(), 0);
	ASSERT_EQ(crashkernel_props_export(), 0) << "twice is harmless";
	int len = 0;
	const void *end = of_get_property(of_chosen, "orvane,kernel-end", &len);
	ASSERT_NE(end, nullptr);
	// The property is one 64-bit big-endian number, whatever the size of a kernel long, which is
	// why it is read through a byte swap.
	EXPECT_EQ(len, 8);
	EXPECT_EQ(__builtin_bswap64(*(const uint64_t *)end), 8 * MB);
	const void *base = of_get_property(of_chosen, "orvane,crashkernel-base", &len);
	const void *size = of_get_property(of_chosen, "orvane,crashkernel-size", nullptr);
	ASSERT_TRUE(base && size);
	EXPECT_EQ(__builtin_bswap64(*(const uint64_t *)base), 32 * MB);
	EXPECT_EQ(__builtin_bswap64(*(const uint64_t *)size), 64 * MB);
	EXPECT_TRUE(cap.has("Found initrd at")) << cap.text;
	ASSERT_EQ(legacy_serial_count, 1u);
	EXPECT_EQ(legacy_serial_console, 0);
	EXPECT_EQ(legacy_serial_ports[0].mapbase, 0xfe0004500u);
	EXPECT_EQ(legacy_serial_ports[0].iotype, UPIO_MEM);
	EXPECT_EQ(legacy_serial_ports[0].flags, 0x31000040u);
	EXPECT_EQ(legacy_serial_ports[0].uartclk, 400000000u);
	EXPECT_EQ(legacy_serial_infos[0].speed, 115207u) << "probed from the divisor";
	EXPECT_TRUE(cap.has("Found legacy serial port 0 for /soc@fe0000000/serial@4500")) << cap.text;
	// The console's registers (below) were written through its mapping; the
	// board's set-up maps the MPIC after it.
	EXPECT_EQ(fake_ioremap_last, 0xfe0040000u);
	EXPECT_EQ(uart[3], 3) << "8N1";
	// In a 16550, register 4 is modem control, where 3 raises DTR and RTS, and register 2 is FIFO
	// control, where 7 enables and clears both FIFOs.
	EXPECT_EQ(uart[4], 3);
	EXPECT_EQ(uart[2], 7);
	EXPECT_TRUE(cap.has("bootconsole [udbg0] enabled")) << cap.text;
	// Each stack must start on an 8192-byte boundary of physical memory and be reserved, or a
	// later allocation could hand out the same bytes.
	for (void *stack : exception_level_stack_table) {
		ASSERT_NE(stack, nullptr);
		EXPECT_EQ(((uintptr_t)stack - kernel_virt_offset) % 8192, 0u);
		EXPECT_TRUE(memblock_addr_reserved((uintptr_t)stack - kernel_virt_offset));
	}
	// Leave the udbg console out of the other tests.
	for (struct console *c = console_drivers; c; c = c->next)
		if (strcmp(c->name, "udbg") == 0) {
			// The loop stops right after the removal, because c may no longer lead to the rest of
			// the list.
			unregister_console(c);
			break;
		}
}

TEST(legacy_serial, a_wanted_index_moves_the_occupant_and_the_console_follows)
{
	std::vector<uint8_t> blob = dtb_from_source(R"(/dts-v1/; / { #address-cells = <1>; #size-cells = <1>;
		chosen { orvane,stdout-path = "/isa/serial@3f8"; };
		isa { device_type = "isa"; #address-cells = <2>; #size-cells = <1>;
			serial@3f8 { device_type = "serial"; reg = <1 0x3f8 8>; current-speed = <9600>; };
			serial@2f8 { device_type = "serial"; reg = <1 0x2f8 8>; ibm,aix-loc = "S1"; };
			serial@3e8 { device_type = "serial"; reg = <0 0x3e8 8>; };
		}; };)");
	ASSERT_EQ(fdt_boot_set_blob(blob.data(), blob.size()), 0);
	legacy_serial_count = 0;
	legacy_serial_console = -1;
	printk_capture cap;
	legacy_serial_ports_find();
	// The port at 0x3f8 is found first and takes slot 0. Then the location code S1 of the port at
	// 0x2f8 asks for slot 0, so the occupant moves to 1 and legacy_serial_console must change from
	// 0 to 1 with it.
	EXPECT_TRUE(cap.has("Moved legacy port 0 -> 1\n")) << cap.text;
	ASSERT_EQ(legacy_serial_count, 2u) << "the memory-space port is not an ISA port";
	EXPECT_EQ(legacy_serial_ports[0].iobase, 0x2f8u);
	EXPECT_EQ(legacy_serial_ports[1].iobase, 0x3f8u);
	EXPECT_EQ(legacy_serial_ports[0].uartclk, 1843200u) << "default clock";
	EXPECT_EQ(legacy_serial_console, 1) << "the console moved with its port";
	EXPECT_EQ(legacy_serial_infos[1].speed, 9600u);
}

// Finds the legacy ports of a tree from empty tables.
static bool find_ports_in(const std::vector<uint8_t> &blob)
{
	if (fdt_boot_set_blob(blob.data(), blob.size()) != 0)
		return false;
	// Slots can stay unused between ports, and the tests recognise one by its zero flags, so
	// entries from an earlier search have to go. legacy_serial_infos is not cleared: check it only
	// for slots that were filled.
	memset(legacy_serial_ports, 0, sizeof(legacy_serial_ports));
	legacy_serial_count = 0;
	legacy_serial_console = -1;
	legacy_serial_ports_find();
	return true;
}

TEST(legacy_serial, ports_of_pci_serial_functions)
{
	// A one-port function (its own node) and a four-port board whose port 2
	// sits at twice its stride, behind the host bridge's I/O and memory
	// windows.
	std::vector<uint8_t> blob = dtb_from_source(R"(/dts-v1/; / { #address-cells = <2>; #size-cells = <2>;
		pci@fe0008000 { device_type = "pci"; #address-cells = <3>; #size-cells = <2>;
			ranges = <0x2000000 0x0 0xe0000000 0xc 0x0 0x0 0x20000000
				  0x1000000 0x0 0x0 0xf 0xe1000000 0x0 0x10000>;
			serial@1 { compatible = "pciclass,070002"; clock-frequency = <1843200>;
				reg = <0x800 0 0 0 0>; assigned-addresses = <0x81000810 0x0 0x1000 0x0 0x8>; };
			multi@2 { compatible = "pci13a8,154", "pciclass,0700";
				reg = <0x1000 0 0 0 0>; assigned-addresses = <0x82001010 0x0 0xe0004000 0x0 0x1000>;
				#address-cells = <1>; #size-cells = <0>;
				serial@2 { reg = <2>; clock-frequency = <14745600>; };
				serial@9 { reg = <9>; clock-frequency = <14745600>; }; };
			serial@3 { compatible = "pciclass,070002"; reg = <0x1800 0 0 0 0>;
				assigned-addresses = <0x81001810 0x0 0x1100 0x0 0x8>; };
		}; };)");
	ASSERT_TRUE(find_ports_in(blob));
	// The count is one more than the highest slot in use, not the number of ports: slots 0, 2 and
	// 3 are filled here.
	ASSERT_EQ(legacy_serial_count, 4u) << "the function without a clock is left out";
	EXPECT_EQ(legacy_serial_ports[0].iotype, UPIO_PORT);
	EXPECT_EQ(legacy_serial_ports[0].iobase, 0x1000u) << "a port on the bus";
	// The I/O window puts bus address 0 at 0xfe1000000, so port 0x1000 is at 0xfe1001000 for the
	// CPU. iobase keeps the bus number and taddr the CPU address.
	EXPECT_EQ(legacy_serial_infos[0].taddr, 0xfe1001000ull);
	EXPECT_EQ(legacy_serial_infos[0].irq_check_parent, 0);
	EXPECT_EQ(legacy_serial_ports[2].iotype, UPIO_MEM) << "port 2 took its wanted slot";
	// The memory window turns 0xe0004000 into 0xc00004000. The ports of this board are 512 bytes
	// apart, so port 2 starts 0x400 further on.
	EXPECT_EQ(legacy_serial_ports[2].mapbase, 0xc00004000ull + 2 * 512);
	EXPECT_EQ(legacy_serial_ports[2].uartclk, 14745600u);
	// The port is a child of the PCI function's node, so its interrupt may have to be looked up
	// there. Port 0 above is the function itself and has 0.
	EXPECT_EQ(legacy_serial_infos[2].irq_check_parent, 1);
	EXPECT_EQ(legacy_serial_ports[1].flags, 0u) << "slot 1 stays free";
	EXPECT_EQ(legacy_serial_ports[3].mapbase, 0xc00004000ull) << "a reg beyond 3 takes the next slot, at the base";
}

TEST(legacy_serial, pci_ports_need_a_translation_of_their_own_space)
{
	// The first bridge carries memory only: an I/O BAR its memory range
	// happens to cover, and a memory BAR outside it, have no CPU address.
	// The second bridge has no "ranges": its bus addresses are CPU ones.
	std::vector<uint8_t> blob = dtb_from_source(R"(/dts-v1/; / { #address-cells = <2>; #size-cells = <2>;
		pci@fe0008000 { device_type = "pci"; #address-cells = <3>; #size-cells = <2>;
			ranges = <0x2000000 0x0 0xe0000000 0xc 0x0 0x0 0x20000000>;
			serial@1 { compatible = "pciclass,070002"; clock-frequency = <1843200>;
				reg = <0x800 0 0 0 0>; assigned-addresses = <0x81000810 0x0 0xe0001000 0x0 0x8>; };
			serial@2 { compatible = "pciclass,070002"; clock-frequency = <1843200>;
				reg = <0x1000 0 0 0 0>; assigned-addresses = <0x82001010 0x0 0xe0002000 0x0 0x100>; };
			serial@3 { compatible = "pciclass,070002"; clock-frequency = <1843200>;
				reg = <0x1800 0 0 0 0>; assigned-addresses = <0x82001810 0x0 0x10000000 0x0 0x100>; };
		};
		pci@fe0009000 { device_type = "pci"; #address-cells = <3>; #size-cells = <2>;
			serial@1 { compatible = "pciclass,070002"; clock-frequency = <1843200>;
				reg = <0x800 0 0 0 0>; assigned-addresses = <0x82000810 0x0 0xa0000000 0x0 0x100>; };
		}; };)");
	ASSERT_TRUE(find_ports_in(blob));
	// Each bridge contributes one port. The I/O BAR at 0xe0001000 falls in the memory window by
	// number alone and is left out, as is the memory BAR at 0x10000000, which lies below the
	// window.
	ASSERT_EQ(legacy_serial_count, 2u);
	EXPECT_EQ(legacy_serial_ports[0].iotype, UPIO_MEM);
	// 0xe0002000 is 0x2000 into the window that starts at 0xc00000000. A 32-bit address type on
	// the way would lose the leading 0xc.
	EXPECT_EQ(legacy_serial_ports[0].mapbase, 0xc00002000ull) << "all 36 bits";
	EXPECT_EQ(legacy_serial_infos[0].taddr, 0xc00002000ull);
	EXPECT_EQ(legacy_serial_ports[1].mapbase, 0xa0000000ull) << "no ranges: one to one";
}

TEST(legacy_serial, soc_ports_then_isa_then_pci_whatever_the_tree_order)
{
	// The PCI and ISA ports come first in the tree; with five ISA ports
	// (more than one walk keeps) the numbering is still the same.
	auto tree = [](int isa_ports) {
		std::string isa;
		for (int i = 0; i < isa_ports; i++)
			isa += "serial@" + std::to_string(i) + " { device_type = \"serial\"; reg = <1 " +
			       std::to_string(0x3f8 - 0x10 * i) + " 8>; }; ";
		return dtb_from_source(R"(/dts-v1/; / { #address-cells = <2>; #size-cells = <2>;
			chosen { orvane,stdout-path = "/isa/serial@0"; };
			pci@fe0008000 { device_type = "pci"; #address-cells = <3>; #size-cells = <2>;
				ranges = <0x1000000 0x0 0x0 0xf 0xe1000000 0x0 0x10000>;
				serial@1 { compatible = "pciclass,070002"; clock-frequency = <1843200>;
					reg = <0x800 0 0 0 0>; assigned-addresses = <0x81000810 0x0 0x1000 0x0 0x8>; }; };
			isa { device_type = "isa"; #address-cells = <2>; #size-cells = <1>; )" +
				       isa + R"( };
			soc@fe0000000 { device_type = "soc"; #address-cells = <1>; #size-cells = <1>;
				ranges = <0x0 0xf 0xe0000000 0x100000>;
				serial@4500 { device_type = "serial"; compatible = "ns16550"; reg = <0x4500 0x100>;
					clock-frequency = <400000000>; }; }; };)");
	};
	for (int isa_ports : {1, 5}) {
		SCOPED_TRACE(isa_ports);
		ASSERT_TRUE(find_ports_in(tree(isa_ports)));
		// The two extra ports are the SoC's and the PCI function's.
		ASSERT_EQ(legacy_serial_count, (unsigned)isa_ports + 2);
		EXPECT_EQ(legacy_serial_ports[0].mapbase, 0xfe0004500ull) << "the SoC port first";
		for (int i = 0; i < isa_ports; i++)
			EXPECT_EQ(legacy_serial_ports[1 + i].iobase, 0x3f8u - 0x10 * i) << "ISA ports next, in tree order";
		EXPECT_EQ(legacy_serial_ports[isa_ports + 1].iobase, 0x1000u) << "the PCI port last";
		// serial@0 is the first ISA port, and the SoC port has slot 0, so the console index is 1
		// however many ISA ports follow.
		EXPECT_EQ(legacy_serial_console, 1) << "the console is the ISA port /chosen names";
	}
}

TEST(legacy_ioport, ports_exist_only_behind_an_isa_bridge)
{
	auto check = [](const char *dts, unsigned long port) {
		std::vector<uint8_t> blob = dtb_from_source(dts);
		// check_legacy_ioport looks in the global tree, so the test's tree takes its place for one
		// call. It is freed before the old pointer returns, because allnodes is the only reference
		// to it.
		of_node *saved = allnodes;
		EXPECT_EQ(of_fdt_unflatten_tree(blob.data(), &allnodes), 0);
		int r = check_legacy_ioport(port);
		kfree(allnodes);
		allnodes = saved;
		return r;
	};
	const char *kbd = R"(/dts-v1/; / { isa { device_type = "isa"; kbd { compatible = "pnpPNP,303"; }; };
		fdc { device_type = "fdc"; }; };)";
	// The keyboard controller is matched through its compatible string here; the last check has a
	// node with no properties at all, so only its name 8042 can match.
	EXPECT_EQ(check(kbd, 0x60), 0);
	EXPECT_EQ(check(kbd, 0x3f0), -ENODEV) << "not on an ISA bus";
	EXPECT_EQ(check(kbd, 0x2f8), -ENODEV);
	EXPECT_EQ(check(R"(/dts-v1/; / { isa { device_type = "isa"; 8042 { }; }; };)", 0x60), 0) << "found by name";
}

extern "C" {
int soc_rstcr_setup(void);
extern volatile u32 *soc_reset_register;
}

TEST(board, reset_register_found_through_the_global_utilities)
{
	static uint8_t guts[0x1000];
	fake_ioremap_base = guts;
	fake_ioremap_phys = 0xfe00e0000;
	std::vector<uint8_t> blob = dtb_from_fixture("board-2cell.dts");
	scan(blob);
	machine_probe_all();
	// The pointer is global and keeps its value between set-ups, so it is cleared before each one
	// to show what that call did.
	soc_reset_register = nullptr;
	EXPECT_EQ(soc_rstcr_setup(), 0);
	// The register sits 0xb0 bytes into the block. The whole block is mapped, so the last mapped
	// address is its base.
	EXPECT_EQ((uint8_t *)soc_reset_register, guts + 0xb0);
	EXPECT_EQ(fake_ioremap_last, 0xfe00e0000u);

	std::vector<uint8_t> plain = dtb_from_source(board_dts(""));
	scan(plain);
	machine_probe_all();
	soc_reset_register = nullptr;
	printk_capture cap;
	// A missing register is not an error: the set-up returns 0, leaves the pointer null and just
	// reports that reboot won't work.
	EXPECT_EQ(soc_rstcr_setup(), 0);
	EXPECT_EQ(soc_reset_register, nullptr);
	EXPECT_TRUE(cap.has("No RSTCR register, warm reboot won't work\n")) << cap.text;

	// The node is there but the SoC above it has no "ranges": the register
	// is still the board's, and reboot works.
	fake_ioremap_last = 0;
	std::vector<uint8_t> unplaced = dtb_from_source(board_dts("", R"(soc@fe0000000 { #address-cells = <1>;
		#size-cells = <1>; device_type = "soc"; compatible = "simple-bus";
		global-utilities@e0000 { reg = <0xe0000 0x1000>; fsl,has-rstcr; }; };)"));
	scan(unplaced);
	machine_probe_all();
	soc_reset_register = nullptr;
	// The capture still holds the message from the tree without the node, which would make the
	// check below fail.
	cap.text.clear();
	EXPECT_EQ(soc_rstcr_setup(), 0);
	EXPECT_EQ((uint8_t *)soc_reset_register, guts + 0xb0);
	EXPECT_EQ(fake_ioremap_last, 0xfe00e0000u);
	EXPECT_FALSE(cap.has("No RSTCR register")) << cap.text;
}

TEST(early_scan, pa_features_switch_feature_bits)
{
	// Group of type 0, 6 bytes: byte 0 bits 0 and 6 on, byte 1 bit 1 on
	// (inverted: off), byte 5 bit 0 on; a second group of type 1 is ignored.
	std::vector<uint8_t> blob = dtb_from_source(board_dts("", R"(cpus { #address-cells = <1>; #size-cells = <0>;
		cpu@0 { device_type = "cpu"; reg = <0>;
			ibm,pa-features = [06 00 82 40 00 00 00 80 02 01 ff ff]; }; };)"));
	static cpu_spec spec;
	cpu_spec *saved = cur_cpu_spec;
	// Bits are counted from the most significant one: 0x82 is bits 0 and 6, and 0x40 is bit 1.
	// Both starting values are bits that the scan must clear, so the test covers switching off as
	// well as on.
	spec.core_features = 0x00100000; // cleared by the inverted row
	spec.user_features = 0x08000000; // cleared: byte 0 bit 1 is off
	// The scan edits the features through cur_cpu_spec, so spec has to be in place before it and
	// the old pointer is put back straight after.
	cur_cpu_spec = &spec;
	scan(blob);
	cur_cpu_spec = saved;
	EXPECT_EQ(spec.core_features, 0x10000000u | 0x00400000u);
	EXPECT_EQ(spec.user_features, 0x04000000u | 0x00000002u);
	EXPECT_EQ(boot_cpuid_phys, 0);
}

// The boot processor's number indexes the interrupt controller's
// per-processor registers, so the tree's is checked against the
// processor's own: a different one, or none at all, is reported and the
// processor's own number is used.
TEST(early_scan, boot_processor_is_this_processor)
{
	static const struct {
		const char *cpus;
		u32 header_cpu; // ~0: as dtc writes it (the first cpu node's reg)
		u32 pir;
		const char *message;
	} cases[] = {
		{"cpu@0 { device_type = \"cpu\"; reg = <0>; };", ~0u, 0, nullptr},
		{"cpu@1 { device_type = \"cpu\"; reg = <1>; };", ~0u, 1, nullptr},
		{"cpu@5 { device_type = \"cpu\"; reg = <5>; };", ~0u, 0,
		 "Device tree boot processor id 5 is not this processor's (0): using 0\n"},
		{"cpu@0 { device_type = \"cpu\"; reg = <0>; };", 3, 0,
		 "Device tree has no cpu node for the boot processor: using processor 0\n"},
		{"", ~0u, 2, "Device tree has no cpu node for the boot processor: using processor 2\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.cpus);
		std::vector<uint8_t> blob = dtb_from_source(
			board_dts("", std::string("cpus { #address-cells = <1>; #size-cells = <0>; ") + c.cpus + " };"));
		// Byte 28 of the header holds the boot processor's number. Writing 3 there, with cpu@0 as
		// the only node, gives a header that names a processor the tree does not describe.
		if (c.header_cpu != ~0u)
			put_unaligned_be32(c.header_cpu, blob.data() + 28);
		prom_host_pir = c.pir;
		// No case expects 77, so a scan that leaves the number unset is caught.
		boot_cpuid_phys = 77;
		printk_capture cap;
		scan(blob);
		EXPECT_EQ(boot_cpuid_phys, (int)c.pir);
		// A null message means that the tree agrees with the processor, and then neither warning
		// may appear.
		if (c.message)
			EXPECT_TRUE(cap.has(c.message)) << cap.text;
		else
			EXPECT_FALSE(cap.has("Device tree boot processor") || cap.has("no cpu node")) << cap.text;
	}
	// Other tests expect processor 0 and do not set these two globals themselves.
	prom_host_pir = 0;
	boot_cpuid_phys = 0;
}

// Memory the tree describes wrongly: each case is refused or cut with its
// message, and what stays is what the kernel can map from physical 0.
TEST(early_scan, malformed_cell_counts_and_memory_nodes)
{
	struct memory_case {
		const char *what;
		std::string root; // cell counts and the memory node
		const char *message;
		ranges memory;
	};
	// Joins the cell counts with a memory node whose reg is given as raw cells, so that the two
	// can be made to disagree.
	const auto tree = [](const std::string &cells, const std::string &reg) {
		return cells + " memory { device_type = \"memory\"; reg = <" + reg + ">; };";
	};
	const std::string two = "#address-cells = <2>; #size-cells = <2>;";
	// With two cells each, a range takes 16 bytes: three cells are 12 bytes and give nothing,
	// seven are 28 bytes and give the first range only. A size of 0x20 0 is 128 GB, cut to the 64
	// GB below 0x1000000000. The one-cell case is well formed and shows that valid counts still
	// work.
	const memory_case cases[] = {
		{"three address cells", tree("#address-cells = <3>; #size-cells = <2>;", "0 0 0 0 0x20000000"),
		 "Device tree memory node memory not read: root #address-cells 3, #size-cells 2\n", {}},
		{"no size cells", tree("#address-cells = <2>; #size-cells = <0>;", "0 0"),
		 "Device tree memory node memory not read: root #address-cells 2, #size-cells 0\n", {}},
		{"no address cells", tree("#address-cells = <0>; #size-cells = <1>;", "0x20000000"),
		 "Device tree memory node memory not read: root #address-cells 0, #size-cells 1\n", {}},
		{"a reg of three cells", tree(two, "0 0 0x20000000"),
		 "Device tree memory node memory: reg of 12 bytes is not whole (address, size) pairs of 16 bytes\n", {}},
		{"a partial second range is dropped", tree(two, "0 0 0 0x20000000 0 0x40000000 0"),
		 "reg of 28 bytes is not whole", {{0, 512 * MB}}},
		{"zero size", tree(two, "0 0 0 0"), "Device tree describes no memory\n", {}},
		{"based at 4 GB", tree(two, "1 0 0 0x20000000"),
		 "Device tree memory starts at 0x100000000, not at 0 where the kernel runs: not used\n", {}},
		{"1 MB", tree(two, "0 0 0 0x100000"), "Device tree memory of 1024KB is too small to boot (16384KB needed)\n",
		 {}},
		{"past physical reach", tree(two, "0 0 0x20 0"),
		 "Device tree memory above 0x1000000000 is out of physical reach: cut\n", {{0, 64ULL << 30}}},
		{"a range that wraps", tree(two, "0 0 0xffffffff 0xffffffff"), "out of physical reach: cut",
		 {{0, 64ULL << 30}}},
		{"one cell each", tree("#address-cells = <1>; #size-cells = <1>;", "0 0x20000000"), "Reserving 64MB",
		 {{0, 512 * MB}}},
	};
	for (const auto &c : cases) {
		std::string dts = "/dts-v1/;\n/ { compatible = \"MPC85xxADS\"; " + c.root + " chosen { }; };";
		printk_capture cap;
		scan(dtb_from_source(dts));
		EXPECT_TRUE(cap.has(c.message)) << c.what << ": " << cap.text;
		// got stays empty when there is no memory at all, so it equals the {} of the refused cases
		// without the list being consulted.
		ranges got;
		if (memblock_total_memory())
			got = list(memblock.memory);
		EXPECT_EQ(got, c.memory) << c.what;
	}
}

// What the tree or the board record reserves must lie in memory: ranges
// outside it are left alone, ranges running past its end are cut.
TEST(early_scan, reservations_stay_inside_memory)
{
	// Reservation entries must stand between the version line and the root node, so substr(10)
	// drops the version line that board_dts puts first.
	std::string dts = "/dts-v1/;\n/memreserve/ 0x1f000000 0x2000000;\n/memreserve/ 0x30000000 0x1000;\n" +
			  board_dts("orvane,initrd-start = <0x28000000>; orvane,initrd-end = <0x28100000>;").substr(10);
	printk_capture cap;
	scan(dtb_from_source(dts));
	EXPECT_TRUE(cap.has("Device tree reservation at 0x1f000000-0x20ffffff runs past the end of memory: cut\n"))
		<< cap.text;
	// Memory ends at 0x20000000. The entry at 0x1f000000 asks for 0x2000000 bytes, and the
	// 0x1000000 below that end are kept.
	EXPECT_TRUE(reserved_has(0x1f000000, 0x1000000));
	EXPECT_TRUE(cap.has("Device tree reservation at 0x30000000-0x30000fff lies outside memory: not reserved\n"))
		<< cap.text;
	EXPECT_TRUE(cap.has("Initrd at 0x28000000-0x280fffff lies outside memory: not used\n")) << cap.text;
	// An initrd start of 0 means that there is none, so later set-up does not try to read an image
	// outside memory.
	EXPECT_EQ(initrd_start, 0u);
	EXPECT_FALSE(memblock_addr_reserved(0x30000000));
	EXPECT_FALSE(memblock_addr_reserved(0x28000000));
}

TEST(early_scan, small_memory_keeps_the_board_record_and_crash_kernel_out)
{
	std::string dts = "/dts-v1/;\n/ { compatible = \"MPC85xxADS\"; #address-cells = <2>; #size-cells = <2>;"
			  " orvane,bdinfo = <0x0 0x3000000>;"
			  " memory { device_type = \"memory\"; reg = <0 0 0 0x2000000>; }; chosen { }; };";
	memset(low_memory + 48 * MB, 0xee, 1592); // would say 4 GB of memory
	printk_capture cap;
	// Memory is 32 MB, so the record at 48 MB and the crash region from 32 MB both lie past its
	// end. The host buffer does have bytes at 48 MB; only the scan's own check keeps the record
	// from being used.
	scan(dtb_from_source(dts));
	EXPECT_TRUE(cap.has("Board record at 0x3000000 lies outside memory: not read\n")) << cap.text;
	EXPECT_TRUE(cap.has("Crash kernel region 0x2000000-0x5ffffff does not fit in memory (32MB): not reserved\n"))
		<< cap.text;
	EXPECT_EQ(crashk_res.start, crashk_res.end);
	EXPECT_FALSE(cap.has("Reserving")) << cap.text;
	EXPECT_EQ(list(memblock.memory), (ranges{{0, 32 * MB}}));
}

TEST(early_scan, the_board_record_cuts_memory_to_the_boards_size)
{
	constexpr u64 REC = 48 * MB;
	memset(low_memory + REC, 0, 1592);
	*(uint32_t *)(low_memory + REC + 4) = __builtin_bswap32(256 << 20);
	printk_capture cap;
	scan(dtb_from_source(board_dts("", "orvane,bdinfo = <0x0 0x3000000>;")));
	// The tree gives 512 MB and the record 256 MB, and the smaller one wins. The message shows the
	// last byte of the tree's memory, not the address after it.
	EXPECT_TRUE(cap.has("Device tree memory up to 0x1fffffff is more than the board's 256MB: cut\n")) << cap.text;
	EXPECT_EQ(list(memblock.memory), (ranges{{0, 256 * MB}}));
}

TEST(early_scan, a_blob_past_the_boot_mapping_or_not_walking_whole_is_refused)
{
	std::vector<uint8_t> blob = dtb_from_fixture("board-2cell.dts");
	// Bytes 4 to 7 hold the total size. It must be checked before anything is copied or walked by
	// that length.
	blob[4] = blob[5] = blob[6] = blob[7] = 0xff;
	{
		printk_capture cap;
		scan(blob);
		EXPECT_TRUE(cap.has("Device tree blob claims 4294967295 bytes, only")) << cap.text;
		EXPECT_EQ(fdt_boot_blob, nullptr);
	}

	// The first tag of the structure block is the end tag: no root node.
	blob = dtb_from_fixture("board-2cell.dts");
	// Byte 8 of the header holds the offset of the structure block, and tag 9 is the one that ends
	// it. The header itself stays valid, so the refusal has to come from walking the structure.
	uint32_t s_off = __builtin_bswap32(*(uint32_t *)&blob[8]);
	*(uint32_t *)&blob[s_off] = __builtin_bswap32(9);
	printk_capture cap2;
	scan(blob);
	EXPECT_TRUE(cap2.has("Flat device tree does not start with its root node")) << cap2.text;
	EXPECT_EQ(fdt_boot_blob, nullptr);
	EXPECT_STREQ(cmd_line, "") << "nothing is read from a refused tree";
}

TEST(early_scan, a_memory_limit_too_small_to_boot_is_raised)
{
	std::string dts = "/dts-v1/;\n/ { compatible = \"MPC85xxADS\"; #address-cells = <2>; #size-cells = <2>;"
			  " memory { device_type = \"memory\"; reg = <0 0 0 0x4000000>; };"
			  " chosen { bootargs = \"mem=1M\"; }; };";
	printk_capture cap;
	scan(dtb_from_source(dts));
	// 1 MB is raised to 16 MB and no further. Memory ends at 64 MB here, short of the 96 MB where
	// the crash region would end, so the limit is not lifted to 96 MB as in the one-cell test.
	EXPECT_TRUE(cap.has("Memory limit 0x100000 is below the 16384KB the boot needs: raised to it\n")) << cap.text;
	EXPECT_EQ(memory_limit, 16 * MB);
	EXPECT_EQ(list(memblock.memory), (ranges{{0, 16 * MB}}));
}

TEST(early_scan, a_long_command_line_is_cut_with_a_warning)
{
	std::string args(600, 'a');
	printk_capture cap;
	scan(dtb_from_source(board_dts("bootargs = \"" + args + "\";")));
	// The buffer has room for 512 bytes, and the last one is kept for the terminating zero.
	EXPECT_EQ(strlen(cmd_line), 511u);
	EXPECT_TRUE(cap.has("Kernel command line of 600 bytes cut to its first 511\n")) << cap.text;
}

// The console port must be one of the board's serial ports: the tree's
// cell counts and ranges decide where it lies, and a port elsewhere (or
// none) leaves the early console off for the board's own port to take.
TEST(setup_arch, console_port_placement_through_cells_and_ranges)
{
	struct port_case {
		const char *what;
		std::string root, soc;
		const char *message; // null: the port is not even found
		bool started;
	};
	const std::string two = "#address-cells = <2>; #size-cells = <2>;";
	const std::string one = "#address-cells = <1>; #size-cells = <1>;";
	// The port is at 0x4500 inside the SoC, and the ranges decide the rest: 0xfe0000000 gives the
	// board's 0xfe0004500, and a parent base of 0xfe0001000 gives 0xfe0005500. Read with one-cell
	// counts, 0xf is taken as the whole parent address, hence 0x450f. The range from 0x5000 does
	// not cover 0x4500, so that port has no address.
	const port_case cases[] = {
		{"the board's port", two, "ranges = <0x0 0xf 0xe0000000 0x100000>;", nullptr, true},
		{"a 32-bit SoC under a one-cell root", one, "ranges = <0x0 0xe0000000 0x100000>;",
		 "Console port /soc@fe0000000/serial@4500 at 0xe0004500 is not one of the board's serial ports: not used\n",
		 false},
		{"two-cell ranges read with one-cell counts", one, "ranges = <0x0 0xf 0xe0000000 0x100000>;",
		 "at 0x450f is not one of the board's serial ports", false},
		{"no ranges", two, "", nullptr, false},
		{"a range that misses the port", two, "ranges = <0x5000 0xf 0xe0005000 0x1000>;", nullptr, false},
		{"a port past the board's", two, "ranges = <0x0 0xf 0xe0001000 0x100000>;",
		 "at 0xfe0005500 is not one of the board's serial ports", false},
	};
	static uint8_t uart[256];
	for (const auto &c : cases) {
		// The memory node must follow the root's cell counts as well, or the scan would refuse the
		// tree's memory before the port mattered.
		std::string mem = c.root == one ? "0 0x20000000" : "0 0 0 0x20000000";
		std::string dts = "/dts-v1/;\n/ { compatible = \"MPC85xxADS\"; " + c.root +
				  " memory { device_type = \"memory\"; reg = <" + mem + ">; };"
				  " chosen { orvane,stdout-path = \"/soc@fe0000000/serial@4500\"; };"
				  " soc@fe0000000 { device_type = \"soc\"; #address-cells = <1>; #size-cells = <1>; " +
				  c.soc +
				  " serial@4500 { device_type = \"serial\"; compatible = \"ns16550\"; reg = <0x4500 0x100>;"
				  " clock-frequency = <400000000>; current-speed = <115200>; }; }; };";
		// The divisor bytes are zero here; the tree's current-speed supplies the baud rate
		// instead.
		memset(uart, 0, sizeof(uart));
		uart[5] = 0x20;
		fake_ioremap_base = uart;
		fake_ioremap_phys = 0xfe0004500;
		// A set putc hook is the sign that the early console started, so one left by the case
		// before would count as a start.
		early_console_hooks = {};
		legacy_serial_count = 0;
		legacy_serial_console = -1;
		printk_capture cap;
		scan(dtb_from_source(dts));
		legacy_serial_ports_find();
		EXPECT_EQ(early_console_hooks.putc != nullptr, c.started) << c.what << ": " << cap.text;
		if (c.message)
			EXPECT_TRUE(cap.has(c.message)) << c.what << ": " << cap.text;
		else if (!c.started) {
			// Without an address the port is not entered at all, so no console index is set. The
			// cases with a message differ: there the address is known but is not the board's.
			EXPECT_EQ(legacy_serial_console, -1) << c.what;
		}
	}
	// The hooks still lead to the local uart buffer, so they are cleared before other tests print.
	early_console_hooks = {};
}
