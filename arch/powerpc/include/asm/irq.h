// asm/irq.h (powerpc): virtual interrupt numbers, the interrupt hosts that
// translate controller inputs into them, and the external-interrupt entry.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/radix_tree_types.h>
#include <orvane/spinlock_types.h>
// irq_of_parse_and_map
#include <orvane/of_irq.h>

#define VIRQ_NONE 0u
#define VIRQ_IGNORE 0xffffffffu
#define NR_VIRQS 512
#define VIRQ_FIRST_DYNAMIC 16

#define REVERSE_MAP_LEGACY 0u
#define REVERSE_MAP_NONE 1u
#define REVERSE_MAP_LINEAR 2u
#define REVERSE_MAP_TREE 3u

extern "C" {
struct of_node;
struct mutex;
struct trap_frame;
struct irq_desc;
struct irq_host;

struct irq_host_callbacks {
	int (*match_node)(struct irq_host *host, struct of_node *node);
	int (*bind)(struct irq_host *host, unsigned int virq, u32 hw);
	void (*unbind)(struct irq_host *host, unsigned int virq);
	void (*rebind)(struct irq_host *host, unsigned int virq, u32 hw);
	int (*translate)(struct irq_host *host, struct of_node *ctrl, const u32 *cells, unsigned int count,
			 u32 *out_hw, unsigned int *out_type);
};

struct irq_host {
	struct list_head link;
	u32 revmap_type;
	union {
		struct {
			u32 size;
			u32 *revmap;
		} linear;
		struct radix_tree tree;
	} revmap_data;
	struct irq_host_callbacks *callbacks;
	void *host_data;
	u32 inval_irq;
	struct of_node *of_node;
};

struct virq_map_entry {
	u32 hwirq;
	struct irq_host *host;
};

extern struct virq_map_entry virq_map[NR_VIRQS];
// One bit per entry of virq_map, set while it may have a host: set before
// the host is stored, cleared after it is taken away (under virq_map_lock).
extern u32 virq_map_used[NR_VIRQS / 32];
extern unsigned int virq_limit;
extern struct irq_host *default_irq_host;
extern struct list_head irq_host_list;
extern spinlock_t virq_map_lock;
extern struct mutex irq_tree_mutex;
// The trees of the tree hosts: unusable at boot, then filled late (inserts
// allowed, lookups still search the map), then used by lookups.
enum class irq_tree_phase : unsigned int { unusable = 0, filling = 1, ready = 2 };
extern enum irq_tree_phase irq_tree_state;
extern u32 spurious_irq_count;
// The frame of the external interrupt being handled, or null.
extern struct trap_frame *irq_frame_current;

int irq_host_match_node(struct irq_host *host, struct of_node *node);
struct irq_host *irq_host_create(struct of_node *node, unsigned int revmap_type, unsigned int revmap_size,
				 struct irq_host_callbacks *callbacks, u32 inval_irq);
void irq_host_make_default(struct irq_host *host);
struct irq_host *irq_find_host(struct of_node *node);
unsigned int irq_create_mapping(struct irq_host *host, u32 hwirq);
unsigned int irq_create_identity_mapping(struct irq_host *host);
unsigned int irq_create_of_mapping(struct of_node *ctrl, const u32 *cells, unsigned int count);
void irq_dispose_mapping(unsigned int virq);
unsigned int irq_find_mapping(struct irq_host *host, u32 hwirq);
unsigned int irq_linear_lookup(struct irq_host *host, u32 hwirq);
void irq_tree_map_insert(struct irq_host *host, unsigned int virq, u32 hwirq);
unsigned int irq_tree_lookup(struct irq_host *host, u32 hwirq);
void irq_tree_maps_late_init(void);
u32 virq_to_hw(unsigned int virq);
unsigned int virq_range_alloc(struct irq_host *host, unsigned int count, unsigned int hint);
void virq_range_free(unsigned int first, unsigned int count);
void virq_limit_set(unsigned int count);
unsigned int irq_target_cpu(const void *mask);
void do_IRQ(struct trap_frame *frame);
int arch_irq_desc_setup(struct irq_desc *desc);
int arch_irq_descs_early_setup(void);
void softirq_run_now(void);
struct seq_file;
// One position of /proc/interrupts: the header at 0, a line per interrupt
// number, the summary at nr_irqs.
int interrupts_show(struct seq_file *p, void *v);
}
