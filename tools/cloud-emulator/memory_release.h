#pragma once

namespace tessivar::emulator {

// Large blocks (a chunk of a stream, the text of a big document) get pages
// of their own, handed back the moment they are freed. Left to itself the
// allocator raises that threshold after the first large block is freed and
// serves later ones from its heaps, which keep their pages: a GET that never
// read left 230 MB behind its session. And the threads share two heaps: with
// one heap per handler thread, what one freed served no other, and 32
// handshakes that each filled a session took 480 MB. Call before the
// threads start.
void tune_allocator();

// Hands the heaps' free pages back to the system: what a burst of frees
// leaves between live blocks stays with the process otherwise, in each
// thread's heap.
void release_free_memory();

}  // namespace tessivar::emulator
