// The Hikaru board object: the checks before a board is built, its
// construction and teardown, and the Board operations that read its fields.

#include "hikaru/hikaru.h"

#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "common/log.h"
#include "common/wav_writer.h"
#include "sh4/host_code.h"

namespace vesk {

namespace {

// This runs in the constructor's initialiser list to build memctl_bus, so the RAM members it reads
// must be declared before memctl_bus to exist by then.
MemctlBus::Memories memctl_memories(Hikaru& board) {
  MemctlBus::Memories m;
  m.master_ram = board.master_ram.span();
  m.slave_ram = board.slave_ram.span();
  m.command_ram = board.command_ram.span();
  m.texture_ram[0] = board.texture_ram[0].span();
  m.texture_ram[1] = board.texture_ram[1].span();
  return m;
}

// What the board does when a memory controller signals.
MemctlBus::Signals memctl_signals(Hikaru& board) {
  MemctlBus::Signals s;
  s.interrupts_changed = [&board] {
    // The constructor clears in_reset only at its end, so a signal raised while the board is being
    // built does not call update_interrupts.
    if (!board.in_reset) board.update_interrupts();
  };
  s.banks_changed = [&board] { board.remap_banks(); };
  s.report = [&board](std::string_view text) { board.warn_cpu(kPlainFormat, std::string(text).c_str()); };
  return s;
}

std::FILE* open_trace(const char* base, const char* suffix) {
  // Appends the suffix to the base path and opens the file for writing. A file that cannot be
  // opened gives null, which the destructor's check skips.
  const std::string path = std::string(base) + suffix;
  return std::fopen(path.c_str(), "w");
}

}  // namespace

uint32_t hikaru_sh4_clock() {
  // VESK_SH4_MHZ is read in MHz with the bounds 1 and 200 passed to env_number, so 100 gives
  // 100,000,000 Hz. Without it the clock is 200 MHz.
  if (const auto mhz = env_number("VESK_SH4_MHZ", 1, 200)) return uint32_t(*mhz) * 1'000'000u;
  return 200'000'000;
}

std::unique_ptr<Hikaru> make_hikaru(const Game& game, const NetLinkSettings& link) {
  // The checks run in order: a BOOTROM of kBootromBytes, an EPROM present exactly when the list
  // names a ROM board, an MIE ROM of kMieRomBytes, and one of two known I/O boards. Each failure
  // logs and returns null. Without a ROM board, a default config is passed and marked as absent.
  const char* set = game.name.c_str();
  const size_t mie_size = game.find_section("mie").size();
  if (game.find_section("bootrom").size() != kBootromBytes) {
    log_error("'%s' has no BOOTROM of 2 MB\n", set);
    return nullptr;
  }
  const bool has_eprom = !game.find_section("eprom").empty();
  if (has_eprom && !game.rom_board) {
    log_error("the list does not tell the ROM board of '%s'\n", set);
    return nullptr;
  }
  if (game.rom_board && !has_eprom) {
    log_error("'%s' has a ROM board and no EPROM\n", set);
    return nullptr;
  }
  if (mie_size != kMieRomBytes) {
    log_error("the ROM of the MIE of '%s' has %zu bytes, not %u\n", set, mie_size, kMieRomBytes);
    return nullptr;
  }
  if (game.io != "837-13551" && game.io != "837-13741") {
    log_error("the I/O board %s of '%s' is not known\n", game.io.c_str(), set);
    return nullptr;
  }
  const RomBoardConfig config = game.rom_board.value_or(RomBoardConfig{});
  return std::make_unique<Hikaru>(game, config, game.rom_board.has_value(), link);
}

// Members are built in declaration order, and sh4_clock sets the EEPROM's cycle count. At 200 MHz
// that is 200,000,000 * 4000 / 1,000,000 = 800,000 cycles.
Hikaru::Hikaru(const Game& game, const RomBoardConfig& rom_config, bool rom_board_present,
               const NetLinkSettings& link)
    : game_(&game),
      sh4_clock(hikaru_sh4_clock()),
      bootrom(game.find_section("bootrom")),
      rom_board(rom_board_present, rom_config.eprom_mb, game.find_section("eprom"),
                game.find_section("maskrom"),
                [this](std::string_view text) { warn_cpu(kPlainFormat, std::string(text).c_str()); }),
      memctl_bus(memctl_memories(*this), rom_board, memctl_devices, memctl_signals(*this)),
      master_memctl(memctl_bus, true),
      slave_memctl(memctl_bus, false),
      // A programming cycle of 4 ms in SH-4 cycles.
      eeprom(uint32_t(uint64_t{sh4_clock} * 4000 / 1'000'000)) {
  events.fill(kNoEvent);
  stats_on = env_flag("VESK_STATS", false);

  // The BOOTROM's name: the text at 0xD4 up to its first zero byte.
  {
    const size_t start = 0xD4;
    size_t end = start;
    while (end < bootrom.size() && bootrom[end] != 0) ++end;
    log_info("%.*s\n", int(end - start), reinterpret_cast<const char*>(bootrom.data() + start));
  }

  build_mie();
  // build_net gets a local copy, so the caller's settings stay as they were passed.
  NetLinkSettings settings = link;
  build_net(settings);

  const std::span<const uint8_t> eeprom_image = game.find_section("eeprom");
  if (!eeprom_image.empty()) {
    // At most 128 bytes are copied, and a shorter image leaves the remaining bytes as they were.
    std::memcpy(eeprom.image().data(), eeprom_image.data(), std::min<size_t>(eeprom_image.size(), 128));
    log_info("main board EEPROM: 93c46 image loaded\n");
  } else {
    log_info("main board EEPROM: no image, blank\n");
  }

  build_gpu();
  build_sound(0);
  build_sound(1);
  // Board 0 takes board 1 as its external input, so both boards must be built before this line.
  sound[0]->set_external_input(sound[1].get());

  if (const char* path = std::getenv("VESK_WAV")) {
    // The file is stereo at the sound boards' sample rate.
    wav = std::make_unique<WavWriter>(path, SoundBoard::kSampleHz, 2);
    if (!wav->is_open()) log_error("VESK_WAV: cannot write '%s'\n", path);
  }

  const bool translate = env_flag("VESK_SH4_TRANSLATE", true);
  const bool turns = env_flag("VESK_TURNS", true);
  const char* trace = std::getenv("VESK_SH4_TRACE");
  for (uint32_t i = 0; i < 2; ++i) {
    // CPU 0 is the master on master_bus and CPU 1 is the slave on slave_bus. Each has its own
    // on-chip memory and its own trace file, named VESK_SH4_TRACE plus "-m.txt" or "-s.txt".
    auto cpu = std::make_unique<Sh4>(i == 0 ? master_bus : slave_bus, onchip[i].span(), i == 0, 1, 5);
    // A CPU that cannot have host code says so and interprets.
    if (translate) cpu->enable_host_code();
    cpu->analyser_on = turns ? 1 : 0;
    cpu->clear_idle_records();
    if (trace) sh4_trace[i] = open_trace(trace, i == 0 ? "-m.txt" : "-s.txt");
    (i == 0 ? master_cpu : slave_cpu) = std::move(cpu);
  }

  // Clearing in_reset at the end lets memory-controller signals update interrupts from here on.
  in_reset = false;
  framebuffer_watch.cpu = master_cpu.get();
  framebuffer_watch.first_page = 0x1B000;
}

Hikaru::~Hikaru() {
  // The network runner and cable are stopped before anything else is torn down. Trace files are
  // then closed, and the counters are printed only when VESK_STATS was set.
  if (net_runner) net_runner->stop();
  if (net_cable) net_cable->stop();
  if (mie_trace) std::fclose(mie_trace);
  for (uint32_t i = 0; i < 2; ++i) {
    if (sh4_trace[i]) std::fclose(sh4_trace[i]);
    if (!stats_on) continue;
    const Sh4& c = cpu(i);
    const char letter = i == 0 ? 'M' : 'S';
    log_warning(
        "sh4 %c: %llu instructions run, %llu cycles skipped, %zu blocks kept of %llu decoded, all "
        "dropped %llu times\n",
        letter, (unsigned long long)c.stats.instructions_run, (unsigned long long)c.stats.cycles_skipped,
        c.kept_blocks.size(), (unsigned long long)c.stats.blocks_decoded, (unsigned long long)c.stats.drops);
    if (c.host_code) {
      log_warning("sh4 %c: host code of %u KB, %llu calls out of direct reach\n", letter,
                  unsigned(c.host_code->used / 1024), (unsigned long long)c.host_code->far_calls);
    }
    if (sound[i] && sound[i]->arm7_host_code_bytes() != 0)
      log_warning("arm7 %c: host code of %u KB\n", letter, unsigned(sound[i]->arm7_host_code_bytes() / 1024));
  }
  if (stats_on) print_stats();
}

void Hikaru::print_stats() {
  // Each part_time is divided by 1e9 and printed as seconds.
  log_warning(
      "board: %llu slices: master SH-4 %.3f s, slave SH-4 %.3f s, graphics chips %.3f s, MIE %.3f "
      "s, sound boards %.3f s\n",
      (unsigned long long)slices, part_time[kMasterPart] / 1e9, part_time[kSlavePart] / 1e9,
      part_time[kChipsPart] / 1e9, part_time[kMiePart] / 1e9, part_time[kSoundPart] / 1e9);
  if (net) {
    const NetCounters c = net->counters();
    log_warning(
        "network board: %llu frames sent, %llu received (%llu waited for its 68000), %llu lost (in "
        "reset), %llu lost (waited too long)\n",
        (unsigned long long)c.sent, (unsigned long long)c.received, (unsigned long long)c.waited,
        (unsigned long long)c.lost_in_reset, (unsigned long long)c.lost_late);
    // The queues are bounded (a flood from the previous cabinet, a program
    // that transmits without pause): what they could not take is told apart.
    if (c.lost_full != 0) {
      log_warning("network board: %llu frames lost (queues full)\n", (unsigned long long)c.lost_full);
    }
  }
}

std::span<const uint8_t> Hikaru::outputs() const {
  // A board without an MIE gives an empty span.
  if (!mie) return {};
  return mie->outputs();
}

const std::vector<int16_t>& Hikaru::sound_samples(uint8_t board) const {
  // Any nonzero board number selects board 1.
  return sound[board ? 1 : 0]->samples();
}

std::optional<int32_t> Hikaru::drive_torque() const {
  if (!drive) return std::nullopt;
  return drive_torque_of(drive->torque());
}

std::array<uint8_t, 5> Hikaru::network_status() const {
  // Five 0-or-1 flags, in order: network board present, cable present, link failed, previous
  // cabinet linked, next cabinet linked. The last two are 0 when there is no cable.
  return {uint8_t(net ? 1 : 0), uint8_t(net_cable ? 1 : 0), uint8_t(link_failed ? 1 : 0),
          uint8_t(net_cable && net_cable->previous_linked() ? 1 : 0),
          uint8_t(net_cable && net_cable->next_linked() ? 1 : 0)};
}

}  // namespace vesk
