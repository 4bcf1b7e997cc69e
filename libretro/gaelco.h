#pragma once

// What the frame loop uses of a Gaelco game and of the drawing that shows its
// Neon 250 scenes: the real board (libretro/gaelco_board.cpp) and the
// drawing of the interface in use implement them, and tests stand in for
// both through them.

#include <array>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "board/cabinet_inputs.h"
#include "drawing/pmx_scene.h"

namespace vesk {

class GaelcoMachine {
 public:
  virtual ~GaelcoMachine() = default;
  // Sets the board's switches and channels from the inputs and runs one frame.
  virtual void run_frame(const CabinetInputs& inputs, uint32_t scale, uint32_t upscale_mode,
                         bool fragment_lists) = 0;
  // Moves the board's finished scene into `kept` when one was ready (true),
  // clearing the board's flag; otherwise `kept` stays as it was.
  virtual bool take_scene(PmxScene& kept) = 0;
  // Bit 0 of the display control: clear when the board blanks its display.
  virtual bool display_on() const = 0;
  virtual uint32_t frame_counter() const = 0;
  // The main pair's interleaved stereo samples of the last frame, 32,227 a second.
  virtual const std::vector<int16_t>& samples() const = 0;
  // The second pair's interleaved stereo samples of the last frame; its
  // first channel feeds the cabinet's woofer.
  virtual const std::vector<int16_t>& second_samples() const = 0;
  // Writes the flash image to the saves path (games that keep none do
  // nothing); false when it could not be written (its ERROR line told).
  virtual bool save_nvram() = 0;

  // The game's three output bytes (output n is bit 0x80 >> ((n - 1) % 8) of
  // byte (n - 1) / 8) and the level bytes of outputs 1 to 24.
  virtual std::span<const uint8_t> output_bytes() const = 0;
  virtual std::span<const uint8_t> output_levels() const = 0;
  // Games with a wheel motor, and the board's four motor registers.
  virtual bool wheel_motor() const = 0;
  virtual std::array<uint8_t, 4> motor_registers() const = 0;

  // Writes the items of the board's save state after the header, in the
  // state file's order (the set name, the frame counter, the memories, ...
  // the flash image); false on a failure.
  virtual bool write_state_items(std::FILE* file) = 0;
  // Reads a state file of this format back into the board; false (after its
  // own message) when it is of another game or cannot be read.
  virtual bool load_state(const std::string& path) = 0;

  // The keys of the images the board's scenes made that a drawing may hold
  // as textures (a board that goes leaves them to be dropped).
  virtual std::vector<uint32_t> image_keys() const = 0;
  // A new drawing holds no texture: every image is made again when used.
  virtual void forget_images() = 0;
};

class GaelcoDrawing {
 public:
  virtual ~GaelcoDrawing() = default;
  virtual void set_scale(uint32_t scale) = 0;
  virtual bool can_draw_native() = 0;
  virtual bool can_list_fragments() = 0;
  // Draws the front end's kept scene.
  virtual void draw_scene(const PmxScene& scene, uint32_t anisotropy) = 0;
  virtual void hand_over_picture() = 0;
  // A black picture of the final picture's size (the display blanked).
  virtual void hand_over_blank(uint32_t scale) = 0;
};

}  // namespace vesk
