// The e500 register dump, which only the board builds.
struct trap_frame;

extern "C" {
void show_regs(struct trap_frame *) {}
}
