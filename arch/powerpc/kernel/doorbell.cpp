// The doorbell exception: with one processor nobody rings it on purpose.
#include <orvane/printk.h>

extern "C" {
struct trap_frame;

void doorbell_exception(struct trap_frame *frame)
{
	printk(KERN_WARNING "Received doorbell on non-smp system\n");
}
}
