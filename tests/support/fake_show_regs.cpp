// The e500 register dump and call trace, which only the board builds.
struct trap_frame;
struct task_struct;

extern "C" {
void show_regs(struct trap_frame *) {}
void print_call_trace(struct task_struct *, unsigned long) {}
}
