#pragma once

// Where the Renderer's frame time goes: the drawing of a frame is cut into
// fourteen phases; the Renderer marks the start of each, and consecutive
// marks give per-phase times on the frontend's thread (steady clock) and,
// when the drawing can tell, on the graphics card (time stamps in its
// command stream, read four frames later so that measuring never waits).
// Off unless the Renderer's settings ask for it; then nothing is recorded.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "drawing/drawing.h"

namespace vesk {

class DrawingProfiler {
 public:
  static constexpr uint32_t kPhases = 14;
  static constexpr uint32_t kNoPhase = 14;  // also the mark that closes a frame

  struct Statistics {
    uint64_t cpu_total = 0;  // nanoseconds
    uint64_t card_total = 0;
    uint64_t cpu_worst = 0;
    uint64_t card_worst = 0;
    uint64_t marks = 0;  // times the phase was entered
    uint64_t meshes = 0;
    uint64_t triangles = 0;
  };

  DrawingProfiler(Drawing& drawing, bool on);

  bool on() const { return on_; }
  // A frame is being measured: the Renderer marks phases only then.
  bool in_frame() const { return in_frame_; }
  // Records the start of a phase; returns the phase that was current.
  uint32_t mark(uint32_t phase);
  // Closes the frame being measured (its thread times counted) and opens the
  // next; card times of the frame four before are counted when ready.
  void next_frame();
  // One more mesh of that many triangles in the current phase.
  void count_mesh(uint64_t triangles);
  // A list's fragment count was waited for.
  void count_fragments(uint32_t fragments);
  // Gives every stamp back to the drawing.
  void release();
  // The table of phase times on `out`, when any frame was measured.
  void print(std::FILE* out) const;
  // The same table in the log, a line at a time.
  void tell() const;

  const Statistics& statistics(uint32_t phase) const { return stats_[phase]; }
  uint64_t cpu_frames() const { return cpu_frames_; }
  uint64_t card_frames() const { return card_frames_; }

  static const char* phase_name(uint32_t phase);

  // The thread's clock in nanoseconds: the steady clock unless a test sets
  // one of its own.
  void set_clock(std::function<uint64_t()> clock) { clock_ = std::move(clock); }

 private:
  struct Mark {
    uint64_t phase;
    uint64_t time;   // steady clock, nanoseconds
    uint64_t stamp;  // the card's stamp id, 0 without card time
  };

  Drawing& drawing_;
  bool on_;
  bool card_time_;
  uint32_t phase_ = kNoPhase;
  bool in_frame_ = false;
  std::array<std::vector<Mark>, 4> marks_;
  uint32_t frame_ = 0;
  std::array<Statistics, kPhases> stats_{};
  uint64_t cpu_frames_ = 0;
  uint64_t card_frames_ = 0;
  uint64_t lists_counted_ = 0;
  uint64_t fragments_counted_ = 0;
  uint32_t most_fragments_ = 0;
  std::function<uint64_t()> clock_;
};

}  // namespace vesk
