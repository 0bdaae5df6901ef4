// The whole text a sequential file's operations produce, as a read of the
// file from its start would see it.
#pragma once
#include <orvane/seq_file.h>
#include <string>

inline std::string seq_text(const struct seq_iter_ops *ops, void *private_data)
{
	static char buf[8192];
	struct seq_file m = {};
	m.buffer = buf;
	m.size = sizeof(buf);
	m.private_data = private_data;
	loff_t pos = 0;
	void *v = ops->start(&m, &pos);
	for (; v; v = ops->next(&m, v, &pos))
		ops->show(&m, v);
	ops->stop(&m, v);
	return std::string(buf, m.count);
}
