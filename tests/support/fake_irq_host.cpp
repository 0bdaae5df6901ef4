// Host stand-in for the interrupt hosts of the tree: a board with no
// interrupt controller, so tree devices and PHYs get no interrupt and are
// polled, without the e500 interrupt layer behind the tree code.
#include <orvane/types.h>

extern "C" {
struct of_node;
struct irq_host;

struct irq_host *irq_find_host(struct of_node *) { return nullptr; }
unsigned int irq_create_of_mapping(struct of_node *, const u32 *, unsigned int) { return 0; }
}
