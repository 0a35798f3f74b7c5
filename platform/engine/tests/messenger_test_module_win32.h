/* A small DLL that owns a loop and a messenger, as engine.dll does, so that a
 * test exe can reach the messenger across a module boundary through the C
 * interface only. Its channels:
 *   "module/echo"    answers the message, or the error in {"fail":{code,message,details}}
 *   "module/relay"   sends {"to","message"} on to channel "to" and answers with its reply
 *   "module/ticks"   an event channel: {"count":n,"end":"done"|"error"|"open"} pushes
 *                    n events {"tick":i}, then ends so (or keeps the stream open)
 *   "module/cancels" answers how many streams of "module/ticks" were cancelled */
#pragma once

#include "platform/engine/messenger_api.h"

#ifdef MESSENGER_TEST_MODULE_BUILDING
#define MESSENGER_TEST_MODULE_API __declspec(dllexport)
#else
#define MESSENGER_TEST_MODULE_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the module's loop and messenger; NULL when that failed. The loop is
 * driven by the calling thread's message loop. */
MESSENGER_TEST_MODULE_API TessivarMessenger* messenger_test_module_open(void);

/* Closes the messenger (owed replies are delivered) and the loop. */
MESSENGER_TEST_MODULE_API void messenger_test_module_close(void);

#ifdef __cplusplus
}
#endif
