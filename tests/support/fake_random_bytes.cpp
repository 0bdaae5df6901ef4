// get_random_bytes alone, for programs that leave out fake_services but
// must not pull the entropy pools and their neighbours in: a counter's
// bytes, different on every call.
#include <cstdint>

extern "C" {
void get_random_bytes(void *buf, int nbytes)
{
	static uint32_t state = 0x9e3779b9u;
	unsigned char *p = (unsigned char *)buf;
	for (int i = 0; i < nbytes; i++) {
		state = state * 1664525u + 1013904223u;
		p[i] = (unsigned char)(state >> 24);
	}
}
}
