// Building a Gaelco game's board from its ROM set, and its per-frame inputs
// and outputs.

#include "gaelco/gaelco_game.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "common/byte_order.h"
#include "common/log.h"

namespace vesk {

namespace {

// Image keys stay unique in the process: a rebuilt board's scene builder
// goes on where the last one stopped, so that a drawing that outlives a
// board never takes a new image for an old one's texture.
std::atomic<uint32_t>& next_image_key() {
  // Process-wide and only ever raised: each build starts its scene builder's image numbering here,
  // and each destroyed game lifts it to where its builder stopped.
  static std::atomic<uint32_t> key{1};
  return key;
}

// Indexed by smashdrv's start volume option, clamped to 4: the number of frames the volume-up
// switch is held, so option 2 holds it for 122 frames.
constexpr uint32_t kStartVolume[5] = {0, 96, 122, 147, 180};

}  // namespace

GaelcoGame::~GaelcoGame() {
  if (board && board->scene_builder) {
    uint32_t seen = next_image_key().load();
    const uint32_t mine = board->scene_builder->next_image;
    // Lifts the shared key to `mine` only when that is higher; a failed exchange reloads `seen`,
    // so the loop also ends once another game has stored a value at least as high.
    while (mine > seen && !next_image_key().compare_exchange_weak(seen, mine)) {
    }
  }
}

// ---- Boot program ----

void gather_boot_bits(uint8_t out[512], std::span<const uint8_t> configuration, unsigned half) {
  // The loop only ORs bits in, so the output must start cleared.
  std::memset(out, 0, 512);
  for (uint32_t i = 0; i < 4096; ++i) {
    // Output bit i takes its source bit s from a shuffled index b. For i = 0 in half 0, b is
    // 0xFC0, s is 63 * 616 + 8921 = 47729, so bit 1 of configuration byte 5966 is read. Bits past
    // the configuration's end read as 0.
    const uint32_t b = ((i & 0xF007) | ((i >> 7) & 0x18) | ((4 * i) & 0xFE0)) ^ 0xFC0;
    const uint32_t s = (b >> 6) * 616 + (b & 0x1F) + ((i & 8) ? 63 : 0) + 8921 + (half == 1 ? 77616 : 0);
    const uint32_t bit = (s >> 3) < configuration.size() ? (configuration[s >> 3] >> (s & 7)) & 1 : 0;
    out[i >> 3] |= uint8_t(bit << (i & 7));
  }
}

namespace {

constexpr uint8_t kP0[16] = {3, 5, 7, 9, 1, 15, 11, 13, 4, 12, 14, 6, 2, 10, 0, 8};
constexpr uint8_t kP1[16] = {13, 5, 7, 11, 9, 1, 3, 15, 2, 14, 12, 10, 8, 4, 0, 6};

// Moves bit j of `w` to bit to[j]. Both tables hold each of 0-15 once, so no bit is lost; with
// kP0, w = 1 gives 8.
uint16_t permute(uint16_t w, const uint8_t (&to)[16]) {
  uint16_t r = 0;
  for (unsigned j = 0; j < 16; ++j) r |= uint16_t(((w >> j) & 1) << to[j]);
  return r;
}

}  // namespace

std::vector<uint8_t> make_boot_image(std::span<const uint8_t> configuration) {
  uint8_t halves[2][512];
  gather_boot_bits(halves[0], configuration, 0);
  gather_boot_bits(halves[1], configuration, 1);
  std::vector<uint8_t> image(1024);
  // Word k takes half 0's k-th little-endian 16-bit unit, permuted by kP0, as its high half and
  // half 1's, permuted by kP1, as its low half. The 256 words fill the 1024 bytes.
  for (uint32_t k = 0; k < 256; ++k) {
    const uint32_t word = uint32_t{permute(load_le<uint16_t>(halves[0] + 2 * k), kP0)} << 16 |
                          permute(load_le<uint16_t>(halves[1] + 2 * k), kP1);
    store_le<uint32_t>(image.data() + 4 * k, word);
  }
  return image;
}

std::vector<uint8_t> make_program_image(std::span<const uint8_t> sdra, std::span<const uint8_t> sdrb,
                                        std::span<const uint8_t> sdrc) {
  // Bytes no unit covers stay 0xFF. The sdra unit at byte i lands at 2i, so unit k lands at 4k; an
  // odd last byte is dropped.
  std::vector<uint8_t> image(AtvTrack::rom_bytes, 0xFF);
  const size_t a_end = std::min<size_t>(sdra.size() & ~size_t{1}, 0x2000000);
  for (size_t i = 0; i < a_end; i += 2) {
    image[2 * i] = sdra[i];
    image[2 * i + 1] = sdra[i + 1];
  }
  const size_t b_end = std::min<size_t>(sdrb.size(), 0x2000001);
  // Only odd i are visited, so the pair (i - 1, i) is unit k = (i - 1) / 2 and lands at 4k + 2.
  for (size_t i = 1; i < b_end; i += 2) {
    image[2 * i] = sdrb[i - 1];
    image[2 * i + 1] = sdrb[i];
  }
  std::copy_n(sdrc.begin(), std::min<size_t>(sdrc.size(), 0x2000000), image.begin() + 0x2000000);
  return image;
}

// ---- Settings written at every build ----

void clear_nor_seat(AtvTrack& board, uint32_t byte, uint32_t shift, uint32_t bits) {
  // Byte 483 is the last byte of words 0-120, the only words the sum covers. `shift + bits` of at
  // most 8 keeps the mask inside one byte: bits 2 with shift 3 gives 0x18.
  if (byte > 483 || bits == 0 || shift + bits > 8 || board.nor_flash.size() < AtvTrack::nor_bytes) return;
  uint8_t* flash = board.nor_flash.data();
  // Blocks are tried from offset 0xFE00 down to 0, sector 0x3F before 0x3E at each offset. Only
  // the first block whose words 121 and 122 are complements is touched; the sum itself is not
  // checked before the change.
  for (int32_t offset = 0xFE00; offset >= 0; offset -= 512) {
    for (uint32_t sector : {0x3Fu, 0x3Eu}) {
      uint8_t* block = flash + (sector << 16) + uint32_t(offset);
      if (load_le<uint32_t>(block + 4 * 121) != ~load_le<uint32_t>(block + 4 * 122)) continue;
      const uint8_t mask = uint8_t(((1u << bits) - 1) << shift);
      // A field that is already clear leaves the block unmarked, so kept.bin gets no record for
      // it.
      if (!(block[byte] & mask)) return;
      block[byte] &= uint8_t(~mask);
      uint32_t sum = 0;
      for (uint32_t w = 0; w <= 120; ++w) sum += load_le<uint32_t>(block + 4 * w);
      store_le<uint32_t>(block + 4 * 121, sum);
      store_le<uint32_t>(block + 4 * 122, ~sum);
      // Marks the sector so that flash_image writes it out.
      board.nor_changed.insert(sector);
      return;
    }
  }
}

// ---- Building ----

std::unique_ptr<GaelcoGame> make_gaelco(const Game& game, const GaelcoSetup& setup) {
  auto g = std::make_unique<GaelcoGame>();
  // 1.
  if (!setup.saves_folder.empty()) {
    g->saves_path = setup.saves_folder + "/kept.bin";
    std::error_code ignored;
    std::filesystem::create_directories(setup.saves_folder, ignored);
  }
  // 2.
  const bool smashdrv = game.mach == "smashdrv";
  if (smashdrv) {
    g->volume_down_frames = 200;
    // Only smashdrv sets these, and set_inputs presses the volume switches only while
    // volume_down_frames is nonzero.
    g->volume_up_frames = kStartVolume[std::min<uint32_t>(setup.start_volume, 4)];
  }
  // 3-4.
  if (smashdrv) {
    const auto nor = game.find_section("program");
    g->board = std::make_unique<Ref010131>(
        game.name,
        make_program_image(game.find_section("sdra"), game.find_section("sdrb"), game.find_section("sdrc")),
        std::vector<uint8_t>(nor.begin(), nor.end()));
  } else {
    std::array<std::vector<uint8_t>, 4> chips;
    for (unsigned k = 0; k < 4; ++k) {
      const auto section = game.find_section("nand" + std::to_string(k));
      chips[k].assign(section.begin(), section.end());
    }
    std::vector<uint8_t> boot;
    const auto fpga = game.find_section("fpga");
    // A configuration this short still builds the board, with an empty boot program.
    if (fpga.size() > fpga_too_short)
      boot = make_boot_image(fpga);
    else
      log_error("atvtrack: the FPGA configuration is too short for its boot program\n");
    g->board = std::make_unique<Ref020419>(game.name, std::move(boot), NandFlash(std::move(chips)));
  }
  AtvTrack& b = *g->board;
  // 5.
  b.build();
  b.scene_builder->next_image = next_image_key().load();
  // 6.
  g->controls = game.controls;
  // Packed as set_inputs reads it: the low byte (& 3) is the switch byte, the high byte (& 7) is
  // the bit.
  for (const Game::PortBit& p : game.grounded_ports) g->grounded.push_back(uint16_t(p.byte | p.bit << 8));
  g->grounded_analog = game.grounded_analog;
  g->wheel_motor = game.wheel_motor;
  for (const Game::Control& c : g->controls) {
    // Only players 0 and 1 get kick channels; a later control with the same axis overwrites an
    // earlier one's channel.
    if (c.ball == Game::Ball::none || c.player > 1) continue;
    GaelcoGame::KickChannels& k = g->kick_channels[c.player];
    k.present = 1;
    (c.ball == Game::Ball::side ? k.side : k.forward) = c.channel;
  }
  // 7.
  b.set_name = game.name;
  b.has_platform = game.motion_platform;
  // 8.
  if (!g->saves_path.empty()) b.load_nvram(g->saves_path);
  b.reset();
  // 9. No link is ever attached: the cabinet has no seat.
  const Game::LinkSeat& seat = game.link;
  if (seat.store == Game::LinkSeat::Store::nand)
    write_nand_setting(b.nand, seat.byte, seat.shift, seat.bits, 0, 0);
  else if (seat.store == Game::LinkSeat::Store::flash)
    clear_nor_seat(b, seat.byte, seat.shift, seat.bits);
  // 10.
  for (const Game::Cabinet& c : game.cabinets) {
    if (!c.nand_setting) continue;
    const Game::NandSetting& s = *c.nand_setting;
    // Every other cabinet's byte is put back to standard only where it holds that cabinet's value,
    // because a condition of 256 or more compares the field with its low byte.
    if (c.id == game.cabinet)
      write_nand_setting(b.nand, s.byte, 0, 8, s.value, 0);
    else
      write_nand_setting(b.nand, s.byte, 0, 8, s.standard, s.value + 256u);
  }
  return g;
}

// ---- Each frame ----

void kick_frame(GaelcoGame::KickState& k, uint16_t side_value, uint16_t forward_value) {
  // Maps 0 to -1, 0x8000 to 0 and 0xFFFF to almost 1.
  const float x = (float(side_value) - 32768.0f) / 32768.0f;
  const float y = (float(forward_value) - 32768.0f) / 32768.0f;
  // 1.
  k.forward_peak = std::max(k.forward_peak, y);
  if (std::hypot(x, y) < 0.2f) {
    // Twenty frames in a row within 0.2 of centre forget the forward peak.
    if (++k.rest_frames > 19) k.forward_peak = 0;
  } else {
    k.rest_frames = 0;
  }
  // 2-5.
  if (k.kick_timer != 0) {
    // A kick's values are held for 3 frames, then fall back to rest: strength 48, both axes 128.
    if (--k.kick_timer == 0) {
      k.strength = 48;
      k.side = 128;
      k.forward = 128;
    }
  } else if (k.waiting) {
    // After a kick nothing more happens until the stick leaves the pulled-back zone below -0.2.
    k.waiting = y < -0.2f;
  } else if (y < -0.3f) {
    // Keeps the side of the deepest pull; the kick fires on the third frame pulled back past 0.3.
    if (k.pull_depth <= -y) {
      k.pull_side = x;
      k.pull_depth = -y;
    }
    if (++k.pull_frames > 2) {
      // With a full straight pull (depth 1, side 0), g is 1 and h is 127 / 1.2, about 105.8.
      // Divided by sqrt(2), that is 74.8, so both side and forward become 202. A forward peak of
      // 0.5 gives strength 148.
      const float g = (std::hypot(k.pull_side, k.pull_depth) - 0.3f) / 0.7f;
      float h = g < 0 ? 10.0f / 1.2f : g > 1 ? 127.0f / 1.2f : (117.0f * g * g * g + 10.0f) / 1.2f;
      k.waiting = true;
      k.strength = uint8_t(int32_t(std::trunc(200.0f * k.forward_peak)) + 48);
      k.pull_depth = 0;
      k.forward_peak = 0;
      h = h / std::sqrt(2.0f * (k.pull_side * k.pull_side + 1.0f));
      k.side = uint8_t(int32_t(std::trunc((1.0f - k.pull_side) * h + 128.0f)));
      k.forward = uint8_t(int32_t(std::trunc(h * (k.pull_side + 1.0f) + 128.0f)));
      k.pull_frames = 0;
      k.kick_timer = 3;
    }
  } else {
    // A pull shallower than 0.3 discards any partial pull.
    k.pull_depth = 0;
    k.pull_frames = 0;
  }
}

void GaelcoGame::set_inputs(const CabinetInputs& in) {
  AtvTrack& b = *board;
  const uint32_t f = b.frames;
  // 1.
  uint8_t sw[4] = {};
  // 0x80 is the centre for channels that no control drives.
  uint8_t adc[4] = {0x80, 0x80, 0x80, 0x80};
  // 2. The coin switch stays closed for 5 frames after the pulse.
  if (in.coins[0] != 0 || in.coins[1] != 0) {
    sw[0] |= 0x20;
    coin_hold = 5;
  } else if (coin_hold > 0) {
    sw[0] |= 0x20;
    --coin_hold;
  }
  // 3.
  if (in.system & 0x80) sw[0] |= 0x08;
  if (in.players[0] & 0x4000) sw[0] |= 0x02;
  // 4. smashdrv sets its start volume with the cabinet's volume switches.
  if (const uint32_t d = volume_down_frames; d != 0) {
    const uint32_t u = volume_up_frames;
    // For smashdrv with option 2 (d = 200, u = 122), volume-down is held on frames 60-259 and
    // volume-up on frames 270-391.
    if (f > 59 && f < d + 60)
      sw[0] |= 0x04;
    else if (f >= d + 70 && f < d + u + 70)
      sw[0] |= 0x01;
  }
  // 5.
  for (const Game::Control& c : controls) {
    if (c.port && c.port->byte < 4 && c.switch_code.player < 2 &&
        (in.players[c.switch_code.player] & c.switch_code.mask) != 0)
      sw[c.port->byte] |= uint8_t(1u << (c.port->bit & 7));
    if (c.span) {
      const double lo = c.span->first, hi = c.span->second;
      // Maps 0-65535 onto [lo, hi]: with lo 0 and hi 255, an input of 32768 gives 127.50…, which
      // rounds to 128. The input is read from channel & 7 but written to converter & 3.
      const double v = double(in.analog[c.channel & 7]) / 65535.0 * (hi - lo) + lo;
      adc[c.channel & 3] = uint8_t(std::clamp<long>(std::lround(v), 0, 255));
    }
  }
  // 6.
  for (uint16_t g : grounded) sw[g & 3] |= uint8_t(1u << ((g >> 8) & 7));
  for (uint32_t a : grounded_analog) adc[a & 3] = 0;
  // 7.
  if (kick_channels[0].present || kick_channels[1].present) {
    for (unsigned p = 0; p < 2; ++p) {
      const KickChannels& ch = kick_channels[p];
      if (ch.present) kick_frame(kick[p], in.analog[ch.side & 7], in.analog[ch.forward & 7]);
      b.kick[3 * p] = kick[p].strength;
      b.kick[3 * p + 1] = kick[p].side;
      b.kick[3 * p + 2] = kick[p].forward;
      b.kick_active[p] = kick[p].kick_timer != 0;
    }
    b.kick_on = true;
  }
  // 8.
  std::memcpy(b.switches, sw, 4);
  std::memcpy(b.adc, adc, 4);
}

void GaelcoGame::report_outputs() {
  std::memset(output_bytes, 0, sizeof output_bytes);
  std::memset(output_levels, 0, sizeof output_levels);
  auto set = [&](uint32_t n, uint8_t level) {
    // Output n is bit 7 - (n - 1) % 8 of byte (n - 1) / 8, most significant bit first: output 17
    // is 0x80 of byte 2.
    output_bytes[(n - 1) / 8] |= uint8_t(0x80 >> ((n - 1) % 8));
    output_levels[n - 1] = level;
  };
  // Lamp bits 0-10 become outputs 1-11 at full level; motors 0-3 become outputs 17-20 at their own
  // levels.
  for (uint32_t bit = 0; bit < 11; ++bit)
    if ((board->lamps >> bit) & 1) set(bit + 1, 255);
  for (uint32_t m = 0; m < 4; ++m)
    if (board->motor[m] != 0) set(17 + m, board->motor[m]);
}

void GaelcoGame::run_frame(const CabinetInputs& inputs, uint32_t scale, uint32_t upscale_mode,
                           bool list_fragments) {
  // The inputs and the builder's settings must be in place before the board's frame, which reads
  // them; outputs are reported from the latches it leaves.
  set_inputs(inputs);
  PmxSceneBuilder& builder = *board->scene_builder;
  builder.scale = scale;
  builder.upscale_mode = upscale_mode;
  builder.list_fragments = list_fragments;
  board->run_frame();
  report_outputs();
}

}  // namespace vesk
