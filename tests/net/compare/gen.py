"""Random 68000 instruction cases for the comparison with qemu-m68k -cpu m68000.

Each case loads the scratch memory, D0-D7, A0-A6 and the CCR from its own
block, runs a few instructions and dumps a 128-byte record with the trap #0
write call: D0-D7 and A0-A6 (60 bytes), SR (2), 2 spare, the scratch (64).
A0-A3 always point into the scratch, so every memory operand lands there;
A4-A6 hold any values and serve only as data. A7 is the program's own stack.

Kept out of the cases because qemu 7.2 is no reference for them: ASL.W,
ASR.W and LSR.W on memory (ASL never sets V, ASR at times shifts in zeros,
LSR shifts in the sign bit), DIVS of 0x80000000 by -1 (qemu
itself dies), division by zero and CHK that traps (signals, not records).
Flags the 68000 leaves undefined are masked: N and V of ABCD, SBCD and
NBCD (qemu's N is not bit 7 of the result); N,
Z, V and C of CHK; N and Z after a division that overflows.
"""

import random

SCRATCH = 0x6000          # reachable as an absolute word address
SCRATCH_BYTES = 64
RECORD_BYTES = 128
TEXT = 0x1000
DATA = 0x6000

SIZES = {"b": 1, "w": 2, "l": 4}
CONDITIONS = ["t", "f", "hi", "ls", "cc", "cs", "ne", "eq", "vc", "vs", "pl", "mi", "ge", "lt", "gt", "le"]

EDGE = [0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000,
        0xFFFFFFFF, 0xFFFFFF80, 0xFFFF8000, 0x12345678, 0x99, 0x09, 0x90]


class Case:
    def __init__(self, rng):
        self.rng = rng
        self.d = [self.value() for _ in range(8)]
        self.a = [SCRATCH + 16 + 2 * rng.randrange(0, 13) for _ in range(4)] + [self.value() for _ in range(3)]
        self.ccr = rng.randrange(0, 32)
        self.scratch = [rng.randrange(0, 256) for _ in range(SCRATCH_BYTES)]
        self.lines = []
        self.mask = 0x1F   # CCR bits compared
        self.kind = ""
        self.label = 0
        self.fixed_addresses = False  # no mode that steps A0-A3 (chains stay inside the scratch)
        self.pinned = set()           # registers whose initial values a mode relies on

    def value(self):
        r = self.rng.random()
        if r < 0.35:
            return self.rng.choice(EDGE)
        if r < 0.55:
            return self.rng.randrange(0, 64)
        return self.rng.randrange(0, 1 << 32)

    def dreg(self, avoid=()):
        # In a chain D7 is kept for indexing: no instruction changes it.
        reserved = (7,) if self.fixed_addresses else ()
        return self.rng.choice([n for n in range(8) if n not in avoid and n not in reserved])

    def areg(self):
        return self.rng.randrange(0, 4)

    def index(self, avoid=()):
        """An index register with a small value: '%dN.w' or '%dN.l'."""
        n = 7 if self.fixed_addresses else self.dreg(tuple(avoid) + tuple(self.pinned))
        self.pinned.add(n)
        self.d[n] = self.rng.randrange(-2, 3) * 2 & 0xFFFFFFFF
        return n, "%%d%d.%s" % (n, self.rng.choice("wl"))

    def memory(self, size, alterable=True, avoid=(), modes=None):
        """A memory operand; avoid lists data registers that must keep their values."""
        choices = modes or ["ind", "post", "pre", "disp", "idx", "absw", "absl"] + ([] if alterable else ["pcd", "pci"])
        if self.fixed_addresses:
            choices = [m for m in choices if m not in ("post", "pre")]
        m = self.rng.choice(choices)
        an = self.areg()
        even = 1 if size == 1 else 2
        if m == "ind":
            return "(%%a%d)" % an
        if m == "post":
            return "(%%a%d)+" % an
        if m == "pre":
            return "-(%%a%d)" % an
        if m == "disp":
            return "%d(%%a%d)" % (self.rng.randrange(-6, 7) * even, an)
        if m == "idx":
            _, x = self.index(avoid)
            return "%d(%%a%d,%s)" % (self.rng.randrange(-4, 5) * even, an, x)
        if m == "absw":
            return "(0x%x).w" % (SCRATCH + self.rng.randrange(0, SCRATCH_BYTES - 4) // even * even)
        if m == "absl":
            return "(0x%x).l" % (SCRATCH + self.rng.randrange(0, SCRATCH_BYTES - 4) // even * even)
        table = self.pc_table()
        if m == "pcd":
            return "%s+%d(%%pc)" % (table, self.rng.randrange(0, 5) * even)
        _, x = self.index(avoid)
        return "%s+8(%%pc,%s)" % (table, x)

    def word_in_memory(self, value):
        """A memory operand, through an address register or absolute, that holds the word value."""
        an = self.areg()
        m = self.rng.choice(["ind", "disp", "absw", "absl"])
        if m in ("ind", "disp"):
            d = self.rng.randrange(-6, 7) * 2 if m == "disp" else 0
            offset = self.a[an] + d - SCRATCH
            text = "(%%a%d)" % an if m == "ind" else "%d(%%a%d)" % (d, an)
        else:
            offset = self.rng.randrange(0, SCRATCH_BYTES // 2 - 1) * 2
            text = "(0x%x).%s" % (SCRATCH + offset, m[-1])
        self.scratch[offset] = value >> 8
        self.scratch[offset + 1] = value & 0xFF
        return text

    def pc_table(self):
        self.label += 1
        name = "pct_%%CASE%%_%d" % self.label
        words = ",".join("0x%04x" % self.rng.randrange(0, 0x10000) for _ in range(12))
        self.lines.insert(0, "bra.s 9%df" % self.label)
        self.lines.insert(1, "%s: .word %s" % (name, words))
        self.lines.insert(2, "9%d:" % self.label)
        return name

    def immediate(self, size):
        v = self.value() & {1: 0xFF, 2: 0xFFFF, 4: 0xFFFFFFFF}[size]
        return "#0x%x" % v

    def source(self, size, address_ok=False, avoid=()):
        r = self.rng.random()
        if r < 0.35:
            return "%%d%d" % self.dreg()
        if r < 0.45 and address_ok and size != 1:
            return "%%a%d" % self.rng.randrange(0, 7)
        if r < 0.55:
            return self.immediate(size)
        return self.memory(size, alterable=False, avoid=avoid)

    def emit(self, text):
        self.lines.append(text)


def k_alu_to_register(c):
    op = c.rng.choice(["add", "sub", "and", "or", "cmp"])
    s = c.rng.choice("bwl")
    dn = c.dreg()
    c.emit("%s.%s %s,%%d%d" % (op, s, c.source(SIZES[s], op in ("add", "sub", "cmp"), avoid=(dn,)), dn))


def k_alu_to_memory(c):
    op = c.rng.choice(["add", "sub", "and", "or", "eor"])
    s = c.rng.choice("bwl")
    dn = c.dreg()
    if op == "eor" and c.rng.random() < 0.3:
        c.emit("eor.%s %%d%d,%%d%d" % (s, dn, c.dreg()))
    else:
        c.emit("%s.%s %%d%d,%s" % (op, s, dn, c.memory(SIZES[s], avoid=(dn,))))


def k_address(c):
    op = c.rng.choice(["adda", "suba", "cmpa"])
    s = c.rng.choice("wl")
    an = c.rng.randrange(4, 7) if op != "cmpa" else c.rng.randrange(0, 7)
    c.emit("%s.%s %s,%%a%d" % (op, s, c.source(SIZES[s], True), an))


def k_extend(c):
    op = c.rng.choice(["addx", "subx"])
    s = c.rng.choice("bwl")
    if c.rng.random() < 0.5 or c.fixed_addresses:
        c.emit("%s.%s %%d%d,%%d%d" % (op, s, c.dreg(), c.dreg()))
    else:
        c.emit("%s.%s -(%%a%d),-(%%a%d)" % (op, s, c.areg(), c.areg()))


def k_cmpm(c):
    c.emit("cmpm.%s (%%a%d)+,(%%a%d)+" % (c.rng.choice("bwl"), c.areg(), c.areg()))


def k_single(c):
    op = c.rng.choice(["neg", "negx", "not", "clr", "tst"])
    s = c.rng.choice("bwl")
    target = "%%d%d" % c.dreg() if c.rng.random() < 0.4 else c.memory(SIZES[s])
    c.emit("%s.%s %s" % (op, s, target))


def k_immediate(c):
    r = c.rng.random()
    if r < 0.15:
        c.emit("%s.b #0x%x,%%ccr" % (c.rng.choice(["andi", "ori", "eori"]), c.rng.randrange(0, 256)))
        return
    op = c.rng.choice(["addi", "subi", "andi", "ori", "eori", "cmpi"])
    s = c.rng.choice("bwl")
    target = "%%d%d" % c.dreg() if r < 0.55 else c.memory(SIZES[s])
    c.emit("%s.%s %s,%s" % (op, s, c.immediate(SIZES[s]), target))


def k_quick(c):
    op = c.rng.choice(["addq", "subq"])
    s = c.rng.choice("bwl")
    r = c.rng.random()
    if r < 0.4:
        target = "%%d%d" % c.dreg()
    elif r < 0.55 and s != "b":
        target = "%%a%d" % c.rng.randrange(4, 7)
    else:
        target = c.memory(SIZES[s])
    c.emit("%s.%s #%d,%s" % (op, s, c.rng.randrange(1, 9), target))


def k_bit(c):
    op = c.rng.choice(["btst", "bchg", "bclr", "bset"])
    dynamic = c.rng.random() < 0.5
    on_register = c.rng.random() < 0.5
    if dynamic:
        bit = "%%d%d" % c.dreg()
    else:
        bit = "#%d" % c.rng.randrange(0, 40 if on_register else 12)
    if on_register:
        target = "%%d%d" % c.dreg()
    else:
        avoid = (int(bit[2]),) if dynamic else ()
        target = c.memory(1, alterable=op != "btst", avoid=avoid)
    c.emit("%s %s,%s" % (op, bit, target))


def k_shift(c):
    op = c.rng.choice(["asl", "asr", "lsl", "lsr", "roxl", "roxr", "rol", "ror"])
    r = c.rng.random()
    s = c.rng.choice("bwl")
    if r < 0.45:
        cn = c.dreg(tuple(c.pinned))
        c.pinned.add(cn)
        c.d[cn] = c.rng.choice([0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, c.rng.randrange(0, 1 << 32)])
        c.emit("%s.%s %%d%d,%%d%d" % (op, s, cn, c.dreg()))
    elif r < 0.85 or op in ("asl", "asr", "lsr"):
        c.emit("%s.%s #%d,%%d%d" % (op, s, c.rng.randrange(1, 9), c.dreg()))
    else:
        c.emit("%s.w %s" % (op, c.memory(2)))


def k_multiply(c):
    op = c.rng.choice(["mulu", "muls"])
    dn = c.dreg()
    c.emit("%s.w %s,%%d%d" % (op, c.source(2, avoid=(dn,)), dn))


def k_divide(c):
    op = c.rng.choice(["divu", "divs"])
    dn = c.dreg()
    divisor = c.rng.choice([1, 2, 3, 7, 10, 0xFFFF, 0x8000, 0x7FFF, 0xFFFE, c.rng.randrange(1, 0x10000)])
    dividend = c.rng.choice([c.value(), c.rng.randrange(0, 1 << 20), (c.rng.randrange(0, 1 << 20) ^ 0xFFFFFFFF)])
    if op == "divs" and dividend == 0x80000000 and divisor == 0xFFFF:
        dividend = 0x80000001
    c.d[dn] = dividend
    r = c.rng.random()
    if r < 0.4:
        dm = c.dreg(avoid=(dn,))
        c.d[dm] = (c.value() & 0xFFFF0000) | divisor
        c.emit("%s.w %%d%d,%%d%d" % (op, dm, dn))
    elif r < 0.7:
        c.emit("%s.w #0x%x,%%d%d" % (op, divisor, dn))
    else:
        c.emit("%s.w %s,%%d%d" % (op, c.word_in_memory(divisor), dn))
    c.overflow_masks_nz = True


def bcd(c):
    return c.rng.randrange(0, 10) << 4 | c.rng.randrange(0, 10)


def k_bcd(c):
    op = c.rng.choice(["abcd", "sbcd", "nbcd"])
    c.mask &= ~0x0A
    if op == "nbcd":
        if c.rng.random() < 0.5:
            dn = c.dreg()
            c.d[dn] = (c.d[dn] & ~0xFF) | bcd(c)
            c.emit("nbcd %%d%d" % dn)
        else:
            for k in range(len(c.scratch)):
                c.scratch[k] = bcd(c)
            c.emit("nbcd %s" % c.memory(1))
        return
    if c.rng.random() < 0.5 or c.fixed_addresses:
        x, y = c.dreg(), c.dreg()
        c.d[x] = (c.d[x] & ~0xFF) | bcd(c)
        c.d[y] = (c.d[y] & ~0xFF) | bcd(c)
        c.emit("%s %%d%d,%%d%d" % (op, y, x))
    else:
        for k in range(len(c.scratch)):
            c.scratch[k] = bcd(c)
        c.emit("%s -(%%a%d),-(%%a%d)" % (op, c.areg(), c.areg()))


def move_destination(c, s):
    if c.rng.random() < 0.3:
        return "%%d%d" % c.dreg()
    return c.memory(SIZES[s])


def k_move(c):
    r = c.rng.random()
    if r < 0.1:
        c.emit("moveq #%d,%%d%d" % (c.rng.randrange(-128, 128), c.dreg()))
        return
    s = c.rng.choice("bwl")
    if r < 0.25 and s != "b":
        c.emit("movea.%s %s,%%a%d" % (s, c.source(SIZES[s], True), c.rng.randrange(4, 7)))
        return
    src = c.source(SIZES[s], True)
    c.emit("move.%s %s,%s" % (s, src, move_destination(c, s)))


def register_list(c):
    regs = [n for n in range(8) if c.rng.random() < 0.4]
    aregs = [n for n in range(4, 7) if c.rng.random() < 0.4]
    items = ["%%d%d" % n for n in regs] + ["%%a%d" % n for n in aregs]
    return "/".join(items) or "%d0"


def k_movem(c):
    s = c.rng.choice("wl")
    an = c.areg()
    # Keep every access inside the scratch: start near its beginning or end.
    if c.rng.random() < 0.5:
        c.a[an] = SCRATCH + (SCRATCH_BYTES if True else 0) - 0
        target = c.rng.choice(["-(%%a%d)" % an])
        c.emit("movem.%s %s,%s" % (s, register_list(c), target))
    else:
        c.a[an] = SCRATCH + 2 * c.rng.randrange(0, 3)
        target = c.rng.choice(["(%%a%d)" % an, "(%%a%d)+" % an, "2(%%a%d)" % an])
        if c.rng.random() < 0.5:
            c.emit("movem.%s %s,%s" % (s, register_list(c), target.replace("+", "")))
        else:
            c.emit("movem.%s %s,%s" % (s, target, register_list(c)))


def k_movep(c):
    an = c.areg()
    c.a[an] = SCRATCH + 16 + c.rng.randrange(0, 16)
    s = c.rng.choice("wl")
    d = c.rng.randrange(-8, 9)
    if c.rng.random() < 0.5:
        c.emit("movep.%s %%d%d,%d(%%a%d)" % (s, c.dreg(), d, an))
    else:
        c.emit("movep.%s %d(%%a%d),%%d%d" % (s, d, an, c.dreg()))


def k_scc(c):
    cond = c.rng.choice(CONDITIONS)
    target = "%%d%d" % c.dreg() if c.rng.random() < 0.5 else c.memory(1)
    c.emit("s%s %s" % (cond, target))


def k_dbcc(c):
    cond = c.rng.choice(CONDITIONS)
    dn = c.dreg()
    c.d[dn] = c.rng.choice([0, 1, 2, 0x10000, 0xFFFF0003, c.value()])
    d7 = c.dreg(avoid=(dn,))
    c.emit("8: addq.l #1,%%d%d" % d7)
    c.emit("db%s %%d%d,8b" % (cond, dn))


def k_branch(c):
    cond = c.rng.choice(CONDITIONS[2:] + ["ra"])
    dn = c.dreg()
    size = c.rng.choice(["s", "w"])
    c.emit("b%s.%s 8f" % (cond, size))
    c.emit("addq.l #1,%%d%d" % dn)
    c.emit("8: addq.l #2,%%d%d" % dn)


def k_chk(c):
    dn = c.dreg()
    bound = c.rng.randrange(0, 0x8000)
    c.d[dn] = (c.d[dn] & 0xFFFF0000) | c.rng.randrange(0, bound + 1)
    c.mask &= ~0x0F
    if c.rng.random() < 0.5:
        dm = c.dreg(avoid=(dn,))
        c.d[dm] = (c.d[dm] & 0xFFFF0000) | bound
        c.emit("chk.w %%d%d,%%d%d" % (dm, dn))
    elif c.rng.random() < 0.5:
        c.emit("chk.w #0x%x,%%d%d" % (bound, dn))
    else:
        c.emit("chk.w %s,%%d%d" % (c.word_in_memory(bound), dn))


def k_tas(c):
    c.emit("tas %s" % ("%%d%d" % c.dreg() if c.rng.random() < 0.4 else c.memory(1)))


def k_misc(c):
    r = c.rng.randrange(0, 7)
    if r == 0:
        low = 4 if c.fixed_addresses else 0  # a chain's later modes need A0-A3 in the scratch
        x, y = c.rng.randrange(low, 7), c.rng.randrange(low, 7)
        c.emit(c.rng.choice(["exg %%d%d,%%d%d" % (x & 7, y), "exg %%a%d,%%a%d" % (x, y), "exg %%d%d,%%a%d" % (x, y)]))
    elif r == 1:
        c.emit("swap %%d%d" % c.dreg())
    elif r == 2:
        c.emit("ext.%s %%d%d" % (c.rng.choice("wl"), c.dreg()))
    elif r == 3:
        c.emit("lea %s,%%a%d" % (c.memory(4, False, modes=["ind", "disp", "idx", "absw", "absl", "pcd", "pci"]),
                                 c.rng.randrange(4, 7)))
    elif r == 4:
        c.emit("pea %s" % c.memory(4, False, modes=["ind", "disp", "idx", "absw", "absl"]))
        c.emit("move.l (%%sp)+,%%d%d" % c.dreg())
    elif r == 5:
        dn = c.dreg()
        c.emit("move.w %%sr,%%d%d" % dn)
        c.emit("move.w %s,%%ccr" % c.source(2, avoid=(dn,)))
    else:
        an = c.rng.randrange(4, 7)
        c.emit("link %%a%d,#%d" % (an, -2 * c.rng.randrange(0, 8)))
        c.emit("move.l %%a%d,%%d%d" % (an, c.dreg()))
        c.emit("move.b %%d%d,-(%%sp)" % c.dreg())
        c.emit("move.b (%%sp)+,%%d%d" % c.dreg())
        c.emit("unlk %%a%d" % an)


def k_subroutine(c):
    dn = c.dreg()
    c.emit(c.rng.choice(["bsr.s 7f", "bsr.w 7f", "jsr 7f", "jsr 7f(%pc)", "lea 7f,%a4\n    jsr (%a4)"]))
    c.emit("addq.l #1,%%d%d" % dn)
    c.emit("bra.s 8f")
    c.emit("7: addq.l #2,%%d%d" % dn)
    if c.rng.random() < 0.5:
        c.emit("rts")
    else:
        c.emit("move.w %%d%d,-(%%sp)" % c.dreg())
        c.emit("rtr")
    c.emit("8:")


def k_chain(c):
    """A few instructions in a row: flags and X carried from one to the next (no decimal
    instructions: their operands would be no longer decimal, see bcd_reference)."""
    parts = [k_alu_to_register, k_alu_to_memory, k_extend, k_single, k_immediate, k_quick, k_bit, k_shift,
             k_move, k_scc, k_multiply, k_misc]
    c.fixed_addresses = True
    for _ in range(c.rng.randrange(2, 5)):
        c.rng.choice(parts)(c)


KINDS = {
    "alu_to_register": k_alu_to_register, "alu_to_memory": k_alu_to_memory, "address": k_address,
    "extend": k_extend, "cmpm": k_cmpm, "single": k_single, "immediate": k_immediate, "quick": k_quick,
    "bit": k_bit, "shift": k_shift, "multiply": k_multiply, "divide": k_divide, "bcd": k_bcd,
    "move": k_move, "movem": k_movem, "movep": k_movep, "scc": k_scc, "dbcc": k_dbcc, "branch": k_branch,
    "chk": k_chk, "tas": k_tas, "misc": k_misc, "subroutine": k_subroutine, "chain": k_chain,
}


def make_case(rng, kind):
    c = Case(rng)
    c.kind = kind
    c.overflow_masks_nz = False
    KINDS[kind](c)
    return c


def program(cases):
    """The assembly of a program running the cases in order."""
    out = ["    .text", "    .globl _start", "_start:", "    lea stack_top,%sp"]
    for n, c in enumerate(cases):
        out.append("    lea init_%d,%%a0" % n)
        out.append("    bsr load_case")
        out.append("    movem.l init_%d+66,%%d0-%%d7/%%a0-%%a6" % n)
        out.append("    move.w init_%d+64,%%ccr" % n)
        for line in c.lines:
            out.append("    " + line.replace("%CASE%", str(n)))
        out.append("    bsr dump")
    out += ["    moveq #1,%d0", "    moveq #0,%d1", "    trap #0",
            "load_case:", "    lea scratch,%a1", "    moveq #15,%d0",
            "1:  move.l (%a0)+,(%a1)+", "    dbf %d0,1b", "    rts",
            "dump:", "    move.w %sr,record+60", "    movem.l %d0-%d7/%a0-%a6,record",
            "    lea scratch,%a0", "    lea record+64,%a1", "    moveq #15,%d0",
            "1:  move.l (%a0)+,(%a1)+", "    dbf %d0,1b",
            "    moveq #4,%d0", "    moveq #1,%d1", "    move.l #record,%d2", "    move.l #128,%d3",
            "    trap #0", "    rts",
            "    .data", "scratch: .space %d" % SCRATCH_BYTES, "record: .space %d" % RECORD_BYTES,
            "    .space 1024", "stack_top:", "    .long 0"]
    for n, c in enumerate(cases):
        words = bytes(c.scratch) + c.ccr.to_bytes(2, "big") + b"".join(
            (v & 0xFFFFFFFF).to_bytes(4, "big") for v in c.d + c.a)
        out.append("init_%d: .byte %s" % (n, ",".join(str(b) for b in words)))
        out.append("    .even")
    return "\n".join(out) + "\n"
