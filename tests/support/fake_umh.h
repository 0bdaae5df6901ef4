// fake_umh.h: what the user-mode helper stand-in was asked to run.
#pragma once
#include <string>
#include <vector>

struct fake_umh_call {
	std::string path;
	std::vector<std::string> argv;
	std::vector<std::string> envp;
	int wait;
};
extern std::vector<fake_umh_call> fake_umh_calls;
// What the next call_usermodehelper_exec answers.
extern int fake_umh_result;
// What usermode_helper_missing answers (false: every program is there).
extern bool fake_umh_missing;
