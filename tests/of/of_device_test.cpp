// Tree nodes as platform devices: the bus walk, names, translated and
// mapped resources, matching through wrapped drivers, and the module alias
// and uevent variables of tree devices.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#undef __always_inline // the C library's; the kernel headers define their own
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/of_platform.h>
#include <orvane/ioport.h>
#include <orvane/kobject_uevent.h>
#include <orvane/errno.h>
#include <orvane/slab.h>

// The interrupt layer, as far as these tests need it: controller "pic"
// has a host, which maps hardware number n to 100 + n.
namespace {
bool is_pic(const struct of_node *ctrl) { return ctrl && strcmp(ctrl->name, "pic") == 0; }
} // namespace
extern "C" struct irq_host *irq_find_host(struct of_node *ctrl)
{
	static char host;
	return is_pic(ctrl) ? (struct irq_host *)&host : nullptr;
}
extern "C" unsigned int irq_create_of_mapping(struct of_node *ctrl, const u32 *cells, unsigned int count)
{
	return is_pic(ctrl) && count ? 100 + cells[0] : 0;
}

namespace {

const char *const board = R"(/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	pic: pic { interrupt-controller; #interrupt-cells = <2>; };
	idle: idle-pic { interrupt-controller; #interrupt-cells = <1>; };
	soc@fe0000000 {
		compatible = "simple-bus";
		#address-cells = <1>;
		#size-cells = <1>;
		ranges = <0x0 0xf 0xe0000000 0x100000>;
		interrupt-parent = <&pic>;
		serial@4500 {
			device_type = "serial";
			compatible = "ns16550", "vendor uart";
			reg = <0x4500 0x100>;
			interrupts = <42 2 43 2>;
			inner@0 { reg = <0x0 0x1>; };
		};
		off@5000 { status = "disabled"; reg = <0x5000 0x10>; };
		gpio@6000 { reg = <0x6000 0x100>; };
		timer@7000 { reg = <0x7000 0x10>; interrupts = <5>; interrupt-parent = <&idle>; };
		noreg-a { };
		noreg-b { };
		short@a000 { reg = <0xa000>; };
		sub@8000 {
			compatible = "simple-bus";
			#address-cells = <1>;
			#size-cells = <1>;
			reg = <0x8000 0x100>;
			ranges = <0x0 0x8000 0x100>;
			leaf@10 { reg = <0x10 0x4>; };
		};
		many@9000 {
			reg = <0x9000 0x10 0x9100 0x10 0x9200 0x10 0x9300 0x10 0x9400 0x10 0x9500 0x10>;
			interrupts = <1 0 2 0 3 0 4 0 5 0 6 0>;
		};
	};
	other { compatible = "x"; reg = <0 0 0 1>; };
};)";

const of_match_entry buses[] = {{"", "", "simple-bus", nullptr}, {"", "", "", nullptr}};

// The board's tree published on the platform bus while this lives.
struct published {
	std::vector<uint8_t> blob;
	of_node *head = nullptr;
	published() : blob(dtb_from_source(board))
	{
		EXPECT_EQ(of_fdt_unflatten_tree(blob.data(), &head), 0);
		allnodes = head;
		EXPECT_EQ(of_platform_bus_probe(nullptr, buses, nullptr), 0);
	}
	~published()
	{
		// Children come after their parents in the node list.
		std::vector<of_node *> nodes;
		for (of_node *np = allnodes; np; np = np->allnext)
			nodes.push_back(np);
		for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
			platform_device *dev = of_find_device_by_node(*it);
			if (dev) {
				of_device_unregister(dev);
				of_dev_put(dev);
			}
		}
		allnodes = nullptr;
		kfree(head);
	}
	of_node *node(const char *p) { return of_find_node_by_path(p); }
	// The device of a node, unreferenced, or null.
	platform_device *dev(const char *p)
	{
		of_node *np = node(p);
		platform_device *d = of_find_device_by_node(np);
		of_node_put(np);
		of_dev_put(d);
		return d;
	}
};

} // namespace

TEST(of_platform, the_walk_creates_available_children_of_bus_nodes)
{
	published t;
	platform_device *soc = t.dev("/soc@fe0000000");
	ASSERT_NE(soc, nullptr);
	int k = -1;
	ASSERT_EQ(sscanf(dev_name(&soc->dev), "soc.%d", &k), 1) << dev_name(&soc->dev);
	struct {
		const char *path;
		std::string name; // empty: no device
		const char *parent;
	} cases[] = {
		{"/soc@fe0000000/serial@4500", "fe0004500.serial", "/soc@fe0000000"},
		{"/soc@fe0000000/serial@4500/inner@0", "", nullptr}, // not a bus: not descended
		{"/soc@fe0000000/off@5000", "", nullptr},
		{"/soc@fe0000000/gpio@6000", "fe0006000.gpio", "/soc@fe0000000"},
		{"/soc@fe0000000/noreg-a", "noreg-a." + std::to_string(k + 1), "/soc@fe0000000"},
		{"/soc@fe0000000/noreg-b", "noreg-b." + std::to_string(k + 2), "/soc@fe0000000"},
		// An address too short to be a window still names the device.
		{"/soc@fe0000000/short@a000", "fe000a000.short", "/soc@fe0000000"},
		{"/soc@fe0000000/sub@8000", "fe0008000.sub", "/soc@fe0000000"},
		{"/soc@fe0000000/sub@8000/leaf@10", "fe0008010.leaf", "/soc@fe0000000/sub@8000"},
		{"/other", "", nullptr},
	};
	for (auto &c : cases) {
		platform_device *d = t.dev(c.path);
		if (c.name.empty()) {
			EXPECT_EQ(d, nullptr) << c.path;
			continue;
		}
		ASSERT_NE(d, nullptr) << c.path;
		EXPECT_EQ(dev_name(&d->dev), c.name);
		EXPECT_STREQ(d->name, c.name.c_str());
		EXPECT_EQ(d->id, -1);
		EXPECT_EQ(d->dev.parent, &t.dev(c.parent)->dev) << c.path;
		EXPECT_EQ(d->dev.bus, &platform_bus_type);
		EXPECT_EQ(*d->dev.dma_mask, 0xffffffffull);
	}
	// A device holds one reference on its node, and gives back just that one.
	{
		of_node *np = t.node("/soc@fe0000000/gpio@6000");
		int held = atomic_read(&np->refcount);
		platform_device *gpio = of_find_device_by_node(np);
		ASSERT_NE(gpio, nullptr);
		of_device_unregister(gpio);
		of_dev_put(gpio);
		EXPECT_EQ(atomic_read(&np->refcount), held - 1);
		of_node_put(np);
	}
	// Misuse of the walker.
	EXPECT_EQ(of_platform_bus_probe(nullptr, nullptr, nullptr), -EINVAL);
	EXPECT_EQ(of_platform_bus_probe(nullptr, OF_NO_DEEP_PROBE, nullptr), -EINVAL);
}

TEST(of_platform, resources_are_translated_mapped_and_claimed)
{
	published t;
	platform_device *d = t.dev("/soc@fe0000000/serial@4500");
	ASSERT_NE(d, nullptr);
	ASSERT_EQ(d->num_resources, 3u);
	resource *r = platform_get_resource(d, IORESOURCE_MEM, 0);
	EXPECT_EQ(r->start, 0xfe0004500ull);
	EXPECT_EQ(r->end, 0xfe00045ffull);
	EXPECT_STREQ(r->name, "/soc@fe0000000/serial@4500");
	EXPECT_EQ(r->parent, &iomem_resource);
	EXPECT_EQ(platform_get_irq(d, 0), 142);
	EXPECT_EQ(platform_get_irq(d, 1), 143);
	EXPECT_EQ(platform_get_irq(d, 2), -ENXIO);
	EXPECT_EQ(d->dev.archdata.of_node, t.node("/soc@fe0000000/serial@4500"));
	of_node_put(d->dev.archdata.of_node);
	// A controller without interrupt host maps nothing yet.
	platform_device *timer = t.dev("/soc@fe0000000/timer@7000");
	ASSERT_NE(timer, nullptr);
	EXPECT_EQ(timer->num_resources, 1u);
	EXPECT_EQ(platform_get_irq(timer, 0), -ENXIO);
	// More windows and interrupts than the count keeps: all, in order.
	platform_device *many = t.dev("/soc@fe0000000/many@9000");
	ASSERT_NE(many, nullptr);
	ASSERT_EQ(many->num_resources, 12u);
	for (unsigned int i = 0; i < 6; i++) {
		resource *w = platform_get_resource(many, IORESOURCE_MEM, i);
		ASSERT_NE(w, nullptr) << i;
		EXPECT_EQ(w->start, 0xfe0009000ull + 0x100 * i) << i;
		EXPECT_EQ(w->end, 0xfe000900full + 0x100 * i) << i;
		EXPECT_EQ(platform_get_irq(many, i), (int)(101 + i)) << i;
		EXPECT_EQ(many->resource[6 + i].flags, IORESOURCE_IRQ) << i;
	}
	// The leaf's window nests inside its bus's.
	platform_device *leaf = t.dev("/soc@fe0000000/sub@8000/leaf@10");
	EXPECT_EQ(platform_get_resource(leaf, IORESOURCE_MEM, 0)->parent,
		  platform_get_resource(t.dev("/soc@fe0000000/sub@8000"), IORESOURCE_MEM, 0));
}

namespace {

struct tree_driver {
	static inline std::vector<std::string> probed;
	static inline const of_match_entry *seen;
	of_platform_driver drv = {};
	tree_driver(const char *name, const of_match_entry *table)
	{
		probed.clear();
		seen = nullptr;
		drv.probe = [](platform_device *d, const of_match_entry *m) {
			probed.push_back(dev_name(&d->dev));
			seen = m;
			return 0;
		};
		drv.driver.name = name;
		drv.driver.of_match_table = table;
	}
};

} // namespace

TEST(of_platform, wrapped_drivers_bind_by_their_table)
{
	published t;
	static const of_match_entry uarts[] = {{"", "", "ns16550", (void *)7}, {"", "", "", nullptr}};
	tree_driver d("uart", uarts);
	ASSERT_EQ(of_register_platform_driver(&d.drv), 0);
	EXPECT_STREQ(d.drv.platform_driver.driver.name, "of:uart");
	EXPECT_EQ(d.probed, std::vector<std::string>{"fe0004500.serial"});
	ASSERT_NE(d.seen, nullptr);
	EXPECT_EQ(d.seen->data, (void *)7);
	// Offered a device its table does not fit, it leaves it to others.
	platform_device *gpio = t.dev("/soc@fe0000000/gpio@6000");
	gpio->dev.driver = &d.drv.platform_driver.driver;
	EXPECT_EQ(d.drv.platform_driver.probe(gpio), -EINVAL);
	gpio->dev.driver = nullptr;
	of_unregister_platform_driver(&d.drv);
	EXPECT_EQ(d.drv.platform_driver.driver.name, nullptr);
	EXPECT_EQ(t.dev("/soc@fe0000000/serial@4500")->dev.driver, nullptr);

	// On another bus the driver record is registered as it stands.
	static bus_type other = {};
	other.name = "other";
	ASSERT_EQ(bus_register(&other), 0);
	tree_driver o("plain", uarts);
	ASSERT_EQ(of_register_driver(&o.drv, &other), 0);
	EXPECT_EQ(o.drv.driver.bus, &other);
	EXPECT_STREQ(o.drv.driver.name, "plain");
	EXPECT_NE(o.drv.driver.p, nullptr);
	EXPECT_EQ(o.drv.platform_driver.driver.name, nullptr);
	of_unregister_driver(&o.drv);
	EXPECT_EQ(o.drv.driver.p, nullptr);
}

TEST(of_platform, uevent_variables_and_module_alias)
{
	published t;
	platform_device *d = t.dev("/soc@fe0000000/serial@4500");
	uevent_env *env = (uevent_env *)kzalloc(sizeof(uevent_env), GFP_KERNEL);
	ASSERT_EQ(platform_bus_type.uevent(&d->dev, env), 0);
	std::vector<std::string> vars(env->envp, env->envp + env->envp_idx);
	const std::string alias = "of:NserialTserialCns16550Cvendor_uart";
	EXPECT_EQ(vars, (std::vector<std::string>{"OF_NAME=serial", "OF_TYPE=serial", "OF_COMPATIBLE_0=ns16550",
						   "OF_COMPATIBLE_1=vendor uart", "OF_COMPATIBLE_N=2",
						   "MODALIAS=" + alias}));
	kfree(env);

	// Cut buffers: the full length is always the answer.
	const ssize_t first = (ssize_t)strlen("of:NserialTserial");
	for (ssize_t len : {(ssize_t)5, first, first + 1, first + 4, (ssize_t)alias.size(), (ssize_t)alias.size() + 1}) {
		std::vector<char> buf(len + 8, '#');
		EXPECT_EQ(of_device_modalias(&d->dev, buf.data(), len), (ssize_t)alias.size()) << len;
		if (len <= first) {
			// Only the name-and-type part, terminated.
			EXPECT_EQ(std::string(buf.data()), alias.substr(0, len - 1)) << len;
		} else if (len <= (ssize_t)alias.size()) {
			// Filled to the last byte, without terminator.
			EXPECT_EQ(std::string(buf.data(), len), alias.substr(0, len)) << len;
			EXPECT_EQ(buf[len], '#') << len;
		} else {
			EXPECT_STREQ(buf.data(), alias.c_str());
		}
	}
	// A device without node has no tree variables.
	platform_device plain = {};
	uevent_env *e2 = (uevent_env *)kzalloc(sizeof(uevent_env), GFP_KERNEL);
	EXPECT_EQ(of_device_uevent_vars(&plain.dev, e2), -ENODEV);
	EXPECT_EQ(of_device_uevent_vars(nullptr, e2), -ENODEV);
	// A full environment is refused.
	e2->buflen = UEVENT_BUFFER_SIZE - 20;
	EXPECT_EQ(of_device_uevent_vars(&d->dev, e2), -ENOMEM);
	kfree(e2);
}

TEST(of_platform, tree_bus_types_show_the_node)
{
	published t;
	static bus_type tb = {};
	ASSERT_EQ(of_bus_type_setup(&tb, "treebus"), 0);
	EXPECT_STREQ(tb.name, "treebus");
	platform_device *d = t.dev("/soc@fe0000000/serial@4500");
	char *page = (char *)kzalloc(4096, GFP_KERNEL);
	struct {
		const char *attr;
		const char *shown;
	} cases[] = {
		{"devspec", "/soc@fe0000000/serial@4500\n"},
		{"name", "serial\n"},
		{"modalias", "of:NserialTserialCns16550Cvendor_uart\n"},
	};
	for (auto &c : cases) {
		device_attribute *a = tb.dev_attrs;
		while (a->attr.name && strcmp(a->attr.name, c.attr) != 0)
			a++;
		ASSERT_NE(a->attr.name, nullptr) << c.attr;
		EXPECT_EQ(a->attr.mode, 0444);
		EXPECT_EQ(a->show(&d->dev, a, page), (ssize_t)strlen(c.shown)) << c.attr;
		EXPECT_STREQ(page, c.shown);
	}
	kfree(page);
	static const of_match_entry uarts[] = {{"", "", "ns16550", nullptr}, {"", "", "", nullptr}};
	tree_driver drv("x", uarts);
	EXPECT_EQ(tb.match(&d->dev, &drv.drv.driver), 1);
	EXPECT_EQ(tb.match(&t.dev("/soc@fe0000000/gpio@6000")->dev, &drv.drv.driver), 0);
}
