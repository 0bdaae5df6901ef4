// The device-tree front end over the register model: a "usb-ehci" node
// binds, and its byte-order properties change nothing (the model answers
// only little-endian accesses); a window someone else holds is refused.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "ehci_model.h"
#include "dt_blob.h"
#include "usb_sim.h"
#include "fake_sched.h"
#include <orvane/ioport.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/of_irq.h>
#include <orvane/of_platform.h>
#include <orvane/platform_device.h>
#include <orvane/slab.h>
#include <asm/irq.h>
#include "../../drivers/usb/host/ehci.h"

extern "C" {
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys;
}

namespace {

// The soc node's ranges place child address 0 at 0xf_e0000000, so reg 0x22000 of the usb node
// translates to 0xf_e0022000, this value. Change it together with the tree.
constexpr uint64_t PHYS = 0xfe0022000ull;
// Any "pic" node of the trees the tests build is this host's controller.
int match_pic(struct irq_host *, struct of_node *node) { return node && strcmp(node->name, "pic") == 0; }
// Accepts a mapping without giving it a chip, which is why the OfBoard constructor may have to
// install one.
int bind_pic(struct irq_host *, unsigned int, u32) { return 0; }
void unbind_pic(struct irq_host *, unsigned int) {}
struct irq_host_callbacks pic_callbacks = {match_pic, bind_pic, unbind_pic, nullptr, nullptr};

const of_match_entry buses[] = {{"", "", "simple-bus", nullptr}, {"", "", "", nullptr}};

// The text of props lands inside the usb node, so it must be empty or hold complete properties,
// each with its own semicolon.
std::string tree(const char *props)
{
	return std::string(R"(/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <1>;
	pic: pic { interrupt-controller; #interrupt-cells = <2>; };
	soc@fe0000000 {
		compatible = "simple-bus";
		#address-cells = <1>;
		#size-cells = <1>;
		ranges = <0x0 0xf 0xe0000000 0x100000>;
		interrupt-parent = <&pic>;
		usb@22000 {
			compatible = "usb-ehci";
			reg = <0x22000 0x1000>;
			interrupts = <28 2>;
			)") + props + R"(
		};
	};
};)";
}

// One simulated board for each test. The constructor prepares the model, the tree and the
// interrupt but binds nothing; probe() does that later, so a test can change the surroundings in
// between. blob is a member so that the flattened tree lives as long as the nodes made from it.
struct OfBoard {
	ehci_model *m;
	std::vector<uint8_t> blob;
	of_node *head = nullptr;
	platform_device *pdev = nullptr;
	printk_capture log;

	explicit OfBoard(const char *props) : blob(dtb_from_source(tree(props)))
	{
		usb_sim_boot();
		// The interrupt host and the driver registration are global, so they are set up once per
		// process and shared by later boards.
		static bool registered = [] {
			if (!irq_desc_table)
				irq_desc_boot_init();
			irq_host_create(nullptr, REVERSE_MAP_LINEAR, 64, &pic_callbacks, 0);
			return ehci_of_register() == 0;
		}();
		EXPECT_TRUE(registered);
		m = ehci_model_create(2);
		fake_ioremap_base = m->window;
		fake_ioremap_phys = PHYS;
		// Sleeping code gets one timer run per schedule call, so a wait on a timer can end without
		// a second thread.
		fake_schedule_hook = [] {
			fake_schedules = 0;
			usb_sim_run_timers(1);
		};
		EXPECT_EQ(of_fdt_unflatten_tree(blob.data(), &head), 0);
		// The path lookup below searches this global list, so it has to be set first.
		allnodes = head;
		of_node *np = of_find_node_by_path("/soc@fe0000000/usb@22000");
		unsigned irq = irq_of_parse_and_map(np, 0);
		EXPECT_NE(irq, 0u);
		if (!irq_to_desc(irq)) {
			EXPECT_NE(irq_to_desc_alloc(irq, 0), nullptr);
			irq_dynamic_init(irq);
		}
		// The mapping may have made the record without a chip.
		if (irq_to_desc(irq)->chip == &irq_chip_none)
			set_irq_chip(irq, &irq_chip_dummy);
		of_node_put(np);
	}
	// The lookup takes a reference that the destructor drops. pdev stays null if no device was
	// made for the node.
	void probe()
	{
		EXPECT_EQ(of_platform_bus_probe(nullptr, buses, nullptr), 0);
		of_node *np = of_find_node_by_path("/soc@fe0000000/usb@22000");
		pdev = of_find_device_by_node(np);
		of_node_put(np);
	}
	// Null both when there is no device and when the driver refused it and left no driver data.
	struct usb_hcd *hcd() { return pdev ? (struct usb_hcd *)dev_get_drvdata(&pdev->dev) : nullptr; }
	~OfBoard()
	{
		// The list is copied first and then walked backwards, so that child devices are
		// unregistered before their parents.
		std::vector<of_node *> nodes;
		for (of_node *np = allnodes; np; np = np->allnext)
			nodes.push_back(np);
		if (pdev)
			of_dev_put(pdev);
		for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
			platform_device *dev = of_find_device_by_node(*it);
			if (dev) {
				of_device_unregister(dev);
				of_dev_put(dev);
			}
		}
		// Cleared before the nodes are freed, so that no later lookup walks freed memory.
		allnodes = nullptr;
		kfree(head);
		fake_schedule_hook = nullptr;
		fake_ioremap_base = nullptr;
		ehci_model_destroy(m);
	}
};

TEST(EhciOf, ByteOrderPropertiesChangeNothing)
{
	for (const char *props : {"", "big-endian;", "big-endian-regs; big-endian-desc;"}) {
		SCOPED_TRACE(props);
		OfBoard b(props);
		b.probe();
		struct usb_hcd *hcd = b.hcd();
		ASSERT_NE(hcd, nullptr);
		EXPECT_STREQ("PPC-OF USB", hcd->self.bus_name);
		EXPECT_FALSE(hcd->has_tt);
		// 0x37 is bits 0, 1, 2, 4 and 5 of the EHCI interrupt enable register; bit 3, the frame
		// list rollover, stays off.
		EXPECT_EQ(0x37u, b.m->intr);
		EXPECT_EQ(1u, b.m->cf);
		EXPECT_TRUE(b.m->cmd & 1);
		EXPECT_EQ((u32)hcd_to_ehci(hcd)->async_head->bus_addr, b.m->async);
		EXPECT_TRUE(b.log.has("USB 2.0 started, EHCI 1.00"));
	}
}

TEST(EhciOf, WindowInUseIsRefused)
{
	OfBoard b("");
	// Claimed after the board is built and before probe(), over the same 4 KiB that the usb node
	// describes.
	struct resource *busy = request_mem_region(PHYS, 0x1000, "someone");
	ASSERT_NE(busy, nullptr);
	b.probe();
	EXPECT_EQ(nullptr, b.hcd());
	EXPECT_TRUE(b.log.has("drivers/usb/host/ehci-ppc-of: request_mem_region failed"));
	release_mem_region(PHYS, 0x1000);
}

} // namespace
