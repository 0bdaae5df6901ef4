// The fixture's definitions: socket-buffer pages are all low memory here.
#include "nl_fixture.h"

extern "C" void *page_address_high(const struct page *) { return nullptr; }
