#pragma once

// What the frame loop uses of a Gaelco game and of the drawing that shows its
// Neon 250 scenes. The Gaelco board and its drawing join with their own work;
// until then no game of that family gets a board, and tests stand in for both
// through these interfaces.

#include <cstdint>
#include <memory>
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
  // Writes the flash image to the saves path (games that keep none do nothing).
  virtual void save_nvram() = 0;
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
