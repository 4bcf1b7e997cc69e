#pragma once

// What the frame loop uses of a Gaelco game and of the drawing that shows its
// Neon 250 scenes. The Gaelco board and its drawing join with their own work;
// until then no game of that family gets a board, and tests stand in for both
// through these interfaces.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "board/cabinet_inputs.h"

namespace vesk {

class GaelcoMachine {
 public:
  virtual ~GaelcoMachine() = default;
  // Sets the board's switches and channels from the inputs and runs one frame.
  virtual void run_frame(const CabinetInputs& inputs, uint32_t scale, uint32_t upscale_mode,
                         bool fragment_lists) = 0;
  // Moves the board's finished scene into the front end's keeping when one
  // was ready (true), clearing the board's flag; otherwise drops what it took.
  virtual bool take_scene() = 0;
  // Bit 0 of the display control: clear when the board blanks its display.
  virtual bool display_on() const = 0;
  virtual uint32_t frame_counter() const = 0;
  // The main pair's interleaved stereo samples of the last frame, 32,227 a second.
  virtual const std::vector<int16_t>& samples() const = 0;
  // The second pair's interleaved stereo samples of the last frame; its
  // first channel feeds the cabinet's woofer.
  virtual const std::vector<int16_t>& second_samples() const = 0;
  // Writes the flash image to the saves path (games that keep none do nothing).
  virtual void save_nvram() = 0;

  // The game's three output bytes (output n is bit 0x80 >> ((n - 1) % 8) of
  // byte (n - 1) / 8) and the level bytes of outputs 1 to 24.
  virtual std::span<const uint8_t> output_bytes() const = 0;
  virtual std::span<const uint8_t> output_levels() const = 0;
  // Games with a wheel motor, and the board's four motor registers.
  virtual bool wheel_motor() const = 0;
  virtual std::array<uint8_t, 4> motor_registers() const = 0;

  // The items of the board's save state, in the state file's order (the set
  // name, the frame counter, the memories, ... the flash image), each whole.
  virtual std::vector<std::vector<uint8_t>> state_items() = 0;
  // Reads a state file of this format back into the board; false (after its
  // own message) when it is of another game or cannot be read.
  virtual bool load_state(const std::string& path) = 0;
};

class GaelcoDrawing {
 public:
  virtual ~GaelcoDrawing() = default;
  virtual void set_scale(uint32_t scale) = 0;
  virtual bool can_draw_native() = 0;
  virtual bool can_list_fragments() = 0;
  // Draws the front end's kept scene.
  virtual void draw_scene(uint32_t anisotropy) = 0;
  virtual void hand_over_picture() = 0;
  // A black picture of the final picture's size (the display blanked).
  virtual void hand_over_blank(uint32_t scale) = 0;
};

}  // namespace vesk
