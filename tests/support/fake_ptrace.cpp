// Host stand-ins for the tracer's side of the tracing engine: host programs
// attach no tracer, so a stop tells nobody, an exiting task traces nothing
// and the step controls have no debug registers to arm.
extern "C" {

struct task_struct;

void ptrace_stop_hook(struct task_struct *) {}
void ptrace_tracer_exit(struct task_struct *) {}
void ptrace_single_step_on(struct task_struct *) {}
void ptrace_branch_step_on(struct task_struct *) {}
void ptrace_step_off(struct task_struct *) {}
}
