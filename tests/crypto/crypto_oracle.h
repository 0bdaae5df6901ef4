// crypto_oracle.h: the host's reference tools as test oracles: Python's
// hashlib and hmac, and the openssl command line when it is installed.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

namespace oracle {

typedef std::vector<unsigned char> bytes;

inline std::string hex(const bytes &b)
{
	static const char d[] = "0123456789abcdef";
	std::string s;
	for (unsigned char c : b) {
		s += d[c >> 4];
		s += d[c & 15];
	}
	return s;
}

inline std::string hex(const void *p, size_t n)
{
	const unsigned char *c = (const unsigned char *)p;
	return hex(bytes(c, c + n));
}

inline bytes unhex(const std::string &s)
{
	bytes b;
	for (size_t i = 0; i + 1 < s.size(); i += 2)
		b.push_back((unsigned char)std::stoi(s.substr(i, 2), nullptr, 16));
	return b;
}

inline bytes random_bytes(std::mt19937 &rng, size_t n)
{
	bytes b(n);
	for (auto &c : b)
		c = (unsigned char)rng();
	return b;
}

// Runs a command and returns what it wrote; status in *status.
inline bytes run(const std::string &cmd, int *status = nullptr)
{
	bytes out;
	FILE *p = popen(cmd.c_str(), "r");
	if (!p) {
		if (status)
			*status = -1;
		return out;
	}
	unsigned char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		out.insert(out.end(), buf, buf + n);
	int st = pclose(p);
	if (status)
		*status = st;
	return out;
}

inline std::string trim(const bytes &b)
{
	std::string s(b.begin(), b.end());
	while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
		s.pop_back();
	return s;
}

inline bool have_openssl_des()
{
	int st = 0;
	bytes r = run("printf 'abcdefgh' | openssl enc -provider legacy -provider default -des-ecb -nopad "
		      "-K 0000000000000000 2>/dev/null", &st);
	return st == 0 && r.size() == 8;
}

// openssl enc over data; cipher such as "des-cbc"; iv may be empty.
inline bytes openssl_enc(const std::string &cipher, const bytes &key, const bytes &iv, const bytes &data,
			 bool decrypt)
{
	char path[] = "/tmp/orvane-oracle-XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return {};
	if (!data.empty() && write(fd, data.data(), data.size()) != (ssize_t)data.size()) {
		close(fd);
		unlink(path);
		return {};
	}
	close(fd);
	std::string cmd = "openssl enc -provider legacy -provider default -" + cipher + " -nopad -K " + hex(key);
	if (!iv.empty())
		cmd += " -iv " + hex(iv);
	if (decrypt)
		cmd += " -d";
	cmd += std::string(" -in ") + path + " 2>/dev/null";
	bytes out = run(cmd);
	unlink(path);
	return out;
}

} // namespace oracle

namespace oracle {

// Runs one Python expression per input line: `expr` sees the fields of the
// line (hex) as bytes in f[0], f[1], ... and its value is printed as hex.
inline std::vector<std::string> python_batch(const std::string &imports, const std::string &expr,
					     const std::vector<std::vector<bytes>> &rows)
{
	char path[] = "/tmp/orvane-oracle-XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return {};
	FILE *f = fdopen(fd, "w");
	for (auto &row : rows) {
		for (size_t i = 0; i < row.size(); i++)
			fprintf(f, "%s%s", i ? " " : "", row[i].empty() ? "-" : hex(row[i]).c_str());
		fprintf(f, "\n");
	}
	fclose(f);
	std::string cmd = "python3 -c \"import sys, " + imports + "\n"
			  "for l in open(sys.argv[1]):\n"
			  "  f = [bytes.fromhex(x) if x != '-' else b'' for x in l.split()]\n"
			  "  print((" + expr + ").hex())\" " + path;
	bytes out = run(cmd);
	unlink(path);
	std::vector<std::string> lines;
	std::string cur;
	for (unsigned char c : out) {
		if (c == '\n') {
			lines.push_back(cur);
			cur.clear();
		} else {
			cur += (char)c;
		}
	}
	return lines;
}

} // namespace oracle
