// The inline forms of single ops: each has exactly the effect of the op's
// step handler, and hands every case it does not cover to that handler
// through an exit stub.

#include "pmx1/pmx1_core.h"
#include "pmx1/pmx1_translate.h"
#include "pmx1/pmx1_translate_layout.h"

namespace vesk {

namespace {

namespace L = pmx1_layout;
using namespace x64;
using Kind = Pmx1Op::Kind;

// The pmx1's ALU index (add, sub, and, or, xor) as an x86 group-1 operation.
constexpr unsigned group1[5] = {add, sub, and_, or_, xor_};

// How an op's NZCV comes out of the host flags.
enum class Flags { add, sub, logic, shift };

Flags flags_of(unsigned alu) {
  switch (alu) {
    case 0:
      return Flags::add;
    case 1:
      return Flags::sub;
    case 5:
    case 6:
      return Flags::shift;
    default:
      return Flags::logic;
  }
}

class OpWriter {
 public:
  OpWriter(Pmx1Core& core, const Pmx1Op& op, uint32_t position)
      : c(core), t(*core.translator), e(t.emitter), op(op), position(position) {}

  bool write() {
    switch (static_cast<Kind>(op.kind)) {
      case Kind::nop:
        return true;
      case Kind::alu_imm:
        alu_imm();
        return true;
      case Kind::load_imm:
        e.emit_store_imm(reg_mem(op.bank, op.dst), static_cast<uint32_t>(op.imm));
        return true;
      case Kind::alu_reg:
      case Kind::shift_reg:
        alu_reg();
        return true;
      case Kind::move_reg:
        load(rax, op.bank, op.src2);
        store(op.bank, op.dst, rax);
        return true;
      case Kind::alu_to_any:
        return alu_to_any();
      case Kind::alu_imm_cond:
        condition();
        load(rax, op.bank, op.src);
        alu_with_imm(op.alu, static_cast<int32_t>(op.imm));
        store(op.bank, op.dst, rax);
        return finish();
      case Kind::alu_shifted:
        condition();
        load(rax, op.bank, op.src);
        e.emit_shift_imm(op.alu == 5 ? shl : shr, rax, static_cast<uint8_t>(op.imm & 31));
        store(op.dclass, op.dst, rax);
        return finish();
      case Kind::alu_reg_cond:
        return alu_reg_cond();
      case Kind::compare_imm:
      case Kind::compare_cond:
        condition();
        load(rax, op.bank, op.src);
        if (op.alu == 2) {
          e.emit_alu_imm(and_, rax, op.imm);
          nzcv(Flags::logic);
        } else {
          e.emit_alu_imm(cmp, rax, op.imm);
          nzcv(Flags::sub);
        }
        return finish();
      case Kind::compare_reg:
        load(rax, op.bank, op.src);
        load(rcx, op.bank, op.src2);
        if (op.alu == 2) {
          e.emit_test(rax, rcx);
          nzcv(Flags::logic);
        } else {
          e.emit_alu(cmp, rax, rcx);
          nzcv(Flags::sub);
        }
        return true;
      case Kind::swap:
        condition();
        load(rax, op.bank, op.src);
        load(rcx, op.dclass, op.dst);
        store(op.bank, op.src, rcx);
        store(op.dclass, op.dst, rax);
        return finish();
      case Kind::move:
        return move();
      case Kind::branch:
        condition();
        // A branch while another is pending is left to the handler.
        e.emit_alu_mem_imm(cmp, x64_mem(rbx, L::branch_countdown), 0);
        stub_on(0x85);
        e.emit_store_imm(x64_mem(rbx, L::branch_countdown), 4);
        e.emit_store_imm(x64_mem(rbx, L::branch_target), op.address + static_cast<uint32_t>(op.imm));
        return finish();
      case Kind::implicit:
        implicit();
        return finish();
      case Kind::store_offset:
        return store_offset();
      default:
        return false;
    }
  }

 private:
  Pmx1Core& c;
  Pmx1Translator& t;
  X64Emitter& e;
  const Pmx1Op& op;
  uint32_t position;
  uint32_t skip = 0;  // the condition's open jump past the op, 0 none
  std::vector<uint32_t> to_stub;

  static X64Mem reg_mem(uint32_t bank, uint32_t index) { return x64_mem(rbx, L::bank(bank, index)); }
  void load(unsigned host, uint32_t bank, uint32_t index) { e.emit_load(host, reg_mem(bank, index)); }
  void store(uint32_t bank, uint32_t index, unsigned host) { e.emit_store(reg_mem(bank, index), host); }

  void condition() { skip = emit_pmx1_condition(e, op); }

  // A jump taken when the inline form cannot do the op; the stub calls the
  // op's handler.
  void stub_on(uint8_t jcc) { to_stub.push_back(e.emit_jcc(jcc)); }

  // Closes the op: the condition's skip and the stub's way back land here.
  bool finish() {
    if (skip != 0) patch_rel32(e.code, e.used, skip);
    for (uint32_t rel32 : to_stub) t.add_exit_stub(rel32, op.step, op, position, e.used);
    return true;
  }

  void alu_with_imm(unsigned alu, int32_t imm) {
    if (alu >= 5) {
      e.emit_shift_imm(alu == 5 ? shl : shr, rax, static_cast<uint8_t>(imm & 31));
    } else {
      e.emit_alu_imm(group1[alu], rax, imm);
    }
  }

  // NZCV into nzcv[0] from the flags of the last ALU operation on eax (for
  // shifts, from eax itself).
  void nzcv(Flags f) {
    if (f == Flags::shift) e.emit_test(rax, rax);
    e.emit_setcc(cc_s, r8);
    e.emit_setcc(cc_e, r9);
    if (f == Flags::add || f == Flags::sub) {
      // Subtract and compare set C when there is no borrow: NOT the host carry.
      e.emit_setcc(f == Flags::add ? cc_b : cc_ae, r10);
      e.emit_setcc(cc_o, r11);
    }
    e.emit_shift_imm(shl, r8, 3);
    e.emit_shift_imm(shl, r9, 2);
    e.emit_alu(or_, r8, r9);
    if (f == Flags::add || f == Flags::sub) {
      e.emit_shift_imm(shl, r10, 1);
      e.emit_alu(or_, r8, r10);
      e.emit_alu(or_, r8, r11);
    } else if (f == Flags::logic) {
      // And, or, xor and test keep C and V.
      e.emit_load(r10, x64_mem(rbx, L::nzcv));
      e.emit_alu_imm(and_, r10, 3);
      e.emit_alu(or_, r8, r10);
    }
    e.emit_store(x64_mem(rbx, L::nzcv), r8);
  }

  void alu_imm() {
    load(rax, op.bank, op.src);
    alu_with_imm(op.alu, op.imm);
    if (op.sets_flags) nzcv(flags_of(op.alu));
    store(op.bank, op.dst, rax);
  }

  void alu_reg() {
    load(rax, op.bank, op.src);
    load(rcx, op.bank, op.src2);
    if (op.alu >= 5) {
      // A shift by more than 31 is left to the handler.
      e.emit_alu_imm(cmp, rcx, 31);
      stub_on(0x87);  // ja
      e.emit_shift_cl(op.alu == 5 ? shl : shr, rax);
    } else {
      e.emit_alu(group1[op.alu], rax, rcx);
    }
    if (op.sets_flags) nzcv(flags_of(op.alu));
    store(op.bank, op.dst, rax);
    finish();
  }

  static bool fifo_load_destination(const Pmx1Op& o) { return o.dclass == 6 && o.dst == 0; }

  bool alu_to_any() {
    if (op.dclass >= 1 && op.dclass <= 4) {
      load(rax, op.bank, op.src);
      alu_with_imm(op.alu, op.imm);
      store(op.dclass, op.dst, rax);
      return true;
    }
    if (fifo_load_destination(op)) {
      load(rax, op.bank, op.src);
      alu_with_imm(op.alu, op.imm);
      fifo_load();
      return finish();
    }
    return false;
  }

  bool alu_reg_cond() {
    bool to_bank = op.dclass >= 1 && op.dclass <= 4;
    if (!to_bank && !fifo_load_destination(op)) return false;
    condition();
    load(rax, op.bank, op.src);
    load(rcx, op.bank, op.src2);
    e.emit_alu(group1[op.alu], rax, rcx);
    if (to_bank) {
      store(op.dclass, op.dst, rax);
    } else {
      fifo_load();
    }
    return finish();
  }

  // The access check of `size` bytes at the address in `address`: the
  // window bits, the alignment and the end of video RAM. Leaves the video
  // RAM offset in edx; clobbers r8.
  void access_check(unsigned address, uint32_t size) {
    e.emit_mov(rdx, address);
    e.emit_shift_imm(shr, rdx, 26);
    e.emit_load(r8, x64_mem(rbx, L::window));
    e.emit_alu_imm(and_, r8, 0x3F);
    e.emit_alu(cmp, rdx, r8);
    stub_on(0x85);
    e.emit_test_low_imm(address, 3);
    stub_on(0x85);
    e.emit_mov(rdx, address);
    e.emit_alu_imm(and_, rdx, 0x3FFFFFF);
    e.emit_alu_imm(cmp, rdx, static_cast<int32_t>(c.vram_size() - size));
    stub_on(0x87);  // ja
  }

  // The FIFO load of the word pair at the address in eax: the pair goes in
  // behind the ones held. A full FIFO or a refused address takes the stub.
  void fifo_load() {
    e.emit_load(rcx, x64_mem(rbx, L::fifo_count));
    e.emit_alu_imm(cmp, rcx, 16);
    stub_on(0x83);  // jae
    access_check(rax, 8);
    e.emit_load(r8, x64_mem(rbx, L::fifo_read));
    e.emit_alu(add, r8, rcx);
    e.emit_alu_imm(and_, r8, 15);
    e.emit_load(r9, x64_mem(r13, rdx, 1, 0));
    e.emit_store(x64_mem(rbx, r8, 8, L::fifo), r9);
    e.emit_load(r9, x64_mem(r13, rdx, 1, 4));
    e.emit_store(x64_mem(rbx, r8, 8, L::fifo + 4), r9);
    e.emit_alu_imm(add, rcx, 1);
    e.emit_store(x64_mem(rbx, L::fifo_count), rcx);
  }

  // The store of a word at the address in ecx, inline only when its page was
  // already written in this slice (no page to report) and its line holds no
  // decoded op (no block to check again); every other case takes the stub,
  // whose handler does it with all its effects. `write_back`, when set, gets
  // the address first; the value is read after that.
  void checked_store(const X64Mem* write_back, const X64Mem& value) {
    access_check(rcx, 4);
    e.emit_mov(r8, rdx);
    e.emit_shift_imm(shr, r8, 12);
    e.emit_mov_imm64(r9, reinterpret_cast<uint64_t>(c.page_queued.data()));
    e.emit_cmp8_mem_imm(x64_mem(r9, r8, 1, 0), 0);
    stub_on(0x84);  // je
    e.emit_mov(r8, rdx);
    e.emit_shift_imm(shr, r8, 6);
    e.emit_mov_imm64(r9, reinterpret_cast<uint64_t>(c.watched_lines.data()));
    e.emit_cmp8_mem_imm(x64_mem(r9, r8, 1, 0), 0);
    stub_on(0x85);
    if (write_back) e.emit_store(*write_back, rcx);
    e.emit_load(rax, value);
    e.emit_store(x64_mem(r13, rdx, 1, 0), rax);
  }

  // Implicit access: a write of a register kept as written, or a read into
  // the read latch; every other access through the stub.
  void implicit() {
    condition();
    load(rax, op.bank, op.src);
    e.emit_mov(rdx, rax);
    e.emit_shift_imm(shr, rdx, 16);
    e.emit_alu_imm(and_, rdx, 0x3FF);
    e.emit_mov(rcx, rax);
    e.emit_shift_imm(shr, rcx, 30);
    e.emit_alu_imm(cmp, rcx, 1);
    uint32_t read = e.emit_jne();
    e.emit_cmp8_mem_imm(x64_mem(rbx, rdx, 1, L::plain_store), 0);
    stub_on(0x84);  // je: a register with effects
    e.emit_movzx16(rax, rax);
    e.emit_store(x64_mem(rbx, rdx, 4, L::implicit), rax);
    uint32_t done = e.emit_jmp_forward();
    patch_rel32(e.code, e.used, read);
    e.emit_mov(rcx, rax);
    e.emit_shift_imm(shr, rcx, 26);
    stub_on(0x85);  // neither a write nor a read
    e.emit_alu_imm(and_, rax, static_cast<int32_t>(0xFFFF0000));
    e.emit_alu_load(or_, rax, x64_mem(rbx, rdx, 4, L::implicit));
    e.emit_store(x64_mem(rbx, L::read_latch), rax);
    patch_rel32(e.code, e.used, done);
  }

  // Offset stores and loads with a bank register: address = base + 4 x
  // bits 8-13, the base written back first for the update form.
  bool store_offset() {
    uint32_t w = op.word;
    uint32_t k = (w >> 1) & 15;
    uint32_t s = (w >> 24) & 15;
    if ((w & 0xE1) != 0x20 || k < 1 || k > 4 || s == 7) return false;
    X64Mem base = reg_mem((w & 0x40000) ? 4 : 3, (w >> 14) & 15);
    X64Mem value = reg_mem(k, (w >> 19) & 31);
    e.emit_load(rcx, base);
    e.emit_alu_imm(add, rcx, static_cast<int32_t>(((w >> 8) & 0x3F) * 4));
    if (w >> 28 != 12) {
      checked_store(s == 6 ? &base : nullptr, value);
      return finish();
    }
    // The load: the pair goes into the FIFO, its oldest word to the register.
    e.emit_load(rax, x64_mem(rbx, L::fifo_count));
    e.emit_alu_imm(cmp, rax, 16);
    stub_on(0x83);  // jae
    access_check(rcx, 8);
    if (s == 6) e.emit_store(base, rcx);
    e.emit_load(r8, x64_mem(rbx, L::fifo_read));
    e.emit_alu(add, rax, r8);
    e.emit_alu_imm(and_, rax, 15);
    e.emit_load(r9, x64_mem(r13, rdx, 1, 0));
    e.emit_store(x64_mem(rbx, rax, 8, L::fifo), r9);
    e.emit_load(r9, x64_mem(r13, rdx, 1, 4));
    e.emit_store(x64_mem(rbx, rax, 8, L::fifo + 4), r9);
    e.emit_alu_imm(and_, r8, 15);
    e.emit_load(rax, x64_mem(rbx, r8, 8, L::fifo));
    e.emit_store(value, rax);
    e.emit_alu_imm(add, r8, 1);
    e.emit_alu_imm(and_, r8, 15);
    e.emit_store(x64_mem(rbx, L::fifo_read), r8);
    return finish();
  }

  bool move() {
    bool bank_source = op.bank >= 1 && op.bank <= 4;
    bool bank_destination = op.dclass >= 1 && op.dclass <= 4;
    if (bank_source && bank_destination) {
      condition();
      load(rax, op.bank, op.src);
      store(op.dclass, op.dst, rax);
      return finish();
    }
    if (bank_source && op.dclass == 0) {
      // A store at the address in bank 3 (registers 0-15) or bank 4.
      condition();
      e.emit_load(rcx, op.dst < 16 ? reg_mem(3, op.dst) : reg_mem(4, op.dst & 15));
      checked_store(nullptr, reg_mem(op.bank, op.src));
      return finish();
    }
    if (op.bank == 6 && bank_destination) {
      // The oldest pair leaves the FIFO whether or not the condition holds;
      // an empty FIFO stops the thread either way (in the handler).
      e.emit_load(rcx, x64_mem(rbx, L::fifo_count));
      e.emit_test(rcx, rcx);
      stub_on(0x84);
      e.emit_load(rax, x64_mem(rbx, L::fifo_read));
      e.emit_alu_imm(and_, rax, 15);
      e.emit_load(rdx, x64_mem(rbx, rax, 8, L::fifo));
      e.emit_alu_imm(add, rax, 1);
      e.emit_alu_imm(and_, rax, 15);
      e.emit_store(x64_mem(rbx, L::fifo_read), rax);
      e.emit_alu_imm(sub, rcx, 1);
      e.emit_store(x64_mem(rbx, L::fifo_count), rcx);
      condition();
      store(op.dclass, op.dst, rdx);
      return finish();
    }
    return false;
  }
};

}  // namespace

bool Pmx1Core::translate_op(const Pmx1Op& op, uint32_t position) {
  const uint32_t mark = translator->emitter.used;
  const size_t exits = translator->exits.size();
  if (OpWriter(*this, op, position).write()) return true;
  // A form that gave up leaves nothing behind.
  translator->emitter.used = mark;
  translator->exits.resize(exits);
  return false;
}

}  // namespace vesk
