// The tree fixture of the walk tests, shared rather than copied.
#include "../fs_namei/fixture.cpp"
