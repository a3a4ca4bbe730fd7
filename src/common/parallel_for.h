// Spreading independent pieces of work over the machine's cores.
#pragma once

#include <cstddef>
#include <functional>

namespace kelvo {

// The number of threads parallel_for uses: the machine's cores, at least 1
// and at most 8 (the work it is for is partly file-system bound).
std::size_t parallel_threads();

// Calls work(i) once for every i in [0, count), on up to parallel_threads()
// threads (the caller's among them), and returns when all calls have ended.
// The calls run in no particular order and at the same time: each must
// touch only what belongs to its own index. Once a call throws, the calls
// not yet begun are skipped; the first exception is thrown again here once
// every thread has left the work.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work);

// As above, but the caller first runs meanwhile() while the other threads
// start on the work, and then joins them. meanwhile must touch nothing the
// work touches. What it throws is thrown again once every call has ended
// (before what a call threw); it skips no call.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work,
                  const std::function<void()>& meanwhile);

// As above, but the indices are handed to work(first, last) in runs of
// neighbours, [first, last) of up to 64 indices, so that a run's work can
// be done together (its files read in one batch).
void parallel_for_runs(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work,
                       const std::function<void()>& meanwhile);

}  // namespace kelvo
