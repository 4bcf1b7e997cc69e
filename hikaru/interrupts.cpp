// The board's interrupt wiring into the master SH-4, the callbacks that the
// GPU and the memory controllers call, and the board reset.
//
// Only the master takes board interrupts: IRL pin 1 (source 17) is its memory
// controller's end-of-DMA status, IRL pin 2 (source 18) the MIE, which
// gathers the GPU's and the sound boards' requests with its own behind a mask
// on its port 2. The slave has no board interrupt; the master reaches it
// through its NMI (port A bit 0) and the box.

#include "hikaru/hikaru.h"

namespace vesk {

namespace {
constexpr unsigned kSourceMemctl = 17;
constexpr unsigned kSourceMie = 18;
}  // namespace

void Hikaru::update_interrupts() {
  const uint8_t g = ((gpu->interrupt_pending() & ~gpu->interrupt_mask()) & 0xFF) ? 0x01 : 0x00;
  const uint8_t s = (sound[0]->interrupt_line() || sound[1]->interrupt_line()) ? 0x10 : 0x00;
  interrupt_byte = g | s;
  mie->set_interrupt_byte(interrupt_byte);

  master_cpu->set_interrupt_line(kSourceMemctl, (master_memctl.status() & MemCtl::kDmaEnded) ? 1 : 0);

  uint32_t line = 0;
  const uint8_t direction = mie->port_direction();
  if (!(direction & 0x04)) {  // port 2 is an output: the mask
    uint8_t v = interrupt_byte;
    if (!(direction & 0x20)) v |= (mie->port(5) >> 3) & 0x0E;  // the MIE's own three requests
    line = (v & mie->port(2)) ? 1 : 0;
  }
  master_cpu->set_interrupt_line(kSourceMie, line);
}

// ---- GPU callbacks ----

void Hikaru::gpu_interrupt() {
  if (!in_reset) update_interrupts();
}

void Hikaru::gpu_frame_done() {
  // The frame loop learns of the frame's end at the master's next block end.
  if (running == 0) master_cpu->stop_slice();
  if (screen) screen->frame_ended();
}

void Hikaru::gpu_pages_written(uint64_t offset, uint64_t length) {
  framebuffer_watch.stamp_pages(offset, length);
}

void Hikaru::gpu_texture_written(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (screen) screen->texture_written(bank, x, y, width, height);
}

// ---- Reset ----

void Hikaru::reset() {
  if (screen) screen->wait_idle();
  in_reset = true;

  master_ram.clear();
  slave_ram.clear();
  texture_ram[0].clear();
  texture_ram[1].clear();
  sound_memory[0].clear();
  sound_memory[1].clear();
  onchip[0].clear();
  onchip[1].clear();
  command_ram.clear();
  framebuffer.clear();
  mie_ram.clear();
  framebuffer_watch.stamp_all();
  // Backup RAM keeps its contents: it is battery-backed.

  master_memctl.reset();
  slave_memctl.reset();
  box.fill(0);

  mie->reset();
  if (drive) {
    drive->reset();
    drive_remainder = 0;
    drive_target = drive->cycles();
  }
  if (net) {
    if (net_runner) {
      std::lock_guard lock(net_runner->board_mutex());
      net->reset();
      net_remainder = 0;
      net_time = net->time();
    } else {
      net->run(net_time);
      net->reset();
      net_remainder = 0;
      net_time = net->time();
    }
  }

  gpu->reset();
  gpu->clear_display_registers();
  set_aica_clock(0);
  set_aica_clock(1);

  fill_page_tables();
  remap_banks();
  master_cpu->reset();
  slave_cpu->reset();

  in_reset = false;
  slave_cpu->release();
  port_a[0] = port_a[1] = 0xFFFF;
  master_cpu->set_nmi(1);
  slave_cpu->set_nmi(1);

  mie_port_d = 0xFF;
  gpu->set_held(false, false);

  now = 0;
  dot_remainder = 0;
  events.fill(kNoEvent);
  start_frame_timing();
  update_interrupts();

  if (screen) screen->textures_reset();
  frame_count = 0;
}

}  // namespace vesk
