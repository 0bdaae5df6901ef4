// Tasks with pids of their own for the N_TTY signal and job-control tests:
// signals sent to a group are recorded by fake_signal_send.
#pragma once
#include "kheaders_prep.h"
#include <orvane/sched.h>
#include <orvane/cred.h>
#include <orvane/pid.h>

struct NttyTask {
	struct task_struct *t;
	struct cred c {};
	// Its own pid, also its group and session unless they are given.
	explicit NttyTask(struct pid *pgrp = nullptr, struct pid *session = nullptr);
	~NttyTask();
	struct pid *pid() const { return t->pid_links[PIDTYPE_PID].pid; }
};

struct NttyTasks {
	NttyTasks(); // sets up the pid tables once
	NttyTask fg{}; // a job in a group of its own
};
