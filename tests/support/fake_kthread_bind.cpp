// A kernel thread's binding, for programs whose threads run anywhere.
struct task_struct;

extern "C" {
void kthread_bind(struct task_struct *, unsigned int) {}
}
