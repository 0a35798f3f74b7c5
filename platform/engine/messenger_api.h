/*
 * The messenger's C interface: named channels that carry JSON messages
 * between the modules of the process (on Windows: the exe, engine.dll, app.so
 * and the plugin DLLs, each with its own C and C++ runtime). Only C types and
 * bytes pass here, every pointer handed in is only read during the call, and
 * no call lets an exception out.
 *
 * A channel has at most one handler. A message sent to a channel always gets
 * exactly one reply: the handler's result or error, or an error from the
 * messenger itself (codes below). Nothing is delivered inside the call that
 * caused it: messages reach handlers and replies reach senders later, as
 * tasks of the event loop, in the order they were sent (messages) or
 * answered (replies).
 *
 * All calls are made on the event loop's thread.
 *
 * Error codes of the messenger itself:
 *   "channel-not-found"  no handler on the channel when the message arrived
 *   "no-reply"           the handler released its responder without answering
 *   "messenger-closed"   the messenger was closed before the reply was delivered
 */
#ifndef TESSIVAR_ENGINE_MESSENGER_API_H
#define TESSIVAR_ENGINE_MESSENGER_API_H

#include <stddef.h>
#include <stdint.h>

/* engine.dll is built with TESSIVAR_ENGINE_BUILDING and exports these; code
 * linked into the same module as the messenger (a test) sees
 * TESSIVAR_MESSENGER_STATIC; every other module imports them. */
#if defined(_WIN32) && defined(TESSIVAR_ENGINE_BUILDING)
#define TESSIVAR_MESSENGER_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(TESSIVAR_MESSENGER_STATIC)
#define TESSIVAR_MESSENGER_API __declspec(dllimport)
#else
#define TESSIVAR_MESSENGER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The engine's messenger. Once the engine closed it, the handle stays valid:
 * sends and new handlers are refused, the other calls do nothing. */
typedef struct TessivarMessenger TessivarMessenger;

/* The way to answer one message; consumed by exactly one of
 * tessivar_responder_send_result, tessivar_responder_send_error and
 * tessivar_responder_release. */
typedef struct TessivarResponder TessivarResponder;

/* One reply, valid only during the reply callback. Texts are zero-terminated
 * UTF-8; JSON is bytes with a length (not zero-terminated). */
typedef struct TessivarMessengerReply {
  int is_error;
  const char* result; /* JSON; when is_error is 0 */
  size_t result_length;
  const char* error_code;    /* when is_error is 1, e.g. "channel-not-found" */
  const char* error_message; /* when is_error is 1; may be "" */
  const char* error_details; /* JSON, or NULL when the error has no details */
  size_t error_details_length;
} TessivarMessengerReply;

typedef void (*TessivarReplyCallback)(void* user_data, const TessivarMessengerReply* reply);

/* Gets the message (valid during the call) and takes over the responder. */
typedef void (*TessivarChannelHandler)(void* user_data, const char* message, size_t message_length,
                                       TessivarResponder* responder);

/* Frees a handler's user data once the messenger no longer calls it. */
typedef void (*TessivarReleaseCallback)(void* user_data);

/* Sends `message` (JSON) to `channel`. `reply` (may be NULL when no answer is
 * wanted) is called exactly once, later, on the loop. Returns 1 when the
 * message was taken; 0 when it was refused (a NULL messenger or channel, a
 * NULL message with a length, a closed messenger, no memory), in which case
 * `reply` is never called. */
TESSIVAR_MESSENGER_API int tessivar_messenger_send(TessivarMessenger* messenger,
                                                   const char* channel, const char* message,
                                                   size_t message_length,
                                                   TessivarReplyCallback reply,
                                                   void* reply_user_data);

/* Makes `handler` the handler of `channel`, replacing (and releasing) the one
 * it had. The messenger calls `release` (may be NULL) with `user_data` when
 * the handler is replaced or cleared or the messenger closes, never while the
 * handler runs. Returns the registration's id (never 0); 0 when refused (NULL
 * arguments, a closed messenger, no memory), in which case the caller keeps
 * `user_data` and `release` is not called. */
TESSIVAR_MESSENGER_API uint64_t tessivar_messenger_set_handler(TessivarMessenger* messenger,
                                                               const char* channel,
                                                               TessivarChannelHandler handler,
                                                               void* user_data,
                                                               TessivarReleaseCallback release);

/* Clears the handler of `channel` when it is still the one registered as
 * `registration`, or whichever it is when `registration` is 0. Messages that
 * arrive after this return are answered "channel-not-found". */
TESSIVAR_MESSENGER_API void tessivar_messenger_clear_handler(TessivarMessenger* messenger,
                                                             const char* channel,
                                                             uint64_t registration);

/* A number never returned before by this messenger (never 0), for names that
 * must be unique across modules, such as the channel of one event stream. */
TESSIVAR_MESSENGER_API uint64_t tessivar_messenger_new_id(TessivarMessenger* messenger);

/* Answers with `result` (JSON; NULL means null) and consumes the responder. */
TESSIVAR_MESSENGER_API void tessivar_responder_send_result(TessivarResponder* responder,
                                                           const char* result,
                                                           size_t result_length);

/* Answers with an error and consumes the responder. `code` and `message` are
 * zero-terminated UTF-8 (NULL reads as ""); `details` is JSON or NULL. */
TESSIVAR_MESSENGER_API void tessivar_responder_send_error(TessivarResponder* responder,
                                                          const char* code, const char* message,
                                                          const char* details,
                                                          size_t details_length);

/* Consumes the responder without an answer: the sender gets "no-reply". */
TESSIVAR_MESSENGER_API void tessivar_responder_release(TessivarResponder* responder);

#ifdef __cplusplus
}
#endif

#endif /* TESSIVAR_ENGINE_MESSENGER_API_H */
