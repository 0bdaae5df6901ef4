// The process records of the task tests serve here too.
#include "../tasks/task_fixture.cpp"
