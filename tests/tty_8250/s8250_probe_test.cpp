// The 8250 probe against register models of the family, the type table's
// answers, the register regions, and the board CPLD's modem lines.
#include "s8250_port.h"
#include "s8250_fakes.h"
#include "fake_printk.h"
#include <orvane/serial_reg.h>
#include <orvane/ioport.h>
#include <orvane/irqdesc.h>
#include <orvane/byteorder.h>
#include <asm/board_cpld.h>

namespace {

// One row of the type table: the part to model, the port flags set before the probe, and what the
// probe should find. For PORT_UNKNOWN, which is 0, only type and name are checked.
struct probe_case {
	const char *what;
	uart_model::kind kind;
	u32 flags;
	unsigned type;
	unsigned fifosize;
	unsigned caps;
	const char *name;
};

class s8250_probe : public ::testing::TestWithParam<probe_case> {};

TEST_P(s8250_probe, finds_the_type)
{
	const probe_case &c = GetParam();
	s8250_harness h(c.kind);
	h.up.port.flags = c.flags;
	// Differs from the model's initial 0, so a probe that leaves the register cleared or holding
	// its own test pattern shows up.
	h.model.scr = 0x33;
	h.up.port.ops->configure(&h.up.port, UART_CONFIG_TYPE);
	EXPECT_EQ(h.up.port.type, c.type);
	EXPECT_STREQ(h.up.port.ops->type_name(&h.up.port), c.name);
	if (c.type) {
		EXPECT_EQ(h.up.port.fifosize, c.fifosize);
		EXPECT_EQ(h.up.capabilities, c.caps);
		if (c.kind != uart_model::K8250) { // an 8250 has no scratch register
			EXPECT_EQ(h.model.scr, 0x33) << "scratch register restored";
		}
		EXPECT_EQ(h.model.ier, 0) << "interrupts left off";
	}
}

// KBROKEN_IER reads its low four IER bits as ones whatever was written, and KNO_LOOPBACK does not
// feed MCR back into MSR. The last row is that same part with UART_PF_SKIP_TEST, which turns the
// result from unknown into 16550A.
INSTANTIATE_TEST_SUITE_P(
	family, s8250_probe,
	::testing::Values(probe_case{"16550A", uart_model::K16550A, 0, PORT_16550A, 16, UART_CAP_FIFO, "16550A"},
			  probe_case{"16450", uart_model::K16450, 0, PORT_16450, 1, 0, "16450"},
			  probe_case{"8250", uart_model::K8250, 0, PORT_8250, 1, 0, "8250"},
			  probe_case{"TI16750", uart_model::K16750, 0, PORT_16750, 64, 0xd00, "TI16750"},
			  probe_case{"ier_keeps_bits", uart_model::KBROKEN_IER, 0, PORT_UNKNOWN, 0, 0, "unknown"},
			  probe_case{"no_loopback", uart_model::KNO_LOOPBACK, 0, PORT_UNKNOWN, 0, 0, "unknown"},
			  probe_case{"no_loopback_skipped", uart_model::KNO_LOOPBACK, UART_PF_SKIP_TEST, PORT_16550A, 16,
				     UART_CAP_FIFO, "16550A"}),
	[](const auto &info) { return std::string(info.param.what); });

TEST(s8250_probe_ns, superio_ends_as_u6_after_the_caps_warning)
{
	s8250_harness h(uart_model::KNS_SUPERIO);
	// 1843200 / (16 * 12) = 9600. The probe raises the clock eightfold, and 14745600 / (16 * 96)
	// is 9600 again, so the line keeps its rate.
	h.model.dll = 12; // 9600 at the old clock
	fake_printk_clear();
	h.up.port.ops->configure(&h.up.port, UART_CONFIG_TYPE);
	EXPECT_EQ(h.up.port.type, (unsigned)PORT_NS16550A);
	EXPECT_STREQ(h.up.port.ops->type_name(&h.up.port), "U6_16550A");
	EXPECT_EQ(h.up.port.fifosize, 64u);
	EXPECT_EQ(h.up.port.uartclk, 14745600u);
	EXPECT_EQ(h.model.divisor(), 96u) << "the divisor follows the faster clock";
	// Bits 0x80 and 0x20 are clear and 0x10 is set. The model stores to this register only while
	// LCR holds 0xE0.
	EXPECT_EQ(h.model.ns_reg4 & 0xb0, 0x10);
	EXPECT_NE(strstr(fake_printk_log, "<4>ttyS0: detected caps 00000108 should be 00000900\n"), nullptr)
		<< fake_printk_log;
}

TEST(s8250_probe_regions, a_port_that_is_not_there_gives_its_region_back)
{
	for (auto kind : {uart_model::K16550A, uart_model::KBROKEN_IER}) {
		s8250_harness h(kind);
		h.up.port.iotype = UART_IO_MEM;
		h.up.cur_iotype = UART_IO_MEM; // keep the model's accessors
		h.up.port.mapbase = 0xfe0007500ull;
		h.up.port.ops->configure(&h.up.port, UART_CONFIG_TYPE);
		// A null answer means that the range is already claimed, so asking for it shows whether
		// the probe kept the region.
		struct resource *again = request_mem_region(0xfe0007500ull, 8, "probe");
		if (kind == uart_model::K16550A) {
			EXPECT_EQ(again, nullptr) << "a found port keeps its registers";
			EXPECT_EQ(h.up.port.ops->request_resources(&h.up.port), -EBUSY);
			h.up.port.ops->release_resources(&h.up.port);
			// Once the port has let go, the same request has to succeed.
			again = request_mem_region(0xfe0007500ull, 8, "probe");
		} else {
			EXPECT_EQ(h.up.port.type, 0u);
		}
		ASSERT_NE(again, nullptr);
		// Gives back the test's own claim; otherwise the next round's probe would find the region
		// taken.
		release_mem_region(0xfe0007500ull, 8);
	}
}

TEST(s8250_verify, refuses_what_the_driver_cannot_serve)
{
	// Each bad row changes one value of the good first row. The interrupt numbers -1 and nr_irqs
	// lie just outside the valid range on either side.
	s8250_harness h;
	struct {
		int type, irq, baud_base, result;
	} cases[] = {
		{PORT_16550A, 0, 115200, 0},  {PORT_CIRRUS, 0, 115200, -EINVAL}, {PORT_STARTECH, 0, 115200, -EINVAL},
		{20, 0, 115200, -EINVAL},      {-1, 0, 115200, -EINVAL},          {PORT_16550A, 0, 9599, -EINVAL},
		{PORT_16550A, -1, 115200, -EINVAL}, {PORT_16550A, nr_irqs, 115200, -EINVAL},
	};
	for (auto &c : cases) {
		uart_serial_info info = {};
		info.type = c.type;
		info.irq = c.irq;
		info.baud_base = c.baud_base;
		EXPECT_EQ(h.up.port.ops->verify_config(&h.up.port, &info), c.result)
			<< "type " << c.type << " irq " << c.irq << " baud_base " << c.baud_base;
	}
	h.up.port.type = 25;
	EXPECT_STREQ(h.up.port.ops->type_name(&h.up.port), "unknown");
}

// The second SoC UART's RI and DSR come from CPLD word 800, its DTR goes
// to word 788.
class s8250_cpld : public ::testing::Test {
protected:
	// word() accesses the array through a u32 pointer, hence the alignment.
	alignas(4) u8 cpld[CPLD_REGS_SIZE] = {};
	u8 regs[8] = {};
	serial8250_port up = {};
	// These initializers run before SetUp replaces the globals, so TearDown can put the former
	// values back.
	volatile u8 *saved_cpldp = drev_cpldp;
	u32 saved_type = drev_bdtype;

	void SetUp() override
	{
		drev_cpldp = cpld;
		drev_bdtype = BOARD_TYPE_CPLD_MODEM;
		up.port.iotype = UART_IO_MEM;
		up.port.membase = regs;
		up.port.mapbase = 0xfe0004600ull;
		// Picks the accessors by iotype, so it comes after the port's fields are set.
		serial8250_set_io(&up.port);
	}
	void TearDown() override
	{
		drev_cpldp = saved_cpldp;
		drev_bdtype = saved_type;
	}
	// The CPLD words are big-endian; both overloads convert, so the tests work with host values.
	void word(unsigned off, u32 v) { *(u32 *)(cpld + off) = cpu_to_be32(v); }
	u32 word(unsigned off) { return be32_to_cpu(*(u32 *)(cpld + off)); }
	unsigned msr() { return up.port.serial_in(&up.port, UART_MSR); }
};

TEST_F(s8250_cpld, modem_inputs_come_from_the_cpld)
{
	regs[UART_MSR] = 0x10; // the UART's own CTS
	word(CPLD_UART_MODEM_IN, CPLD_MODEM_IN_RI);
	// CTS 0x10 from the UART joined with RI 0x40 from the CPLD; below, DSR 0x20 gives 0x30 in the
	// same way.
	EXPECT_EQ(msr(), 0x50u);
	word(CPLD_UART_MODEM_IN, CPLD_MODEM_IN_DSR);
	EXPECT_EQ(msr(), 0x30u);
	word(CPLD_UART_MODEM_IN, CPLD_MODEM_IN_RI | CPLD_MODEM_IN_DSR);
	EXPECT_EQ(up.port.serial_in(&up.port, UART_LSR), 0u) << "other registers untouched";

	// The accessors stay as installed: the address and the board type are looked at on each read.
	up.port.mapbase = 0xfe0004500ull;
	EXPECT_EQ(msr(), 0x10u) << "the first UART has its own lines";
	up.port.mapbase = 0xfe0004600ull;
	drev_bdtype = 0;
	EXPECT_EQ(msr(), 0x10u) << "other boards have no CPLD lines";
}

TEST_F(s8250_cpld, dtr_is_mirrored_into_the_cpld)
{
	word(CPLD_UART_MODEM_OUT, 0xa0000003);
	up.port.serial_out(&up.port, UART_MCR, UART_MCR_DTR);
	EXPECT_EQ(regs[UART_MCR], UART_MCR_DTR);
	// DTR appears as bit 0x100, and the other bits of the word survive. The RTS write that follows
	// lacks DTR and clears that bit again.
	EXPECT_EQ(word(CPLD_UART_MODEM_OUT), 0xa0000103u);
	up.port.serial_out(&up.port, UART_MCR, UART_MCR_RTS);
	EXPECT_EQ(word(CPLD_UART_MODEM_OUT), 0xa0000003u);
	// The same value that set the bit above, sent to another register.
	up.port.serial_out(&up.port, UART_LCR, UART_MCR_DTR);
	EXPECT_EQ(word(CPLD_UART_MODEM_OUT), 0xa0000003u) << "only MCR writes reach the CPLD";
}

} // namespace
