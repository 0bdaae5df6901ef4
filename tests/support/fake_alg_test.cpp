// The crypto self-test's entry for programs that do not link the real one:
// it records the drivers asked for and answers what the test queued.
#include "fake_crypto_deps.h"
#include <orvane/types.h>

extern "C" {
int alg_test(const char *driver, const char *, u32, u32)
{
	fake_alg_test_calls.push_back(driver);
	if (fake_alg_test_hook)
		fake_alg_test_hook(driver);
	for (auto &r : fake_alg_test_results)
		if (r.first == driver)
			return r.second;
	return 0;
}
}
