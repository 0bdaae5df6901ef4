// fake_seq_file.h: the host stand-in's seq_file, a string of the text shown.
#pragma once
#include <string>

struct seq_file {
	std::string text;
};
