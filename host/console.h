// Where the host's diagnostic output goes: the console of the process that
// started it, or a console of its own when a debugger is attached.
#pragma once

namespace tessivar::host {

// Attaches the parent's console; when there is none and a debugger is
// attached, opens a new one (AttachDebugConsole). Otherwise no console.
void AttachDiagnosticConsole();

// A new console with the standard output and error streams on it, and the
// engine's streams resynchronised; nothing when no console can be made.
void AttachDebugConsole();

}  // namespace tessivar::host
