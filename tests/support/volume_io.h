// What the filesystem volume fixtures share: host commands with their
// output kept in a file of the test's directory, file contents made from a
// seed, and a file or directory read whole through the VFS.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/dirent.h>
#include <orvane/fs.h>
#include <orvane/uio.h>

// Runs cmd in a shell, its output (both streams) in dir/out and, when out
// is given, in *out; the exit status, -1 when it did not exit.
inline int volume_run(const std::string &dir, const std::string &cmd, std::string *out)
{
	std::string full = "( " + cmd + " ) >'" + dir + "/out' 2>&1";
	int st = system(full.c_str());
	if (out) {
		std::ifstream f(dir + "/out");
		std::stringstream ss;
		ss << f.rdbuf();
		*out = ss.str();
	}
	return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// n bytes from a small generator: the same seed, the same bytes.
inline std::string volume_pattern(size_t n, unsigned seed)
{
	std::string s(n, '\0');
	uint32_t x = seed * 2654435761u + 7;
	for (size_t i = 0; i < n; i++) {
		x = x * 1103515245u + 12345u;
		s[i] = (char)(x >> 16);
	}
	return s;
}

// Appends f's bytes from its start to out; 0 or the read's error.
inline long volume_read_all(struct file *f, std::string &out)
{
	std::vector<char> buf(65536);
	loff_t pos = 0;
	for (;;) {
		struct iovec iov = {buf.data(), buf.size()};
		ssize_t n = kernel_readv(f, &iov, 1, &pos);
		if (n < 0)
			return n;
		if (n == 0)
			return 0;
		out.append(buf.data(), (size_t)n);
	}
}

// Every entry of the open directory f, by name, with its type; reads
// until a pass adds no name. 0 or the readdir error.
inline int volume_list_all(struct file *f, std::map<std::string, unsigned> &names)
{
	auto fill = [](void *state, const char *name, int len, loff_t, u64, unsigned int type) -> int {
		(*(std::map<std::string, unsigned> *)state)[std::string(name, (size_t)len)] = type;
		return 0;
	};
	int r;
	size_t before;
	do {
		before = names.size();
		r = vfs_readdir(f, fill, &names);
	} while (r == 0 && names.size() != before);
	return r;
}
