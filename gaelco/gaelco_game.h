#pragma once

// A loaded Gaelco game: its board, built from the game's ROM set (flash
// chips, program units, the boot program gathered from the FPGA
// configuration), the kept flash laid over it and the cabinet's settings
// written into it; and, each frame, the front end's cabinet inputs turned
// into the board's switch bytes, converter channels and kick sensor, and the
// board's latches turned back into an output report.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "board/cabinet_inputs.h"
#include "gaelco/atvtrack.h"
#include "games/game.h"

namespace vesk {

// What the front end chooses for a game it builds.
struct GaelcoSetup {
  std::string saves_folder;   // empty: no kept.bin
  uint32_t start_volume = 0;  // smashdrv's start volume option, 0-4
};

class GaelcoGame {
 public:
  struct KickState {
    float pull_side = 0, pull_depth = 0, forward_peak = 0;
    uint32_t pull_frames = 0, kick_timer = 0, rest_frames = 0;
    bool waiting = false;
    uint8_t strength = 48, side = 128, forward = 128;
  };
  // Per player: the converter channel of the kick's side axis, of its
  // forward axis, and whether the player kicks at all.
  struct KickChannels {
    uint8_t side = 0, forward = 0, present = 0;
  };

  GaelcoGame() = default;
  GaelcoGame(const GaelcoGame&) = delete;
  GaelcoGame& operator=(const GaelcoGame&) = delete;
  ~GaelcoGame();

  // One front-end frame: the inputs into the board, then the board's frame,
  // then the output report.
  void run_frame(const CabinetInputs& inputs, uint32_t scale, uint32_t upscale_mode, bool list_fragments);
  // Steps of run_frame: the board's switch bytes, channels and kick sensor
  // from the inputs (with the frame counter before the frame), and the
  // report from the board's latches.
  void set_inputs(const CabinetInputs& inputs);
  void report_outputs();
  // Output n (1-24): on, and its level.
  bool output_on(uint32_t n) const {
    return n >= 1 && n <= 24 && (output_bytes[(n - 1) / 8] >> (7 - (n - 1) % 8)) & 1;
  }

  // Members in this order.
  std::string saves_path;
  std::unique_ptr<AtvTrack> board;
  std::vector<Game::Control> controls;
  std::vector<uint16_t> grounded;  // low byte the switch byte, high byte the bit
  std::vector<uint32_t> grounded_analog;
  KickChannels kick_channels[2];
  uint32_t volume_down_frames = 0;
  uint32_t volume_up_frames = 0;
  uint32_t coin_hold = 0;
  KickState kick[2];
  uint8_t output_bytes[3] = {};
  uint8_t output_levels[24] = {};
  bool wheel_motor = false;
};

// One kick gesture's frame for a player: the stick's side and forward
// values (0x8000 centre).
void kick_frame(GaelcoGame::KickState& k, uint16_t side_value, uint16_t forward_value);

// Builds the game's board; null after an "ERROR: " line when it cannot.
std::unique_ptr<GaelcoGame> make_gaelco(const Game& game, const GaelcoSetup& setup);

// 4,096 bits of the boot program from one half (0 or 1) of the FPGA
// configuration.
void gather_boot_bits(uint8_t out[512], std::span<const uint8_t> configuration, unsigned half);
// The 1 KB boot program of revision 020419 from the FPGA configuration.
std::vector<uint8_t> make_boot_image(std::span<const uint8_t> configuration);
// The shortest configuration that holds the boot program, less one byte.
inline constexpr size_t fpga_too_short = 25446;

// The program image of revision 010131 from its 16-bit units: "sdra" unit k
// at 4k, "sdrb" unit k at 4k + 2, "sdrc" from 0x2000000.
std::vector<uint8_t> make_program_image(std::span<const uint8_t> sdra, std::span<const uint8_t> sdrb,
                                        std::span<const uint8_t> sdrc);

// Clears a seat field in the settings record kept in NOR sectors 0x3F and
// 0x3E (512-byte blocks, word 121 the sum of words 0-120, word 122 its
// complement), keeping the sums right.
void clear_nor_seat(AtvTrack& board, uint32_t byte, uint32_t shift, uint32_t bits);

}  // namespace vesk
