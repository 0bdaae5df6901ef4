// The first line of a "#!" script: the interpreter's name and at most one
// argument, the whole rest of the line.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <orvane/binfmts.h>
#include <orvane/errno.h>

namespace {

struct parsed {
	int ret;
	std::string interp, arg;
	bool has_arg;
};

parsed parse(const std::string &text)
{
	char buf[BINPRM_BUF_SIZE] = {};
	std::memcpy(buf, text.data(), std::min(text.size(), sizeof(buf)));
	const char *interp = nullptr, *arg = nullptr;
	parsed p{script_line_parse(buf, &interp, &arg), "", "", false};
	if (!p.ret) {
		p.interp = interp;
		p.has_arg = arg != nullptr;
		if (arg)
			p.arg = arg;
	}
	return p;
}

} // namespace

TEST(script_line, interpreter_and_one_argument)
{
	struct {
		const char *line;
		const char *interp;
		const char *arg; // null: none
	} cases[] = {
		{"#!/bin/sh\necho hi\n", "/bin/sh", nullptr},
		{"#! \t/bin/sh\n", "/bin/sh", nullptr},
		{"#!/bin/sh -e\n", "/bin/sh", "-e"},
		// Two words are one argument, inner space kept.
		{"#!/usr/bin/env  tool  -x y\n", "/usr/bin/env", "tool  -x y"},
		// Trailing blanks go.
		{"#!/bin/sh -e \t \n", "/bin/sh", "-e"},
		{"#!/bin/sh\t\n", "/bin/sh", nullptr},
		// No newline in the buffer: the line ends with it.
		{"#!/bin/sh", "/bin/sh", nullptr},
	};
	for (const auto &c : cases) {
		parsed p = parse(c.line);
		ASSERT_EQ(p.ret, 0) << c.line;
		EXPECT_EQ(p.interp, c.interp) << c.line;
		EXPECT_EQ(p.has_arg, c.arg != nullptr) << c.line;
		if (c.arg) {
			EXPECT_EQ(p.arg, c.arg) << c.line;
		}
	}
}

TEST(script_line, no_interpreter_is_not_a_script)
{
	for (const char *line : {"#!", "#!   \t  \n/bin/sh\n", "#!\n", "# /bin/sh\n", "/bin/sh\n", "!#/bin/sh\n"})
		EXPECT_EQ(parse(line).ret, -ENOEXEC) << line;
}

TEST(script_line, a_long_line_is_cut_after_127_bytes)
{
	std::string name = "/" + std::string(140, 'i');
	parsed p = parse("#!" + name + "\n");
	ASSERT_EQ(p.ret, 0);
	EXPECT_EQ(p.interp, name.substr(0, 125));

	// The cut comes first, then the trailing blanks of what is left go.
	std::string line = "#!/bin/sh " + std::string(110, 'a') + std::string(20, ' ') + "b";
	p = parse(line);
	ASSERT_EQ(p.ret, 0);
	EXPECT_EQ(p.arg, std::string(110, 'a'));
}
