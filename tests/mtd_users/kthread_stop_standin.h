// Controls of kthread_stop_standin.cpp.
#pragma once
extern bool standin_stop_asked;
extern int standin_stops;
