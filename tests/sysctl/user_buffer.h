// tests/sysctl/user_buffer.h: text in simulated user memory for the sysctl
// handler tests. The text ends right at a page boundary, so a page made to
// fault after it catches any read past what was offered.
#pragma once
#include <cstring>
#include <string>
#include <asm/host-user.h>

struct user_buffer {
	char *base = nullptr;
	static constexpr unsigned long pages = 4;

	void map() { base = (char *)host_user_map(pages * HOST_USER_PAGE); }
	void unmap() { host_user_unmap(); }
	// The text placed so that it ends at the end of the second page; the
	// third page faults.
	char *put(const std::string &text)
	{
		char *p = base + 2 * HOST_USER_PAGE - text.size();
		std::memcpy(p, text.data(), text.size());
		host_user_set_fault((unsigned long)base + 2 * HOST_USER_PAGE, HOST_USER_PAGE, 1);
		return p;
	}
	char *room() { return base; }
	char *faulting() { return base + 2 * HOST_USER_PAGE; }
};
