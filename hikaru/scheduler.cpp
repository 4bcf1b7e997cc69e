// The frame loop: one video frame of the 31 kHz screen (528 lines of 818
// dots of a 25,947,290 Hz dot clock, 480 shown), run in slices that each end
// at the next line. Time is counted in SH-4 cycles; every other clock (the
// MIE's 16 MHz, the drive board's 8 MHz, the network board's 10 MHz, the
// sound boards' 44,100 samples a second, the dot clock) is derived from it by
// integer conversion with the remainder kept, so that nothing drifts against
// the CPUs over any run length.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "common/wav_writer.h"
#include "hikaru/hikaru.h"
#include "hikaru/saves.h"

namespace vesk {

namespace {

// Monotonic host nanoseconds, read only while statistics are on, to charge each part of a slice
// with the host time it took.
uint64_t clock_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

}  // namespace

// The earliest time held in any event slot; a slice never runs past it, and a slot that has fired
// holds kNoEvent until it is set again.
uint64_t Hikaru::next_event() const { return *std::min_element(events.begin(), events.end()); }

// Both boards' sample buffers start the frame empty, because the frame end appends sound board 0's
// samples to the WAV file; slices run until the line event that ends the frame makes one return
// true.
void Hikaru::run_frame() {
  sound[0]->samples().clear();
  sound[1]->samples().clear();
  if (bus_trace) log_info(" *** VBLANK-OUT %s ***\n", context().c_str());
  while (!run_slice()) {
  }
}

// Runs every chip from now up to the next event, in the numbered order below, and returns true
// only when a line event ended the frame.
bool Hikaru::run_slice() {
  const uint64_t target = next_event();
  uint32_t n = uint32_t(target - now);
  uint64_t t0 = stats_on ? clock_ns() : 0;

  // 1. The GPU's command processor, one instruction an SH-4 cycle.
  bool cp_ended = false;
  if (!gpu->held() && gpu->cp_state() == 3 && gpu->cp_running()) {
    // When the command processor stops before the slice's end, the CPUs run only as many cycles as
    // it executed: n = 1000 and 300 executed make the master run 300.
    const HikaruGpu::CpRun run = gpu->run_cp(n);
    if (run.stopped) {
      cp_ended = true;
      if (run.executed < n) n = run.executed;
    }
  }
  if (stats_on) {
    const uint64_t t = clock_ns();
    part_time[kChipsPart] += t - t0;
    t0 = t;
  }

  // 2. The master, then the slave for as many cycles as the master ran.
  running = 0;
  master_cpu->run(int32_t(n));
  if (sh4_trace[0]) trace_cpu(0);
  // From here on every chip and the time itself advance by r, the cycles the master really ran,
  // not by the n it was asked for.
  const uint32_t r = master_cpu->cycles_run;
  if (stats_on) {
    const uint64_t t = clock_ns();
    part_time[kMasterPart] += t - t0;
    t0 = t;
  }
  running = 1;
  if (!slave_hook_armed) {
    // Done on the first slice only: the hook is set and then the slave's held blocks are dropped.
    slave_hook_armed = true;
    slave_cpu->set_hook(kSlaveHookAddress);
    slave_cpu->drop_all_blocks();
  }
  slave_cpu->run(int32_t(r));
  if (sh4_trace[1]) trace_cpu(1);
  if (stats_on) {
    const uint64_t t = clock_ns();
    part_time[kSlavePart] += t - t0;
    t0 = t;
  }

  eeprom.count_down(r);
  // The command processor is ended only after both CPUs ran, and not when during that run it was
  // started and running again.
  if (cp_ended && !(gpu->cp_state() == 3 && gpu->cp_running())) gpu->end_cp();

  // 3. The MIE, in 16 MHz cycles.
  MieClock& mc = mie->clock();
  {
    // r SH-4 cycles become m MIE cycles, with the fraction left kept in mc.remainder for the next
    // slice.
    const uint32_t m = uint32_t(mie_ratio.convert(r, mc.remainder));
    if (m != 0) {
      IoLineBoard* io = mie->io_line_board();
      if (!io) {
        // run_mie may run past what it is asked; the excess stays in carry and is paid from later
        // slices. m = 10 and 13 run leave carry 3; a next m of 2 only lowers carry to 1 and runs
        // nothing.
        if (mc.carry < m) {
          const uint32_t ran = mie->run_mie(m - mc.carry);
          mc.carry = mc.carry + ran - m;
        } else {
          mc.carry -= m;
        }
        mc.time += m;
      } else {
        constexpr uint64_t k = IoLineBoard::kLineTimePerMieCycle;
        const uint64_t end = mc.time + m;
        // With an I/O line board the MIE runs in pieces that end where the board has something due
        // (rounded up to a whole MIE cycle: k = 4 and due 10 give cycle 3), and the board's lines
        // are delivered at each piece's end.
        uint64_t at = mc.time + mc.carry;
        while (at < end) {
          if (io->now() < end * k) io->run_until((mc.lead + at) * k);
          const uint64_t limit = std::min(io->now() / k, end);
          while (at < limit) {
            const uint64_t due = io->next_due();
            const uint64_t up_to =
                due == IoLineBoard::kNothingDue ? limit : std::min(limit, (due + k - 1) / k);
            if (at < up_to) {
              io->set_mie_time(at * k);
              at += mie->run_mie(uint32_t(up_to - at));
            }
            io->deliver(mie->mie(), at * k);
          }
        }
        // Any overshoot past this slice's end becomes the carry, as without a line board.
        mc.carry = uint32_t(at - end);
        mc.time = end;
      }
      mie->eeprom().count_down(m);
    }
  }
  if (!in_reset) update_interrupts();

  // 4. The drive board, at 8 MHz.
  if (drive) {
    const uint64_t due = drive_ratio.convert(r, drive_remainder);
    drive_target += due;
    // Only when a whole drive cycle came due.
    if (due != 0) {
      const std::span<const uint8_t> out = outputs();
      uint8_t command = 0;
      // Eight outputs from drive_first_output form the command, outputs counted from 1 and the
      // lowest numbered first in each byte at bit 7: output 9 is byte 1, mask 0x80, command bit 0.
      // The port takes the command inverted.
      for (uint32_t j = 0; j < 8; ++j) {
        const uint32_t k = game_->drive_first_output + j;  // output numbers count from 1
        const uint32_t byte = (k - 1) >> 3;
        if (k >= 1 && byte < out.size() && (out[byte] & (0x80 >> ((k - 1) & 7)))) command |= uint8_t(1u << j);
      }
      drive->set_input_port(uint8_t(~command));
      drive->set_steering(uint8_t(steering >> 8));
      drive->run_until(drive_target);
    }
  }

  // 5. The network board's clock, at 10 MHz.
  if (net) net_time += net_ratio.convert(r, net_remainder);
  if (stats_on) {
    const uint64_t t = clock_ns();
    part_time[kMiePart] += t - t0;
    t0 = t;
  }

  // 6. The sound boards: board 1 first, so that board 0 finds its samples.
  if (!(mie_port_d & 0x20)) {
    sound[0]->fill_silence(r);
    sound[1]->fill_silence(r);
  } else {
    sound[1]->run(r);
    sound[0]->run(r);
  }
  if (stats_on) part_time[kSoundPart] += clock_ns() - t0;
  ++slices;

  // 7. Time moves on.
  const uint64_t next = now + uint64_t(int64_t(int32_t(r)));
  if (next < now)
    fatal_error("scheduler at %llu: %s (%llu)", (unsigned long long)now, "time moved backwards",
                (unsigned long long)next);
  if (next > next_event())
    fatal_error("scheduler at %llu: %s (%llu)", (unsigned long long)now, "time moved past an event",
                (unsigned long long)next);
  now = next;

  // Events that came due run in slot order.
  for (;;) {
    // Slots are searched from the lowest each time, so several due events fire in slot order; a
    // line event that ends the frame returns at once, leaving any later slot for the next slice.
    uint32_t slot = kEventSlots;
    for (uint32_t i = 0; i < kEventSlots; ++i) {
      if (events[i] <= now) {
        slot = i;
        break;
      }
    }
    if (slot == kEventSlots) return false;
    const uint64_t time = events[slot];
    events[slot] = kNoEvent;
    switch (SchedulerEvent(slot)) {
      case kLineEvent:
        if (line_event(time)) return true;
        break;
      default:
        fatal_error("scheduler at %llu: %s (%u)", (unsigned long long)now, "an event of no known slot", slot);
    }
  }
}

bool Hikaru::line_event(uint64_t time) {
  // The GPU is given the line before the increment.
  ++line;
  if (!gpu->held()) {
    if (gpu->idma_pending()) gpu->idma_step();
    if (!gpu->display_held()) gpu->set_line(line - 1);
  }
  if (line == shown_lines) {
    if (bus_trace) log_info(" *** VBLANK-IN  %s ***\n", context().c_str());
    if (!gpu->held() && !gpu->display_held()) gpu->vblank_in();
  }
  if (line < lines_per_frame) {
    // Each line lasts dots_per_line dots turned into SH-4 cycles, the fraction kept in
    // dot_remainder so that lines average exactly.
    const uint64_t q = dot_ratio.convert(dots_per_line, dot_remainder);
    events[kLineEvent] = time + q;
    if (time + q < now)
      fatal_error("scheduler at %llu: %s (%llu)", (unsigned long long)now, "event dated in the past",
                  (unsigned long long)(time + q));
    return false;
  }
  if (!gpu->held() && !gpu->display_held()) gpu->end_frame();

  // The frame end.
  start_frame_timing();
  ++frame_count;
  // The network board runs here only when no net_runner is running it.
  if (net && !net_runner) net->run(net_time);
  // Waits until the game has made a backup-RAM settings block that checks (length and check word
  // at 0x3FC, block at 0x400 and an equal copy after it); then the seat is stored once and a
  // restart is asked for.
  if (seat_check_armed && backup_ram.size() >= 1024) {
    uint32_t w;
    std::memcpy(&w, backup_ram.data() + 0x3FC, 4);
    const uint32_t len = w >> 16;
    const uint8_t* block = backup_ram.data() + 0x400;
    if (len != 0 && 0x400 + 2 * size_t{len} <= backup_ram.size() &&
        (w & 0xFFFF) == settings_check(std::span<const uint8_t>(block, len)) &&
        std::memcmp(block, block + len, len) == 0 && store_seat()) {
      seat_check_armed = false;
      restart_asked_ = true;
      log_info("network board: the cabinet in its seat, switched off and on\n");
    }
  }
  if (wav) wav->append(sound[0]->samples());
  // Every 60 frames each part's time since the last report is printed per frame: 1.2e9 ns over 60
  // frames prints 20.00. The first pass only records the starting point.
  if (stats_on && frame_count % 60 == 0) {
    const uint64_t t = clock_ns();
    if (parts_line_clock != 0) {
      auto ms = [](uint64_t ns) { return double(ns) / 60'000'000.0; };
      log_warning("PARTS frame=%u all %.2f master %.2f slave %.2f chips %.2f mie %.2f sound %.2f\n",
                  frame_count, ms(t - parts_line_clock), ms(part_time[0] - parts_line_time[0]),
                  ms(part_time[1] - parts_line_time[1]), ms(part_time[2] - parts_line_time[2]),
                  ms(part_time[3] - parts_line_time[3]), ms(part_time[4] - parts_line_time[4]));
    }
    std::memcpy(parts_line_time, part_time, sizeof part_time);
    parts_line_clock = t;
  }
  return true;
}

// Reads the screen's geometry from the GPU at each frame start; a GPU reporting all zeros gets the
// built-in 31 kHz screen. The shown lines are the window's high half minus its low half:
// 0x01F00010 gives 496 - 16 = 480.
void Hikaru::start_frame_timing() {
  uint32_t dots = gpu->dots_per_line();
  uint32_t lines = gpu->lines_per_frame();
  const uint32_t v = gpu->shown_window();
  uint32_t shown = (v >> 16) - (v & 0xFFFF);
  if (dots == 0 && lines == 0 && v == 0) {
    dots = kDotsPerLine;
    lines = kLinesPerFrame;
    shown = kShownLines;
  }
  if (dots != kDotsPerLine)
    fatal_error("A screen of %u dots a line is not supported yet.\nVesk has only the 31 kHz one.", dots);
  if (shown == 0 || shown >= lines) fatal_error("a screen of %u lines with %u shown", lines, shown);
  dots_per_line = dots;
  lines_per_frame = lines;
  shown_lines = shown;

  line = 0;
  // Schedules the first line event of the new frame, resetting line to 0.
  const uint64_t q = dot_ratio.convert(kDotsPerLine, dot_remainder);
  if (now + q < now)
    fatal_error("scheduler at %llu: %s (%llu)", (unsigned long long)now, "event dated in the past",
                (unsigned long long)(now + q));
  events[kLineEvent] = now + q;
}

void Hikaru::trace_cpu(uint32_t index) {
  Sh4State s;
  cpu(index).capture_state(s);
  // A 64-bit FNV-1a hash over the captured registers, each word fed low byte first; one line with
  // the PC and the hash is written per slice and CPU.
  uint64_t hash = 0xCBF29CE484222325ull;
  auto add = [&hash](uint32_t word) {
    for (int k = 0; k < 4; ++k) {
      hash ^= (word >> (8 * k)) & 0xFF;
      hash *= 0x100000001B3ull;
    }
  };
  for (uint32_t r : s.r) add(r);
  add(s.pc);
  add(s.sr);
  for (uint32_t w : {s.pr, s.gbr, s.vbr, s.dbr, s.macl, s.mach, s.spc, s.ssr, s.sgr}) add(w);
  for (uint32_t w : s.r_bank) add(w);
  for (uint32_t w : s.fr) add(w);
  for (uint32_t w : s.xf) add(w);
  add(s.fpul);
  add(s.fpscr);
  for (uint32_t w : s.tmu_count) add(w);
  add(uint32_t(s.chosen_source));
  std::fprintf(sh4_trace[index], "%08X %016llX\n", s.pc, (unsigned long long)hash);
}

}  // namespace vesk
