// orvane:host-build
// Virtual interrupt numbers: the interrupt hosts of the controllers, the
// table of (host, hardware number) per virtual number, the reverse maps
// that find a virtual number again, and the external-interrupt entry.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include <orvane/bug.h>
#include <orvane/string.h>
#include <orvane/slab.h>
#include <orvane/radix-tree.h>
#include <orvane/mutex.h>
#include <orvane/of.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/interrupt.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/byteorder.h>
#include <asm/irq.h>
#include <asm/machdep.h>
#include <asm/pgtable.h>
#include <asm/prom.h>

extern "C" {
// Entry n names the host that owns virtual number n and the hardware number behind it; a null host
// means n is free. The linear tables and radix trees are only quicker ways into this table.
// Allocation and freeing change it under virq_map_lock, while lookups read it without the lock and
// rely on the order of the stores.
struct virq_map_entry virq_map[NR_VIRQS];
// Bit n % 32 of word n / 32 stands for virtual number n, so 70 is bit 6 of word 2. Only
// virq_range_alloc sets bits: the numbers a legacy host claims have none, and probe_used does not
// see them.
u32 virq_map_used[NR_VIRQS / 32];
unsigned int virq_limit = NR_VIRQS;
struct irq_host *default_irq_host;
struct list_head irq_host_list = LIST_HEAD_INIT(irq_host_list);
DEFINE_SPINLOCK(virq_map_lock);
struct mutex irq_tree_mutex;
// Gates the radix trees. irq_tree_mutex is not initialised while this is unusable, so inserting
// and disposing test it before they take the mutex.
enum irq_tree_phase irq_tree_state;
u32 spurious_irq_count;
struct trap_frame *irq_frame_current;
}

static const char *host_name(struct irq_host *host)
{
	return host && host->of_node ? host->of_node->full_name : "null";
}

// The match irq_host_create installs when the callbacks bring none. A host without a node matches
// nothing, not even a null node.
extern "C" int irq_host_match_node(struct irq_host *host, struct of_node *node)
{
	return host->of_node && host->of_node == node;
}

// One allocation holds the host and, for a linear host, its table right behind it: 64 numbers add
// 256 bytes. The default match is written into the caller's callbacks, which must therefore be
// writable and outlive the host. Returns null when memory runs out or a legacy host already
// exists.
extern "C" struct irq_host *irq_host_create(struct of_node *node, unsigned int revmap_type,
					    unsigned int revmap_size, struct irq_host_callbacks *callbacks,
					    u32 inval_irq)
{
	size_t size = sizeof(struct irq_host);
	if (revmap_type == REVERSE_MAP_LINEAR)
		size += (size_t)revmap_size * sizeof(u32);
	auto *host = (struct irq_host *)zalloc_maybe_boot(size, GFP_KERNEL);
	if (!host)
		return nullptr;
	host->inval_irq = inval_irq;
	host->revmap_type = revmap_type;
	host->callbacks = callbacks;
	host->of_node = of_node_get(node);
	if (!callbacks->match_node)
		callbacks->match_node = irq_host_match_node;

	unsigned long flags;
	spin_lock_irqsave(&virq_map_lock, flags);
	if (revmap_type == REVERSE_MAP_LEGACY) {
		// Entry 0 doubles as the claim of the one legacy host. Test and store share one hold of
		// the lock, so two callers cannot both win.
		if (virq_map[0].host) {
			spin_unlock_irqrestore(&virq_map_lock, flags);
			// Boot memory cannot be given back.
			if (mem_init_done) {
				of_node_put(host->of_node);
				kfree(host);
			}
			return nullptr;
		}
		virq_map[0].host = host;
	}
	list_add(&host->link, &irq_host_list);
	spin_unlock_irqrestore(&virq_map_lock, flags);

	if (revmap_type == REVERSE_MAP_LINEAR) {
		u32 *table = (u32 *)(host + 1);
		memset(table, 0, (size_t)revmap_size * sizeof(u32));
		host->revmap_data.linear.size = revmap_size;
		host->revmap_data.linear.revmap = table;
	} else if (revmap_type == REVERSE_MAP_LEGACY) {
		host->inval_irq = 0;
		// Legacy numbers stand for themselves and are bound here at once, so irq_create_mapping
		// has nothing to allocate for them later. Each entry is filled before its bind callback
		// runs.
		for (u32 n = 1; n < NR_IRQS_LEGACY; n++) {
			virq_map[n].hwirq = n;
			virq_map[n].host = host;
			struct irq_desc *desc = irq_to_desc(n);
			if (desc)
				desc->status &= ~IRQ_NOREQUEST;
			host->callbacks->bind(host, n, n);
		}
	}
	return host;
}

extern "C" void irq_host_make_default(struct irq_host *host) { default_irq_host = host; }

// list_add puts hosts at the head, so the newest match wins. The match callbacks run with
// virq_map_lock held and interrupts off: they must not sleep or call anything that takes that
// lock.
extern "C" struct irq_host *irq_find_host(struct of_node *node)
{
	struct irq_host *h;
	spin_irqsave_guard guard(&virq_map_lock);
	list_for_each_entry(h, &irq_host_list, link) {
		if (h->callbacks->match_node(h, node))
			return h;
	}
	return nullptr;
}

// The probe of the map from `from` up to `to`, visiting only the entries
// marked in use: an entry with no host cannot match, and a miss no longer
// reads the whole map.
static unsigned int probe_used(struct irq_host *host, u32 hwirq, unsigned int from, unsigned int to)
{
	// From 70 up to 100 this reads words 2 and 3; the first word loses bits 0 to 5, so 70 is the
	// first number tried.
	for (unsigned int w = from / 32; w * 32 < to; w++) {
		u32 bits = __atomic_load_n(&virq_map_used[w], __ATOMIC_RELAXED);
		if (w == from / 32)
			bits &= ~0u << (from % 32);
		while (bits) {
			unsigned int i = w * 32 + (unsigned int)__builtin_ctz(bits);
			// Bits come out in rising order, so the first number at or past the end finishes the
			// whole probe.
			if (i >= to)
				return VIRQ_NONE;
			bits &= bits - 1;
			// Writers store the number before the host, so a matching host
			// means the number read after it is current.
			struct irq_host *h = __atomic_load_n(&virq_map[i].host, __ATOMIC_ACQUIRE);
			if (h == host && virq_map[i].hwirq == hwirq)
				return i;
		}
	}
	return VIRQ_NONE;
}

extern "C" unsigned int irq_find_mapping(struct irq_host *host, u32 hwirq)
{
	if (!host)
		host = default_irq_host;
	if (!host)
		return VIRQ_NONE;
	if (host->revmap_type == REVERSE_MAP_LEGACY)
		return hwirq;
	// A linear host's table holds every mapping of the numbers it covers
	// (binding sets an entry, freeing clears it): no probe of the map.
	if (host->revmap_type == REVERSE_MAP_LINEAR && hwirq < host->revmap_data.linear.size)
		return __atomic_load_n(&host->revmap_data.linear.revmap[hwirq], __ATOMIC_ACQUIRE);
	// Read once, so that both halves of the search below split the map at the same place.
	unsigned int limit = __atomic_load_n(&virq_limit, __ATOMIC_RELAXED);
	// The same starting point irq_create_mapping gives as its hint, so a mapping that got its hint
	// is found on the first try. One that did not may lie anywhere, hence the second probe below
	// the start.
	unsigned int first = hwirq % limit;
	if (first < VIRQ_FIRST_DYNAMIC)
		first = VIRQ_FIRST_DYNAMIC;
	unsigned int virq = probe_used(host, hwirq, first, limit);
	if (virq == VIRQ_NONE)
		virq = probe_used(host, hwirq, VIRQ_FIRST_DYNAMIC, first);
	return virq;
}

// The linear table's entry for a number bound to virq, cleared when the
// binding goes.
static void linear_forget(struct irq_host *host, unsigned int virq)
{
	u32 hwirq = virq_map[virq].hwirq;
	if (host->revmap_type == REVERSE_MAP_LINEAR && hwirq < host->revmap_data.linear.size &&
	    host->revmap_data.linear.revmap[hwirq] == virq)
		__atomic_store_n(&host->revmap_data.linear.revmap[hwirq], VIRQ_NONE, __ATOMIC_RELAXED);
}

// Reserves count consecutive numbers and returns the first, or VIRQ_NONE. A free hint is honoured
// for a single number only; otherwise the lowest run that fits is taken. The numbers carry the
// host's inval_irq until virq_bind gives them a real one.
extern "C" unsigned int virq_range_alloc(struct irq_host *host, unsigned int count, unsigned int hint)
{
	if (count == 0 || count > virq_limit - VIRQ_FIRST_DYNAMIC)
		return VIRQ_NONE;
	unsigned long flags;
	spin_lock_irqsave(&virq_map_lock, flags);
	unsigned int first = VIRQ_NONE;
	if (count == 1 && hint >= VIRQ_FIRST_DYNAMIC && hint < virq_limit && !virq_map[hint].host) {
		first = hint;
	} else {
		unsigned int run = 0;
		for (unsigned int i = VIRQ_FIRST_DYNAMIC; i < virq_limit; i++) {
			// For count 3 with 20 taken and 21 to 23 free, run reaches 3 at i = 23 and first
			// becomes 23 + 1 - 3 = 21.
			run = virq_map[i].host ? 0 : run + 1;
			if (run == count) {
				first = i + 1 - count;
				break;
			}
		}
	}
	if (first != VIRQ_NONE) {
		for (unsigned int i = first; i < first + count; i++) {
			__atomic_store_n(&virq_map_used[i / 32], virq_map_used[i / 32] | 1u << (i % 32), __ATOMIC_RELAXED);
			virq_map[i].hwirq = host->inval_irq;
			__atomic_store_n(&virq_map[i].host, host, __ATOMIC_RELEASE);
		}
	}
	spin_unlock_irqrestore(&virq_map_lock, flags);
	return first;
}

// Numbers below VIRQ_FIRST_DYNAMIC draw a warning and are skipped, while the rest of the range is
// still freed. Descriptors are not touched; irq_dispose_mapping detaches the handler first.
extern "C" void virq_range_free(unsigned int first, unsigned int count)
{
	WARN_ON(first < VIRQ_FIRST_DYNAMIC);
	if (WARN_ON(count == 0 || first + count > virq_limit))
		return;
	unsigned long flags;
	spin_lock_irqsave(&virq_map_lock, flags);
	for (unsigned int i = first; i < first + count; i++) {
		if (i < VIRQ_FIRST_DYNAMIC)
			continue;
		struct irq_host *h = virq_map[i].host;
		if (h) {
			// Must come before the number is overwritten, since it finds the table entry by the
			// old hardware number.
			linear_forget(h, i);
			virq_map[i].hwirq = h->inval_irq;
		}
		__atomic_store_n(&virq_map[i].host, (struct irq_host *)nullptr, __ATOMIC_RELEASE);
		__atomic_store_n(&virq_map_used[i / 32], virq_map_used[i / 32] & ~(1u << (i % 32)), __ATOMIC_RELAXED);
	}
	spin_unlock_irqrestore(&virq_map_lock, flags);
}

extern "C" void virq_limit_set(unsigned int count)
{
	// A smaller limit would make the subtraction in virq_range_alloc wrap round and let any count
	// through.
	BUG_ON(count < VIRQ_FIRST_DYNAMIC);
	if (count < NR_VIRQS)
		virq_limit = count;
}

// Takes over a number reserved by virq_range_alloc. On failure it has already freed the number, so
// callers just return VIRQ_NONE.
static int virq_bind(struct irq_host *host, unsigned int virq, u32 hwirq)
{
	struct irq_desc *desc = irq_to_desc_alloc(virq, 0);
	if (!desc) {
		virq_range_free(virq, 1);
		return -1;
	}
	desc->status &= ~IRQ_NOREQUEST;
	// Stored before the callback runs, so virq_to_hw already gives the right answer inside it.
	virq_map[virq].hwirq = hwirq;
	if (host->callbacks->bind(host, virq, hwirq)) {
		virq_range_free(virq, 1);
		return -1;
	}
	// Published after the map entry, which a reader of the table then sees.
	if (host->revmap_type == REVERSE_MAP_LINEAR && hwirq < host->revmap_data.linear.size)
		__atomic_store_n(&host->revmap_data.linear.revmap[hwirq], virq, __ATOMIC_RELEASE);
	return 0;
}

// The debug line of a new mapping, put together without the formatter as
// its format gives it; a name too long for the line's room goes through
// the formatter.
static void mapped_line(u32 hwirq, const char *name, unsigned int virq)
{
	constexpr size_t NAME_ROOM = 160;
	size_t name_len = strlen(name);
	if (name_len > NAME_ROOM) {
		printk("<7>irq: irq %lu on host %s mapped to virtual irq %u\n", (unsigned long)hwirq, name, virq);
		return;
	}
	// The two tens are room for the longest 32-bit decimals, such as 4294967295.
	char line[sizeof("<7>irq: irq  on host  mapped to virtual irq \n") + NAME_ROOM + 2 * 10];
	char *p = line;
	p = put_text(p, "<7>irq: irq ");
	p = put_decimal(p, hwirq);
	p = put_text(p, " on host ");
	memcpy(p, name, name_len);
	p += name_len;
	p = put_text(p, " mapped to virtual irq ");
	p = put_decimal(p, virq);
	*p++ = '\n';
	printk_text(line, (size_t)(p - line));
}

// Calling again for a mapped number returns the same virtual one, after giving the controller its
// rebind callback. A new number is reserved, bound and then logged.
extern "C" unsigned int irq_create_mapping(struct irq_host *host, u32 hwirq)
{
	if (!host)
		host = default_irq_host;
	if (!host) {
		printk("<4>irq_create_mapping called for NULL host, hwirq=%lx\n", (unsigned long)hwirq);
		WARN_ON(1);
		return VIRQ_NONE;
	}
	unsigned int virq = irq_find_mapping(host, hwirq);
	if (virq != VIRQ_NONE) {
		if (host->callbacks->rebind)
			host->callbacks->rebind(host, virq, hwirq);
		return virq;
	}
	// A legacy lookup returns the hardware number itself, so this is reached only when that number
	// equals VIRQ_NONE.
	if (host->revmap_type == REVERSE_MAP_LEGACY)
		return VIRQ_NONE;
	virq = virq_range_alloc(host, 1, hwirq % virq_limit);
	if (virq == VIRQ_NONE)
		return VIRQ_NONE;
	if (virq_bind(host, virq, hwirq))
		return VIRQ_NONE;
	mapped_line(hwirq, host_name(host), virq);
	return virq;
}

// The controller is given the virtual number as its hardware number, so no reverse lookup is
// needed. Other kinds of host only draw a warning.
extern "C" unsigned int irq_create_identity_mapping(struct irq_host *host)
{
	if (!host)
		host = default_irq_host;
	BUG_ON(!host);
	WARN_ON(host->revmap_type != REVERSE_MAP_NONE);
	unsigned int virq = virq_range_alloc(host, 1, 0);
	if (virq == VIRQ_NONE)
		return VIRQ_NONE;
	if (virq_bind(host, virq, virq))
		return VIRQ_NONE;
	return virq;
}

// The host's translate callback turns the cells into a number and a trigger type. Without one the
// first cell is the number and the trigger is left as it stands.
extern "C" unsigned int irq_create_of_mapping(struct of_node *ctrl, const u32 *cells, unsigned int count)
{
	struct irq_host *host = ctrl ? irq_find_host(ctrl) : default_irq_host;
	if (!host) {
		printk("<4>irq: no irq host found for %pE !\n", ctrl ? ctrl->full_name : "(default)");
		return VIRQ_NONE;
	}
	u32 hwirq;
	unsigned int type = IRQ_TYPE_NONE;
	if (host->callbacks->translate) {
		if (host->callbacks->translate(host, ctrl, cells, count, &hwirq, &type))
			return VIRQ_NONE;
	} else {
		if (!count)
			return VIRQ_NONE;
		hwirq = cells[0];
	}
	unsigned int virq = irq_create_mapping(host, hwirq);
	if (virq == VIRQ_NONE)
		return virq;
	struct irq_desc *desc = irq_to_desc(virq);
	// Skipped when the trigger already matches, so a second device on a shared interrupt does not
	// set it again.
	if (type != IRQ_TYPE_NONE && desc && type != (desc->status & IRQ_TYPE_SENSE_MASK))
		set_irq_type(virq, type);
	return virq;
}

// The order matters: the flow handler goes first, then running handlers are waited for, then the
// controller unbinds, and only at the end is the number free for reuse. Legacy mappings are
// permanent.
extern "C" void irq_dispose_mapping(unsigned int virq)
{
	if (virq == VIRQ_NONE || virq >= NR_VIRQS)
		return;
	struct irq_host *host = virq_map[virq].host;
	if (WARN_ON(!host))
		return;
	if (host->revmap_type == REVERSE_MAP_LEGACY)
		return;
	irq_install_chip_and_flow(virq, nullptr, nullptr);
	synchronize_irq(virq);
	if (host->callbacks->unbind)
		host->callbacks->unbind(host, virq);
	// The linear table's entry and the number go with the binding, in
	// virq_range_free.
	if (host->revmap_type == REVERSE_MAP_TREE && irq_tree_state != irq_tree_phase::unusable) {
		mutex_lock(&irq_tree_mutex);
		// The tree is keyed by hardware number, so this must precede virq_range_free, which
		// overwrites that number.
		radix_tree_delete(&host->revmap_data.tree, virq_map[virq].hwirq);
		mutex_unlock(&irq_tree_mutex);
	}
	struct irq_desc *desc = irq_to_desc(virq);
	if (desc)
		desc->status |= IRQ_NOREQUEST;
	virq_range_free(virq, 1);
}

extern "C" unsigned int irq_linear_lookup(struct irq_host *host, u32 hwirq)
{
	WARN_ON(host->revmap_type != REVERSE_MAP_LINEAR);
	return irq_find_mapping(host, hwirq);
}

extern "C" void irq_tree_map_insert(struct irq_host *host, unsigned int virq, u32 hwirq)
{
	WARN_ON(host->revmap_type != REVERSE_MAP_TREE);
	// Nothing is lost by returning early: irq_tree_maps_late_init later fills the trees from
	// virq_map.
	if (irq_tree_state == irq_tree_phase::unusable || virq == VIRQ_NONE)
		return;
	mutex_lock(&irq_tree_mutex);
	// The tree only speeds lookups up: a number it could not take is still
	// found by the search of the map.
	(void)radix_tree_insert(&host->revmap_data.tree, hwirq, &virq_map[virq]);
	mutex_unlock(&irq_tree_mutex);
}

extern "C" unsigned int irq_tree_lookup(struct irq_host *host, u32 hwirq)
{
	WARN_ON(host->revmap_type != REVERSE_MAP_TREE);
	if (irq_tree_state == irq_tree_phase::ready) {
		// The tree holds pointers into virq_map, so the distance from its start is the virtual
		// number: &virq_map[42] gives 42.
		auto *e = (struct virq_map_entry *)radix_tree_lookup(&host->revmap_data.tree, hwirq);
		if (e)
			return (unsigned int)(e - virq_map);
	}
	return irq_find_mapping(host, hwirq);
}

// The mutex and the tree roots are set up before the state becomes filling, which lets inserts in.
// Lookups use the trees only from ready on, once the existing mappings are loaded.
extern "C" void irq_tree_maps_late_init(void)
{
	__mutex_init(&irq_tree_mutex, "irq_tree_mutex", nullptr);
	struct irq_host *h;
	list_for_each_entry(h, &irq_host_list, link) {
		if (h->revmap_type == REVERSE_MAP_TREE)
			INIT_RADIX_TREE(&h->revmap_data.tree, GFP_KERNEL);
	}
	irq_tree_state = irq_tree_phase::filling;
	mutex_lock(&irq_tree_mutex);
	for (unsigned int i = 0; i < virq_limit; i++) {
		struct irq_host *h = virq_map[i].host;
		// As in irq_tree_map_insert: a miss falls back to the search.
		if (h && h->revmap_type == REVERSE_MAP_TREE)
			(void)radix_tree_insert(&h->revmap_data.tree, virq_map[i].hwirq, &virq_map[i]);
	}
	mutex_unlock(&irq_tree_mutex);
	irq_tree_state = irq_tree_phase::ready;
}

// There is no range check: virq must be below NR_VIRQS.
extern "C" u32 virq_to_hw(unsigned int virq) { return virq_map[virq].hwirq; }

// The mask is ignored; every interrupt goes to the boot processor.
extern "C" unsigned int irq_target_cpu(const void *mask) { return (unsigned int)boot_cpuid_phys; }

extern "C" void do_IRQ(struct trap_frame *frame)
{
	// Kept so that a nested interrupt hands the outer one its frame back on the way out.
	struct trap_frame *saved = irq_frame_current;
	irq_frame_current = frame;
	hardirq_enter();
	unsigned int virq = ppc_md.irq_fetch ? ppc_md.irq_fetch() : VIRQ_NONE;
	// VIRQ_IGNORE is neither handled nor counted; VIRQ_NONE, also the result without an irq_fetch
	// hook, counts as spurious.
	if (virq != VIRQ_NONE && virq != VIRQ_IGNORE) {
		struct irq_desc *desc = virq < NR_VIRQS ? irq_to_desc(virq) : nullptr;
		if (desc && desc->handle_irq)
			desc->handle_irq(virq, desc);
		else
			irq_ack_bad(virq);
	} else if (virq == VIRQ_NONE) {
		spurious_irq_count++;
	}
	hardirq_exit();
	irq_frame_current = saved;
}

// A new descriptor refuses requests until virq_bind, or the legacy setup, clears the flag.
extern "C" int arch_irq_desc_setup(struct irq_desc *desc)
{
	desc->status |= IRQ_NOREQUEST;
	return 0;
}

extern "C" int arch_irq_descs_early_setup(void)
{
	for (unsigned int i = 0; i < NR_VIRQS; i++) {
		struct irq_desc *desc = irq_to_desc(i);
		if (desc)
			desc->status |= IRQ_NOREQUEST;
	}
	return 0;
}

extern "C" void softirq_run_now(void)
{
	// The low eight bits are let through: a count of 3 goes on, while 0x100 returns at once.
	if (preempt_count() & 0x07FFFF00u)
		return;
	unsigned long flags;
	// Off before the test, so no local interrupt can change what is pending between the test and
	// the run.
	local_irq_save(flags);
	if (local_softirq_pending())
		softirq_run_pending();
	local_irq_restore(flags);
}
