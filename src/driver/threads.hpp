#pragma once

namespace mvmix {
// Number of worker threads a call may use (1 unless the host asked for more).
int worker_threads();
}  // namespace mvmix
