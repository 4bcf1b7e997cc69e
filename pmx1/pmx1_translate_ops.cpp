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
    return false;
  }

  bool alu_reg_cond() {
    if (op.dclass < 1 || op.dclass > 4) return false;
    condition();
    load(rax, op.bank, op.src);
    load(rcx, op.bank, op.src2);
    e.emit_alu(group1[op.alu], rax, rcx);
    store(op.dclass, op.dst, rax);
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
