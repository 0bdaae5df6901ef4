// The descriptor-control tests' tree: ramfs files with open descriptors.
#include "../fs_fcntl/fixture.cpp"
