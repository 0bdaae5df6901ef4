// What the recording notification calls were told, in order.
#pragma once
#include <string>
#include <vector>
#include <orvane/types.h>

struct notify_call {
	std::string call;
	const void *object; // inode or dentry
	u32 mask;
	const void *data = nullptr;
	int data_kind = 0;
};
extern std::vector<notify_call> notify_calls;
