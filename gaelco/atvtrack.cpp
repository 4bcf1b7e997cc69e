// The Gaelco board as an object: construction, build, reset, the master's
// control register and sound block, and the video RAM page stamps through
// which the scene builder learns what the slave and the pmx1 wrote.

#include "gaelco/atvtrack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "common/log.h"
#include "pmx1/pmx1_translate.h"

namespace vesk {

AtvTrack::AtvTrack(std::string set, uint32_t control_at, uint32_t sound_at,
                   std::span<const GaelcoRange> master_map, std::span<const GaelcoRange> slave_map)
    : set_name(std::move(set)),
      control_address(control_at),
      sound_address(sound_at),
      boot_page(boot_page_bytes),
      master_sdram(master_sdram_bytes),
      slave_sdram(slave_sdram_bytes),
      video_ram(video_ram_bytes),
      bus{Bus(*this, 0), Bus(*this, 1)},
      maps{master_map, slave_map} {
  scene_builder = std::make_unique<PmxSceneBuilder>(std::span<const unsigned char>(video_ram.span()));
  pmx1 = std::make_unique<Pmx1Core>(video_ram.span(),
                                    [this](uint32_t offset, uint32_t length) { pmx1_wrote(offset, length); });
}

// Members go in reverse order of declaration: the recorder closes its file,
// then the pmx1, the scene builder and both CPUs go before the memories they
// point into.
AtvTrack::~AtvTrack() = default;

void AtvTrack::build() {
  // 1. The sound recorder.
  if (const char* path = std::getenv("VESK_WAV")) {
    wav = std::make_unique<WavWriter>(path, wav_rate, 2);
    if (!wav->is_open()) log_error("VESK_WAV: cannot write '%s'\n", path);
  }
  // 2. The pmx1's 3D register writes build scenes; its interrupt line is
  // the slave's IRL level 1. The render comes in the middle of the pmx1's
  // slice: the pages its threads wrote so far are stamped first, so that a
  // texture stored just before the render is not taken from the cache.
  scene_builder->registers = &pmx1->regs;
  pmx1->on_3d_register = [this](uint32_t index, uint32_t value) {
    if (index != 0x14) return;
    pmx1->report_written();
    scene_builder->make_scene(index, value);
  };
  pmx1->on_interrupt = [this](bool level) {
    if (cpu[1]) cpu[1]->set_interrupt_line(pmx1_source, level ? 1 : 0);
  };
  // 3. Thread 0's blocks as host code, unless switched off.
  if (env_flag("VESK_PMX1_TRANSLATE", true) && pmx1->translator == nullptr) {
    if (!pmx1_enable_translation(*pmx1))
      log_warning("pmx1: no code memory, thread 0 runs without translation\n");
  }
  pmx1->drop_translations();
  // 4. Page stamps for the scene builder's caches.
  scene_builder->unchanged_since = [this](uint32_t begin, uint32_t end, uint64_t since) {
    return unchanged_since(begin, end, since);
  };
  scene_builder->stamp = [this](uint32_t begin, uint32_t end) { return stamp_range(begin, end); };
  // 5.
  page_stamps.assign(video_pages, ~uint64_t{0});
  for (unsigned i = 0; i < 2; ++i) {
    cache_ram[i].assign(cache_ram_bytes, 0);
    onchip_image[i].assign(sh4_onchip_size, 0);
  }
  // 6. Both CPUs at 198 MHz (clock mode 3), translated, with the idle-loop
  // analyser on and allowed to skip loops that poll quiet pages.
  const bool translate = env_flag("VESK_SH4_TRANSLATE", true);
  const bool turns = env_flag("VESK_TURNS", true);
  for (unsigned i = 0; i < 2; ++i) {
    cpu[i].reset();
    cpu[i] = std::make_unique<Sh4>(bus[i], std::span<uint8_t>(onchip_image[i]), i == 0, 1, 3);
    if (translate) cpu[i]->enable_host_code();
    cpu[i]->analyser_on = turns ? 1 : 0;
    cpu[i]->idle_map_on = 1;
    cpu[i]->clear_idle_records();
  }
}

void AtvTrack::reset() {
  // 1-2. Memories.
  std::fill(boot_page.begin(), boot_page.end(), 0);
  std::copy_n(boot_image.begin(), std::min(boot_image.size(), boot_page.size()), boot_page.begin());
  master_sdram.clear();
  slave_sdram.clear();
  video_ram.clear();
  for (auto& ram : cache_ram) std::fill(ram.begin(), ram.end(), 0);
  control = 0;
  port_out = 0;
  slave_armed = false;
  slave_runs = false;
  // 3.
  pmx1->reset();
  if (pmx1->on_interrupt) pmx1->on_interrupt(false);
  // 4. Every page counts as written until it is stamped.
  std::fill(page_stamps.begin(), page_stamps.end(), ~uint64_t{0});
  sound_irq = false;
  adc_count = adc_address = 0;
  adc_clock = false;
  kick_clock = false;
  nor_state = 0;
  frames = 0;
  std::memset(sound_block, 0, sizeof sound_block);
  kick_count = 0;
  sample_clock = sample_index = sample_half = 0;
  // 5. Page tables.
  for (unsigned i = 0; i < 2; ++i) map_memory(*cpu[i], i);
  // 6.
  cpu[0]->reset();
  cpu[1]->reset();
  cpu[1]->run_state = 1;
  cpu[1]->request_exit();
}

// ---- Control register, link word, sound block ----

void AtvTrack::write_control(uint32_t offset, unsigned size, uint64_t value) {
  // +4..7 is the link word; without a link it goes nowhere.
  if (offset >= 4) return;
  control = uint32_t(value);
  Sh4& s = *cpu[1];
  if ((control & 4) && slave_armed) {
    if (!slave_runs) {
      s.reset();
      s.release();
      slave_runs = true;
    }
  } else if (slave_runs) {
    s.run_state = 1;
    s.request_exit();
    slave_runs = false;
  }
}

void AtvTrack::write_sound(uint32_t offset, unsigned size, uint64_t value) {
  for (unsigned i = 0; i < size && offset + i < sizeof sound_block; ++i)
    sound_block[offset + i] = uint8_t(value >> (8 * i));
  // Any write acknowledges the sound interrupt.
  if (sound_irq) {
    sound_irq = false;
    cpu[0]->set_interrupt_line(sound_source, 0);
  }
}

// ---- Video RAM page stamps ----
//
// The slave writes video RAM through its page tables, so the board learns of
// a write by arming the page: its write entries move into the deferred table,
// and the next write takes the slow path, which puts them back. A page whose
// deferred entry is empty was written since it was armed (or never armed).

void AtvTrack::arm_page(uint32_t page) {
  Sh4& s = *cpu[1];
  const uint32_t index = 0x18000 + page;
  s.deferred_pages[index] = video_ram.data() + (size_t{page} << 12);
  for (uint32_t view = 0; view < 7; ++view) s.write_pages[index + view * sh4_physical_pages] = nullptr;
}

void AtvTrack::mark_and_arm(uint32_t begin, uint32_t end) {
  end = std::min(end, video_ram_bytes);
  if (begin >= end) return;
  Sh4& s = *cpu[1];
  for (uint32_t page = begin >> 12; page <= (end - 1) >> 12; ++page) {
    if (s.deferred_pages[0x18000 + page]) continue;
    page_stamps[page] = stamp;
    arm_page(page);
  }
}

bool AtvTrack::unchanged_since(uint32_t begin, uint32_t end, uint64_t since) {
  end = std::min(end, video_ram_bytes);
  if (begin >= end) return true;
  mark_and_arm(begin, end);
  for (uint32_t page = begin >> 12; page <= (end - 1) >> 12; ++page)
    if (page_stamps[page] >= since) return false;
  return true;
}

uint64_t AtvTrack::stamp_range(uint32_t begin, uint32_t end) {
  mark_and_arm(begin, end);
  return ++stamp;
}

void AtvTrack::pmx1_wrote(uint32_t offset, uint32_t length) {
  if (length == 0 || offset >= video_ram_bytes) return;
  length = std::min(length, video_ram_bytes - offset);
  cpu[1]->note_code_written(0x18000000 + offset, length);
  for (uint32_t page = offset >> 12; page <= (offset + length - 1) >> 12; ++page) page_stamps[page] = stamp;
}

}  // namespace vesk
