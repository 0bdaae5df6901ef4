// Kernel threads for the request-thread tests (kthread_standin.cpp): a
// created thread does not run (the test calls its body), and a stop is a
// flag the body sees at its next check.
#pragma once
#include <string>
#include <vector>

extern std::vector<std::string> standin_thread_names; // every thread created
extern int standin_thread_fail;                       // the next creations fail while > 0
extern bool standin_stop_asked;
extern int standin_stops;
