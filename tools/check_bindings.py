#!/usr/bin/env python3
"""Checks the generated declarations of veltranova.dll (tools/gen_bindings.py)
against the facts of the boundary: the export table src/win32/exports.tsv
and the records of include/veltranova.h.

    check_bindings.py header --cc32 CC --cc64 CC --work DIR
        the header's record layout, as this script computes it from the
        header's fields (packed, LibString a pointer), compiled as
        offsetof/sizeof assertions by a 32-bit and a 64-bit C compiler
    check_bindings.py csharp --dir GEN --work DIR --mcs MCS --mono MONO --reflect Reflect.cs
        Veltranova.cs compiled; sizes, offsets and DllImports read back
        under mono by reflection and Marshal.SizeOf/OffsetOf; its helpers
        run (Helpers.cs); a string literal for a LibString refused
    check_bindings.py pascal --dir GEN --work DIR --fpc FPC
        Veltranova.pas compiled, with a program that prints SizeOf and the
        field offsets of every record it declares; the declarations parsed;
        its helpers run (helpers.pas); a string literal for a LibString
        refused
    check_bindings.py vb6 --dir GEN
        Veltranova.bas parsed; its Types laid out by VB6's alignment rules

Each language: every export of the table declared exactly once, by its own
name, with its ordinals in the comment above it; the arguments' 32-bit
stack bytes, one by one, summing to the N of _Name@N; the result's width;
every record of the header with its size and field offsets. The records
holding LibString pointers are measured at the pointer size of the
compiler at hand (64-bit mono and fpc here) and compared with the header's
layout at that size; the rest at the DLL's 32-bit offsets.
"""
import argparse
import os
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import gen_bindings as gb  # noqa: E402

ROOT = gb.ROOT


class Facts:
    def __init__(self):
        self.header = gb.read_header()
        self.table = gb.read_table()
        gb.check_sources(self.header, self.table)
        gb.apply_params(self.header, self.table)
        self.records = {r.name: r for r in self.header.records}
        self.functions = {f.name: f for f in self.header.functions}

    def slots(self, name):
        """The 32-bit stack bytes of each argument, from the header."""
        return [8 if p.kind == "f64" else 4 for p in self.functions[name].params]

    def result(self, name):
        return {"cstr": "ptr"}.get(self.functions[name].result, self.functions[name].result)


def run(cmd, cwd=None, env=None):
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(str(c) for c in cmd)} failed ({p.returncode}):\n{p.stdout}")
    return p.stdout


def refused(lang, cmd, what, says, problems, cwd=None):
    """A program that makes a known mistake must not compile."""
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode == 0:
        problems.append(f"{lang}: {what} compiles")
    elif says not in p.stdout:
        problems.append(f"{lang}: {what} fails to compile, but not with '{says}':\n{p.stdout}")


# ---- What every language must agree on ----

def check_exports(facts, lang, found, declarable, problems):
    """found: list of dicts with name, entry, convention, ordinals (from the
    comment, or None), slots (list of ints, 32-bit), result."""
    seen = {}
    for e in found:
        if e["entry"] in seen:
            problems.append(f"{lang}: {e['entry']} is declared twice")
        seen[e["entry"]] = e
        if e["name"] != e["entry"]:
            problems.append(f"{lang}: {e['name']} binds to the entry '{e['entry']}'")
    for name, row in facts.table.items():
        if not declarable(row):
            if name in seen:
                problems.append(f"{lang}: {name} ({row['convention']}) cannot be declared here but is")
            continue
        e = seen.get(name)
        if e is None:
            problems.append(f"{lang}: {name} (ordinals {row['ordinals']}) is not declared")
            continue
        if e["ordinals"] != sorted(row["ordinals"]):
            problems.append(f"{lang}: {name}: ordinals {e['ordinals']} in the comment, {sorted(row['ordinals'])} in the table")
        if e["convention"] != row["convention"]:
            problems.append(f"{lang}: {name}: {e['convention']}, the table says {row['convention']}")
        want_slots = facts.slots(name)
        if row["convention"] == "register":
            # EAX, EDX, ECX carry the first three 32-bit arguments.
            stack = sum(s for i, s in enumerate(e["slots"]) if i >= 3 or s != 4)
        else:
            stack = sum(e["slots"])
        if stack != row["stack"]:
            problems.append(f"{lang}: {name}: its arguments take {stack} bytes, _{name}@{row['stack']} in the table")
        if e["slots"] != want_slots:
            problems.append(f"{lang}: {name}: argument slots {e['slots']}, the header's {want_slots}")
        want = facts.result(name)
        if e["result"] != want and not (want == "ptr" and e["result"] == "i32" and lang == "vb6"):
            problems.append(f"{lang}: {name}: result {e['result']}, the header's {want}")
    for name in seen:
        if name not in facts.table:
            problems.append(f"{lang}: {name} is not in the export table")
    return len([n for n in seen if n in facts.table])


def check_records(facts, lang, measured, pointer, problems, rename=lambda n: n, pointers=None):
    """measured: {record: (size, {field: offset})} at the given pointer size
    (None: the 32-bit layout, for a language that has only that).
    pointers: {record: {field: bool}}, whether each field is declared with a
    pointer type. Measured at 64 bits, a pointer and an 8-byte integer look
    alike; this tells them apart, so that the 32-bit layout, where they
    differ, follows from the 64-bit measurement."""
    checked = 0
    for name, rec in facts.records.items():
        got = measured.get(name)
        if got is None:
            problems.append(f"{lang}: the record {name} is not declared")
            continue
        width = pointer if (rec.has_pointer() and pointer) else 4
        size, offsets = rec.layout(width)
        got_size, got_offsets = got
        got_offsets = {rename(k): v for k, v in got_offsets.items()}
        if got_size != size:
            problems.append(f"{lang}: {name} is {got_size} bytes, the header's {size} ({width * 8}-bit pointers)")
        if list(got_offsets) != list(offsets) and set(got_offsets) != set(offsets):
            problems.append(f"{lang}: {name}: fields {sorted(got_offsets)}, the header's {sorted(offsets)}")
        for field, at in offsets.items():
            if field in got_offsets and got_offsets[field] != at:
                problems.append(f"{lang}: {name}.{field} at {got_offsets[field]}, the header's {at}")
        if pointers is not None:
            got_ptr = {rename(k): v for k, v in pointers.get(name, {}).items()}
            for f in rec.fields:
                want = f.ctype == "LibString"
                if f.name in got_ptr and got_ptr[f.name] != want:
                    problems.append(f"{lang}: {name}.{f.name} is {'not ' if want else ''}a pointer here, "
                                    f"{'a LibString' if want else 'a ' + f.ctype} in the header")
        checked += 1
    for name in measured:
        if name not in facts.records and lang != "pascal":
            problems.append(f"{lang}: {name} is not a record of the header")
    return checked


def ordinals_above(lines, index):
    """The ordinals of the "Ordinal(s) ..." comment just above lines[index]."""
    for back in range(index - 1, -1, -1):
        if not lines[back].strip() or re.search(r"\b(extern|external|Declare) ", lines[back]):
            break
        m = re.search(r"\bOrdinals? ([\d, ]+)", lines[back])
        if m:
            return sorted(int(x) for x in m.group(1).replace(" ", "").split(",") if x)
    return None


def doc_blocks(lang):
    """The code blocks of docs/declarations.md in a language."""
    text = (ROOT / "docs" / "declarations.md").read_text()
    return re.findall(r"^```" + lang + r"\n(.*?)^```", text, re.M | re.S)


def strip_suffix(name):
    return name[:-1] if name.endswith("_") else name


# ---- C: the header's own layout ----

def check_header(facts, args):
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    lines = ['#include "veltranova.h"', "#include <stddef.h>",
             "#define VN_AT(p4, p8) (sizeof(void *) == 4 ? (p4) : (p8))"]
    for rec in facts.header.records:
        s4, o4 = rec.layout(4)
        s8, o8 = rec.layout(8)
        lines.append(f'_Static_assert(sizeof({rec.name}) == VN_AT({s4}, {s8}), "{rec.name}: size");')
        for f in rec.fields:
            lines.append(f"_Static_assert(offsetof({rec.name}, {f.name}) == VN_AT({o4[f.name]}, {o8[f.name]}),"
                         f' "{rec.name}.{f.name}");')
    source = work / "layout.c"
    source.write_text("\n".join(lines) + "\n")
    # Both kinds of LibString (a char pointer, or with VELTRANOVA_STRICT_TEXT
    # a pointer type of its own) must give the same layout.
    for cc in (args.cc32, args.cc64):
        for strict in ([], ["-DVELTRANOVA_STRICT_TEXT"]):
            run([cc, "-std=c11", "-fsyntax-only", "-Werror", *strict, f"-I{ROOT / 'include'}", str(source)])
    fields = sum(len(r.fields) for r in facts.header.records)
    return f"{len(facts.header.records)} records, {fields} fields at 32 and 64 bits"


# ---- C# ----

def check_csharp(facts, args, problems):
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    source = Path(args.dir) / "Veltranova.cs"
    run([args.mcs, "-nologo", "-warnaserror+", "-target:library", f"-out:{work / 'Veltranova.dll'}", str(source)])
    run([args.mcs, "-nologo", "-warnaserror+", f"-out:{work / 'reflect.exe'}", args.reflect])
    out = run([args.mono, str(work / "reflect.exe"), str(work / "Veltranova.dll")])
    tests = Path(args.reflect).parent
    run([args.mcs, "-nologo", "-warnaserror+", f"-r:{work / 'Veltranova.dll'}", f"-out:{work / 'helpers.exe'}",
         str(tests / "Helpers.cs")])
    run([args.mono, str(work / "helpers.exe")], env=dict(os.environ, MONO_PATH=str(work)))
    for i, block in enumerate(doc_blocks("csharp")):
        example = work / f"example{i}.cs"
        example.write_text(block)
        try:
            run([args.mcs, "-nologo", "-warnaserror+", f"-r:{work / 'Veltranova.dll'}",
                 f"-out:{work / f'example{i}.exe'}", str(example)])
        except RuntimeError as e:
            problems.append(f"csharp: the program {i + 1} of docs/declarations.md does not compile: {e}")
    misuse = work / "misuse.cs"
    misuse.write_text('static class Misuse { static void Main() { Veltranova.Native.AutorizaAbast("01"); } }\n')
    refused("csharp", [args.mcs, "-nologo", f"-r:{work / 'Veltranova.dll'}", f"-out:{work / 'misuse.exe'}",
                       str(misuse)], "a string literal where a LibString goes", "CS1503", problems)
    pointer = None
    measured = {}
    pointers = {}
    found = []
    text_lines = source.read_text().splitlines()
    ordinals = {}
    for i, line in enumerate(text_lines):
        m = re.search(r'EntryPoint = "(\w+)"', line)
        if m:
            ordinals[m.group(1)] = ordinals_above(text_lines, i)
    for line in out.splitlines():
        parts = line.split()
        if parts[0] == "pointer":
            pointer = int(parts[1])
        elif parts[0] == "record":
            measured[parts[1]] = (int(parts[2]), {})
            if parts[3] != "1":
                problems.append(f"csharp: {parts[1]} has Pack = {parts[3]}")
        elif parts[0] == "field":
            measured[parts[1]][1][parts[2]] = int(parts[3])
            pointers.setdefault(parts[1], {})[parts[2]] = parts[4] in ("IntPtr", "IntPtr[]", "UIntPtr", "UIntPtr[]")
        elif parts[0] == "export":
            _, method, entry, library, conv, exact, result, slots = parts
            if library != gb.DLL:
                problems.append(f"csharp: {method} imports from {library}")
            if exact != "True":
                problems.append(f"csharp: {method} without ExactSpelling (the runtime would try other names)")
            found.append({"name": method, "entry": entry, "ordinals": ordinals.get(entry),
                          "convention": {"StdCall": "stdcall"}.get(conv, conv), "result": result,
                          "slots": [] if slots == "-" else [int(s) for s in slots.split(",")]})
    if 0 in [s for e in found for s in e["slots"]]:
        problems.append("csharp: an argument of a type with no fixed stack size")
    exports = check_exports(facts, "csharp", found, lambda row: row["convention"] == "stdcall", problems)
    records = check_records(facts, "csharp", measured, pointer, problems, pointers=pointers)
    ptr = [r for r in facts.records.values() if r.has_pointer()]
    return (f"{exports} DllImports; {records} records (the {len(ptr)} with pointers at {pointer * 8}-bit, "
            f"the rest at 32-bit offsets) by Marshal.SizeOf/OffsetOf")


# ---- Delphi / Free Pascal ----

PAS_VALUE_SLOTS = {"byte": 4, "shortint": 4, "word": 4, "smallint": 4, "longint": 4, "longword": 4, "cardinal": 4,
                   "integer": 4, "libstring": 4, "pansichar": 4, "pbyte": 4, "pointer": 4, "plibstring": 4,
                   "double": 8, "int64": 8, "currency": 8}
PAS_POINTERS = {"libstring", "pointer", "pansichar", "pchar", "plibstring", "pbyte"}
PAS_STRING_TYPES = re.compile(r"^(shortstring|tveltranovatext\d+)$", re.I)
PAS_RESULTS = {"byte": "u8", "longint": "i32", "integer": "i32", "double": "f64", "pansichar": "ptr",
               "pointer": "ptr"}


def parse_pascal(text, problems, field_types=None):
    records = {}
    field_types = {} if field_types is None else field_types
    for m in re.finditer(r"^  T(\w+) = (packed )?record\n(.*?)^  end;", text, re.M | re.S):
        if not m.group(2):
            problems.append(f"pascal: T{m.group(1)} is not a packed record")
        fields = {}
        types = {}
        for fm in re.finditer(r"^    (\w+): ([^;]+);", m.group(3), re.M):
            element = re.sub(r"^(array\s*\[[^]]*\]\s*of\s*)+", "", fm.group(2).strip(), flags=re.I)
            fields[fm.group(1)] = element.lower() in PAS_POINTERS
            types[fm.group(1)] = element.lower()
        records[m.group(1)] = fields
        field_types[m.group(1)] = types
    lines = text.splitlines()
    found = []
    decl = re.compile(r"^(procedure|function) (\w+)(?:\((.*)\))?(?:: (\w+))?; (\w+); external VeltranovaDll name '(\w+)';$")
    for i, line in enumerate(lines):
        if not re.match(r"^(procedure|function) ", line) or "external" not in line:
            continue
        m = decl.match(line)
        if not m:
            problems.append(f"pascal: cannot read '{line}'")
            continue
        kind, name, params, result, conv, entry = m.groups()
        slots = []
        for group in (params.split(";") if params else []):
            gm = re.match(r"^\s*(var |const |out )?([\w, ]+): (\w+)\s*$", group)
            if not gm:
                problems.append(f"pascal: {name}: cannot read the parameter '{group}'")
                continue
            mode, names, ptype = gm.group(1), gm.group(2), gm.group(3).lower()
            for _ in names.split(","):
                if mode in ("var ", "out "):
                    slots.append(4)
                elif mode == "const ":
                    # Short strings go by address whatever the convention;
                    # a const record's passing depends on the compiler.
                    if PAS_STRING_TYPES.match(ptype):
                        slots.append(4)
                    else:
                        problems.append(f"pascal: {name}: const {ptype} has no fixed passing")
                        slots.append(0)
                elif ptype in PAS_VALUE_SLOTS:
                    slots.append(PAS_VALUE_SLOTS[ptype])
                else:
                    problems.append(f"pascal: {name}: a {ptype} by value")
                    slots.append(0)
        res = "void" if kind == "procedure" else PAS_RESULTS.get((result or "").lower(), "other:" + str(result))
        found.append({"name": name, "entry": entry, "convention": conv.lower(), "slots": slots, "result": res,
                      "ordinals": ordinals_above(lines, i)})
    return records, found


def check_pascal(facts, args, problems):
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    source = Path(args.dir) / "Veltranova.pas"
    text = source.read_text(encoding="latin-1")
    field_types = {}
    records, found = parse_pascal(text, problems, field_types)
    # Money is Currency, as in the VB6 file: the header's value x 10000 is
    # Currency's own layout (an Int64 has the size, not the meaning).
    money = 0
    for rec in facts.header.records:
        types = {strip_suffix(k): v for k, v in field_types.get(rec.name, {}).items()}
        for f in rec.fields:
            if f.ctype == "VeltranovaInt64":
                money += 1
                if types.get(f.name) != "currency":
                    problems.append(f"pascal: {rec.name}.{f.name} is {types.get(f.name)}, not Currency")
    # A program that prints what the compiler made of every record.
    prog = ["program VnLayout;", "uses Veltranova;", "var"]
    names = sorted(records)
    for i, name in enumerate(names):
        prog.append(f"  r{i}: T{name};")
    prog.append("begin")
    prog.append("  WriteLn('pointer ', SizeOf(Pointer));")
    for i, name in enumerate(names):
        prog.append(f"  WriteLn('record {name} ', SizeOf(T{name}));")
        for field in records[name]:
            prog.append(f"  WriteLn('field {name} {field} ', PtrUInt(@r{i}.{field}) - PtrUInt(@r{i}));")
    prog.append("end.")
    (work / "vnlayout.pas").write_text("\n".join(prog) + "\n")
    (work / "Veltranova.pas").write_bytes(source.read_bytes())
    # The externals of the unit name veltranova.dll; an empty archive of that
    # name satisfies the link of a program that calls none of them.
    archive = work / "libveltranova.dll.a"
    archive.unlink(missing_ok=True)
    run(["ar", "rc", str(archive)])
    run([args.fpc, "-vewn", "-Sew", "-Fl.", "-FU.", "vnlayout.pas"], cwd=work)
    out = run([str(work / "vnlayout")])
    tests = Path(args.reflect).parent if args.reflect else ROOT / "tests" / "bindings"
    (work / "helpers.pas").write_bytes((tests / "helpers.pas").read_bytes())
    run([args.fpc, "-vewn", "-Sew", "-Fl.", "-FU.", "helpers.pas"], cwd=work)
    run([str(work / "helpers")])
    for i, block in enumerate(doc_blocks("pascal")):
        (work / f"example{i}.pas").write_text(block)
        try:
            run([args.fpc, "-vewn", "-Sew", "-Cn", "-FU.", f"example{i}.pas"], cwd=work)
        except RuntimeError as e:
            problems.append(f"pascal: the program {i + 1} of docs/declarations.md does not compile: {e}")
    (work / "misuse.pas").write_text("program misuse;\nuses Veltranova;\nbegin\n  AutorizaAbast('01');\nend.\n")
    refused("pascal", [args.fpc, "-vewn", "-Cn", "-FU.", "misuse.pas"], "a string literal where a LibString goes",
            "Incompatible type", problems, cwd=work)
    pointer = None
    measured = {}
    for line in out.splitlines():
        parts = line.split()
        if parts[0] == "pointer":
            pointer = int(parts[1])
        elif parts[0] == "record":
            measured[parts[1]] = (int(parts[2]), {})
        elif parts[0] == "field":
            measured[parts[1]][1][parts[2]] = int(parts[3])
    exports = check_exports(facts, "pascal", found, lambda row: True, problems)
    rec = check_records(facts, "pascal", measured, pointer, problems, strip_suffix, pointers=records)
    return (f"{exports} externals parsed; {rec} records compiled by fpc ({pointer * 8}-bit), "
            f"SizeOf and field offsets; {money} money fields Currency")


# ---- Visual Basic 6 ----

VB_TYPES = {"byte": (1, 1), "integer": (2, 2), "boolean": (2, 2), "long": (4, 4), "single": (4, 4),
            "double": (8, 8), "currency": (8, 8)}
VB_VALUE_SLOTS = {"byte": 4, "integer": 4, "boolean": 4, "long": 4, "single": 4, "string": 4, "double": 8,
                  "currency": 8}
VB_RESULTS = {"byte": "u8", "long": "i32", "double": "f64"}


def vb_layout(members, max_align):
    at = 0
    biggest = 1
    offsets = {}
    for name, dims, vtype in members:
        size, align = VB_TYPES[vtype]
        align = min(align, max_align)
        biggest = max(biggest, align)
        at = (at + align - 1) // align * align
        offsets[name] = at
        count = 1
        for lo, hi in dims:
            count *= hi - lo + 1
        at += size * count
    return (at + biggest - 1) // biggest * biggest, offsets


VB_HELPERS = ("VeltranovaConstText", "VeltranovaCountedText", "VeltranovaReturnedText", "VeltranovaLibText")


def check_vb6_system(lines, args, problems):
    """The helpers' own Declares (kernel32): each alias is an export of
    kernel32 whose stdcall stack bytes (_Name@N, from mingw's import
    library) are what the Declare puts on the stack."""
    decl = re.compile(r'^Private Declare (Sub|Function) (\w+) Lib "([^"]+)" Alias "(\w+)" \((.*)\)(?: As (\w+))?$')
    wanted = []
    for line in lines:
        if not line.startswith("Private Declare "):
            continue
        m = decl.match(line)
        if not m:
            problems.append(f"vb6: cannot read '{line}'")
            continue
        _, name, library, alias, params, _ = m.groups()
        if library.lower() != "kernel32":
            problems.append(f"vb6: {name} comes from {library}, not kernel32")
            continue
        stack = 0
        for p in (params.split(",") if params.strip() else []):
            pm = re.match(r"^\s*(ByVal|ByRef) (\w+) As (\w+)\s*$", p)
            if not pm:
                problems.append(f"vb6: {name}: '{p.strip()}' (say ByVal or ByRef)")
                continue
            if pm.group(1) == "ByRef":
                stack += 4
            elif pm.group(3).lower() in VB_VALUE_SLOTS:
                stack += VB_VALUE_SLOTS[pm.group(3).lower()]
            else:
                problems.append(f"vb6: {name}: a {pm.group(3)} by value")
        wanted.append((name, f"_{alias}@{stack}"))
    if not wanted:
        return 0
    if not args.cc32:
        problems.append("vb6: no 32-bit mingw compiler (--cc32) to find kernel32's exports with")
        return 0
    nm = re.sub(r"gcc(-\w+)?$", "nm", args.cc32)
    library = run([args.cc32, "-print-file-name=libkernel32.a"]).strip()
    symbols = set(re.findall(r" T (\S+)$", run([nm, library]), re.M))
    for name, symbol in wanted:
        if symbol not in symbols:
            problems.append(f"vb6: {name}: kernel32 has no {symbol}")
    return len(wanted)


def check_vb6(facts, args, problems):
    source = Path(args.dir) / "Veltranova.bas"
    raw = source.read_bytes()
    if b"\n" in raw.replace(b"\r\n", b""):
        problems.append("vb6: lines not ended by CR LF")
    text = raw.decode("latin-1").replace("\r\n", "\n")
    if not text.startswith('Attribute VB_Name = "'):
        problems.append("vb6: no VB_Name attribute on the first line")
    types = {}
    for m in re.finditer(r"^Public Type (\w+)\n(.*?)^End Type", text, re.M | re.S):
        members = []
        for line in m.group(2).splitlines():
            code = line.split("'")[0].strip()
            if not code:
                continue
            mm = re.match(r"^(\w+)(?:\(([^)]*)\))? As (\w+)$", code)
            if not mm or mm.group(3).lower() not in VB_TYPES:
                problems.append(f"vb6: {m.group(1)}: cannot lay out '{code}'")
                continue
            dims = []
            for d in (mm.group(2).split(",") if mm.group(2) else []):
                dm = re.match(r"^\s*(\d+) To (\d+)\s*$", d)
                if not dm:
                    problems.append(f"vb6: {m.group(1)}.{mm.group(1)}: array bounds '{d}'")
                    continue
                dims.append((int(dm.group(1)), int(dm.group(2))))
            members.append((mm.group(1), dims, mm.group(3).lower()))
            if mm.group(1).lower() in gb.VB_RESERVED:
                problems.append(f"vb6: {m.group(1)}.{mm.group(1)}: a reserved word as a member name")
        names = [n.lower() for n, _, _ in members]
        if len(set(names)) != len(names):
            problems.append(f"vb6: {m.group(1)}: two members whose names differ only by case")
        types[m.group(1)] = members
    # Both readings of VB6's rule for 8-byte members (aligned on 4, or on 8)
    # must give the header's layout.
    layouts = {4: {}, 8: {}}
    for name, members in types.items():
        for rule in layouts:
            layouts[rule][name] = vb_layout(members, rule)
    lines = text.splitlines()
    found = []
    decl = re.compile(r'^Public Declare (Sub|Function) (\w+) Lib "([^"]+)" Alias "(\w+)" \((.*)\)(?: As (\w+))?$')
    for i, line in enumerate(lines):
        if not line.startswith("Public Declare "):
            continue
        m = decl.match(line)
        if not m:
            problems.append(f"vb6: cannot read '{line}'")
            continue
        kind, name, library, entry, params, result = m.groups()
        if library.lower() != gb.DLL:
            continue
        slots = []
        if len(line) > 1023:
            problems.append(f"vb6: {name}: a line of {len(line)} characters (VB6 reads 1023)")
        if name.lower() in gb.VB_RESERVED:
            problems.append(f"vb6: {name}: a reserved word as a name")
        for p in (params.split(",") if params.strip() else []):
            pm = re.match(r"^\s*(ByVal|ByRef) (\w+) As (\w+)\s*$", p)
            if pm and pm.group(2).lower() in gb.VB_RESERVED:
                problems.append(f"vb6: {name}: the parameter {pm.group(2)} is a reserved word")
            if pm and pm.group(3).lower() not in VB_VALUE_SLOTS and pm.group(3) not in types:
                problems.append(f"vb6: {name}: {pm.group(3)} is not a type of the module")
            if not pm:
                problems.append(f"vb6: {name}: '{p.strip()}' (say ByVal or ByRef)")
                slots.append(0)
                continue
            if pm.group(1) == "ByRef":
                slots.append(4)
            elif pm.group(3).lower() in VB_VALUE_SLOTS:
                slots.append(VB_VALUE_SLOTS[pm.group(3).lower()])
            else:
                problems.append(f"vb6: {name}: a {pm.group(3)} by value")
                slots.append(0)
        res = "void" if kind == "Sub" else VB_RESULTS.get((result or "").lower(), "other:" + str(result))
        found.append({"name": name, "entry": entry, "convention": "stdcall", "slots": slots, "result": res,
                      "ordinals": ordinals_above(lines, i)})
    exports = check_exports(facts, "vb6", found, lambda row: row["convention"] == "stdcall", problems)
    system = check_vb6_system(lines, args, problems)
    # VB6 takes Declare, Type and Const only in the declarations section,
    # before the module's first procedure.
    first = next((i for i, l in enumerate(lines) if re.match(r"^(Public |Private )?(Function|Sub) ", l)), len(lines))
    for line in lines[first:]:
        if re.match(r"^(Public |Private )?(Declare|Type|Const) ", line):
            problems.append(f"vb6: after the first procedure: '{line[:60]}'")
    # The helpers that turn the library's texts into Strings, and the first
    # program of docs/declarations.md using only what the module defines.
    defined = set(types) | {e["name"] for e in found}
    defined |= set(re.findall(r"^Public (?:Function|Sub) (\w+)\(", text, re.M))
    defined |= set(re.findall(r"^Public Const (\w+) ", text, re.M))
    for helper in VB_HELPERS:
        if helper not in defined:
            problems.append(f"vb6: no helper {helper}")
    module_words = {n for n in facts.functions} | set(types) | {c[0] for c in facts.header.constants}
    for i, block in enumerate(doc_blocks("vb")):
        code = "\n".join(line.split("'")[0] for line in block.splitlines())
        code = re.sub(r'"[^"]*"', '""', code)
        for word in sorted(set(re.findall(r"\b[A-Za-z_]\w*\b", code))):
            if (word.startswith("Veltranova") or word in module_words) and word not in defined:
                problems.append(f"vb6: the program {i + 1} of docs/declarations.md uses {word}, "
                                "which the module does not define")
    for rule, measured in layouts.items():
        check_records(facts, f"vb6 ({rule}-byte alignment of Double and Currency)", measured, None, problems,
                      strip_suffix)
    return (f"{exports} Declares parsed; {len(types)} Types laid out by VB6's rules at 32-bit offsets; "
            f"{system} kernel32 Declares of the helpers found in kernel32 with their stack bytes")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("lang", choices=["header", "csharp", "pascal", "vb6"])
    parser.add_argument("--dir", help="the folder of the generated declarations")
    parser.add_argument("--work", help="a folder for compiled checks")
    parser.add_argument("--cc32")
    parser.add_argument("--cc64")
    parser.add_argument("--mcs")
    parser.add_argument("--mono")
    parser.add_argument("--reflect")
    parser.add_argument("--fpc")
    args = parser.parse_args()
    problems = []
    try:
        facts = Facts()
        if args.lang == "header":
            summary = check_header(facts, args)
        else:
            summary = {"csharp": check_csharp, "pascal": check_pascal, "vb6": check_vb6}[args.lang](facts, args,
                                                                                                  problems)
    except (gb.BindingError, RuntimeError) as e:
        print(f"check_bindings {args.lang}: {e}", file=sys.stderr)
        return 1
    except FileNotFoundError as e:
        print(f"check_bindings {args.lang}: {e.filename} not found (scripts/setup.sh installs mono-mcs, "
              "mono-runtime, fp-compiler and the mingw compilers)", file=sys.stderr)
        return 1
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"check_bindings {args.lang}: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    print(f"check_bindings {args.lang}: {summary}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
