/* The registration entries of the plugin DLLs: the exe imports them by name.
 * Each DLL's own build defines TESSIVAR_PLUGIN_DLL_BUILDING. */
#pragma once

#ifdef TESSIVAR_PLUGIN_DLL_BUILDING
#define TESSIVAR_PLUGIN_EXPORT __declspec(dllexport)
#else
#define TESSIVAR_PLUGIN_EXPORT __declspec(dllimport)
#endif
