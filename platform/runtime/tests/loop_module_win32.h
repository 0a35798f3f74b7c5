// A DLL with its own copy of the runtime, as the app and engine DLLs have:
// it makes and drives a loop of its own on the caller's thread. Only C types
// cross the boundary.
#pragma once

#ifdef LOOP_TEST_MODULE_BUILDING
#define LOOP_TEST_MODULE_API extern "C" __declspec(dllexport)
#else
#define LOOP_TEST_MODULE_API extern "C" __declspec(dllimport)
#endif

LOOP_TEST_MODULE_API void* loop_module_create();
// Posts a task to the module's loop that adds one to `*counter`, and a timer
// of `ms` that does the same.
LOOP_TEST_MODULE_API void loop_module_post_and_time(void* loop, int* counter, int ms);
LOOP_TEST_MODULE_API void loop_module_destroy(void* loop);
