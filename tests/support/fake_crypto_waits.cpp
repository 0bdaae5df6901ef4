// The waits on completions that the crypto programs' fakes do not cover,
// linked into those programs only: built on the same fake wait, so the
// real completion code never joins the fake one.
#include <cstdio>
#include <cstdlib>
#include "kheaders_prep.h"
#include <orvane/completion.h>
#include <orvane/errno.h>
#include "fake_crypto_deps.h"

extern "C" {

void wait_for_completion(struct completion *x)
{
	if (fake_completion_wait(x) != 1) {
		std::fprintf(stderr, "fake crypto waits: an unbounded wait that nothing completes\n");
		std::abort();
	}
}

int wait_for_completion_killable(struct completion *x)
{
	int r = fake_completion_wait(x);
	if (!r) {
		std::fprintf(stderr, "fake crypto waits: an unbounded wait that nothing completes\n");
		std::abort();
	}
	return r < 0 ? -ERESTARTSYS : 0;
}

}
