// Allocation by size works from the start here.

extern "C" {
// Allocation by size works from the start here.
int slab_ready(void) { return 1; }
}
