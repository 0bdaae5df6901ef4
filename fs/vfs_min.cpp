#include <orvane/fs.h>
#include <orvane/errno.h>

extern "C" {

void buffer_heads_init(void) {}
void proc_tree_boot_init(void) {}

}
