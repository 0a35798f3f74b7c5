/* The engine hands out registrars by name; the names of our plugins are fixed
 * ASCII texts of 19 to 32 bytes. */
#pragma once

#define TESSIVAR_REGISTRAR_NAME_FITS(name) (sizeof(name) - 1 >= 19 && sizeof(name) - 1 <= 32)

#ifdef __cplusplus
#define TESSIVAR_CHECK_REGISTRAR_NAME(name) \
  static_assert(TESSIVAR_REGISTRAR_NAME_FITS(name), "registrar names have 19 to 32 bytes")
#else
#define TESSIVAR_CHECK_REGISTRAR_NAME(name) \
  _Static_assert(TESSIVAR_REGISTRAR_NAME_FITS(name), "registrar names have 19 to 32 bytes")
#endif
