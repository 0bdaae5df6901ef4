// asm/mpic.h: the MPIC interrupt controller: its record, flags and the
// operations the board and the interrupt core call.
#pragma once
#include <orvane/types.h>
#include <orvane/irq_chip.h>
#include <orvane/spinlock_types.h>
#include <asm/msi_bitmap.h>

#define MPIC_PRIMARY 0x0001u
#define MPIC_BIG_ENDIAN 0x0002u
#define MPIC_U3_HT_IRQS 0x0004u
#define MPIC_BROKEN_IPI 0x0008u
#define MPIC_WANTS_RESET 0x0010u
#define MPIC_SPV_EOI 0x0020u
#define MPIC_NO_PTHROU_DIS 0x0040u
#define MPIC_USES_DCR 0x0080u
#define MPIC_LARGE_VECTORS 0x0100u
#define MPIC_ENABLE_MCK 0x0200u
#define MPIC_NO_BIAS 0x0400u
#define MPIC_BROKEN_FRR_NIRQS 0x0800u
#define MPIC_SINGLE_DEST_CPU 0x1000u
#define MPIC_ENABLE_COREINT 0x2000u
#define MPIC_FSL 0x8000u

// Register offsets (from the physical base, then within each window).
#define MPIC_BRR_BASE 0x0u
#define MPIC_GREG_BASE 0x1000u
#define MPIC_TIMER_BASE 0x1100u
#define MPIC_TIMER_GROUP_STRIDE 0x1000u
#define MPIC_CPU_BASE 0x20000u
#define MPIC_CPU_STRIDE 0x1000u
#define MPIC_ISU_BASE 0x10000u
#define MPIC_IRQ_STRIDE 0x20u
#define MPIC_GREG_FEATURE_0 0x00u
#define MPIC_GREG_GCONF_0 0x20u
#define MPIC_GREG_GCONF_1 0x30u
#define MPIC_GREG_PROC_INIT 0x90u
#define MPIC_GREG_IPI_VP_0 0xA0u
#define MPIC_GREG_SPURIOUS 0xE0u
#define MPIC_TIMER_CURRENT 0x00u
#define MPIC_TIMER_BASECNT 0x10u
#define MPIC_TIMER_VP 0x20u
#define MPIC_TIMER_DEST 0x30u
#define MPIC_CPU_IPI_DISPATCH_0 0x40u
#define MPIC_CPU_TASKPRI 0x80u
#define MPIC_CPU_WHOAMI 0x90u
#define MPIC_CPU_INTACK 0xA0u
#define MPIC_CPU_EOI 0xB0u
#define MPIC_CPU_MCACK 0xC0u
#define MPIC_IRQ_VP 0x00u
#define MPIC_IRQ_DEST 0x10u

#define MPIC_VP_MASK 0x80000000u
#define MPIC_VP_POLARITY_POS 0x00800000u
#define MPIC_VP_SENSE_LEVEL 0x00400000u
#define MPIC_VP_PRIORITY_SHIFT 16
#define MPIC_VP_PRIORITY_MASK 0x000F0000u
#define MPIC_VP_VECTOR_MASK 0x000007FFu
#define MPIC_GCONF_RESET 0x80000000u
#define MPIC_GCONF_8259_DISABLE 0x20000000u
#define MPIC_GCONF_NO_BIAS 0x10000000u
#define MPIC_GCONF_MCK 0x08000000u
#define MPIC_GCONF_COREINT 0x60000000u

extern "C" {
struct of_node;
struct irq_host;

struct mpic_window {
	volatile u32 __iomem *base;
};

struct mpic_controller {
	struct irq_host *host;
	struct irq_chip mpic_source_chip;
	struct irq_chip mpic_timer_chip;
	const char *name;
	u32 flags;
	u32 isu_size, isu_shift, isu_mask;
	u32 irq_count;
	u32 num_sources, num_cpus;
	const unsigned char *senses;
	u32 senses_count;
	u32 ipi_vecs[4];
	u32 timer_vecs[8];
	u32 spurious_vec;
	u32 reg_big_endian;
	struct mpic_window brr, gregs, tmregs;
	struct mpic_window cpuregs[32];
	struct mpic_window isus[32];
	unsigned long *protected_sources;
	struct mpic_controller *next;
	struct {
		u32 id;
		const char *cls;
	} sysdev;
	// The MSI numbers of the MPIC-based MSI back ends (no bitmap without one).
	struct msi_bitmap msi_bitmap;
};

extern struct mpic_controller *mpic_primary_controller;
extern struct mpic_controller *mpic_controller_list;
extern spinlock_t mpic_regs_lock;

struct mpic_controller *mpic_create(struct of_node *node, u64 phys, u32 flags, u32 isu_size, u32 irq_count,
				    const char *name);
void mpic_start(struct mpic_controller *mpic);
void mpic_isu_assign(struct mpic_controller *mpic, u32 unit, u64 phys);
void mpic_default_senses_set(struct mpic_controller *mpic, const unsigned char *senses, u32 count);
void mpic_clock_ratio_set(struct mpic_controller *mpic, u32 ratio);
void mpic_serial_irq_enable(struct mpic_controller *mpic, int on);

unsigned int mpic_fetch_irq(void);
unsigned int mpic_fetch_irq_of(struct mpic_controller *mpic);
unsigned int mpic_fetch_machine_check_irq(void);
unsigned int mpic_fetch_irq_from_epr(void);

void mpic_source_mask(unsigned int virq);
void mpic_source_unmask(unsigned int virq);
void mpic_source_eoi(unsigned int virq);
int mpic_source_set_type(unsigned int virq, unsigned int type);
int mpic_source_set_affinity(unsigned int virq, const void *mask);
void mpic_timer_mask(unsigned int virq);
void mpic_timer_unmask(unsigned int virq);

int mpic_host_match_node(struct irq_host *host, struct of_node *node);
int mpic_host_bind(struct irq_host *host, unsigned int virq, u32 hw);
int mpic_host_translate(struct irq_host *host, struct of_node *ctrl, const u32 *cells, unsigned int count,
			u32 *out_hw, unsigned int *out_type);

void mpic_source_priority_set(unsigned int virq, unsigned int priority);
void mpic_source_vector_set(unsigned int virq, unsigned int vector);
void mpic_source_route_external(unsigned int virq, int on);
unsigned int mpic_cpu_priority_get(void);
void mpic_cpu_priority_set(unsigned int priority);
void mpic_ipi_send(unsigned int ipi, u32 cpu_mask);
void mpic_cpu_setup(void);
void mpic_cpu_teardown(void);
void mpic_core_reset(void);

void board_init_irq(void);

// MSI on the MPIC (arch/powerpc/sysdev/mpic_msi.cpp, mpic_u3msi.cpp,
// mpic_pasemi_msi.cpp).
int mpic_msi_bitmap_init(struct mpic_controller *mpic);
void mpic_msi_reserve_source(struct mpic_controller *mpic, u32 hwirq);
int u3msi_start(struct mpic_controller *mpic);
int pasemi_msi_start(struct mpic_controller *mpic);
// Shared by those back ends (mpic_msi_vectors.cpp): masking on the PCI and
// the MPIC side, and the release of a device's vectors in blocks of block.
void mpic_msi_mask_vector(unsigned int irq);
void mpic_msi_unmask_vector(unsigned int irq);
struct pci_dev;
void mpic_msi_release_vectors(struct mpic_controller *mpic, struct pci_dev *dev, int block);
}
