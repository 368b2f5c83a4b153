#pragma once

// Memory the process has freed, given back to the system.
namespace orv::memory {

// Hands the allocator's free pages back to the system where it keeps them (glibc keeps freed
// small blocks in its heap, which a large document read and dropped leaves hundreds of MiB
// of); nothing elsewhere. Some tens of milliseconds after a read of a 100 MB table.
void giveBackFreed() noexcept;

}  // namespace orv::memory
