#include "platform/ntfs_calls.h"

// POSIX files carry neither NTFS security descriptors nor alternate streams.
const NtfsCalls* SystemNtfsCalls() { return nullptr; }
