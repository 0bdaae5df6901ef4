// Task references for programs without the task code: nothing is freed.
struct task_struct;

extern "C" {
void get_task_struct(struct task_struct *) {}
void put_task_struct(struct task_struct *) {}
// The last drop of the in-line form (put_task_struct_inline).
void __put_task_struct(struct task_struct *) {}
}
