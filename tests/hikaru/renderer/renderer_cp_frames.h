#pragma once

// Frames run the whole way for the Renderer's tests on either drawing: a
// texture sent by IDMA, a command list run by the GPU's command processor,
// the frame taken and drawn by a Renderer over the drawing given.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "cp_assembler.h"
#include "hikaru/renderer/renderer.h"
#include "hikaru/gpu/gpu.h"

namespace vesk::test {

// A board's GPU over its own memories, whose texture writes reach the
// Renderer's cache as the screen hand-over passes them on.
struct Board {
  std::vector<uint8_t> command_ram = std::vector<uint8_t>(4u << 20);
  std::vector<uint8_t> slave_ram = std::vector<uint8_t>(32u << 20);
  std::vector<uint8_t> bank0 = std::vector<uint8_t>(4u << 20);
  std::vector<uint8_t> bank1 = std::vector<uint8_t>(4u << 20);
  std::vector<uint8_t> framebuffer = std::vector<uint8_t>(8u << 20);
  std::unique_ptr<Gpu> gpu;
  std::unique_ptr<Renderer> renderer;

  // Called after each frame is drawn (a Vulkan frame is submitted there).
  std::function<void()> after_frame = [] {};

  explicit Board(std::unique_ptr<Drawing> drawing, RendererSettings settings = {}) {
    gpu = std::make_unique<Gpu>(GpuMemories{command_ram, slave_ram, {bank0, bank1}, framebuffer}, GpuLogs{});
    GpuCallbacks c;
    c.interrupt = [] {};
    c.frame_done = [] {};
    c.pages_written = [](uint64_t, uint64_t) {};
    c.texture_written = [this](uint32_t bank, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
      if (renderer) renderer->texture_cache().invalidate(bank, x, y, w, h);
    };
    gpu->install_callbacks(std::move(c));
    renderer = std::make_unique<Renderer>(std::move(drawing), framebuffer, bank0, bank1, settings);
  }
  ~Board() { renderer.reset(); }

  void write32(uint32_t address, uint32_t value) { ASSERT_TRUE(gpu->write(address, 4, value)); }
};

// 1-5-5-5 texels: alpha in bit 15.
inline constexpr uint16_t kRed = 0x801F, kGreen = 0x83E0, kBlue = 0xFC00, kWhite = 0xFFFF;

// A 16 x 16 texture of four quadrants with its four smaller levels, as the
// IDMA source lays them one after the other.
inline std::vector<uint16_t> quadrant_texture() {
  std::vector<uint16_t> texels;
  for (uint32_t size = 16; size >= 1; size /= 2) {
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        bool right = x >= size / 2 && size > 1, bottom = y >= size / 2 && size > 1;
        texels.push_back(bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed));
      }
  }
  return texels;  // 341 texels
}

inline void send_texture(Board& board) {
  std::vector<uint16_t> texels = quadrant_texture();
  std::memcpy(&board.slave_ram[0x10000], texels.data(), texels.size() * 2);
  // One IDMA entry at command RAM 0x1000: source, bytes, texhead (column
  // 0x80, row 0xC0, 16 x 16, 1-5-5-5), bank 0.
  const uint32_t entry[4] = {0x40010000, uint32_t(texels.size() * 2), 0x80 | 0xC0 << 8, 0};
  std::memcpy(&board.command_ram[0x1000], entry, sizeof entry);
  board.write32(0x1500000C, 0x48001000);
  board.write32(0x15000010, 1);
  board.write32(0x15000014, 1);
  while (board.gpu->idma_pending()) board.gpu->idma_step();
}

// One frame's command list: the whole screen as viewport 0, a textured
// opaque quad at eye depth 2 over the middle half of the screen; the list
// ends unless more is to follow.
inline CpAssembler quad_program(bool end = true) {
  CpAssembler p;
  p.clip_z(320, 320, 1)
      .clip_xy(0, 640, 0, 480, 320, 240)
      .depth(0, 1.0f, 0.0f)
      .viewport_commit(0)
      .viewport_recall(0)
      .modelview_vector(0, 1, 0, 0)
      .modelview_vector(1, 0, 1, 0)
      .modelview_vector(2, 0, 0, 1)
      .modelview_vector(3, 0, 0, 0)
      .material_colour(0, 0xFFFFFF)
      .material_word(8, 1u << 3)  // 881: textured (bit 19), no lighting
      .texhead_word(0, 0)         // nearest
      .texhead_format(0, 0, 0)
      .texhead_slot(0, 0x80, 0xC0)
      .polytype(1, 0xFF);
  // Texture coordinates in sixteenths of a texel: 256 is the far edge.
  const uint32_t tri = vtx::kTriangle | vtx::kTwoSided;
  p.push_all(-1, 0.75f, -2, 0, 0, 0, 0, 1)
      .push_all(1, 0.75f, -2, 256, 0, 0, 0, 1)
      .push_all(-1, -0.75f, -2, 0, 256, 0, 0, 1, tri)
      .push_all(1, -0.75f, -2, 256, 256, 0, 0, 1, tri | vtx::kWinding);
  if (end) p.kill();
  return p;
}

// The front end's frame loop over three frames: rotate, run the command list,
// take and draw the frame. The list's picture is shown two draws later.
inline void run_frames(Board& board, const CpAssembler& program) {
  program.store(board.command_ram);
  for (uint32_t frame = 1; frame <= 3; ++frame) {
    DisplayList& list = board.gpu->rotate_lists();
    board.renderer->set_filling(&list);
    board.write32(0x15000070, program.base());
    board.write32(0x15000074, 0x483FFFFC);
    board.write32(0x15000078, 0);
    board.write32(0x15000058, 3);
    HikaruGpu::CpRun run = board.gpu->run_cp(1'000'000);
    ASSERT_TRUE(run.stopped);
    board.gpu->end_cp();
    board.gpu->end_frame();
    board.renderer->frame_ended();
    board.renderer->take_frame(frame, ScreenPlacement{}, *board.gpu);
    board.renderer->draw_frame();
    board.after_frame();
  }
}

// The textured quad with a translucent white quad of half alpha in front of
// its left half.
inline CpAssembler translucent_quad_program() {
  CpAssembler program = quad_program(false);
  const uint32_t tri = vtx::kTriangle | vtx::kTwoSided;
  const uint32_t half = vtx::alpha(128);
  program
      .material_word(8, 0)   // no texture, no lighting
      .material_word(10, 0)  // blend mode 0: by alpha
      .polytype(6, 0xFF)
      .push_all(-0.95f, 0.7125f, -1.9f, 0, 0, 0, 0, 1, half)
      .push_all(0, 0.7125f, -1.9f, 0, 0, 0, 0, 1, half)
      .push_all(-0.95f, -0.7125f, -1.9f, 0, 0, 0, 0, 1, half | tri)
      .push_all(0, -0.7125f, -1.9f, 0, 0, 0, 0, 1, half | tri | vtx::kWinding)
      .kill();
  return program;
}

}  // namespace vesk::test
