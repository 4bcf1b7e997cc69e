"""Random user-mode ARM instruction streams for comparing the ARM7 with qemu-arm.

Each program holds a number of cases. A case loads r0-r14 with chosen values,
sets NZCV, runs one to three instructions of a family, then stores r0-r14 and
the status word into its record. Every case has a 128-byte memory region of
its own, filled with random bytes, that its transfers read and write; at the
end the program writes all records, then all regions, to standard output.

Only what qemu-arm -cpu ti925t runs as an ARM7 does is generated (QEMU_DIFFERS
lists what is kept out and tested by hand in the unit tests instead):
"""

import random

QEMU_DIFFERS = [
    "LDR at an unaligned address (the ARM7 rotates the aligned word)",
    "LDRH/LDRSH at an odd address (the ARM7 rotates the aligned halfword)",
    "a stored r15 (the ARM7 stores the instruction's address + 12)",
    "STM with the base in the list (the ARM7 stores the new base unless it is lowest)",
    "r15 as an operand of a register-shifted data-processing form (+12 on the ARM7)",
]

RECORD_WORDS = 16  # r0-r14, CPSR
REGION = 128

OPS = ["and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc", "tst", "teq", "cmp", "cmn", "orr", "mov", "bic",
       "mvn"]
SHIFTS = ["lsl", "lsr", "asr", "ror"]
CONDS = ["eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "", "al"]
FAMILIES = ["alu_imm", "alu_shift_imm", "alu_shift_reg", "multiply", "transfer", "halfword", "block", "swap",
            "branch"]


def interesting(rng):
    return rng.choice([0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x80000001, 0x0000FFFF,
                       0xFFFF0000, rng.getrandbits(32), rng.getrandbits(32), rng.getrandbits(8),
                       rng.getrandbits(16), (-rng.getrandbits(8)) & 0xFFFFFFFF])


def reg(n):
    return "pc" if n == 15 else "r%d" % n


def shift_amount_reg(rng):
    low = rng.choice([0, 1, 31, 32, 33, 255, rng.randrange(256), rng.randrange(32)])
    return (rng.getrandbits(24) << 8) | low


class Case:
    def __init__(self, rng, index):
        self.rng = rng
        self.index = index
        self.regs = [interesting(rng) for _ in range(15)]
        self.flags = rng.randrange(16)
        self.body = []   # instruction lines
        self.base = None  # register pointing into the region (its middle)

    def other(self, *taken, allow_sp=True):
        choices = [r for r in range(15) if r not in taken and (allow_sp or r != 13)]
        return self.rng.choice(choices)

    def cond(self):
        return self.rng.choice(CONDS) if self.rng.random() < 0.25 else ""

    def operand2(self, rn_taken):
        """A second operand text of a random form; registers set as needed."""
        rng = self.rng
        kind = rng.choice(["imm", "shift_imm", "shift_reg"])
        return self.operand_of(kind)

    def operand_of(self, kind):
        rng = self.rng
        if kind == "imm":
            value = rng.getrandbits(8)
            rot = rng.randrange(16)
            return "#%d" % (((value >> (2 * rot)) | (value << (32 - 2 * rot))) & 0xFFFFFFFF), False
        rm = rng.randrange(15)
        if kind == "shift_imm":
            sh = rng.choice(SHIFTS + ["rrx"])
            if sh == "rrx":
                return "r%d, rrx" % rm, False
            n = rng.choice([0, 1, 31, rng.randrange(32)]) if sh in ("lsl", "ror") else rng.choice([1, 31, 32, rng.randrange(1, 33)])
            if sh in ("lsl", "ror") and n == 0:
                return "r%d" % rm, False
            return "r%d, %s #%d" % (rm, sh, n), False
        rs = rng.randrange(15)
        self.regs[rs] = shift_amount_reg(rng)
        sh = rng.choice(SHIFTS)
        return "r%d, %s r%d" % (rm, sh, rs), True

    def alu(self, kind):
        rng = self.rng
        op = rng.choice(OPS)
        s = rng.random() < 0.6
        text, _ = self.operand_of(kind)
        rd = rng.randrange(15)
        rn = rng.randrange(15)
        if kind == "shift_imm" and rng.random() < 0.05:
            rn = 15  # pc as an operand reads the instruction's address + 8
        c = self.cond()
        if op in ("tst", "teq", "cmp", "cmn"):
            self.body.append("%s%s %s, %s" % (op, c, reg(rn), text))
        elif op in ("mov", "mvn"):
            self.body.append("%s%s%s r%d, %s" % (op, "s" if s else "", c, rd, text))
        else:
            self.body.append("%s%s%s r%d, %s, %s" % (op, "s" if s else "", c, rd, reg(rn), text))

    def multiply(self):
        rng = self.rng
        kind = rng.choice(["mul", "mla", "umull", "umlal", "smull", "smlal"])
        s = "s" if rng.random() < 0.5 else ""
        c = self.cond()
        rm = rng.randrange(15)
        rs = rng.randrange(15)
        self.regs[rs] = rng.choice([rng.getrandbits(8), rng.getrandbits(16), rng.getrandbits(24),
                                    rng.getrandbits(32), (-rng.getrandbits(8)) & 0xFFFFFFFF,
                                    (-rng.getrandbits(16)) & 0xFFFFFFFF])
        if kind in ("mul", "mla"):
            rd = self.other(rm)
            if kind == "mul":
                self.body.append("mul%s%s r%d, r%d, r%d" % (s, c, rd, rm, rs))
            else:
                self.body.append("mla%s%s r%d, r%d, r%d, r%d" % (s, c, rd, rm, rs, rng.randrange(15)))
        else:
            lo = self.other(rm)
            hi = self.other(rm, lo)
            self.body.append("%s%s%s r%d, r%d, r%d, r%d" % (kind, s, c, lo, hi, rm, rs))
        # ARMv4 leaves C and V unpredictable after a flag-setting multiply;
        # the ARM7 and qemu both keep them, so they are compared.

    def set_base(self, *taken):
        self.base = self.other(*taken)
        return self.base

    def offset_operand(self, magnitude, size, rd):
        """Rm and its shift so that the shifted value is `magnitude` (a multiple of size)."""
        rng = self.rng
        rm = self.other(self.base, rd)
        kind = rng.choice(["lsl", "lsr", "asr", "ror", "rrx", "plain"])
        if kind == "plain":
            self.regs[rm] = magnitude
            return "r%d" % rm
        if kind == "lsl":
            n = rng.choice([k for k in range(3) if magnitude % (1 << k) == 0])
            self.regs[rm] = magnitude >> n
            return "r%d, lsl #%d" % (rm, n) if n else "r%d" % rm
        if kind in ("lsr", "asr"):
            n = rng.randrange(1, 25)
            self.regs[rm] = magnitude << n
            return "r%d, %s #%d" % (rm, kind, n)
        if kind == "ror":
            n = rng.randrange(1, 32)
            self.regs[rm] = ((magnitude << n) | (magnitude >> (32 - n))) & 0xFFFFFFFF
            return "r%d, ror #%d" % (rm, n)
        self.flags &= ~2  # RRX shifts C in: keep it clear
        self.regs[rm] = (magnitude << 1) | rng.randrange(2)
        return "r%d, rrx" % rm

    def transfer(self):
        rng = self.rng
        size = rng.choice([1, 4])
        load = rng.random() < 0.5
        base = self.set_base()
        rd = self.other(base)
        magnitude = rng.randrange(0, 48 // size + 1) * size
        sign = rng.choice(["", "-"])
        mode = rng.choice(["pre", "pre!", "post"])
        if rng.random() < 0.5:
            off = "#%s%d" % (sign, magnitude)
        else:
            off = sign + self.offset_operand(magnitude, size, rd)
        self.regs[rd] = self.regs[rd] if load else interesting(rng)
        name = ("ldr" if load else "str") + ("b" if size == 1 else "")
        c = self.cond()
        if mode == "post":
            if rng.random() < 0.2:
                name += "t"  # LDRT/STRT act as the plain forms in user mode
            name += c
            self.body.append("%s r%d, [r%d], %s" % (name, rd, base, off))
        else:
            self.body.append("%s r%d, [r%d, %s]%s" % (name + c, rd, base, off, "!" if mode == "pre!" else ""))

    def halfword(self):
        rng = self.rng
        kind = rng.choice(["ldrh", "strh", "ldrsh", "ldrsb"])
        size = 1 if kind == "ldrsb" else 2
        base = self.set_base()
        rd = self.other(base)
        magnitude = rng.randrange(0, 48 // size + 1) * size
        sign = rng.choice(["", "-"])
        if rng.random() < 0.5:
            off = "#%s%d" % (sign, magnitude)
        else:
            rm = self.other(base, rd)
            self.regs[rm] = magnitude
            off = "%sr%d" % (sign, rm)
        c = self.cond()
        name = kind + c
        mode = rng.choice(["pre", "pre!", "post"])
        if mode == "post":
            self.body.append("%s r%d, [r%d], %s" % (name, rd, base, off))
        else:
            self.body.append("%s r%d, [r%d, %s]%s" % (name, rd, base, off, "!" if mode == "pre!" else ""))

    def block(self):
        rng = self.rng
        base = self.set_base()
        count = rng.randrange(1, 7)
        pool = [r for r in range(15) if r != base]
        listed = sorted(rng.sample(pool, count))
        mode = rng.choice(["ia", "ib", "da", "db"])
        load = rng.random() < 0.5
        wb = "!" if rng.random() < 0.5 else ""
        self.body.append("%s%s%s r%d%s, {%s}" % ("ldm" if load else "stm", mode, self.cond(), base, wb,
                                                ", ".join("r%d" % r for r in listed)))

    def swap(self):
        rng = self.rng
        base = self.set_base()
        rd = self.other(base)
        rm = self.other(base)
        self.body.append("swp%s%s r%d, r%d, [r%d]" % ("b" if rng.random() < 0.5 else "", self.cond(), rd, rm,
                                                    base))

    def branch(self):
        rng = self.rng
        kind = rng.choice(["b", "bl", "bx", "back"])
        c = self.cond()
        label = "c%d_t" % self.index
        skipped = "add r%d, r%d, #%d" % (rng.randrange(13), rng.randrange(13), rng.randrange(1, 255))
        if kind == "bx":
            rm = rng.randrange(13)
            self.body += ["adr r%d, %s" % (rm, label), "bx%s r%d" % (c, rm), skipped, label + ":"]
        elif kind == "back":
            # A counted loop backwards: r12 counts down from 1-4.
            self.regs[12] = rng.randrange(1, 5)
            r = rng.randrange(12)
            self.body += [label + ":", "add r%d, r%d, #3" % (r, r), "subs r12, r12, #1", "bne %s" % label]
        else:
            self.body += ["%s%s %s" % (kind, c, label), skipped, label + ":"]

    def make(self, family):
        if family == "alu_imm":
            self.alu("imm")
        elif family == "alu_shift_imm":
            self.alu("shift_imm")
        elif family == "alu_shift_reg":
            self.alu("shift_reg")
        elif family == "multiply":
            self.multiply()
        elif family == "transfer":
            self.transfer()
        elif family == "halfword":
            self.halfword()
        elif family == "block":
            self.block()
        elif family == "swap":
            self.swap()
        else:
            self.branch()
        if self.base is not None:
            # The base points into the middle of the case's region, aligned.
            self.base_offset = 64
        self.family = family


def program(rng, first, count, families):
    """Assembler text of one program of `count` cases and the cases."""
    cases = []
    lines = [".syntax unified", ".arm", ".text", ".global _start", "_start:"]
    for k in range(count):
        case = Case(rng, first + k)
        case.make(rng.choice(families))
        cases.append(case)
        lines.append("@ case %d: %s" % (case.index, case.family))
        lines.append("ldr r0, =0x%08X" % (case.flags << 28))
        lines.append("msr cpsr_f, r0")
        for r in range(15):
            if r == case.base:
                lines.append("ldr r%d, =region+%d" % (r, k * REGION + 64))
            else:
                lines.append("ldr r%d, =0x%08X" % (r, case.regs[r]))
        lines += case.body
        lines += ["str r0, scratch_%d" % k,
                  "ldr r0, =records+%d" % (k * 4 * RECORD_WORDS),
                  "stmib r0, {r1-r14}",
                  "mrs r1, cpsr",
                  "str r1, [r0, #60]",
                  "ldr r1, scratch_%d" % k,
                  "str r1, [r0]",
                  "b after_%d" % k,
                  "scratch_%d: .word 0" % k,
                  ".ltorg",
                  "after_%d:" % k]
    lines += ["mov r0, #1", "ldr r1, =records", "ldr r2, =%d" % (count * 4 * RECORD_WORDS), "mov r7, #4", "swi 0",
              "mov r0, #1", "ldr r1, =region", "ldr r2, =%d" % (count * REGION), "mov r7, #4", "swi 0",
              "mov r0, #0", "mov r7, #248", "swi 0", ".ltorg",
              ".data", ".balign 8", "region:"]
    data = [rng.getrandbits(8) for _ in range(count * REGION)]
    for k in range(0, len(data), 16):
        lines.append(".byte " + ", ".join(str(b) for b in data[k:k + 16]))
    lines += [".bss", ".balign 8", "records: .space %d" % (count * 4 * RECORD_WORDS)]
    return "\n".join(lines) + "\n", cases
