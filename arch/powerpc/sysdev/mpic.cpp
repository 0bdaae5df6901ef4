// orvane:host-build
// The MPIC: controller records, register windows, start-up programming of
// sources, timers and IPIs, the two interrupt chips, the interrupt host and
// the interrupt-fetch hook.
#include <asm/machdep.h>
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/slab.h>
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/ratelimit.h>
#include <orvane/byteorder.h>
#include <asm/emergency.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <asm/mpic.h>
#include <asm/prom.h>
#include <asm/reg.h>

extern "C" {
// Set by mpic_create for a controller with MPIC_PRIMARY. The fetch hooks, the processor priority
// calls and the IPI dispatch work on this one; it stays null when creation is refused.
struct mpic_controller *mpic_primary_controller;
// Linked through next, the newest controller first.
struct mpic_controller *mpic_controller_list;
// Held with interrupts off across read-modify-write sequences, such as those on priorities,
// external routing and the serial-interrupt bit, so that two updates of one register cannot lose
// each other's bits.
DEFINE_SPINLOCK(mpic_regs_lock);
}

// Limits the protected-source warning, which the acknowledge path would otherwise print for each
// such interrupt.
static DEFINE_RATELIMIT_WINDOW(mpic_protected_rs, 5 * 100, 10);

// Device-tree sense cell -> trigger type.
static const unsigned int mpic_dt_senses[4] = {
	IRQ_TYPE_EDGE_RISING, IRQ_TYPE_LEVEL_LOW, IRQ_TYPE_LEVEL_HIGH, IRQ_TYPE_EDGE_FALLING,
};

// Translates a trigger type into the sense and polarity bits of a vector/priority register.
// Level-low needs only the sense bit, and a type without a case of its own is treated the same
// way.
static u32 mpic_type_to_vp(unsigned int type)
{
	switch (type & IRQ_TYPE_SENSE_MASK) {
	case IRQ_TYPE_EDGE_RISING:
		return MPIC_VP_POLARITY_POS;
	case IRQ_TYPE_EDGE_FALLING:
	case IRQ_TYPE_EDGE_BOTH:
		return 0;
	case IRQ_TYPE_LEVEL_HIGH:
		return MPIC_VP_POLARITY_POS | MPIC_VP_SENSE_LEVEL;
	default:
		return MPIC_VP_SENSE_LEVEL;
	}
}

// off counts bytes while base points to 32-bit words, hence the division by 4. Byte order is a
// property of the controller, fixed in mpic_create before the first access.
static u32 mpic_rd(const struct mpic_controller *mpic, const struct mpic_window *w, u32 off)
{
	const volatile u32 *a = w->base + off / 4;
	return mpic->reg_big_endian ? in_be32(a) : in_le32(a);
}

static void mpic_out(bool big_endian, volatile u32 *a, u32 v)
{
	if (big_endian)
		out_be32(a, v);
	else
		out_le32(a, v);
}

static void mpic_wr(const struct mpic_controller *mpic, const struct mpic_window *w, u32 off, u32 v)
{
	mpic_out(mpic->reg_big_endian, w->base + off / 4, v);
}

// Byte offset of timer t's registers: bit 2 selects the group and the low two bits the timer in
// it. Timer 6 lies one group stride plus 2 * 0x40 = 0x80 bytes in.
static u32 timer_off(u32 t) { return ((t & 4) ? MPIC_TIMER_GROUP_STRIDE : 0u) + (t & 3) * 0x40u; }

// The primary is reached through the boot processor's window, other controllers through window 0.
// mpic_create refuses a primary that lacks the boot processor, which keeps this index on a mapped
// window.
static const struct mpic_window *mpic_cpu_window(const struct mpic_controller *mpic)
{
	return &mpic->cpuregs[(mpic->flags & MPIC_PRIMARY) ? boot_cpuid_phys : 0];
}

// Splits a source number into its unit and the register offset inside that unit. With units of 16
// sources the shift is 4 and the mask 15, so source 0x25 is entry 5 of unit 2. The unit must
// already be mapped.
static const struct mpic_window *mpic_source_window(const struct mpic_controller *mpic, u32 src, u32 *off)
{
	*off = (src & mpic->isu_mask) * MPIC_IRQ_STRIDE;
	return &mpic->isus[src >> mpic->isu_shift];
}

static u32 mpic_src_read(const struct mpic_controller *mpic, u32 src, u32 reg)
{
	u32 off;
	const struct mpic_window *w = mpic_source_window(mpic, src, &off);
	return mpic_rd(mpic, w, off + reg);
}

static void mpic_src_write(const struct mpic_controller *mpic, u32 src, u32 reg, u32 v)
{
	u32 off;
	const struct mpic_window *w = mpic_source_window(mpic, src, &off);
	mpic_wr(mpic, w, off + reg, v);
}

// The IPI vector/priority registers: read big-endian when reversed.
static u32 mpic_ipi_read(const struct mpic_controller *mpic, u32 n)
{
	// MPIC_BROKEN_IPI is found out by mpic_start. On a controller already accessed big-endian the
	// ordinary read gives the same order, so only the little-endian case needs the detour.
	const volatile u32 *a = mpic->gregs.base + (MPIC_GREG_IPI_VP_0 + 0x10 * n) / 4;
	if ((mpic->flags & MPIC_BROKEN_IPI) && !mpic->reg_big_endian)
		return in_be32(a);
	return mpic_rd(mpic, &mpic->gregs, MPIC_GREG_IPI_VP_0 + 0x10 * n);
}

static void mpic_ipi_write(const struct mpic_controller *mpic, u32 n, u32 v)
{
	mpic_wr(mpic, &mpic->gregs, MPIC_GREG_IPI_VP_0 + 0x10 * n, v);
}

// Null when the number has no descriptor or no controller has been bound to it; the chip
// operations test for that before they touch a register.
static struct mpic_controller *mpic_of_virq(unsigned int virq)
{
	struct irq_desc *desc = irq_to_desc(virq);
	return desc ? (struct mpic_controller *)desc->chip_data : nullptr;
}

// Whether vec is marked in the protected map prot, which covers the
// numbers up to last.
static bool protected_in(const unsigned long *prot, u32 last, u32 vec)
{
	// The range test comes before the indexing, since vec may lie beyond the map. With 32-bit
	// longs vector 70 is bit 6 of word 2. Without a map no vector is protected.
	const unsigned long bits = 8 * sizeof(unsigned long);
	return prot && vec <= last && (prot[vec / bits] >> (vec % bits)) & 1;
}

static bool mpic_is_protected(const struct mpic_controller *mpic, u32 vec)
{
	// spurious_vec is the highest vector number, which is also the last one the protected map
	// covers.
	return protected_in(mpic->protected_sources, mpic->spurious_vec, vec);
}

// Comparing the two ends is enough because mpic_create hands out the eight timer vectors as one
// unbroken run; the four IPI vectors are laid out the same way.
static bool mpic_is_timer(const struct mpic_controller *mpic, u32 hw)
{
	return hw >= mpic->timer_vecs[0] && hw <= mpic->timer_vecs[7];
}

static bool mpic_is_ipi(const struct mpic_controller *mpic, u32 hw)
{
	return hw >= mpic->ipi_vecs[0] && hw <= mpic->ipi_vecs[3];
}

// The end of interrupt names no source: it closes the one in service on this processor. Reading a
// register of the same window back makes sure that the write has reached the controller before the
// caller goes on.
static void mpic_eoi(const struct mpic_controller *mpic)
{
	const struct mpic_window *w = mpic_cpu_window(mpic);
	mpic_wr(mpic, w, MPIC_CPU_EOI, 0);
	(void)mpic_rd(mpic, w, MPIC_CPU_WHOAMI);
}

// Chip operations.

static void mpic_source_mask_wait(unsigned int virq, bool mask)
{
	// Changes the mask bit and then reads the register until the controller shows the new state,
	// so a caller that masks a source knows it has taken effect. After 100000 reads it gives up
	// with a message, the same one for masking and unmasking.
	struct mpic_controller *mpic = mpic_of_virq(virq);
	if (!mpic)
		return;
	u32 src = virq_to_hw(virq);
	u32 vp = mpic_src_read(mpic, src, MPIC_IRQ_VP);
	mpic_src_write(mpic, src, MPIC_IRQ_VP, mask ? vp | MPIC_VP_MASK : vp & ~MPIC_VP_MASK);
	for (unsigned int tries = 0; tries < 100000; tries++) {
		bool set = mpic_src_read(mpic, src, MPIC_IRQ_VP) & MPIC_VP_MASK;
		if (set == mask)
			return;
	}
	printk("<3>mpic_enable_irq timeout\n");
}

extern "C" void mpic_source_mask(unsigned int virq) { mpic_source_mask_wait(virq, true); }
extern "C" void mpic_source_unmask(unsigned int virq) { mpic_source_mask_wait(virq, false); }

extern "C" void mpic_source_eoi(unsigned int virq)
{
	struct mpic_controller *mpic = mpic_of_virq(virq);
	if (mpic)
		mpic_eoi(mpic);
}

// Timers have their registers in a window of their own, found from the distance to the first timer
// vector. One read back pushes the write out; unlike a source, the bit is not polled.
static void mpic_timer_mask_set(unsigned int virq, bool mask)
{
	struct mpic_controller *mpic = mpic_of_virq(virq);
	if (!mpic)
		return;
	u32 off = timer_off(virq_to_hw(virq) - mpic->timer_vecs[0]) + MPIC_TIMER_VP;
	u32 vp = mpic_rd(mpic, &mpic->tmregs, off);
	mpic_wr(mpic, &mpic->tmregs, off, mask ? vp | MPIC_VP_MASK : vp & ~MPIC_VP_MASK);
	(void)mpic_rd(mpic, &mpic->tmregs, off);
}

extern "C" void mpic_timer_mask(unsigned int virq) { mpic_timer_mask_set(virq, true); }
extern "C" void mpic_timer_unmask(unsigned int virq) { mpic_timer_mask_set(virq, false); }

extern "C" int mpic_source_set_affinity(unsigned int virq, const void *mask)
{
	struct mpic_controller *mpic = mpic_of_virq(virq);
	if (!mpic)
		return -EINVAL;
	u32 dest;
	if (mpic->flags & MPIC_SINGLE_DEST_CPU) {
		// With single-destination delivery exactly one processor bit is set, the one
		// irq_target_cpu picks from the mask.
		dest = 1u << irq_target_cpu(mask);
	} else {
		// One processor online: bit 0 of the mask is all that can count.
		unsigned long m = mask ? *(const unsigned long *)mask : 1;
		// Logical processor 0 is the boot processor, whose bit in the register is its physical
		// number: with boot_cpuid_phys 1, a mask of 1 becomes 2. A null mask counts as 1.
		dest = (u32)(m & 1) << boot_cpuid_phys;
	}
	mpic_src_write(mpic, virq_to_hw(virq), MPIC_IRQ_DEST, dest);
	return 0;
}

extern "C" int mpic_source_set_type(unsigned int virq, unsigned int type)
{
	struct mpic_controller *mpic = mpic_of_virq(virq);
	u32 src = virq_to_hw(virq);
	// irq_count must be settled by now; mpic_start fills it in when mpic_create was given 0.
	if (!mpic || src >= mpic->irq_count)
		return -EINVAL;
	// With no sense asked for, a nonzero entry in the default table decides, and failing that
	// active-low level, so the steps below have a definite trigger to program.
	if ((type & IRQ_TYPE_SENSE_MASK) == IRQ_TYPE_NONE) {
		if (mpic->senses && src < mpic->senses_count && mpic->senses[src])
			type = mpic->senses[src];
		else
			type = IRQ_TYPE_LEVEL_LOW;
	}
	// Needs no null test: mpic_of_virq has just found the controller through this descriptor.
	struct irq_desc *desc = irq_to_desc(virq);
	desc->status &= ~(IRQ_TYPE_SENSE_MASK | IRQ_LEVEL);
	desc->status |= type & IRQ_TYPE_SENSE_MASK;
	if (type & IRQ_TYPE_LEVEL_MASK)
		desc->status |= IRQ_LEVEL;
	u32 old = mpic_src_read(mpic, src, MPIC_IRQ_VP);
	// The constant clears bits 22 and 23, where the new sense and polarity go; the other bits,
	// such as the mask, priority and vector, keep their values. The register is written only if
	// the result differs.
	u32 vp = (old & 0xFF3FFFFFu) | mpic_type_to_vp(type);
	if (vp != old)
		mpic_src_write(mpic, src, MPIC_IRQ_VP, vp);
	return 0;
}

// Copied into each controller so that its chip can carry the controller's name. set_affinity is
// absent here because mpic_create adds it for the primary alone.
static constinit const struct irq_chip mpic_source_chip_template = {
	.mask = mpic_source_mask,
	.unmask = mpic_source_unmask,
	.eoi = mpic_source_eoi,
	.set_type = mpic_source_set_type,
};

// No set_type here, so the sense and polarity bits of a timer are left as mpic_start wrote them.
// The end of interrupt is shared with the sources, as it does not depend on the vector.
static constinit const struct irq_chip mpic_timer_chip_template = {
	.mask = mpic_timer_mask,
	.unmask = mpic_timer_unmask,
	.eoi = mpic_source_eoi,
};

// The interrupt host.

extern "C" int mpic_host_match_node(struct irq_host *host, struct of_node *node)
{
	// A host created without a node accepts every node.
	return !host->of_node || host->of_node == node;
}

extern "C" int mpic_host_bind(struct irq_host *host, unsigned int virq, u32 hw)
{
	auto *mpic = (struct mpic_controller *)host->host_data;
	// The spurious vector stands for no source, and a protected source is not to be touched from
	// here, so neither can be bound.
	if (hw == mpic->spurious_vec || mpic_is_protected(mpic, hw))
		return -EINVAL;
	// Tested before the source limit, because timer vectors sit near the top of the vector range
	// and may fall on either side of irq_count. With 256 sources, vector 243 would otherwise be
	// bound as a source.
	if (mpic_is_timer(mpic, hw)) {
		WARN_ON(!(mpic->flags & MPIC_PRIMARY));
		set_irq_chip_data(virq, mpic);
		irq_install_chip_and_flow(virq, &mpic->mpic_timer_chip, irq_flow_fasteoi);
		return 0;
	}
	if (hw >= mpic->irq_count)
		return -EINVAL;
	mpic_msi_reserve_source(mpic, hw);
	set_irq_chip_data(virq, mpic);
	irq_install_chip_and_flow(virq, &mpic->mpic_source_chip, irq_flow_fasteoi);
	// Type none keeps the sense programmed at start until one is asked for.
	set_irq_type(virq, IRQ_TYPE_NONE);
	return 0;
}

extern "C" int mpic_host_translate(struct irq_host *host, struct of_node *ctrl, const u32 *cells,
				   unsigned int count, u32 *out_hw, unsigned int *out_type)
{
	// Turns the cells of an interrupt specifier into a hardware number and a trigger type. One
	// cell gives the number alone and leaves the type open; from two cells on, the second selects
	// the trigger.
	auto *mpic = (struct mpic_controller *)host->host_data;
	if (!count)
		return -EINVAL;
	*out_hw = cells[0];
	if (count >= 4 && (mpic->flags & MPIC_FSL)) {
		// In the longer form the third cell says what the first one counts: sources for 0 and 1,
		// IPIs for 2, timers for 3. Timer 1 becomes timer_vecs[1], which is 2036 when the last
		// vector is 2047. Numbers beyond the four IPIs or eight timers are refused, since they
		// would index past the arrays.
		switch (cells[2]) {
		case 0:
		case 1:
			break;
		case 2:
			if (cells[0] > 3)
				return -EINVAL;
			*out_hw = mpic->ipi_vecs[cells[0]];
			break;
		case 3:
			if (cells[0] > 7)
				return -EINVAL;
			*out_hw = mpic->timer_vecs[cells[0]];
			break;
		default:
			return -EINVAL;
		}
		*out_type = mpic_dt_senses[cells[1] & 3];
	} else if (count >= 2) {
		*out_type = mpic_dt_senses[cells[1] & 3];
	} else {
		*out_type = IRQ_TYPE_NONE;
	}
	return 0;
}

static struct irq_host_callbacks mpic_host_callbacks = {
	.match_node = mpic_host_match_node,
	.bind = mpic_host_bind,
	.translate = mpic_host_translate,
};

// Creation and start.

static void mpic_map_window(struct mpic_window *w, u64 phys, u32 off, u32 size)
{
	// A failed mapping stops the kernel here, so later accesses need not test the base.
	w->base = (volatile u32 *)ioremap(phys + off, size);
	BUG_ON(!w->base);
}

// Register offsets follow from what the tree and the feature register say;
// none may reach past the register window the controller's node gives.
static bool mpic_window_fits(u64 phys, u64 window, u32 off, u64 size, const char *what)
{
	// size is 64 bits wide, so the sum cannot wrap at 32 bits. Registers of 0x1000 bytes at offset
	// 0x1000 need a window of at least 0x2000. A caller without a known window passes all ones,
	// which lets everything through.
	if (off + size <= window)
		return true;
	printk(KERN_ERR "mpic: %s at %#llx-%#llx lie outside the controller's %#llx-byte register window\n", what,
	       (unsigned long long)(phys + off), (unsigned long long)(phys + off + size - 1),
	       (unsigned long long)window);
	return false;
}

// The record was allocated zeroed, so a null base marks a window not mapped yet. That lets this
// run at whichever step of mpic_create gave up.
static void mpic_unmap_all(struct mpic_controller *mpic)
{
	struct mpic_window *fixed[] = {&mpic->brr, &mpic->gregs, &mpic->tmregs};
	for (struct mpic_window *w : fixed)
		if (w->base)
			iounmap(w->base);
	for (struct mpic_window &w : mpic->cpuregs)
		if (w.base)
			iounmap(w.base);
	for (struct mpic_window &w : mpic->isus)
		if (w.base)
			iounmap(w.base);
}

// A controller refused before it is set up: nothing of it stays.
static struct mpic_controller *mpic_refuse(struct mpic_controller *mpic)
{
	// Must run before the interrupt host exists and before the record is linked into the list, as
	// neither is undone here. The windows go first because their addresses are in the record.
	// Returning null lets callers refuse in one statement.
	mpic_unmap_all(mpic);
	kfree(mpic->protected_sources);
	kfree(mpic);
	return nullptr;
}

// The CPU address of a node's first register window.
static int mpic_node_phys(struct of_node *node, u64 *out)
{
	// Fails both for a node without a register range and for one whose address cannot be
	// translated through its parent buses; out is left untouched then.
	const be32 *reg = of_get_address(node, 0, nullptr, nullptr);
	u64 a = reg ? of_translate_address(node, reg) : OF_BAD_ADDR;
	if (a == OF_BAD_ADDR)
		return -EINVAL;
	*out = a;
	return 0;
}

static u32 bits_for(u32 v)
{
	// Number of bits needed to hold v: 0 for 0, 8 for 255 and also 8 for 199. The n < 32 test
	// comes first because shifting a 32-bit value by 32 is undefined.
	u32 n = 0;
	while (n < 32 && (v >> n))
		n++;
	return n;
}

extern "C" struct mpic_controller *mpic_create(struct of_node *node, u64 phys, u32 flags, u32 isu_size,
					       u32 irq_count, const char *name)
{
	// Allocates and maps a controller without starting it. isu_size 0 means that all sources lie
	// in one window, which is mapped here; otherwise the caller maps each unit with
	// mpic_isu_assign. mpic_start must follow in either case.
	auto *mpic = (struct mpic_controller *)kzalloc(sizeof(struct mpic_controller), GFP_KERNEL);
	if (!mpic)
		return nullptr;
	// Only the pointer is kept, here and in both chips, so the string has to outlive the
	// controller.
	mpic->name = name;
	mpic->mpic_source_chip = mpic_source_chip_template;
	mpic->mpic_source_chip.name = name;
	if (flags & MPIC_PRIMARY)
		mpic->mpic_source_chip.set_affinity = mpic_source_set_affinity;
	mpic->mpic_timer_chip = mpic_timer_chip_template;
	mpic->mpic_timer_chip.name = name;
	if (node && of_device_is_compatible(node, "fsl,mpic"))
		flags |= MPIC_FSL | MPIC_LARGE_VECTORS;
	mpic->flags = flags;
	mpic->isu_size = isu_size;
	mpic->irq_count = irq_count;
	mpic->num_sources = 0;

	// The top of the vector range is reserved. With 255 as the last vector, the timers get 243 to
	// 250, the IPIs 251 to 254 and the spurious vector 255; with large vectors the same layout
	// ends at 2047.
	u32 last = (flags & MPIC_LARGE_VECTORS) ? 2047 : 255;
	for (u32 i = 0; i < 8; i++)
		mpic->timer_vecs[i] = last - 12 + i;
	for (u32 i = 0; i < 4; i++)
		mpic->ipi_vecs[i] = last - 4 + i;
	mpic->spurious_vec = last;

	if (node) {
		if (of_get_property(node, "big-endian", nullptr))
			mpic->flags |= MPIC_BIG_ENDIAN;
		int len = 0;
		const be32 *ps = (const be32 *)of_get_property(node, "protected-sources", &len);
		if (ps && len >= 4) {
			// One bit per vector, in whole 32-bit words: last = 255 gives 287 / 8 = 35, rounded
			// down to 32 bytes, and 2047 gives 256 bytes.
			size_t bytes = ((last + 32) / 8) & ~3u;
			mpic->protected_sources = (unsigned long *)kzalloc(bytes, GFP_KERNEL);
			BUG_ON(!mpic->protected_sources);
			const unsigned long bits = 8 * sizeof(unsigned long);
			for (int i = 0; i < len / 4; i++) {
				u32 v = be32_to_cpu(ps[i]);
				// Numbers past the last vector would fall outside the map and are ignored.
				if (v <= last)
					mpic->protected_sources[v / bits] |= 1UL << (v % bits);
			}
		}
	}
	// The node may have added the big-endian flag to the record, so the local copy is taken again
	// before it is used below.
	flags = mpic->flags;
	mpic->reg_big_endian = (flags & MPIC_BIG_ENDIAN) ? 1 : 0;

	BUG_ON(!phys && !node);
	// A base of 0 asks for the node's own address; a node that cannot supply one stops the kernel.
	if (!phys) {
		BUG_ON(of_get_property(node, "dcr-reg", nullptr));
		if (!(flags & MPIC_USES_DCR))
			BUG_ON(mpic_node_phys(node, &phys));
	}
	// The node's first "reg" range is the controller's register window; a
	// base given without one is not bounded.
	u64 window = ~0ULL;
	struct resource res;
	// The node's range bounds the controller only if it starts at the base in use. For a different
	// base the window stays unlimited.
	if (node && !of_address_to_resource(node, 0, &res) && res.start == phys)
		window = res.end - res.start + 1;

	// Timers 4-7 of an FSL block sit 0x1000 past the first group.
	u32 tmsize = (flags & MPIC_FSL) ? 0x2000 : 0x1000;
	// Checked before anything is mapped, so that a refusal here never leads to a register access.
	if (!mpic_window_fits(phys, window, MPIC_GREG_BASE, 0x1000, "global registers") ||
	    !mpic_window_fits(phys, window, MPIC_TIMER_BASE, tmsize, "timer registers") ||
	    ((flags & MPIC_FSL) && !mpic_window_fits(phys, window, MPIC_BRR_BASE, 0x1000, "block revision registers")))
		return mpic_refuse(mpic);
	mpic_map_window(&mpic->gregs, phys, MPIC_GREG_BASE, 0x1000);
	mpic_map_window(&mpic->tmregs, phys, MPIC_TIMER_BASE, tmsize);
	if (flags & MPIC_FSL)
		mpic_map_window(&mpic->brr, phys, MPIC_BRR_BASE, 0x1000);

	// The reset comes ahead of the other global settings, because it puts the controller back to
	// its defaults. The controller clears the bit itself when it is done.
	if (flags & MPIC_WANTS_RESET) {
		mpic_wr(mpic, &mpic->gregs, MPIC_GREG_GCONF_0,
			mpic_rd(mpic, &mpic->gregs, MPIC_GREG_GCONF_0) | MPIC_GCONF_RESET);
		while (mpic_rd(mpic, &mpic->gregs, MPIC_GREG_GCONF_0) & MPIC_GCONF_RESET)
			__asm__ __volatile__("" ::: "memory");
	}
	if (flags & MPIC_ENABLE_COREINT)
		mpic_wr(mpic, &mpic->gregs, MPIC_GREG_GCONF_0,
			mpic_rd(mpic, &mpic->gregs, MPIC_GREG_GCONF_0) | MPIC_GCONF_COREINT);
	if (flags & MPIC_ENABLE_MCK)
		mpic_wr(mpic, &mpic->gregs, MPIC_GREG_GCONF_0,
			mpic_rd(mpic, &mpic->gregs, MPIC_GREG_GCONF_0) | MPIC_GCONF_MCK);

	// The low byte is the version, bits 8 to 12 the highest processor number and bits 16 to 26 the
	// highest source number. A value of 0x004f0102 means version 1.2, 2 processors and 80 sources.
	u32 frr = mpic_rd(mpic, &mpic->gregs, MPIC_GREG_FEATURE_0);
	mpic->num_cpus = ((frr >> 8) & 0x1f) + 1;
	// MPIC_BROKEN_FRR_NIRQS takes the caller's count instead of the register's. With separate
	// units num_sources stays 0 here and grows as they are assigned.
	if (isu_size == 0)
		mpic->num_sources = (flags & MPIC_BROKEN_FRR_NIRQS) ? irq_count : ((frr >> 16) & 0x7ff) + 1;

	// The primary's registers are reached through the boot processor's own
	// window: a processor the controller does not have has none.
	if ((flags & MPIC_PRIMARY) && (u32)boot_cpuid_phys >= mpic->num_cpus) {
		printk(KERN_ERR "mpic: boot processor %d is not one of the controller's %u processors\n",
		       boot_cpuid_phys, mpic->num_cpus);
		return mpic_refuse(mpic);
	}
	if (!mpic_window_fits(phys, window, MPIC_CPU_BASE, (u64)mpic->num_cpus * MPIC_CPU_STRIDE,
			      "per-processor registers"))
		return mpic_refuse(mpic);
	// Zero when the units are assigned separately: their addresses come from the caller, so there
	// is nothing to check against this window.
	u32 isu = mpic->isu_size ? 0 : mpic->num_sources;
	if (isu && !mpic_window_fits(phys, window, MPIC_ISU_BASE, (u64)MPIC_IRQ_STRIDE * isu, "source registers"))
		return mpic_refuse(mpic);

	for (u32 p = 0; p < mpic->num_cpus; p++)
		mpic_map_window(&mpic->cpuregs[p], phys, MPIC_CPU_BASE + p * MPIC_CPU_STRIDE, 0x1000);

	if (mpic->isu_size == 0) {
		mpic->isu_size = isu;
		mpic_map_window(&mpic->isus[0], phys, MPIC_ISU_BASE, MPIC_IRQ_STRIDE * mpic->isu_size);
	}
	// A size that is not a power of two is rounded up: 200 sources use 8 bits, the same as 256,
	// and mask 0xff.
	mpic->isu_shift = bits_for(mpic->isu_size - 1);
	mpic->isu_mask = (1u << mpic->isu_shift) - 1;

	mpic->host = irq_host_create(node, REVERSE_MAP_LINEAR, isu_size ? isu_size : mpic->num_sources,
				     &mpic_host_callbacks, (flags & MPIC_LARGE_VECTORS) ? 2048 : 256);
	if (!mpic->host)
		return nullptr;
	// The host callbacks read this without a null test, so it has to be set before an interrupt is
	// bound or a specifier translated.
	mpic->host->host_data = mpic;

	const char *vers;
	switch (frr & 0xff) {
	case 1: vers = "1.0"; break;
	case 2: vers = "1.2"; break;
	case 3: vers = "1.3"; break;
	default: vers = "<unknown>"; break;
	}
	printk("<6>mpic: Setting up MPIC \"%s\" version %s at %llx, max %d CPUs\n"
	       "mpic: ISU size: %d, shift: %d, mask: %x\n",
	       name, vers, (unsigned long long)phys, (int)mpic->num_cpus, (int)mpic->isu_size, (int)mpic->isu_shift,
	       mpic->isu_mask);

	// The controller becomes visible to others only now, after the last step that can refuse it.
	mpic->next = mpic_controller_list;
	mpic_controller_list = mpic;
	if (flags & MPIC_PRIMARY) {
		mpic_primary_controller = mpic;
		irq_host_make_default(mpic->host);
	}
	return mpic;
}

// The timer groups (four timers each, 0x1000 apart) to program, as a bit
// per group. The block revision says how many groups a block of its kind
// has, but a part may have fewer wired up. Every block has the first; the
// others are touched only when the tree lists the block's groups
// ("fsl,mpic-global-timer" nodes at the groups' addresses), the first
// among them: a missing or damaged node then costs an unused timer group,
// never a write where a part has no registers.
static u32 mpic_timer_groups(struct mpic_controller *mpic, u32 ngroups)
{
	// One bit for each possible group: two groups give 3.
	u32 all = (1u << ngroups) - 1, listed = 0;
	struct of_node *pic = mpic->host ? mpic->host->of_node : nullptr;
	u64 base;
	if (!pic || mpic_node_phys(pic, &base))
		return all; // no tree to name them: the caller's controller is whole
	for (struct of_node *np = of_find_compatible_node(nullptr, nullptr, "fsl,mpic-global-timer"); np;
	     np = of_find_compatible_node(np, nullptr, "fsl,mpic-global-timer")) {
		u64 a;
		if (mpic_node_phys(np, &a))
			continue;
		// A node counts only if its address is exactly where one of the block's groups begins, so
		// timers of another controller are not taken for this one's.
		for (u32 g = 0; g < ngroups; g++)
			if (a == base + MPIC_TIMER_BASE + g * MPIC_TIMER_GROUP_STRIDE)
				listed |= 1u << g;
	}
	// A list without the first group is not believed. If only the second were found, listed would
	// be 2 and the result still 1.
	if (listed & 1)
		return listed & all;
	if (all != 1)
		printk(KERN_WARNING "mpic: no timer block of the device tree at %#llx: only the first timer group is set up\n",
		       (unsigned long long)(base + MPIC_TIMER_BASE));
	return 1;
}

extern "C" void mpic_start(struct mpic_controller *mpic)
{
	// A controller with separately mapped units must have had mpic_isu_assign called first, as
	// that is what gives it sources.
	BUG_ON(mpic->num_sources == 0);
	printk("<6>mpic: Initializing for %d sources\n", (int)mpic->num_sources);
	const struct mpic_window *cpu = mpic_cpu_window(mpic);
	// The highest task priority holds back delivery to this processor while vectors and
	// destinations are being programmed. It drops to 0 near the end, once they are consistent.
	mpic_wr(mpic, cpu, MPIC_CPU_TASKPRI, 0xf);

	u32 ntimers = 4;
	// The flag is tested first because the revision window is mapped only for FSL blocks.
	if ((mpic->flags & MPIC_FSL) && (mpic_rd(mpic, &mpic->brr, 0) & 0xffff) > 0x300)
		ntimers = 8;
	u32 groups = mpic_timer_groups(mpic, ntimers / 4);
	for (u32 t = 0; t < ntimers; t++) {
		if (!(groups & (1u << (t / 4))))
			continue;
		mpic_wr(mpic, &mpic->tmregs, timer_off(t) + MPIC_TIMER_DEST, 1u << boot_cpuid_phys);
		// Timers start masked at priority 9. Timer 5 gets the first timer vector plus 5, which is
		// 248 when the last vector is 255.
		mpic_wr(mpic, &mpic->tmregs, timer_off(t) + MPIC_TIMER_VP,
			MPIC_VP_MASK | (9u << MPIC_VP_PRIORITY_SHIFT) | (mpic->timer_vecs[0] + t));
	}

	// A probe: the mask bit is the top bit, so reading back 0x80 instead of 0x80000000 shows that
	// the bytes come back reversed. It must precede any other use of mpic_ipi_read, which relies
	// on the flag.
	mpic_ipi_write(mpic, 0, MPIC_VP_MASK);
	if (mpic_ipi_read(mpic, 0) == 0x80) {
		printk("<6>mpic: Detected reversed IPI registers\n");
		mpic->flags |= MPIC_BROKEN_IPI;
	}
	for (u32 n = 0; n < 4; n++)
		mpic_ipi_write(mpic, n, MPIC_VP_MASK | (10u << MPIC_VP_PRIORITY_SHIFT) | (mpic->ipi_vecs[0] + n));

	// mpic_host_bind and mpic_source_set_type check against irq_count, so a caller that gave none
	// gets the number of sources found.
	if (mpic->irq_count == 0)
		mpic->irq_count = mpic->num_sources;

	// Their failures leave the controller without that MSI back end.
	if ((mpic->flags & (MPIC_PRIMARY | MPIC_U3_HT_IRQS)) == (MPIC_PRIMARY | MPIC_U3_HT_IRQS))
		(void)u3msi_start(mpic);
	(void)pasemi_msi_start(mpic);

	u32 dest = (mpic->flags & MPIC_PRIMARY) ? 1u << boot_cpuid_phys : 1u;
	// Each source's two writes as mpic_src_write makes them, with the
	// controller's fields read once: each write's barrier would have them
	// read again for every source.
	const unsigned long *prot = mpic->protected_sources;
	const u32 nsrc = mpic->num_sources, last = mpic->spurious_vec, isu_mask = mpic->isu_mask,
		  isu_shift = mpic->isu_shift;
	const bool be = mpic->reg_big_endian;
	for (u32 s = 0; s < nsrc; s++) {
		// A protected source keeps the vector, priority and destination it already had.
		if (protected_in(prot, last, s))
			continue;
		volatile u32 *a = mpic->isus[s >> isu_shift].base + (s & isu_mask) * (MPIC_IRQ_STRIDE / 4);
		// The vector equals the source number, so an acknowledged vector can be looked up in the
		// host directly. The source stays masked at priority 8 until it is unmasked through its
		// chip.
		mpic_out(be, a + MPIC_IRQ_VP / 4, MPIC_VP_MASK | (8u << MPIC_VP_PRIORITY_SHIFT) | s);
		mpic_out(be, a + MPIC_IRQ_DEST / 4, dest);
	}

	// Must match the value mpic_vector_to_virq compares with, or an empty acknowledge would be
	// looked up as a real interrupt.
	mpic_wr(mpic, &mpic->gregs, MPIC_GREG_SPURIOUS, mpic->spurious_vec);
	if (!(mpic->flags & MPIC_NO_PTHROU_DIS))
		mpic_wr(mpic, &mpic->gregs, MPIC_GREG_GCONF_0,
			mpic_rd(mpic, &mpic->gregs, MPIC_GREG_GCONF_0) | MPIC_GCONF_8259_DISABLE);
	if (mpic->flags & MPIC_NO_BIAS)
		mpic_wr(mpic, &mpic->gregs, MPIC_GREG_GCONF_0,
			mpic_rd(mpic, &mpic->gregs, MPIC_GREG_GCONF_0) | MPIC_GCONF_NO_BIAS);
	mpic_wr(mpic, cpu, MPIC_CPU_TASKPRI, 0);

	// Comes last, when the controller can already deliver.
	board_register_irqs();
}

// Acknowledge and fetch.

// An acknowledged vector as a virtual number; the external proxy leaves a
// protected source without an end of interrupt.
static unsigned int mpic_vector_to_virq(struct mpic_controller *mpic, u32 vec, bool eoi_protected)
{
	// Only the spurious and protected cases are finished here, and both return VIRQ_NONE. For a
	// real interrupt the end of interrupt is left to the chip's eoi operation, called by the flow
	// handler.
	vec &= MPIC_VP_VECTOR_MASK;
	if (vec == mpic->spurious_vec) {
		// Most controllers expect no end of interrupt for the spurious vector; the flag marks
		// those that do.
		if (mpic->flags & MPIC_SPV_EOI)
			mpic_eoi(mpic);
		return VIRQ_NONE;
	}
	if (mpic_is_protected(mpic, vec)) {
		if (__ratelimit(&mpic_protected_rs))
			printk("<4>%s: Got protected source %d !\n", mpic->name, (int)vec);
		if (eoi_protected)
			mpic_eoi(mpic);
		return VIRQ_NONE;
	}
	return irq_linear_lookup(mpic->host, vec);
}

// Reading the register is itself the acknowledge, so it must happen once per interrupt. reg
// selects the ordinary or the machine-check acknowledge.
static unsigned int mpic_acknowledge(struct mpic_controller *mpic, u32 reg)
{
	return mpic_vector_to_virq(mpic, mpic_rd(mpic, mpic_cpu_window(mpic), reg), true);
}

extern "C" unsigned int mpic_fetch_irq_of(struct mpic_controller *mpic)
{
	return mpic_acknowledge(mpic, MPIC_CPU_INTACK);
}

extern "C" unsigned int mpic_fetch_irq(void)
{
	BUG_ON(!mpic_primary_controller);
	return mpic_acknowledge(mpic_primary_controller, MPIC_CPU_INTACK);
}

extern "C" unsigned int mpic_fetch_machine_check_irq(void)
{
	BUG_ON(!mpic_primary_controller);
	return mpic_acknowledge(mpic_primary_controller, MPIC_CPU_MCACK);
}

#ifdef ORVANE_TARGET
static u32 mpic_read_epr(void) { return (u32)mfspr(702); }
#else
// The host has no external proxy: tests set what the register holds.
extern "C" u32 mpic_host_epr;
u32 mpic_host_epr;
static u32 mpic_read_epr(void) { return mpic_host_epr; }
#endif

extern "C" unsigned int mpic_fetch_irq_from_epr(void)
{
	struct mpic_controller *mpic = mpic_primary_controller;
	BUG_ON(!mpic);
	// The vector comes from a processor register, so no acknowledge register is read on this path.
	return mpic_vector_to_virq(mpic, mpic_read_epr(), false);
}

// Further operations.

extern "C" void mpic_source_priority_set(unsigned int virq, unsigned int priority)
{
	// Numbers in the legacy range are never looked up, and the call does nothing for them.
	struct mpic_controller *mpic = virq >= NR_IRQS_LEGACY ? mpic_of_virq(virq) : nullptr;
	if (!mpic)
		return;
	u32 hw = virq_to_hw(virq);
	// Priorities have four bits: 0x1f is cut to 15.
	u32 pri = (priority & 0xf) << MPIC_VP_PRIORITY_SHIFT;
	spin_irqsave_guard guard(&mpic_regs_lock);
	// IPIs, timers and sources keep this register in different places, so the hardware number
	// picks the accessor. With 255 as the last vector, number 253 is IPI 2. Each branch replaces
	// the priority field and leaves the mask bit and vector as they were.
	if (mpic_is_ipi(mpic, hw)) {
		u32 n = hw - mpic->ipi_vecs[0];
		mpic_ipi_write(mpic, n, (mpic_ipi_read(mpic, n) & ~MPIC_VP_PRIORITY_MASK) | pri);
	} else if (mpic_is_timer(mpic, hw)) {
		u32 off = timer_off(hw - mpic->timer_vecs[0]) + MPIC_TIMER_VP;
		mpic_wr(mpic, &mpic->tmregs, off, (mpic_rd(mpic, &mpic->tmregs, off) & ~MPIC_VP_PRIORITY_MASK) | pri);
	} else {
		mpic_src_write(mpic, hw, MPIC_IRQ_VP,
			       (mpic_src_read(mpic, hw, MPIC_IRQ_VP) & ~MPIC_VP_PRIORITY_MASK) | pri);
	}
}

extern "C" void mpic_source_vector_set(unsigned int virq, unsigned int vector)
{
	struct mpic_controller *mpic = mpic_of_virq(virq);
	u32 hw = virq_to_hw(virq);
	if (!mpic || hw >= mpic->irq_count)
		return;
	// Only the vector field changes. From then on the source is acknowledged under the new vector,
	// and that is the number mpic_vector_to_virq looks up.
	u32 vp = mpic_src_read(mpic, hw, MPIC_IRQ_VP);
	mpic_src_write(mpic, hw, MPIC_IRQ_VP, (vp & ~MPIC_VP_VECTOR_MASK) | (vector & MPIC_VP_VECTOR_MASK));
}

extern "C" void mpic_source_route_external(unsigned int virq, int on)
{
	struct mpic_controller *mpic = virq >= NR_IRQS_LEGACY ? mpic_of_virq(virq) : nullptr;
	BUG_ON(!mpic);
	u32 hw = virq_to_hw(virq);
	{
		spin_irqsave_guard guard(&mpic_regs_lock);
		// Bit 31 of the destination register selects the external route; the processor bits below
		// it are kept for when the route is switched back.
		u32 d = mpic_src_read(mpic, hw, MPIC_IRQ_DEST);
		mpic_src_write(mpic, hw, MPIC_IRQ_DEST, on ? d | 0x80000000u : d & ~0x80000000u);
	}
	if (on)
		set_irq_type(virq, IRQ_TYPE_LEVEL_LOW);
}

extern "C" unsigned int mpic_cpu_priority_get(void)
{
	struct mpic_controller *mpic = mpic_primary_controller;
	// Without a primary controller the priority reads as 0.
	return mpic ? mpic_rd(mpic, mpic_cpu_window(mpic), MPIC_CPU_TASKPRI) : 0;
}

extern "C" void mpic_cpu_priority_set(unsigned int priority)
{
	struct mpic_controller *mpic = mpic_primary_controller;
	// Ignored without a primary controller. Only four bits are used, so 0x12 sets priority 2.
	if (mpic)
		mpic_wr(mpic, mpic_cpu_window(mpic), MPIC_CPU_TASKPRI, priority & 0xf);
}

extern "C" void mpic_ipi_send(unsigned int ipi, u32 cpu_mask)
{
	struct mpic_controller *mpic = mpic_primary_controller;
	BUG_ON(!mpic);
	// The four dispatch registers are 0x10 bytes apart. Bit 0 of cpu_mask is moved to the boot
	// processor's physical bit; the other bits are dropped.
	mpic_wr(mpic, mpic_cpu_window(mpic), MPIC_CPU_IPI_DISPATCH_0 + 0x10 * (ipi & 3),
		(cpu_mask & 1u) << boot_cpuid_phys);
}

extern "C" void mpic_cpu_setup(void) {}

extern "C" void mpic_cpu_teardown(void)
{
	struct mpic_controller *mpic = mpic_primary_controller;
	BUG_ON(!mpic);
	spin_irqsave_guard guard(&mpic_regs_lock);
	// Takes this processor out of every source's destination, then blocks delivery and ends an
	// interrupt that may still be in service. The lock keeps other locked updates of these
	// registers out.
	for (u32 s = 0; s < mpic->num_sources; s++)
		mpic_src_write(mpic, s, MPIC_IRQ_DEST,
			       mpic_src_read(mpic, s, MPIC_IRQ_DEST) & ~(1u << boot_cpuid_phys));
	const struct mpic_window *cpu = mpic_cpu_window(mpic);
	mpic_wr(mpic, cpu, MPIC_CPU_TASKPRI, 0xf);
	mpic_wr(mpic, cpu, MPIC_CPU_EOI, 0);
}

extern "C" void mpic_isu_assign(struct mpic_controller *mpic, u32 unit, u64 phys)
{
	// Maps one unit of sources and extends num_sources to cover it: unit 2 with 16 sources per
	// unit raises the count to 48. Units may come in any order, but they belong between
	// mpic_create and mpic_start.
	BUG_ON(unit > 31);
	mpic->isus[unit].base = (volatile u32 *)ioremap(phys, MPIC_IRQ_STRIDE * mpic->isu_size);
	BUG_ON(!mpic->isus[unit].base);
	u32 end = unit * mpic->isu_size + mpic->isu_size;
	if (end > mpic->num_sources)
		mpic->num_sources = end;
}

extern "C" void mpic_default_senses_set(struct mpic_controller *mpic, const unsigned char *senses, u32 count)
{
	// The table is referenced, not copied, so it must stay in place as long as the controller.
	// mpic_source_set_type reads it when no sense is asked for; a zero entry or a source past
	// count falls back to active-low level.
	mpic->senses = senses;
	mpic->senses_count = count;
}

extern "C" void mpic_clock_ratio_set(struct mpic_controller *mpic, u32 ratio)
{
	u32 v = mpic_rd(mpic, &mpic->gregs, MPIC_GREG_GCONF_1);
	// The ratio goes into bits 28 to 30, so 5 becomes 0x50000000 and 9 is cut to 1.
	mpic_wr(mpic, &mpic->gregs, MPIC_GREG_GCONF_1, (v & 0x8FFFFFFFu) | ((ratio << 28) & 0x70000000u));
}

extern "C" void mpic_serial_irq_enable(struct mpic_controller *mpic, int on)
{
	spin_irqsave_guard guard(&mpic_regs_lock);
	u32 v = mpic_rd(mpic, &mpic->gregs, MPIC_GREG_GCONF_1);
	// Touches bit 27 alone; the clock ratio shares this register and has to survive.
	mpic_wr(mpic, &mpic->gregs, MPIC_GREG_GCONF_1, on ? v | 0x08000000u : v & ~0x08000000u);
}

// The board's one controller.
static constexpr u64 BOARD_MPIC_PHYS = BOARD_CCSR_PHYS + 0x40000;

extern "C" void board_init_irq(void)
{
	struct of_node *np = of_find_node_by_type(nullptr, "open-pic");
	if (!np) {
		printk("<3>Could not find open-pic node\n");
		return;
	}
	u64 phys;
	// The node reference taken above is dropped on each way out from here on.
	if (mpic_node_phys(np, &phys)) {
		printk("<3>Could not map mpic register space\n");
		of_node_put(np);
		return;
	}
	// The tree may place the controller anywhere; the board has it at one
	// place in its SoC register block, and programming anything else would
	// reach registers that are not the controller's, or nothing at all.
	// The board then runs without interrupts and its drivers poll.
	if (phys != BOARD_MPIC_PHYS) {
		printk(KERN_WARNING "MPIC at %#llx is not the board's (at %#llx): not set up\n",
		       (unsigned long long)phys, (unsigned long long)BOARD_MPIC_PHYS);
		of_node_put(np);
		return;
	}
	// One window for all sources (unit size 0), with 256 as their number, because the flags say
	// not to take it from the feature register. That makes the unit shift 8 and the mask 0xff.
	struct mpic_controller *mpic = mpic_create(
		np, phys, MPIC_PRIMARY | MPIC_BIG_ENDIAN | MPIC_WANTS_RESET | MPIC_BROKEN_FRR_NIRQS, 0, 256,
		" OpenPIC  ");
	of_node_put(np);
	if (!mpic) {
		printk(KERN_WARNING "MPIC not set up: the board runs without interrupts\n");
		return;
	}
	mpic_start(mpic);
}
