// Task references for programs without the task code: nothing is freed.
struct task_struct;

extern "C" {
void get_task_struct(struct task_struct *) {}
void put_task_struct(struct task_struct *) {}
}
