// The board's messages: one warning form that names where each processor
// was, limited so that a repeated fault does not flood the output; the bus
// trace lines; and the memory dumps written on request.

#include <cstdarg>
#include <cstdio>

#include "common/env.h"
#include "common/files.h"
#include "common/log.h"
#include "hikaru/hikaru.h"

namespace vesk {

namespace {

// A warning's text, cut to 255 characters.
std::string vformat(const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}

}  // namespace

std::string Hikaru::cpu_context(uint32_t index) const {
  const Sh4& c = index == 0 ? *master_cpu : *slave_cpu;
  char text[64];
  std::snprintf(text, sizeof text, "%c @%08X @%08X %08X", index == 0 ? 'M' : 'S', c.reg[sh4r::pc],
                c.reg[sh4r::pr], c.full_sr());
  return text;
}

std::string Hikaru::context() const {
  const HikaruGpu::Context g = gpu->context();
  char gpu_text[256];
  std::snprintf(gpu_text, sizeof gpu_text, "@%08X %u 15:58=%u 1A:24=%u 15:84=%X 15:88=%X 1A:18=%X", g.cp_pc,
                g.cp_running ? 1u : 0u, g.cp_state, g.register_1a24, g.interrupt_mask, g.interrupt_pending,
                g.status_1a18);
  char text[512];
  std::snprintf(text, sizeof text, "[%s %04X] [%s %04X] [%s]", cpu_context(0).c_str(), port_a[0],
                cpu_context(1).c_str(), port_a[1], gpu_text);
  return text;
}

void Hikaru::tell_error(const char* format, const std::string& context_text, std::string_view text) {
  // The limiter sees the text alone: the same fault told from another place
  // of the program, or by the other CPU, is not told again.
  if (!should_tell(format, text)) return;
  log_error("%s : %.*s\n", context_text.c_str(), int(text.size()), text.data());
}

void Hikaru::warn_cpu(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  tell_error(format, cpu_context(running), text);
}

void Hikaru::warn_board(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  tell_error(format, context(), text);
}

void Hikaru::trace_access(const char* unit, char direction, unsigned size, uint32_t address, uint64_t value) {
  if (!bus_trace) return;
  if (direction == 'R') {
    log_info("%s : %s R%u %08X\n", context().c_str(), unit, size * 8, address);
  } else {
    log_info("%s : %s W%u %08X = %llX\n", context().c_str(), unit, size * 8, address,
             (unsigned long long)value);
  }
}

void Hikaru::write_dumps() {
  if (!env_flag("VESK_DUMPS", false)) return;
  const std::pair<const char*, std::span<const uint8_t>> regions[] = {
      {"ram-m", master_ram.span()},        {"ram-s", slave_ram.span()},
      {"cmdram", command_ram.span()},      {"texram-0", texture_ram[0].span()},
      {"texram-1", texture_ram[1].span()}, {"fb", framebuffer.span()},
      {"aica-m", sound_memory[0].span()},  {"aica-s", sound_memory[1].span()},
      {"bram", backup_ram.span()},         {"mie", mie_ram.span()}};
  for (const auto& [name, bytes] : regions) {
    // replace_file tells a failure ("ERROR: cannot write") and leaves no
    // half-written dump under the name.
    replace_file(game_->name + "-" + name + ".bin", bytes);
  }
  if (net) {
    std::vector<uint8_t> image(NetBoard837_13404::kImageBytes, 0);
    std::span<uint8_t, NetBoard837_13404::kImageBytes> record(image.data(), image.size());
    if (net_runner) {
      std::lock_guard lock(net_runner->board_mutex());
      net->save_image(record);
    } else {
      net->run(net_time);
      net->save_image(record);
    }
    replace_file(game_->name + "-netbd.bin", image);
  }
}

}  // namespace vesk
