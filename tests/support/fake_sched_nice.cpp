// The nice call, for programs whose tasks keep the nice they were created
// with.
struct task_struct;

extern "C" {
void set_user_nice(struct task_struct *, long) {}
}
