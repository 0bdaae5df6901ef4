// Answers of the scheduler fake that read-copy-update uses.
#pragma once

extern int fake_resched_requests;
extern int fake_cpu_idle;
extern unsigned long fake_nr_switches;
