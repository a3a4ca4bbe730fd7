#include "common/batched_reads.h"

namespace kelvo {

// No batched reads here: every file is read the plain way.
class BatchedReads::Ring {};

BatchedReads::BatchedReads() = default;
BatchedReads::~BatchedReads() = default;

void BatchedReads::read(int, std::span<const std::string>, std::vector<std::optional<std::string>>&,
                        std::vector<char>&) {}

}  // namespace kelvo
