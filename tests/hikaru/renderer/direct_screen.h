#pragma once

// The front end's side of the screen without a board thread, for tests that
// drive a board and a Renderer on one thread: frame ends and texture RAM
// changes reach the Renderer and its cache at once.

#include "board/board.h"
#include "common/state_stream.h"
#include "hikaru/renderer/renderer.h"

namespace vesk::test {

class DirectScreen final : public HikaruScreen {
 public:
  Renderer* renderer = nullptr;
  void frame_ended() override { renderer->frame_ended(); }
  void texture_written(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) override {
    renderer->texture_cache().invalidate(bank, x, y, width, height);
  }
  void wait_idle() override {}
  void textures_reset() override {
    renderer->texture_cache().drop_bank(0);
    renderer->texture_cache().drop_bank(1);
  }
  bool save(StateStream&) override { return false; }
  bool load(StateStream&) override { return false; }
};

}  // namespace vesk::test
