// sysctl_io.h: a read or write of one sysctl entry through its handler,
// as /proc/sys does, with the text in a mapped user page.
#pragma once
#include <cstring>
#include <string>
#include <orvane/sysctl.h>
#include <asm/host-user.h>

// 0 or the handler's error; a read replaces text with what it produced.
inline int sysctl_entry_io(struct sysctl_table *t, bool write, std::string &text)
{
	char *user = (char *)host_user_map(HOST_USER_PAGE);
	size_t len = write ? text.size() : 100;
	memcpy(user, text.data(), text.size());
	loff_t pos = 0;
	int err = t->handler(t, write, io_buf::user(user), &len, &pos);
	if (!write && !err)
		text.assign(user, len);
	host_user_unmap();
	return err;
}
