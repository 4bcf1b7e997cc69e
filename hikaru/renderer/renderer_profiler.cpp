/*
 * Times the phases of each drawn frame and keeps per-phase totals, worst frames and counters for
 * printing. mark records the thread time, and a card stamp when the card can tell time, into one
 * of four rotating mark lists. next_frame turns the closed frame's marks into thread times at
 * once. The card stamps of a list are read only when the ring comes back to it four frames later,
 * and only if its last stamp is ready. Either way every stamp is handed back to the drawing. The
 * first next_frame only opens a frame; print and tell show what has been gathered.
 */
#include "hikaru/renderer/renderer_profiler.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "common/log.h"

namespace vesk {

namespace {

// Only differences of these values are used, so the steady clock's epoch does not matter.
uint64_t now_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Milliseconds a frame from a total in nanoseconds; 0 over no frames.
double per_frame(uint64_t total, uint64_t frames) { return frames ? total / 1e6 / frames : 0.0; }

}  // namespace

// Indexed by the phase numbers given to mark; any number from kPhases up, kNoPhase included, gets
// an empty name.
const char* DrawingProfiler::phase_name(uint32_t phase) {
  static constexpr const char* kNames[kPhases] = {
      "the list before, counted and kept",
      "vertices, buffers cleared",
      "background polygons",
      "punch-through polygons",
      "opaque polygons",
      "shadow polygons",
      "translucent polygons, collected",
      "translucent fragments, sorted",
      "textures decoded",
      "the picture into its 3D buffer",
      "2D layers as textures",
      "picture and layers composed",
      "to the size of the window",
      "handed to the window",
  };
  return phase < kPhases ? kNames[phase] : "";
}

// Card time is used only when profiling is on and the drawing can tell time; otherwise every
// mark's stamp stays 0.
DrawingProfiler::DrawingProfiler(Drawing& drawing, bool on)
    : drawing_(drawing), on_(on), card_time_(on && drawing.tells_time()), clock_(now_ns) {}

// Marks go to the current ring entry. Only real phases are counted as entered, so the closing
// kNoPhase mark only ends the last phase. Returning the previous phase lets a caller restore it
// after a nested mark.
uint32_t DrawingProfiler::mark(uint32_t phase) {
  uint32_t previous = phase_;
  uint64_t now = clock_();
  uint64_t stamp = card_time_ ? drawing_.make_stamp() : 0;
  marks_[frame_].push_back(Mark{phase, now, stamp});
  phase_ = phase;
  if (phase < kPhases) ++stats_[phase].marks;
  return previous;
}

void DrawingProfiler::next_frame() {
  if (!on_) return;
  if (in_frame_) {
    mark(kNoPhase);
    in_frame_ = false;
    if (card_time_) drawing_.flush();
    const std::vector<Mark>& marks = marks_[frame_];
    std::array<uint64_t, kPhases> sums{};
    // Each mark's phase gets the time up to the next mark. For example, phase 2 at 100 ns, phase 3
    // at 250 and the close at 400 give 150 ns to each.
    for (size_t i = 0; i + 1 < marks.size(); ++i) {
      if (marks[i].phase < kPhases) sums[marks[i].phase] += marks[i + 1].time - marks[i].time;
    }
    for (uint32_t p = 0; p < kPhases; ++p) {
      stats_[p].cpu_total += sums[p];
      stats_[p].cpu_worst = std::max(stats_[p].cpu_worst, sums[p]);
    }
    ++cpu_frames_;
  }
  // After three more frames the index returns to this slot, so the list reached here is the one
  // written four frames ago.
  frame_ = (frame_ + 1) % 4;
  std::vector<Mark>& old = marks_[frame_];
  if (card_time_ && !old.empty()) {
    bool ready = drawing_.stamp_ready(old.back().stamp);
    if (ready) {
      std::array<uint64_t, kPhases> sums{};
      std::vector<uint64_t> times(old.size());
      for (size_t i = 0; i < old.size(); ++i) times[i] = drawing_.stamp_time(old[i].stamp);
      // Stamp 0 is one the drawing could not make (its queries all taken):
      // it has no time, and a difference from or to it would be nonsense.
      for (size_t i = 0; i + 1 < old.size(); ++i) {
        if (old[i].phase < kPhases && old[i].stamp != 0 && old[i + 1].stamp != 0 && times[i + 1] > times[i])
          sums[old[i].phase] += times[i + 1] - times[i];
      }
      for (uint32_t p = 0; p < kPhases; ++p) {
        stats_[p].card_total += sums[p];
        stats_[p].card_worst = std::max(stats_[p].card_worst, sums[p]);
      }
      ++card_frames_;
    }
    // The stamps are given back whether or not the card had finished, with ready telling the
    // drawing which case it is; the list is then cleared for reuse.
    for (const Mark& m : old) drawing_.forget_stamp(static_cast<uint32_t>(m.stamp), ready);
  }
  old.clear();
  in_frame_ = true;
}

void DrawingProfiler::count_mesh(uint64_t triangles) {
  if (phase_ >= kPhases) return;
  ++stats_[phase_].meshes;
  stats_[phase_].triangles += triangles;
}

void DrawingProfiler::count_fragments(uint32_t fragments) {
  ++lists_counted_;
  fragments_counted_ += fragments;
  most_fragments_ = std::max(most_fragments_, fragments);
}

void DrawingProfiler::release() {
  if (card_time_) {
    for (const auto& marks : marks_)
      for (const Mark& m : marks) drawing_.forget_stamp(static_cast<uint32_t>(m.stamp), true);
  }
  for (auto& marks : marks_) marks = {};
}

void DrawingProfiler::print(std::FILE* out) const {
  // Nothing is printed until at least one frame has been closed.
  if (!on_ || cpu_frames_ == 0) return;
  std::fprintf(out, "drawing: %llu frames, a frame in ms: on the thread [its worst frame]",
               static_cast<unsigned long long>(cpu_frames_));
  if (card_time_) {
    std::fprintf(out, ", for the graphics card [its worst frame] over %llu frames\n",
                 static_cast<unsigned long long>(card_frames_));
  } else {
    std::fprintf(out, "; the graphics card tells no time\n");
  }
  uint64_t cpu_all = 0, card_all = 0;
  for (uint32_t p = 0; p < kPhases; ++p) {
    const Statistics& s = stats_[p];
    // Phases never entered get no row and add nothing to the "all" row.
    if (s.marks == 0) continue;
    cpu_all += s.cpu_total;
    std::fprintf(out, "drawing:  %-34s %7.3f [%7.3f]", phase_name(p), per_frame(s.cpu_total, cpu_frames_),
                 s.cpu_worst / 1e6);
    if (card_time_) {
      card_all += s.card_total;
      std::fprintf(out, "  %7.3f [%7.3f]", per_frame(s.card_total, card_frames_), s.card_worst / 1e6);
    }
    if (s.meshes) {
      std::fprintf(out, "  %.0f meshes, %.0f triangles a frame", double(s.meshes) / cpu_frames_,
                   double(s.triangles) / cpu_frames_);
    }
    // For phase 8, the texture-decoding phase, the total number of entries over all frames is
    // shown.
    if (p == 8) std::fprintf(out, "  %llu in all", static_cast<unsigned long long>(s.marks));
    // The fragment average is per list waited for, not per frame.
    if (p == 7 && lists_counted_) {
      std::fprintf(out, "  %.0f fragments a list, %u at most", double(fragments_counted_) / lists_counted_,
                   most_fragments_);
    }
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "drawing:  %-34s %7.3f          ", "all", per_frame(cpu_all, cpu_frames_));
  if (card_time_) std::fprintf(out, "  %7.3f", per_frame(card_all, card_frames_));
  std::fprintf(out, "\n");
}

void DrawingProfiler::tell() const {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (!out) return;
  print(out);
  std::fclose(out);
  for (std::string_view rest(text, size); !rest.empty();) {
    // A last line without a newline is still logged whole: for "ab", find gives npos, the min
    // gives 1, and end is 2.
    const size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
    log_line(LogLevel::info, rest.substr(0, end));
    rest.remove_prefix(end);
  }
  std::free(text);
}

}  // namespace vesk
