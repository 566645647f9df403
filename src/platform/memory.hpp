#pragma once

namespace platform {

// Has the memory that a large request took go back to the system once it is freed, instead of
// staying with the allocator: glibc otherwise raises its thresholds after the first large block
// and keeps what later ones free, in every thread's arena. Nothing where the allocator already
// does so (Windows returns large blocks at once).
void ReturnFreedMemoryPromptly();

}  // namespace platform
