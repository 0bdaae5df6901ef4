// The USB 2.0 host controller's life cycle, interrupt handler, root hub and
// SoC/device-tree glue over the register model (tests/support/ehci_model):
// start and stop, the module parameters, registers that read all ones, a
// controller that never leaves reset, port reset and companion hand-off,
// and the SoC system-interface set-up.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "ehci_model.h"
#include "usb_sim.h"
#include "fake_printk.h"
#include "fake_delay.h"
#include "fake_sched.h"
#include <orvane/jiffies.h>
#include <orvane/platform_device.h>
#include <orvane/fsl_devices.h>
#include <orvane/ioport.h>
#include <orvane/usb/ch9.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include "../../drivers/usb/host/ehci.h"

extern "C" {
// soc() points these at the model's window, so that the driver's mapping of the MMIO address ends
// up in the model's registers.
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys;
}

namespace {

constexpr uint64_t MMIO = 0xe0022000;

// A test gets its controller in one of two ways. soc() lets the platform bus probe it, and then
// pdev owns it; plain() builds it by hand, and then hcd and bare own it. TearDown releases
// whatever is not null, so a test that frees something itself must also clear the pointer.
struct Ehci : ::testing::Test {
	ehci_model *m = nullptr;
	struct platform_device *pdev = nullptr;
	struct usb_hcd *hcd = nullptr; // made without the platform bus
	struct device *bare = nullptr;
	unsigned long start = 0, delays = 0;
	// Static, so that device names stay distinct across all the tests of one run.
	static inline int next_id = 0;

	void SetUp() override
	{
		usb_sim_boot();
		// The driver and the interrupt line below are set up once per process and stay for the
		// following tests.
		static bool registered;
		if (!registered) {
			ASSERT_EQ(0, ehci_soc_register());
			registered = true;
		}
		fake_printk_clear();
		start = jiffies;
		// Each schedule passes one timer tick, so waits finish without real time. The bound of
		// 20000 jiffies counts from SetUp and turns an endless wait into a failure.
		fake_schedule_hook = [this] {
			fake_schedules = 0;
			ASSERT_LT(jiffies - start, 20000ul) << "a wait without a bound";
			usb_sim_run_timers(1);
		};
		// Counts busy-wait delays, which lets a test show that a path did not wait at all.
		fake_delay_hook = [this] { delays++; };
		static bool irq_ready;
		if (!irq_ready) {
			if (!irq_desc_table)
				irq_desc_boot_init();
			ASSERT_NE(irq_to_desc_alloc(28, 0), nullptr);
			irq_dynamic_init(28);
			set_irq_chip(28, &irq_chip_dummy);
			irq_ready = true;
		}
	}
	// The order matters. Stopping the controller still touches registers and may wait, so the
	// model and the hooks have to outlive it, and the hcd is put before its parent device is
	// unregistered. The hooks capture this fixture and must not stay behind.
	void TearDown() override
	{
		if (pdev)
			platform_device_unregister(pdev);
		if (hcd) {
			hcd->driver->stop(hcd);
			usb_put_hcd(hcd);
		}
		if (bare)
			device_unregister(bare);
		fake_schedule_hook = nullptr;
		fake_delay_hook = nullptr;
		if (m)
			ehci_model_destroy(m);
		fake_ioremap_base = nullptr;
	}
	static bool logged(const char *text) { return strstr(fake_printk_log, text) != nullptr; }

	// The SoC controller: a "fsl-ehci" platform device over the model.
	bool soc(fsl_usb2_platform_data pd, unsigned nports = 1, bool with_pdata = true,
		 std::function<void(ehci_model *)> prep = nullptr)
	{
		m = ehci_model_create(nports, 0x100);
		m->has_tt = true;
		// The model is altered before the device is added, because the probe already runs inside
		// platform_device_add.
		if (prep)
			prep(m);
		fake_ioremap_base = m->window;
		fake_ioremap_phys = MMIO;
		pdev = platform_device_alloc("fsl-ehci", next_id++);
		struct resource res[2] = {
			{MMIO, MMIO + 0xfff, "regs", IORESOURCE_MEM, nullptr, nullptr, nullptr},
			{28, 28, "irq", IORESOURCE_IRQ, nullptr, nullptr, nullptr},
		};
		EXPECT_EQ(0, platform_device_add_resources(pdev, res, 2));
		if (with_pdata)
			EXPECT_EQ(0, platform_device_add_data(pdev, &pd, sizeof(pd)));
		EXPECT_EQ(0, platform_device_add(pdev));
		hcd = nullptr;
		// A bound controller leaves its hcd as driver data; after a refused or failed probe there
		// is none.
		return dev_get_drvdata(&pdev->dev) != nullptr;
	}
	struct usb_hcd *soc_hcd() { return (struct usb_hcd *)dev_get_drvdata(&pdev->dev); }
	// Reads a system-interface register straight from the window, converting from big-endian; the
	// offset counts from the start of the window.
	u32 be(unsigned off)
	{
		u32 v;
		memcpy(&v, m->window + off, 4);
		return be32_to_cpu(v);
	}

	// A controller without a root-hub translator (the device-tree table),
	// reset and started by hand; its root hub is driven directly.
	struct ehci_hcd *plain(unsigned nports, u32 hcc = 0, bool ppc = false)
	{
		m = ehci_model_create(nports, 0, hcc, ppc);
		bare = new struct device;
		memset(bare, 0, sizeof(*bare));
		dev_set_name(bare, "ehci-model.%d", next_id++);
		// The device is freed by its last reference, so the tests unregister it and never delete
		// it.
		bare->release = [](struct device *d) { delete d; };
		EXPECT_EQ(0, device_register(bare));
		hcd = usb_create_hcd(&ehci_of_hc_driver, bare, "model");
		hcd->regs = m->window;
		struct ehci_hcd *ehci = hcd_to_ehci(hcd);
		// Nothing probes this controller, so the register pointers and the port parameters that
		// the driver needs before its reset are filled in by hand.
		ehci->cap_regs = (struct ehci_cap_regs *)m->window;
		ehci->op_regs = (struct ehci_op_regs *)(m->window + m->caplength);
		ehci->hcsparams = m->hcsparams;
		return ehci;
	}
	int req(u16 type, u16 value, u16 index, void *buf = nullptr, u16 len = 0)
	{
		char tmp[64] = {};
		// Requests without data still get a real buffer, so the handler never sees a null pointer.
		return hcd->driver->hub_control(hcd, type, value, index, buf ? (char *)buf : tmp, len);
	}
	u32 port_status(unsigned port)
	{
		u8 b[4];
		EXPECT_EQ(0, req(GetPortStatus, 0, (u16)port, b, 4));
		// The four bytes are little-endian: status bits in the lower half, change bits in the
		// upper. That is why the tests shift the C_ constants left by 16.
		return b[0] | b[1] << 8 | b[2] << 16 | (u32)b[3] << 24;
	}
	// Takes one timer tick as one millisecond.
	void wait_ms(unsigned ms) { usb_sim_run_timers(ms); }
};

// ---- SoC glue and the life cycle

TEST_F(Ehci, SocControllerStartsInHostModeWithItsSystemInterface)
{
	fsl_usb2_platform_data pd = {};
	pd.operating_mode = FSL_USB2_MPH_HOST;
	pd.phy_mode = FSL_USB2_PHY_UTMI;
	pd.port_enables = FSL_USB2_PORT0_ENABLED | FSL_USB2_PORT1_ENABLED;
	pd.flags = FSL_USB2_HAS_SYSIF | FSL_USB2_BIG_ENDIAN_REGS | FSL_USB2_BIG_ENDIAN_DESC;
	ASSERT_TRUE(soc(pd, 2));
	struct usb_hcd *h = soc_hcd();
	struct ehci_hcd *ehci = hcd_to_ehci(h);
	EXPECT_TRUE(h->has_tt);
	EXPECT_EQ(3u, m->usbmode & 3) << "host mode after the reset";
	EXPECT_EQ(1u, m->cf);
	// 0x37 sets bits 0, 1, 2, 4 and 5. Bit 3, the frame-list rollover, stays masked.
	EXPECT_EQ(0x37u, m->intr);
	EXPECT_TRUE(m->cmd & 1);
	EXPECT_EQ(1024u, ehci->frame_list_len);
	EXPECT_EQ(0x1eu, be(0x400));
	EXPECT_EQ(0x8000001eu, be(0x404));
	EXPECT_EQ(0x80u, be(0x408));
	EXPECT_EQ(0x8u, be(0x40c));
	EXPECT_EQ(1u, be(0x410));
	EXPECT_EQ(0x204u, be(0x500) & 0x204) << "interface and UTMI enabled";
	// One line and 10 ms of busy wait per UTMI port.
	const char *p = fake_printk_log;
	int lines = 0;
	while ((p = strstr(p, "enabling USB port:")) != nullptr) {
		// Stepping one character past the hit keeps strstr from finding the same line again.
		lines++;
		p++;
	}
	EXPECT_EQ(2, lines);
	EXPECT_TRUE(logged("enabling USB port:1"));
	EXPECT_TRUE(logged("USB 2.0 started, EHCI 1.00"));
	// Little-endian regardless of the byte-order flags: the model only
	// answers little-endian accesses, and it saw the async list address.
	EXPECT_EQ((u32)ehci->async_head->bus_addr, m->async);
	EXPECT_EQ((u32)ehci->frame_list_bus, m->periodic);

	// Unregistering runs the driver's remove, after which h and ehci are no longer valid. Clearing
	// pdev keeps TearDown from unregistering it a second time.
	platform_device_unregister(pdev);
	pdev = nullptr;
	EXPECT_EQ(0u, m->cf) << "ports unrouted at stop";
	EXPECT_TRUE(m->sts & (1 << 12)) << "halted";
}

TEST_F(Ehci, SocProbeRefusals)
{
	fsl_usb2_platform_data pd = {};
	pd.operating_mode = FSL_USB2_DR_DEVICE;
	EXPECT_FALSE(soc(pd));
	EXPECT_TRUE(logged("Non Host Mode configured for fsl-ehci."));
	// soc() overwrites pdev and m, so each round has to release both before the next one starts.
	platform_device_unregister(pdev);
	pdev = nullptr;
	ehci_model_destroy(m);
	m = nullptr;

	fake_printk_clear();
	// Without platform data the mode in pd never reaches the driver, so the message differs from
	// the first case.
	EXPECT_FALSE(soc(pd, 1, false));
	EXPECT_TRUE(logged("No platform data for fsl-ehci."));
	platform_device_unregister(pdev);
	pdev = nullptr;
	ehci_model_destroy(m);
	m = nullptr;

	// A controller that never leaves reset: the probe fails and gives the
	// window back (a second device over the same window binds).
	fake_printk_clear();
	pd.operating_mode = FSL_USB2_DR_HOST;
	EXPECT_FALSE(soc(pd, 1, true, [](ehci_model *x) { x->reset_stuck = true; })) << "stuck in reset";
	EXPECT_TRUE(logged("init fsl-ehci."));
	// -110 is -ETIMEDOUT, the result of a reset bit that never clears.
	EXPECT_TRUE(logged("fail, -110"));
	EXPECT_TRUE(m->sts & (1 << 12)) << "left halted";
	platform_device_unregister(pdev);
	pdev = nullptr;
	ehci_model_destroy(m);
	m = nullptr;
	// This device uses the same MMIO range, so it could not bind if the failed probe had kept the
	// region.
	EXPECT_TRUE(soc(pd)) << "the window was given back";
}

TEST_F(Ehci, ParametersAreClampedAndTheFrameListFollowsTheCapability)
{
	// The first case has a threshold out of range: 7 falls back to 0, and the command field
	// becomes 1 << 0 = 1. In the second, 3 gives 1 << 3 = 8, park 5 is cut to 3 and hird 16 falls
	// back to 0. In the third, capability bit 1 allows a shorter frame list, so the length is 512
	// and the size field 1.
	struct Case {
		int thresh;
		unsigned park, hird;
		u32 hcc;
		u32 cmd_itc;
		int thresh_after;
		unsigned park_after, hird_after, len, fls;
	} cases[] = {
		{7, 0, 0, 0, 1, 0, 0, 0, 1024, 0},
		{3, 5, 16, (1 << 2) | (1 << 17), 8, 3, 3, 0, 1024, 0},
		{0, 0, 4, (1 << 1) | (1 << 17), 1, 0, 0, 4, 512, 1},
	};
	for (const Case &c : cases) {
		// The parameters are globals that the driver corrects in place, so they are set before the
		// reset and read back after the start.
		ehci_log2_irq_thresh = c.thresh;
		ehci_park = c.park;
		ehci_hird = c.hird;
		struct ehci_hcd *ehci = plain(2, c.hcc);
		ASSERT_EQ(0, hcd->driver->reset(hcd));
		ASSERT_EQ(0, hcd->driver->start(hcd));
		// Bits 16 to 23 of the command register hold the interrupt threshold in microframes.
		EXPECT_EQ(c.cmd_itc, (m->cmd >> 16) & 0xff);
		EXPECT_EQ(c.thresh_after, ehci_log2_irq_thresh);
		EXPECT_EQ(c.park_after, ehci_park);
		EXPECT_EQ(c.hird_after, ehci_hird);
		EXPECT_EQ(c.len, ehci->frame_list_len);
		EXPECT_EQ(c.fls, (m->cmd >> 2) & 3);
		if (c.park_after)
			EXPECT_TRUE(m->cmd & (1 << 11));
		if (c.hird_after)
			EXPECT_EQ(c.hird_after, (m->cmd >> 24) & 0xf);
		// plain() overwrites hcd, bare and m, so each round takes its controller down completely,
		// in the same order as TearDown.
		hcd->driver->stop(hcd);
		usb_put_hcd(hcd);
		hcd = nullptr;
		device_unregister(bare);
		bare = nullptr;
		ehci_model_destroy(m);
		m = nullptr;
	}
	// Put back because later tests in this process read the same globals.
	ehci_log2_irq_thresh = 0;
	ehci_park = 0;
	ehci_hird = 0;
}

TEST_F(Ehci, StopOnANeverStartedControllerStillUnroutesAndResets)
{
	plain(3);
	ASSERT_EQ(0, hcd->driver->reset(hcd));
	// Routed by hand, since start never ran; otherwise the check that stop clears the flag would
	// prove nothing.
	m->cf = 1;
	unsigned resets = m->resets;
	// Drops the writes made by the reset, leaving just those of stop.
	m->writes.clear();
	hcd->driver->stop(hcd);
	EXPECT_EQ(0u, m->cf);
	EXPECT_EQ(resets + 1, m->resets);
	// 0x2A to every port, last first.
	std::vector<unsigned> order;
	// Three ports of four bytes each occupy 0x44 to 0x4f in the window; writes to other registers
	// are ignored.
	for (auto &w : m->writes)
		if (w.first >= 0x44 && w.first < 0x50) {
			EXPECT_EQ(0x2au, w.second);
			order.push_back(w.first);
		}
	EXPECT_EQ((std::vector<unsigned>{0x4c, 0x48, 0x44}), order);
	usb_put_hcd(hcd);
	// Cleared so that TearDown does not stop and put it again; bare and the model are still left
	// to it.
	hcd = nullptr;
}

TEST_F(Ehci, RegisterWaitsEndAtOnceOnAllOnes)
{
	struct ehci_hcd *ehci = plain(1);
	ASSERT_EQ(0, hcd->driver->reset(hcd));
	m->gone = true;
	unsigned long before = delays;
	// Waits for bit 12 to clear. All ones would keep that bit set for the full 250000
	// microseconds, so the immediate -ENODEV shows that the value itself is recognised as a
	// missing controller.
	EXPECT_EQ(-ENODEV, ehci_wait_reg(ehci, &ehci->op_regs->status, 1 << 12, 0, 250000));
	EXPECT_EQ(before, delays);
	m->gone = false;
	// The contrasting case: the registers read normally but the reset never completes, so the wait
	// does run out.
	m->reset_stuck = true;
	EXPECT_EQ(-ETIMEDOUT, ehci_reset_controller(ehci));
	// TearDown stops the controller, which resets it again, so the model must work by then.
	m->reset_stuck = false;
}

TEST_F(Ehci, InterruptHandlerSharesTheLineAndReportsDeath)
{
	struct ehci_hcd *ehci = plain(1);
	ASSERT_EQ(0, hcd->driver->reset(hcd));
	ASSERT_EQ(0, hcd->driver->start(hcd));
	// plain() skips the normal registration of the hcd, so the test sets the flag that marks its
	// registers as reachable.
	set_bit(HCD_FLAG_HW_ACCESSIBLE, &hcd->flags);
	// Frame-list rollover alone is not ours.
	ehci_model_raise(m, 1 << 3);
	// IRQ_NONE tells the kernel that the interrupt came from another device on the shared line.
	EXPECT_EQ(IRQ_NONE, ehci_interrupt(hcd));
	// An ordinary completion is acknowledged.
	ehci_model_raise(m, 1 << 0);
	EXPECT_EQ(IRQ_HANDLED, ehci_interrupt(hcd));
	EXPECT_FALSE(m->sts & 1);
	// A host system error halts, resets and kills.
	ehci_model_raise(m, 1 << 4);
	EXPECT_EQ(IRQ_HANDLED, ehci_interrupt(hcd));
	EXPECT_TRUE(logged("fatal error"));
	EXPECT_EQ(0u, m->cf);
	EXPECT_TRUE(HCD_DEAD(hcd) || !HCD_HW_ACCESSIBLE(hcd));
	(void)ehci;
}

TEST_F(Ehci, ControllerGoneInTheInterruptHandler)
{
	plain(1);
	ASSERT_EQ(0, hcd->driver->reset(hcd));
	ASSERT_EQ(0, hcd->driver->start(hcd));
	set_bit(HCD_FLAG_HW_ACCESSIBLE, &hcd->flags);
	m->gone = true;
	// All ones also has the masked and reserved bits set, so it must be caught before it is taken
	// for a set of real events. The interrupt is claimed and the controller declared dead.
	EXPECT_EQ(IRQ_HANDLED, ehci_interrupt(hcd));
	EXPECT_TRUE(HCD_DEAD(hcd));
	// The registers have to answer again for the stop in TearDown.
	m->gone = false;
}

// ---- root hub

TEST_F(Ehci, HubDescriptorSizes)
{
	// The length is 7 plus two bitmaps with one bit per port and a reserved bit 0. Eight ports
	// need 9 bits, so two bytes each: 7 + 2 * 2 = 11. Four ports fit in one byte: 7 + 2 = 9. The
	// characteristics differ in the power bits: 01 for switching per port, 10 for none.
	struct Case {
		unsigned ports;
		bool ppc;
		u8 len;
		u16 chars;
	} cases[] = {{8, true, 11, 0x0009}, {4, false, 9, 0x000a}, {15, true, 11, 0x0009}};
	for (const Case &c : cases) {
		plain(c.ports, 0, c.ppc);
		ASSERT_EQ(0, hcd->driver->reset(hcd));
		u8 d[32];
		// The filler value makes any byte written past the descriptor visible.
		memset(d, 0xee, sizeof(d));
		ASSERT_EQ(0, req(GetHubDescriptor, 0x2900, 0, d, sizeof(d)));
		EXPECT_EQ(c.len, d[0]);
		EXPECT_EQ(0x29, d[1]);
		EXPECT_EQ(c.ports, d[2]);
		EXPECT_EQ(c.chars, d[3] | d[4] << 8);
		EXPECT_EQ(10, d[5]);
		// The removable-device bitmap comes first, all zero, and the power mask of ones follows
		// it. For 11 bytes, n is (11 - 7) / 2 = 2.
		unsigned n = (c.len - 7) / 2;
		for (unsigned i = 0; i < n; i++) {
			EXPECT_EQ(0, d[7 + i]);
			EXPECT_EQ(0xff, d[7 + n + i]);
		}
		EXPECT_EQ(0xee, d[c.len]) << "nothing past the descriptor";
		hcd->driver->stop(hcd);
		usb_put_hcd(hcd);
		hcd = nullptr;
		device_unregister(bare);
		bare = nullptr;
		ehci_model_destroy(m);
		m = nullptr;
	}
}

TEST_F(Ehci, PortRequestErrors)
{
	plain(2);
	ASSERT_EQ(0, hcd->driver->reset(hcd));
	ASSERT_EQ(0, hcd->driver->start(hcd));
	u8 b[4];
	// Ports count from 1, so both 0 and 3 lie outside a hub of two.
	EXPECT_EQ(-EPIPE, req(GetPortStatus, 0, 0, b, 4));
	EXPECT_EQ(-EPIPE, req(GetPortStatus, 0, 3, b, 4));
	// A status buffer too short for the four bytes is refused, not overrun.
	EXPECT_EQ(-EPIPE, req(GetPortStatus, 0, 1, b, 2));
	EXPECT_EQ(-EPIPE, req(GetHubStatus, 0, 0, b, 3));
	// The low byte names the valid port 1, so this passes only if the high byte is checked too.
	EXPECT_EQ(-EPIPE, req(GetPortStatus, 0, 0x101, b, 4));
	EXPECT_EQ(-EPIPE, req(SetPortFeature, USB_PORT_FEAT_RESET, 0));
	// The high byte of the index selects the test mode. USB 2.0 defines 1 to 5, so 6 is refused
	// although the port is valid.
	EXPECT_EQ(-EPIPE, req(SetPortFeature, USB_PORT_FEAT_TEST, 1 | (6 << 8)));
	EXPECT_EQ(-EPIPE, req(ClearPortFeature, 0x55, 1));
	EXPECT_EQ(-EPIPE, req(SetHubFeature, 5, 0));
	EXPECT_EQ(0, req(ClearHubFeature, C_HUB_OVER_CURRENT, 0));
	EXPECT_EQ(-EPIPE, req(0x1234, 0, 0));
	// Suspending a port that is not enabled is a request error.
	EXPECT_EQ(-EPIPE, req(SetPortFeature, USB_PORT_FEAT_SUSPEND, 1));
}

// Reset a connected port the way the hub driver does: set RESET, wait
// 50 ms, ask the status.
u32 reset_port(Ehci *t, unsigned port)
{
	EXPECT_EQ(0, t->req(SetPortFeature, USB_PORT_FEAT_RESET, (u16)port));
	// The wait is longer than the 50 ms reset. The status read after it matters as well: it is the
	// request that finishes the reset and reports its outcome.
	t->wait_ms(60);
	return t->port_status(port);
}

TEST_F(Ehci, HighSpeedDeviceIsResetAndEnabled)
{
	plain(2);
	ASSERT_EQ(0, hcd->driver->reset(hcd));
	ASSERT_EQ(0, hcd->driver->start(hcd));
	// The model counts ports from 0 and hub requests count from 1, so the model's port 1 is port 2
	// below.
	ehci_model_connect(m, 1, EHCI_MODEL_HIGH);
	char bm[2] = {};
	EXPECT_EQ(1, ehci_hub_status(hcd, bm));
	// Bit 0 of the change bitmap stands for the hub itself, so port 2 shows up as bit 2.
	EXPECT_EQ(1 << 2, bm[0]);
	u32 st = port_status(2);
	EXPECT_TRUE(st & USB_PORT_STAT_CONNECTION);
	EXPECT_TRUE(st & (USB_PORT_STAT_C_CONNECTION << 16));
	EXPECT_EQ(0, req(ClearPortFeature, USB_PORT_FEAT_C_CONNECTION, 2));
	EXPECT_FALSE(port_status(2) & (USB_PORT_STAT_C_CONNECTION << 16));
	// With the connection change acknowledged, nothing is left to report.
	EXPECT_EQ(0, ehci_hub_status(hcd, bm));
	// Before the 50 ms are up the reset still runs.
	EXPECT_EQ(0, req(SetPortFeature, USB_PORT_FEAT_RESET, 2));
	EXPECT_TRUE(port_status(2) & USB_PORT_STAT_RESET);
	wait_ms(60);
	EXPECT_EQ(1, ehci_hub_status(hcd, bm)) << "a passed deadline is a change";
	st = port_status(2);
	EXPECT_TRUE(st & USB_PORT_STAT_ENABLE);
	EXPECT_TRUE(st & USB_PORT_STAT_HIGH_SPEED);
	EXPECT_TRUE(st & (USB_PORT_STAT_C_RESET << 16));
	EXPECT_FALSE(st & USB_PORT_STAT_RESET);
	EXPECT_EQ(1u, m->ports[1].resets);
}

TEST_F(Ehci, FullAndLowSpeedDevicesGoToTheCompanion)
{
	plain(2);
	ASSERT_EQ(0, hcd->driver->reset(hcd));
	ASSERT_EQ(0, hcd->driver->start(hcd));
	// Low speed: never reset by us; the reset request hands it over.
	ehci_model_connect(m, 0, EHCI_MODEL_LOW);
	// A low-speed device shows itself on the idle lines, so no reset is needed to know that it
	// belongs to the companion.
	EXPECT_EQ(0, req(SetPortFeature, USB_PORT_FEAT_RESET, 1));
	EXPECT_EQ(0u, m->ports[0].resets);
	EXPECT_TRUE(m->portsc[0] & PORT_OWNER);
	EXPECT_TRUE(ehci_port_is_companion(hcd, 1));
	// Full speed: reset, not enabled, handed over when the reset ends.
	ehci_model_connect(m, 1, EHCI_MODEL_FULL);
	// Full speed cannot be told from high speed before a reset, so the port is reset once, and its
	// failure to enable then shows the speed.
	u32 st = reset_port(this, 2);
	EXPECT_EQ(1u, m->ports[1].resets);
	EXPECT_TRUE(m->portsc[1] & PORT_OWNER);
	EXPECT_FALSE(st & USB_PORT_STAT_ENABLE);
	EXPECT_TRUE(ehci_port_is_companion(hcd, 2));
}

TEST_F(Ehci, WithoutACompanionTheOwnerBitDoesNotStick)
{
	plain(1);
	// With this off, the model does not keep a written owner bit, as on hardware without a
	// companion controller.
	m->companion = false;
	ASSERT_EQ(0, hcd->driver->reset(hcd));
	ASSERT_EQ(0, hcd->driver->start(hcd));
	ehci_model_connect(m, 0, EHCI_MODEL_FULL);
	u32 st = reset_port(this, 1);
	EXPECT_FALSE(st & USB_PORT_STAT_ENABLE);
	EXPECT_FALSE(ehci_port_is_companion(hcd, 1)) << "the hub driver reports the failure itself";
}

TEST_F(Ehci, RootHubTranslatorKeepsFullSpeed)
{
	fsl_usb2_platform_data pd = {};
	pd.operating_mode = FSL_USB2_DR_HOST;
	ASSERT_TRUE(soc(pd));
	hcd = nullptr;
	struct usb_hcd *h = soc_hcd();
	// Drive the root hub as the hub driver would, on the bound controller.
	ehci_model_connect(m, 0, EHCI_MODEL_FULL);
	char tmp[4] = {};
	ASSERT_EQ(0, h->driver->hub_control(h, SetPortFeature, USB_PORT_FEAT_POWER, 1, tmp, 0));
	ASSERT_EQ(0, h->driver->hub_control(h, SetPortFeature, USB_PORT_FEAT_RESET, 1, tmp, 0));
	wait_ms(60);
	u8 b[4];
	ASSERT_EQ(0, h->driver->hub_control(h, GetPortStatus, 0, 1, (char *)b, 4));
	u32 st = b[0] | b[1] << 8;
	EXPECT_TRUE(st & USB_PORT_STAT_ENABLE);
	// The status has no bit for full speed; it is the absence of both the high-speed and the
	// low-speed bit.
	EXPECT_FALSE(st & (USB_PORT_STAT_HIGH_SPEED | USB_PORT_STAT_LOW_SPEED)) << "full speed";
	// The root hub's own translator serves the device, so the port must stay here and not count as
	// handed over.
	EXPECT_FALSE(m->portsc[0] & PORT_OWNER);
	EXPECT_EQ(0, h->driver->port_handed_over(h, 1));
}

TEST_F(Ehci, CompanionAttribute)
{
	plain(3);
	ASSERT_EQ(0, hcd->driver->reset(hcd));
	ASSERT_EQ(0, hcd->driver->start(hcd));
	struct device_attribute *a = &ehci_companion_attr;
	char buf[4096];
	// A successful store returns the number of bytes taken, with or without a newline.
	EXPECT_EQ(2, a->store(bare, a, "2\n", 2));
	EXPECT_EQ(1, a->store(bare, a, "3", 1));
	ssize_t n = a->show(bare, a, buf);
	EXPECT_EQ("2\n3\n", std::string(buf, n));
	// A minus sign takes the port off the list again.
	EXPECT_EQ(2, a->store(bare, a, "-2", 2));
	n = a->show(bare, a, buf);
	EXPECT_EQ("3\n", std::string(buf, n));
	// The hub has ports 1 to 3, so 0 and 4 name no port (-ENOENT), while text that is no number is
	// -EINVAL.
	EXPECT_EQ(-ENOENT, a->store(bare, a, "0", 1));
	EXPECT_EQ(-ENOENT, a->store(bare, a, "4", 1));
	EXPECT_EQ(-EINVAL, a->store(bare, a, "two", 3));
	// A connected port dedicated to the companion is handed over at the
	// next status read.
	ehci_model_connect(m, 2, EHCI_MODEL_HIGH);
	// The device is high speed and would normally stay here, so it is the dedication that moves
	// it. Hub port 3 is the model's port 2.
	port_status(3);
	EXPECT_TRUE(m->portsc[2] & PORT_OWNER);
}

TEST_F(Ehci, SuspendAndResume)
{
	struct ehci_hcd *ehci = plain(1);
	ASSERT_EQ(0, hcd->driver->reset(hcd));
	ASSERT_EQ(0, hcd->driver->start(hcd));
	ehci_model_connect(m, 0, EHCI_MODEL_HIGH);
	// The reset enables the port; suspending a port that is not enabled would be refused.
	reset_port(this, 1);
	ASSERT_EQ(0, req(SetPortFeature, USB_PORT_FEAT_SUSPEND, 1));
	EXPECT_TRUE(port_status(1) & USB_PORT_STAT_SUSPEND);
	ASSERT_EQ(0, req(ClearPortFeature, USB_PORT_FEAT_SUSPEND, 1));
	// Clearing the feature only starts the resume. The port counts as suspended until a status
	// read after the 20 ms completes it.
	EXPECT_TRUE(port_status(1) & USB_PORT_STAT_SUSPEND) << "resume signalling for 20 ms";
	wait_ms(25);
	u32 st = port_status(1);
	EXPECT_FALSE(st & USB_PORT_STAT_SUSPEND);
	EXPECT_TRUE(st & (USB_PORT_STAT_C_SUSPEND << 16));
	ASSERT_EQ(0, req(ClearPortFeature, USB_PORT_FEAT_C_SUSPEND, 1));
	EXPECT_FALSE(port_status(1) & (USB_PORT_STAT_C_SUSPEND << 16));
	// A resume that never ends is a request error with a message.
	ASSERT_EQ(0, req(SetPortFeature, USB_PORT_FEAT_SUSPEND, 1));
	// Set after the suspend, so that it is the end of the resume signalling that fails.
	m->ports[0].resume_stuck = true;
	ASSERT_EQ(0, req(ClearPortFeature, USB_PORT_FEAT_SUSPEND, 1));
	wait_ms(25);
	u8 b[4];
	EXPECT_EQ(-EPIPE, req(GetPortStatus, 0, 1, b, 4));
	EXPECT_TRUE(logged("port 1 resume error -110"));
	(void)ehci;
}

TEST_F(Ehci, ResetThatNeverEnds)
{
	plain(1);
	ASSERT_EQ(0, hcd->driver->reset(hcd));
	ASSERT_EQ(0, hcd->driver->start(hcd));
	ehci_model_connect(m, 0, EHCI_MODEL_HIGH);
	m->ports[0].reset_stuck = true;
	EXPECT_EQ(0, req(SetPortFeature, USB_PORT_FEAT_RESET, 1));
	wait_ms(60);
	u8 b[4];
	// The request that started the reset succeeded; the failure appears in the first status read
	// after the deadline.
	EXPECT_EQ(-EPIPE, req(GetPortStatus, 0, 1, b, 4));
	EXPECT_TRUE(logged("port 1 reset error -110"));
}

TEST_F(Ehci, OverCurrentSwitchesThePortOff)
{
	// The port needs switchable power here, because the driver has to be able to turn it off.
	plain(1, 0, true);
	ASSERT_EQ(0, hcd->driver->reset(hcd));
	ASSERT_EQ(0, hcd->driver->start(hcd));
	ASSERT_EQ(0, req(SetPortFeature, USB_PORT_FEAT_POWER, 1));
	ehci_model_overcurrent(m, 0, true);
	// A single status read both reports the over-current and removes the power, so the returned
	// status already shows the port unpowered.
	u32 st = port_status(1);
	EXPECT_TRUE(st & (USB_PORT_STAT_C_OVERCURRENT << 16));
	EXPECT_TRUE(st & USB_PORT_STAT_OVERCURRENT);
	EXPECT_FALSE(st & USB_PORT_STAT_POWER);
}

} // namespace
