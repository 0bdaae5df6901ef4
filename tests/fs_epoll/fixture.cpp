// The file-system boot and test credentials of the path-walk tests.
#include "../fs_namei/fixture.cpp"
