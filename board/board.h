#pragma once

// The board interface that the front end drives (the Hikaru board and the
// Gaelco machine both implement it), the two host interfaces through which the
// Hikaru board reaches the front end: HikaruScreen (whoever draws the board's
// frames) and HikaruPanel (whoever reads the cabinet's controls), and the
// cabinet-link settings handed to a board. Boards depend on this folder; it
// depends on no board.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk {

struct Game;
struct CabinetInputs;
struct StateStream;

// One emulated board. The front end calls it from one thread at a time.
class Board {
 public:
  virtual ~Board();
  // The game the board was built for.
  virtual const Game& game() const = 0;
  // Frames run since the last reset.
  virtual uint32_t frame_number() const = 0;
  // Runs the board for one video frame.
  virtual void run_frame() = 0;
  // True once the end-of-frame seat check has written the cabinet's seat into
  // the game's settings.
  virtual bool restart_asked() const = 0;
  virtual bool save_state(const std::string& path) = 0;
  virtual bool load_state(const std::string& path) = 0;
  // The I/O board's four output-latch bytes (lamps and the like).
  virtual std::span<const uint8_t> outputs() const = 0;
  // Extra output bytes of a board that has them; always empty on the Hikaru board.
  virtual std::span<const uint8_t> spare_bytes() const = 0;
  // Interleaved stereo samples, 44,100 a second, that sound board 0 or 1 made
  // during the last frame.
  virtual const std::vector<int16_t>& sound_samples(uint8_t board) const = 0;
  // None without a drive board; else the torque (drive_torque_of).
  virtual std::optional<int32_t> drive_torque() const = 0;
  // Each 0 or 1: network board present, cable present, link failed, previous
  // cabinet linked, next cabinet linked.
  virtual std::array<uint8_t, 5> network_status() const = 0;
  // The frame's duration in nanoseconds.
  virtual uint64_t frame_period() const = 0;

 protected:
  Board() = default;
  Board(const Board&) = default;
  Board& operator=(const Board&) = default;
};

// The torque a drive board's output byte asks of the wheel: 128 minus the
// byte, within -63..63 (0x80 is no force).
constexpr int32_t drive_torque_of(uint8_t torque_byte) {
  const int32_t torque = 128 - int32_t{torque_byte};
  return torque < -63 ? -63 : torque > 63 ? 63 : torque;
}

// Whoever draws the board's frames (the front end). The board holds a pointer
// and never owns it.
class HikaruScreen {
 public:
  virtual ~HikaruScreen();
  // The GPU has ended a frame and the front end may take it.
  virtual void frame_ended() = 0;
  // A rectangle of texture RAM bank 0 or 1 (texels of the 2048 x 1024 bank)
  // was written: returns only when the front end is not drawing a frame it
  // took, then drops every cached texture that overlaps the rectangle.
  virtual void texture_written(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) = 0;
  // Returns when the front end is not drawing.
  virtual void wait_idle() = 0;
  // Waits as wait_idle does, then drops every cached texture of both banks.
  virtual void textures_reset() = 0;
  // The screen's part of a save state.
  virtual bool save(StateStream& stream) = 0;
  virtual bool load(StateStream& stream) = 0;
  // Reads the screen's items as load does and checks them, changing nothing:
  // the board checks a whole state before it resets itself to load it. A
  // screen that cannot check its items refuses every state.
  virtual bool check(StateStream& stream) {
    (void)stream;
    return false;
  }

 protected:
  HikaruScreen() = default;
  HikaruScreen(const HikaruScreen&) = default;
  HikaruScreen& operator=(const HikaruScreen&) = default;
};

// Whoever reads the cabinet's controls (the front end); not owned.
class HikaruPanel {
 public:
  virtual ~HikaruPanel();
  // Fills the block with the cabinet's controls as they are now.
  virtual void poll(CabinetInputs& inputs) = 0;

 protected:
  HikaruPanel() = default;
  HikaruPanel(const HikaruPanel&) = default;
  HikaruPanel& operator=(const HikaruPanel&) = default;
};

// The cabinet-link settings: the front end fills them with these defaults and
// hands them to the board, whose network set-up lets VESK_NETBD,
// VESK_NETBD_PORT, VESK_NETBD_NEXT and VESK_NETBD_CABINET replace them.
struct NetLinkSettings {
  // 0 no network board, 1 loop (every frame the board sends comes back to
  // it), 2 ring (cabinets linked over TCP).
  int32_t mode = 0;
  // The TCP port on which the previous cabinet comes in.
  uint16_t port = 13404;
  // The next cabinet: a host address, or a host address and a port joined by a colon.
  std::string next_cabinet;
  // This cabinet's number in the link, counted from 1.
  int32_t cabinet = 1;
};

}  // namespace vesk
