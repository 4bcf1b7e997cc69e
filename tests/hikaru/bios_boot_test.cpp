// The test BOOTROM boots on both CPUs of the board, loaded as the front end
// loads a game: the sets written as folders, zips and 7z archives by the set
// generator, read through the game list and the ROM search.
//
// The BOOTROM (bios/bios.S): each CPU keeps its memory controller's first
// word; the master writes a signature to backup RAM, asks the slave through
// the box and waits for its answer, then has its controller's DMA move 16
// words from its RAM into the slave's; the end-of-DMA status raises source
// 17, whose handler keeps INTEVT and the status and clears it. Then it
// programs the main board's EEPROM bit by bit through its port A, waiting for
// the chip's ready signal after each write. Last it writes a command list
// into command RAM, starts the GPU's command processor and waits for the
// list's end; the test reads the display list back.

#include <gtest/gtest.h>

#include "boot_fixture.h"
#include "common/bounded_memory.h"
#include "content/content.h"
#include "hikaru/gpu.h"
#include "hikaru/hikaru.h"

namespace vesk {
namespace {

uint32_t word(const ZeroMemory& memory, uint32_t offset) {
  return uint32_t(bounded_read(memory.span(), offset, 4));
}

class BiosBoot : public ::testing::TestWithParam<test::SetForm> {};

TEST_P(BiosBoot, BothCpusBootAndTheMasterDmaEndsWithItsInterrupt) {
  test::BootromSets sets(GetParam());
  ASSERT_EQ(sets.written.size(), 2u);  // the sets "hikaru" and "mie"
  testing::internal::CaptureStdout();
  Content content = load_content(sets.content, sets.system.string());
  ASSERT_EQ(content.outcome, ContentOutcome::loaded);
  auto board = build_hikaru(*content.game);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(board, nullptr);
  EXPECT_NE(out.find("VESK TEST BOOTROM 1.0\n"), std::string::npos) << out;
  board->reset();

  const uint32_t done = 0xD0D0D0D0;
  test::StderrCapture err;
  for (int frame = 0; frame < 10 && board->box[0x10] != 0xD0; ++frame) board->run_frame();
  // Nothing the program does goes unanswered.
  EXPECT_EQ(err.take(), "");
  ASSERT_EQ(bounded_read(board->box, 0x10, 4), done) << "the master did not finish";

  // Each CPU told which it is by its controller's first word.
  EXPECT_EQ(word(board->master_ram, 0x1000), 0u);
  EXPECT_EQ(word(board->slave_ram, 0x1000), 0xFFFFFFFFu);
  // The signature in backup RAM.
  EXPECT_EQ(word(board->backup_ram, 0), 0x4B534556u);  // "VESK"
  EXPECT_EQ(word(board->backup_ram, 4), 0x12345678u);
  // The slave's answer through the box.
  EXPECT_EQ(bounded_read(board->box, 0x0C, 4), 0x51515151u);
  // The DMA moved 16 words into slave RAM and went no further.
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(word(board->slave_ram, 0x100000 + 4 * i), 0x12345678u + i) << i;
  EXPECT_EQ(word(board->slave_ram, 0x100040), 0u);
  EXPECT_EQ(bounded_read(board->master_memctl.registers(), 0x30, 4), 0x70100040u);
  EXPECT_EQ(bounded_read(board->master_memctl.registers(), 0x34, 4), 0x40100040u);
  // The handler ran once, for IRL pin 1 (source 17, INTEVT 0x2A0), with the
  // status at exactly bit 12, and cleared it.
  EXPECT_EQ(word(board->master_ram, 0x100C), 1u);
  EXPECT_EQ(word(board->master_ram, 0x1004), 0x2A0u);
  EXPECT_EQ(word(board->master_ram, 0x1008), 0x1000u);
  EXPECT_EQ(board->master_memctl.status(), 0u);
  EXPECT_EQ(board->master_cpu->sources[17].pending, 0u);
  // The EEPROM, organised as 128 bytes, took the words 0x5645 and 0x534B
  // high byte first at bytes 0 and 0x7E and nothing else; the program wrote
  // through EWEN, waited out each programming cycle and ended with EWDS.
  EXPECT_EQ(board->eeprom.image()[0], 0x56);
  EXPECT_EQ(board->eeprom.image()[1], 0x45);
  EXPECT_EQ(board->eeprom.image()[0x7E], 0x53);
  EXPECT_EQ(board->eeprom.image()[0x7F], 0x4B);
  for (uint32_t i = 2; i < 0x7E; ++i) EXPECT_EQ(board->eeprom.image()[i], 0xFF) << i;
  EXPECT_FALSE(board->eeprom.write_enabled());
  EXPECT_EQ(board->eeprom.busy(), 0u);
  EXPECT_EQ(board->eeprom.state(), Eeprom93c46::kIdle);

  // The GPU: the master wrote its command list into command RAM, started
  // the processor and saw the end of the list in the pending register
  // (0x84), then acknowledged it. The list holds one opaque triangle.
  EXPECT_EQ(word(board->master_ram, 0x1010), 0x84u);
  Gpu* gpu = dynamic_cast<Gpu*>(board->gpu.get());
  ASSERT_NE(gpu, nullptr);
  // Acknowledged: the end-of-list bit and its source are clear (the video
  // frame's end may have raised its own since).
  EXPECT_EQ(gpu->interrupt_pending() & 0x04, 0u);
  uint64_t value = 0;
  EXPECT_EQ(gpu->read(0x1A000018, 4, value), true);
  EXPECT_EQ(value & 0x4, 0u);
  EXPECT_FALSE(gpu->cp_running());
  const DisplayList& list = gpu->current_list();
  ASSERT_EQ(list.mesh_counts[0][1], 1u);
  const GpuMesh& mesh = list.meshes[0][1][0];
  EXPECT_EQ(mesh.triangles, 1u);
  EXPECT_EQ(mesh.open_address, 0x4801000Cu);
  EXPECT_EQ(mesh.close_address, 0x4801003Cu);
  EXPECT_EQ(mesh.polygon_type, 1u);
  EXPECT_EQ(mesh.alpha, 1.0f);
  ASSERT_EQ(list.index_count, 3u);
  ASSERT_EQ(list.vertex_count, 3u);
  const float positions[3][3] = {{0, 0, 1}, {1, 0, 1}, {0, 2, 1}};
  for (uint32_t i = 0; i < 3; ++i) {
    const GpuVertex& v = list.vertices[list.indices[i]];
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v.position[k], positions[i][k]) << i;
    EXPECT_EQ(v.diffuse[0], 0x40);
    EXPECT_EQ(v.diffuse[1], 0x80);
    EXPECT_EQ(v.diffuse[2], 0xFF);
    EXPECT_EQ(v.diffuse[3], 255);
  }
  EXPECT_EQ(list.materials[mesh.material].diffuse[2], 0xFF);
}

INSTANTIATE_TEST_SUITE_P(SetForms, BiosBoot,
                         ::testing::Values(test::SetForm::folder, test::SetForm::zip,
                                           test::SetForm::seven_zip),
                         [](const ::testing::TestParamInfo<test::SetForm>& info) -> std::string {
                           switch (info.param) {
                             case test::SetForm::folder:
                               return "Folder";
                             case test::SetForm::zip:
                               return "Zip";
                             case test::SetForm::seven_zip:
                               return "SevenZip";
                           }
                           return "Other";
                         });

TEST(BiosBootSets, TheGeneratorWritesTheListedNamesAndSizes) {
  const std::vector<test::SetFile> files = test::builtin_set_files("bootrom");
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].set, "mie");
  EXPECT_EQ(files[0].name, "315-6146.bin");
  EXPECT_EQ(files[0].size, 2048u);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(files[i].set, "hikaru");
    EXPECT_EQ(files[i].size, 2'097'152u);
  }
  test::TempDir dir;
  const auto written = test::write_builtin_sets("bootrom", dir.path(), test::SetForm::folder);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "hikaru" / "hikaru_0.84.bin"), 2'097'152u);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "mie" / "315-6146.bin"), 2048u);
  // A game's own files go to its own set, its parent's to the parent's.
  const auto clone = test::builtin_set_files("airtrixo");
  bool own = false, parent = false;
  for (const auto& f : clone) {
    own |= f.set == "airtrixo" && f.name == "epr-23601.ic29";
    parent |= f.set == "airtrix" && f.name == "mpr-23573.ic37" && f.size == 16'777'216u;
  }
  EXPECT_TRUE(own);
  EXPECT_TRUE(parent);
  EXPECT_TRUE(test::builtin_set_files("nosuchgame").empty());
}

}  // namespace
}  // namespace vesk
