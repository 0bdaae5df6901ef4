// Host stand-in for user-mode helpers: a request is recorded (program,
// arguments, environment, wait mode) instead of being run.
#include "fake_umh.h"
#include <cstdlib>
#include "kheaders_prep.h"
#include <orvane/kmod.h>

std::vector<fake_umh_call> fake_umh_calls;
int fake_umh_result;
bool fake_umh_missing;

static std::vector<std::string> strings(char **v)
{
	std::vector<std::string> out;
	for (int i = 0; v && v[i]; i++)
		out.emplace_back(v[i]);
	return out;
}

extern "C" {

struct usermode_helper_request *call_usermodehelper_setup(char *path, char **argv, char **envp, gfp_t)
{
	auto *info = static_cast<usermode_helper_request *>(std::calloc(1, sizeof(usermode_helper_request)));
	if (!info)
		return nullptr;
	info->path = path;
	info->argv = argv;
	info->envp = envp;
	return info;
}

bool usermode_helper_missing(const char *) { return fake_umh_missing; }
// No stamp: the check in line always asks here.
struct helper_miss_stamp usermode_helper_miss;
bool usermode_helper_missing_at_slow(const char *, u32) { return fake_umh_missing; }

int call_usermodehelper_exec(struct usermode_helper_request *info, int wait)
{
	fake_umh_calls.push_back({info->path, strings(info->argv), strings(info->envp), wait});
	std::free(info);
	return fake_umh_result;
}

// A helper behind a pipe (core dumps): recorded; no pipe exists here.
int call_usermodehelper_pipe(char *path, char **argv, char **envp, struct file **filp)
{
	fake_umh_calls.push_back({path, strings(argv), strings(envp), UMH_WAIT_EXEC});
	*filp = nullptr;
	return -ENOEXEC;
}

}
