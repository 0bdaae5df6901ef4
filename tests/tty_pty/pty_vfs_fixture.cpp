// The ramfs tree of the path-walk tests, shared rather than copied.
#include "../fs_namei/fixture.cpp"
