// The shared set-up of this program: a mapping layer over the register
// model, and the reset of the virtual-number layer's globals.
#include <gtest/gtest.h>
#include "irq_ppc_fixture.h"

std::vector<mapped_window> mapped_windows;
u8 *regs_model;
u64 regs_model_phys;

// The boot-memory fallback and the context set-up belong to the MMU code,
// which this program does not link: here memory initialisation is done.
extern "C" {
int mem_init_done = 1;
void mmu_context_setup(void) {}
void *zalloc_maybe_boot(size_t size, gfp_t flags) { return kzalloc(size, flags); }
}

extern "C" void *ioremap(phys_addr_t addr, unsigned long size)
{
	if (!regs_model || addr < regs_model_phys || addr + size > regs_model_phys + MPIC_SPAN)
		return nullptr;
	mapped_windows.push_back({addr, size});
	return regs_model + (addr - regs_model_phys);
}

extern "C" void iounmap(volatile void *addr)
{
	u64 phys = regs_model_phys + ((volatile u8 *)addr - regs_model);
	for (auto w = mapped_windows.begin(); w != mapped_windows.end(); ++w)
		if (w->phys == phys) {
			mapped_windows.erase(w);
			return;
		}
	ADD_FAILURE() << "iounmap of an address never mapped";
}

const char *const board_tree = R"(/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	soc@fe0000000 {
		#address-cells = <1>;
		#size-cells = <1>;
		ranges = <0x0 0xf 0xe0000000 0x100000>;
		serial@4500 { reg = <0x4500 0x100>; interrupts = <42 2>; interrupt-parent = <&mpic>; };
		i2c@3000 { reg = <0x3000 0x14>; interrupts = <43 2 44 1>; interrupt-parent = <&mpic>; };
		orphan@5000 { reg = <0x5000 0x10>; interrupts = <7 0>; };
		mpic: pic@40000 {
			device_type = "open-pic";
			compatible = "fsl,mpic";
			interrupt-controller;
			#interrupt-cells = <2>;
			reg = <0x40000 0x40000>;
			big-endian;
			protected-sources = <5 3000>;
		};
	};
};)";

static void free_hosts()
{
	while (!list_empty(&irq_host_list)) {
		struct irq_host *h = list_first_entry(&irq_host_list, struct irq_host, link);
		list_del(&h->link);
		kfree(h);
	}
	while (mpic_controller_list) {
		struct mpic_controller *m = mpic_controller_list;
		mpic_controller_list = m->next;
		kfree(m->protected_sources);
		kfree(m);
	}
	mpic_primary_controller = nullptr;
	default_irq_host = nullptr;
}

// Every descriptor back to its unbound state, and no hosts or numbers.
static void reset_virq_layer()
{
	for (unsigned i = 0; i < NR_VIRQS; i++)
		if (irq_to_desc(i))
			irq_dynamic_init(i);
	free_hosts();
	memset(virq_map, 0, sizeof(virq_map));
	memset(virq_map_used, 0, sizeof(virq_map_used));
}

void virq_env::SetUp()
{
	if (!irq_desc_table)
		irq_desc_boot_init();
	reset_virq_layer();
	virq_limit = NR_VIRQS;
	spurious_irq_count = 0;
	mapped_windows.clear();
	fake_printk_clear();
	host_warn_count = 0;
}

void virq_env::TearDown()
{
	reset_virq_layer();
	allnodes = nullptr;
	kfree(tree);
	tree = nullptr;
}
