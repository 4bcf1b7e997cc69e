// Code generations and page stamps: anything that may have changed code
// starts a new generation, and a block runs again only after it was found
// equal to memory in the current one.

#include <cstring>

#include "sh4/host_code.h"
#include "sh4/sh4.h"

namespace vesk {

void Sh4::reset_generations() {
  // Links hold the generation they were made in: generation 1 comes again.
  if (host_code) host_code->unlink_all();
  for (auto& block : kept_blocks) block.generation = 0;
  for (auto& block : block_table) block.generation = 0;
  std::memset(page_stamps.get(), 0, sh4_physical_pages * sizeof(uint32_t));
  generation = 1;
}

bool Sh4::check_code_write(const uint8_t* host, uint32_t length) {
  mark_code_stale();
  const Sh4Block* block = current_block;
  if (!block) return false;
  // The running block stays current: its pages carry the new generation.
  const uint32_t first = (block->start >> 12) & 0x1FFFF;
  const uint32_t last = ((block->start + 2 * uint32_t(block->opcode_count) - 1) >> 12) & 0x1FFFF;
  stamp_page(first);
  stamp_page(last);
  if (shared_code_pages[first] || shared_code_pages[last]) bump_pending = 1;
  if (!block->code) return false;
  const uint8_t* code_end = block->code + 2 * size_t(block->opcode_count);
  return host < code_end && block->code < host + length;
}

}  // namespace vesk
