/*
 * Supplies buffer_heads_init with an empty body, so calling it does nothing.
 */
#include <orvane/fs.h>
#include <orvane/errno.h>

extern "C" {

void buffer_heads_init(void) {}

}
