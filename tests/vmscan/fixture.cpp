// The page-cache file of the cache tests, shared as it stands.
#include "../mm_cache/cache_fixture.cpp"
