// One execution domain only: a switch just records the personality.
#include <orvane/personality.h>
#include <orvane/sched.h>

extern "C" int __set_personality(unsigned int personality)
{
	current->personality_word = personality;
	return 0;
}
