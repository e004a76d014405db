#!/usr/bin/env python3
"""Writes the declarations of veltranova.dll for the environments its export
flavours were made for, from the two sources of the boundary: the public
header include/veltranova.h (records, declarations, integer constants and
the comments above them) and the export table src/win32/exports.tsv (names,
ordinals, stack bytes, convention).

    tools/gen_bindings.py --out DIR

writes DIR/Veltranova.cs (C#, DllImport, StdCall), DIR/Veltranova.pas
(Delphi and Free Pascal, stdcall, packed records) and DIR/Veltranova.bas
(Visual Basic 6, Declare ... Lib "veltranova.dll"). The build runs it; the
checks of the result are tools/check_bindings.py.

The header is read as it stands: a record field, parameter or result of a
type this script does not know stops it with the line to look at, so that a
new boundary type is mapped by a person rather than guessed.
"""
import argparse
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
HEADER = ROOT / "include" / "veltranova.h"
TABLE = ROOT / "src" / "win32" / "exports.tsv"
DLL = "veltranova.dll"


class BindingError(Exception):
    pass


# ---- The export table ----

def table_columns(lines):
    """The column names of the export rows: from a header row
    ("ordinal<TAB>name..."), from the comment that spells the export rows
    out ("# export rows: ordinal <TAB> name <TAB> ..."), or from the
    comment's list under "# Columns" ("#   name   description")."""
    for line in lines:
        if line.strip() and not line.startswith("#"):
            cells = line.split("\t")
            if "ordinal" in cells and "name" in cells:
                return cells, True
            break
    for line in lines:
        m = re.match(r"#.*?:\s*(ordinal(?:\s*<TAB>\s*\w+)+)\s*$", line)
        if m and line.startswith("#"):
            return [c.strip() for c in m.group(1).split("<TAB>")], False
    names = []
    in_list = False
    for line in lines:
        if not line.startswith("#"):
            break
        if re.match(r"#\s*Columns", line):
            in_list = True
            continue
        if in_list:
            m = re.match(r"#   (\w+)\s", line + " ")
            if m:
                names.append(m.group(1))
            elif line.strip() == "#":
                break
    if not names:
        raise BindingError(f"{TABLE}: no column names (a header row or a '# Columns' list)")
    return names, False


def read_table(path=TABLE):
    """name -> {"ordinals": [...], "stack": int, "convention": str, "family": str,
    "params": str or None}. Export rows are those whose first field is an
    ordinal; other rows (the families) are not read here."""
    lines = path.read_text().splitlines()
    columns, has_header_row = table_columns(lines)
    for needed in ("ordinal", "name", "stack_bytes", "convention"):
        if needed not in columns:
            raise BindingError(f"{path}: no column '{needed}' (columns: {', '.join(columns)})")
    rows = {}
    skipped_header = not has_header_row
    for number, line in enumerate(lines, 1):
        if not line.strip() or line.startswith("#"):
            continue
        if not skipped_header:
            skipped_header = True
            continue
        cells = line.split("\t")
        if not cells[0].isdigit():
            continue
        if len(cells) != len(columns):
            raise BindingError(f"{path}:{number}: {len(cells)} fields, {len(columns)} columns")
        row = dict(zip(columns, cells))
        name = row["name"]
        entry = rows.setdefault(name, {"ordinals": [], "stack": int(row["stack_bytes"]),
                                       "convention": row["convention"], "family": row.get("family", ""),
                                       "params": row.get("params")})
        if (entry["stack"] != int(row["stack_bytes"]) or entry["convention"] != row["convention"]
                or entry["params"] != row.get("params")):
            raise BindingError(f"{path}:{number}: '{name}' disagrees with its earlier row")
        entry["ordinals"].append(int(row["ordinal"]))
    return rows


# ---- The header ----

# C scalar types of record fields: size in bytes (LibString: the pointer).
SCALARS = {"unsigned char": 1, "char": 1, "int": 4, "double": 8, "VeltranovaInt64": 8, "LibString": None}


class Field:
    def __init__(self, ctype, name, dims, comment):
        self.ctype, self.name, self.dims, self.comment = ctype, name, dims, comment

    def count(self):
        n = 1
        for d in self.dims:
            n *= d
        return n

    def size(self, pointer):
        unit = SCALARS[self.ctype] or pointer
        return unit * self.count()


class Record:
    def __init__(self, name, comment, fields):
        self.name, self.comment, self.fields = name, comment, fields

    def has_pointer(self):
        return any(f.ctype == "LibString" for f in self.fields)

    def layout(self, pointer):
        """(size, {field: offset}) of the packed record at a pointer size."""
        offsets = {}
        at = 0
        for f in self.fields:
            offsets[f.name] = at
            at += f.size(pointer)
        return at, offsets


class Param:
    def __init__(self, kind, name, length=None):
        # kind: u8, i32, f64, text, text_ref, cstr, cstr_ref, u8_ref,
        # buffer (unsigned char *), counted (unsigned char[N], length N),
        # counted_in (const unsigned char[N]), states (one byte per
        # position), record:<Name>
        self.kind, self.name, self.length = kind, name, length
        self.mark = None  # the table's parameter mark, where it has one


class Function:
    def __init__(self, name, result, params, register, section, comment, line):
        self.name, self.result, self.params = name, result, params
        self.register, self.section, self.comment, self.line = register, section, comment, line


class Header:
    def __init__(self):
        self.constants = []  # (name, value, comment)
        self.records = []
        self.functions = []
        self.sections = {}  # section title -> the text under it

    def record(self, name):
        for r in self.records:
            if r.name == name:
                return r
        return None


def clean_comment(text):
    lines = []
    for line in text.splitlines():
        line = line.strip()
        line = re.sub(r"^/\*+\s?", "", line)
        line = re.sub(r"\s*\*+/$", "", line)
        line = re.sub(r"^\*\s?", "", line)
        lines.append(line)
    return "\n".join(lines).strip()


def strip_comments(text):
    return re.sub(r"/\*.*?\*/", " ", text, flags=re.S)


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def parse_dim(token, macros, where):
    if token.isdigit():
        return int(token)
    if token in macros:
        return macros[token]
    raise BindingError(f"{where}: unknown array size '{token}'")


def parse_param(text, macros, records, where):
    text = re.sub(r"\s+", " ", text.strip())
    m = re.match(r"^(const )?(unsigned char|char|int|double|LibString|\w+) ?(\*{0,2}) ?(\w+)(?: ?\[(\w+)\])?$", text)
    if not m:
        raise BindingError(f"{where}: cannot read the parameter '{text}'")
    const, ctype, stars, name, dim = m.groups()
    if ctype == "unsigned char" and not stars and not dim:
        return Param("u8", name)
    if ctype == "int" and not stars and not dim:
        return Param("i32", name)
    if ctype == "double" and not stars and not dim:
        return Param("f64", name)
    if ctype == "LibString" and not dim:
        if not stars:
            return Param("text", name)
        if stars == "*":
            return Param("text_ref", name)
    if ctype == "char" and const and stars == "*" and not dim:
        return Param("cstr", name)
    if ctype == "char" and not const and stars == "**" and not dim:
        return Param("cstr_ref", name)
    if ctype == "unsigned char" and stars == "*" and not dim:
        # A pointer to one byte is a result code (the Ref flavours' "code");
        # any other is a buffer whose room another argument or the
        # comment gives.
        return Param("u8_ref" if name == "code" else "buffer", name)
    if ctype == "unsigned char" and dim and not stars:
        if not dim.isdigit():
            # A size given by a constant: one byte per entry (the states).
            return Param("states", name, parse_dim(dim, macros, where))
        return Param("counted_in" if const else "counted", name, int(dim))
    if ctype in records and stars == "*" and not dim and not const:
        return Param("record:" + ctype, name)
    raise BindingError(f"{where}: no mapping for the parameter '{text}'")


RESULTS = {"void": "void", "unsigned char": "u8", "int": "i32", "double": "f64", "const char *": "cstr"}


def read_header(path=HEADER):
    text = path.read_text()
    header = Header()
    macros = {}
    for m in re.finditer(r"^#define (\w+) (-?\d+)\b[ \t]*(?:/\*(.*?)\*/)?", text, re.M):
        macros[m.group(1)] = int(m.group(2))
        header.constants.append((m.group(1), int(m.group(2)), (m.group(3) or "").strip()))

    # Records: typedef struct Name { fields } Name;
    for m in re.finditer(r"typedef struct (\w+) \{(.*?)\} (\w+);", text, re.S):
        name = m.group(1)
        if m.group(3) != name:
            raise BindingError(f"{path}:{line_of(text, m.start())}: struct {name} is typedef'd as {m.group(3)}")
        before = text[:m.start()].rstrip()
        comment = ""
        if before.endswith("*/"):
            comment = clean_comment(before[before.rfind("/*"):])
        fields = []
        body_start = m.start(2)
        for fm in re.finditer(r"([^;{}]+);[ \t]*(/\*.*?\*/)?", m.group(2), re.S):
            decl = strip_comments(fm.group(1)).strip()
            where = f"{path}:{line_of(text, body_start + fm.start())}"
            dm = re.match(r"^(unsigned char|char|int|double|VeltranovaInt64|LibString) (\w+)((?: ?\[\w+\])*)$",
                          re.sub(r"\s+", " ", decl))
            if not dm:
                raise BindingError(f"{where}: no mapping for the field '{decl}' of {name}")
            dims = [parse_dim(d, macros, where) for d in re.findall(r"\[(\w+)\]", dm.group(3))]
            fields.append(Field(dm.group(1), dm.group(2), dims, clean_comment(fm.group(2) or "")))
        header.records.append(Record(name, comment, fields))
    records = {r.name for r in header.records}

    # Declarations, with the section and comment above each.
    section = ""
    comment = ""
    comment_at = -1
    pending = ""
    pending_line = 0
    for m in re.finditer(r"/\*.*?\*/|[^\n]*\n", text, re.S):
        chunk = m.group(0)
        stripped = chunk.strip()
        if chunk.startswith("/*"):
            body = clean_comment(chunk)
            head = re.match(r"----\s*(.*?)\s*----\s*(.*)", body, re.S)
            if head:
                section, comment = head.group(1), ""
                header.sections.setdefault(section, head.group(2).strip())
            else:
                comment = body
                comment_at = m.start()
            continue
        if not stripped or stripped.startswith("#"):
            continue
        if pending or re.search(r"\bVELTRANOVA_(REGISTER_)?API\b", stripped) and not stripped.startswith("#"):
            if not pending:
                pending_line = line_of(text, m.start())
            pending += " " + stripped
            if ";" not in stripped:
                continue
            decl = re.sub(r"\s+", " ", pending).strip()
            pending = ""
            where = f"{path}:{pending_line}"
            dm = re.match(r"^(.*?) ?\bVELTRANOVA_(REGISTER_)?API (\w+) ?\((.*)\);$", decl)
            if not dm:
                raise BindingError(f"{where}: cannot read the declaration '{decl}'")
            result = RESULTS.get(dm.group(1).replace(" *", " *").strip())
            if result is None:
                raise BindingError(f"{where}: no mapping for the result type '{dm.group(1)}'")
            args = dm.group(4).strip()
            params = [] if args == "void" else [parse_param(a, macros, records, where) for a in args.split(",")]
            fn = Function(dm.group(3), result, params, bool(dm.group(2)), section, comment, pending_line)
            # One comment block above several declarations is printed once,
            # before the first; blocks of the same text are each printed.
            fn.comment_at = comment_at if comment else -1
            header.functions.append(fn)
            continue
        if stripped.startswith(("}", "typedef", "VELTRANOVA_CHECK", "static")) or stripped.endswith(";"):
            comment = ""
    return header


# The table's params column (where it has one): one character per
# parameter for what the C type alone does not tell. It decides what the
# header's names suggest (a pointer named "code" is one result byte, an
# array sized by a constant the nozzle states), and must fit the C types.
PARAM_MARKS = {".": None, "o": {"text_ref"}, "i": {"buffer", "counted"}, "b": {"u8_ref", "buffer"},
               "s": {"states", "counted", "buffer"}, "r": {"record"}}


def apply_params(header, table):
    problems = []
    for f in header.functions:
        marks = table.get(f.name, {}).get("params")
        if marks is None:
            continue
        marks = "" if marks == "-" else marks
        if len(marks) != len(f.params):
            problems.append(f"{f.name}: {len(marks)} parameter marks in the table, {len(f.params)} parameters")
            continue
        for p, mark in zip(f.params, marks):
            p.mark = mark
            base = "record" if p.kind.startswith("record:") else p.kind
            if mark not in PARAM_MARKS:
                problems.append(f"{f.name}: unknown parameter mark '{mark}'")
            elif PARAM_MARKS[mark] is not None and base not in PARAM_MARKS[mark]:
                problems.append(f"{f.name}: '{mark}' for {p.name}, a {base} in the header")
            elif mark == "b":
                p.kind = "u8_ref"
            elif mark == "s":
                p.kind, p.length = "states", p.length or 48
            elif base in ("u8_ref", "states"):
                p.kind = "buffer" if base == "u8_ref" or not p.length else "counted"
    if problems:
        raise BindingError("\n".join(problems))


def check_sources(header, table):
    """The facts both sources must agree on before anything is written."""
    problems = []
    declared = {}
    for f in header.functions:
        if f.name in declared:
            problems.append(f"{f.name} is declared twice in the header")
        declared[f.name] = f
    for name, row in table.items():
        f = declared.get(name)
        if f is None:
            problems.append(f"{name} is in the export table but not declared in the header")
            continue
        if (row["convention"] == "register") != f.register:
            problems.append(f"{name}: the table says {row['convention']}, the header does not")
    for name in declared:
        if name not in table:
            problems.append(f"{name} is declared in the header but not in the export table")
    lower = {}
    for name in list(table) + [r.name for r in header.records]:
        if name.lower() in lower and lower[name.lower()] != name:
            problems.append(f"{name} and {lower[name.lower()]} differ only by case (Pascal and VB6 cannot tell them apart)")
        lower[name.lower()] = name
    if problems:
        raise BindingError("\n".join(problems))


# ---- Shared by the writers ----

def is_counted(field):
    """An unsigned char array is a counted string unless it is padding."""
    return field.ctype == "unsigned char" and field.dims and not re.match(r"(Reserved|Filler|Unused)", field.name)


def ordinals_text(row):
    o = sorted(row["ordinals"])
    return ("Ordinal " if len(o) == 1 else "Ordinals ") + ", ".join(str(x) for x in o)


def comment_lines(text, prefix):
    return [(prefix + line).rstrip() for line in text.splitlines()]


def heading_lines(header, section, comment, prefix):
    """What comes before a declaration: the section it opens (its title and
    the section's comment) and its own comment, as comment lines in prefix."""
    out = []
    if section:
        out += ["", f"{prefix}---- {section} ----"]
        if header.sections.get(section):
            out += comment_lines(header.sections[section], prefix)
    if comment or section:
        out.append("")
    if comment:
        out += comment_lines(comment, prefix)
    return out


def groups(header):
    """The declarations in header order, each with the comment to print
    before it (None when it shares the block printed before the previous
    one, or has none) and the section it opens, if any."""
    last_block = None
    last_section = None
    for f in header.functions:
        section = f.section if f.section != last_section else None
        comment = f.comment if f.comment and (f.comment_at != last_block or section) else None
        last_section, last_block = f.section, f.comment_at
        yield f, section, comment


GENERATED = (f"Generated by tools/gen_bindings.py from include/veltranova.h and src/win32/exports.tsv;"
             " do not edit.")


# ---- C# ----

CS_KEYWORDS = {"abstract", "as", "base", "bool", "break", "byte", "case", "catch", "char", "checked", "class",
               "const", "continue", "decimal", "default", "delegate", "do", "double", "else", "enum", "event",
               "explicit", "extern", "false", "finally", "fixed", "float", "for", "foreach", "goto", "if",
               "implicit", "in", "int", "interface", "internal", "is", "lock", "long", "namespace", "new", "null",
               "object", "operator", "out", "override", "params", "private", "protected", "public", "readonly",
               "ref", "return", "sbyte", "sealed", "short", "sizeof", "stackalloc", "static", "string", "struct",
               "switch", "this", "throw", "true", "try", "typeof", "uint", "ulong", "unchecked", "unsafe",
               "ushort", "using", "virtual", "void", "volatile", "while"}
CS_FIELD = {"unsigned char": "byte", "char": "byte", "int": "int", "double": "double", "VeltranovaInt64": "long",
            "LibString": "IntPtr"}
CS_RESULT = {"void": "void", "u8": "byte", "i32": "int", "f64": "double", "cstr": "IntPtr"}


def cs_name(name):
    return "@" + name if name in CS_KEYWORDS else name


def cs_param(p):
    kind = p.kind
    if kind.startswith("record:"):
        return f"ref {kind[7:]} {cs_name(p.name)}"
    types = {"u8": "byte", "i32": "int", "f64": "double", "text": "IntPtr", "text_ref": "ref IntPtr",
             "cstr": "[MarshalAs(UnmanagedType.LPStr)] string", "cstr_ref": "ref IntPtr", "u8_ref": "ref byte",
             "buffer": "[In, Out] byte[]", "counted": "[In, Out] byte[]", "counted_in": "[In] byte[]",
             "states": "[In, Out] byte[]"}
    return f"{types[kind]} {cs_name(p.name)}"


# What the table's marks say about a parameter, for the comment above it.
MARK_NOTES = {"o": "filled by the library; pass it empty (the null text) or a text the library stored",
              "i": "carries a text in and the result out",
              "r": "fill it in part before the call"}


def mark_note(p, name):
    return f"{name}: {MARK_NOTES[p.mark]}" if p.mark in MARK_NOTES else None


def cs_param_note(p):
    if p.kind in ("counted", "counted_in"):
        return f"{p.name}: {p.length} bytes (a counted string of capacity {p.length - 1})"
    if p.kind == "states":
        return f"{p.name}: {p.length} bytes, one per position"
    return mark_note(p, p.name)


def write_cs(header, table):
    o = []
    o.append("// Veltranova.cs - declarations of veltranova.dll for C#.")
    o.append("// " + GENERATED)
    o.append("//")
    o.append("// The DLL is 32-bit: the process must run as x86 (PlatformTarget x86, or")
    o.append("// \"Prefer 32-bit\"). Every export is stdcall; an 8-bit result is declared")
    o.append("// byte, because only the low 8 bits of EAX are filled. A LibString is an")
    o.append("// IntPtr: texts the library stores into your variables are the library's")
    o.append("// (hand them back only to it); pass texts of your own built with ConstText.")
    o.append("// Counted strings are byte arrays: a length byte, then the characters.")
    o.append("// Records are Sequential with Pack = 1, their sizes and offsets those of")
    o.append("// the header; declare the arrays of a record you pass in with their full")
    o.append("// length (SizeConst) or leave them null.")
    skipped = [f.name for f in header.functions if table[f.name]["convention"] != "stdcall"]
    if skipped:
        o.append("//")
        o.append("// Not declared: " + ", ".join(skipped) + " (its argument travels in EAX, which")
        o.append("// P/Invoke cannot pass).")
    o.append("")
    o.append("using System;")
    o.append("using System.Runtime.InteropServices;")
    o.append("using System.Text;")
    o.append("")
    o.append("namespace Veltranova")
    o.append("{")
    for rec in header.records:
        o.append("")
        if rec.comment:
            o += comment_lines(rec.comment, "    // ")
        o.append("    [StructLayout(LayoutKind.Sequential, Pack = 1)]")
        o.append(f"    public struct {rec.name}")
        o.append("    {")
        for f in rec.fields:
            note = f"  // {f.comment}" if f.comment and "\n" not in f.comment else ""
            t = CS_FIELD[f.ctype]
            if f.dims:
                shape = " x ".join(str(d) for d in f.dims)
                extra = f"  // {shape}, entry k at k * {f.dims[-1]}" if len(f.dims) > 1 else ""
                o.append(f"        [MarshalAs(UnmanagedType.ByValArray, SizeConst = {f.count()})]"
                         f" public {t}[] {cs_name(f.name)};{note or extra}")
            else:
                o.append(f"        public {t} {cs_name(f.name)};{note}")
        o.append("    }")
    o.append("")
    o.append("    public static class Native")
    o.append("    {")
    o.append(f"        public const string Dll = \"{DLL}\";")
    for name, value, comment in header.constants:
        if name.startswith("VELTRANOVA_") and name != "VELTRANOVA_H":
            o.append(f"        public const int {name} = {value};" + (f"  // {comment}" if comment else ""))
    for f, section, comment in groups(header):
        row = table[f.name]
        if row["convention"] != "stdcall":
            continue
        o += heading_lines(header, section, comment, "        // ")
        o.append(f"        // {ordinals_text(row)}; _{f.name}@{row['stack']}")
        for p in f.params:
            note = cs_param_note(p)
            if note:
                o.append(f"        // {note}")
        o.append(f"        [DllImport(Dll, EntryPoint = \"{f.name}\", CallingConvention = CallingConvention.StdCall,"
                 " ExactSpelling = true)]")
        args = ", ".join(cs_param(p) for p in f.params)
        o.append(f"        public static extern {CS_RESULT[f.result]} {f.name}({args});")
    o.append("    }")
    o.append(CS_HELPERS)
    o.append("}")
    return "\n".join(o) + "\n"


CS_HELPERS = """
    // A constant text of your own (reference count -1), in memory that does
    // not move: pass Text wherever a LibString goes in. Dispose of it once
    // the library no longer holds it (it keeps no text you pass by value).
    public sealed class ConstText : IDisposable
    {
        private IntPtr block;
        public IntPtr Text { get; private set; }

        public ConstText(string text)
        {
            byte[] chars = Encoding.GetEncoding(28591).GetBytes(text ?? "");
            block = Marshal.AllocHGlobal(8 + chars.Length + 1);
            Marshal.WriteInt32(block, 0, -1);
            Marshal.WriteInt32(block, 4, chars.Length);
            Marshal.Copy(chars, 0, block + 8, chars.Length);
            Marshal.WriteByte(block, 8 + chars.Length, 0);
            Text = chars.Length == 0 ? IntPtr.Zero : block + 8;
        }

        public void Dispose()
        {
            if (block != IntPtr.Zero) Marshal.FreeHGlobal(block);
            block = IntPtr.Zero;
            Text = IntPtr.Zero;
        }
    }

    public static class Texts
    {
        // The characters of a LibString (its length is the 32-bit value before them).
        public static string LibString(IntPtr text)
        {
            if (text == IntPtr.Zero) return "";
            int length = Marshal.ReadInt32(text, -4);
            byte[] chars = new byte[length];
            Marshal.Copy(text, chars, 0, length);
            return Encoding.GetEncoding(28591).GetString(chars);
        }

        // A NUL-terminated text an export returned.
        public static string Returned(IntPtr text)
        {
            return text == IntPtr.Zero ? "" : Marshal.PtrToStringAnsi(text);
        }

        // The text of a counted string (length byte first) at offset in bytes.
        public static string Counted(byte[] bytes, int offset = 0)
        {
            if (bytes == null || bytes.Length <= offset) return "";
            int length = Math.Min(bytes[offset], bytes.Length - offset - 1);
            return Encoding.GetEncoding(28591).GetString(bytes, offset + 1, length);
        }

        // A counted string of room bytes (capacity room - 1) holding text.
        public static byte[] MakeCounted(string text, int room = 256)
        {
            byte[] chars = Encoding.GetEncoding(28591).GetBytes(text ?? "");
            int length = Math.Min(chars.Length, room - 1);
            byte[] bytes = new byte[room];
            bytes[0] = (byte)length;
            Array.Copy(chars, 0, bytes, 1, length);
            return bytes;
        }
    }"""


# ---- Delphi / Free Pascal ----

PAS_RESERVED = {"and", "array", "as", "asm", "begin", "case", "class", "const", "constructor", "destructor",
                "dispinterface", "div", "do", "downto", "else", "end", "except", "exports", "file", "finalization",
                "finally", "for", "function", "goto", "if", "implementation", "in", "inherited", "initialization",
                "inline", "interface", "is", "label", "library", "mod", "nil", "not", "object", "of", "or", "out",
                "packed", "procedure", "program", "property", "raise", "record", "repeat", "resourcestring",
                "result", "set", "shl", "shr", "string", "then", "threadvar", "to", "try", "type", "unit", "until",
                "uses", "var", "while", "with", "xor", "operator", "self"}


def pas_name(name):
    return name + "_" if name.lower() in PAS_RESERVED else name


def pas_scalar(ctype):
    return {"unsigned char": "Byte", "char": "AnsiChar", "int": "LongInt", "double": "Double",
            "VeltranovaInt64": "Currency", "LibString": "LibString"}[ctype]


def pas_field_type(f):
    if is_counted(f):
        inner = f"String[{f.dims[-1] - 1}]"
        for d in reversed(f.dims[:-1]):
            inner = f"array[0..{d - 1}] of {inner}"
        return inner
    inner = pas_scalar(f.ctype)
    for d in reversed(f.dims):
        inner = f"array[0..{d - 1}] of {inner}"
    return inner


def pas_text_type(length):
    return "ShortString" if length == 256 else f"TVeltranovaText{length - 1}"


def pas_param(p):
    n = pas_name(p.name)
    kind = p.kind
    if kind.startswith("record:"):
        return f"var {n}: T{kind[7:]}"
    if kind == "counted":
        return f"var {n}: {pas_text_type(p.length)}"
    if kind == "counted_in":
        return f"const {n}: {pas_text_type(p.length)}"
    if kind == "states":
        return f"var {n}: TVeltranovaStates"
    types = {"u8": "Byte", "i32": "LongInt", "f64": "Double", "text": "LibString", "text_ref": "var {}: LibString",
             "cstr": "PAnsiChar", "cstr_ref": "var {}: PAnsiChar", "u8_ref": "var {}: Byte", "buffer": "PByte"}
    t = types[kind]
    return t.format(n) if "{}" in t else f"{n}: {t}"


PAS_RESULT = {"u8": "Byte", "i32": "LongInt", "f64": "Double", "cstr": "PAnsiChar"}


def write_pas(header, table):
    texts = sorted({p.length for f in header.functions for p in f.params
                    if p.kind in ("counted", "counted_in") and p.length != 256})
    states = sorted({p.length for f in header.functions for p in f.params if p.kind == "states"})
    if len(states) > 1:
        raise BindingError("state arrays of several lengths")
    o = []
    o.append("{ Veltranova.pas - declarations of veltranova.dll for Delphi and Free Pascal.")
    o.append("  " + GENERATED)
    o.append("")
    o.append("  The DLL is 32-bit: build a 32-bit (i386-win32) program. Every export is")
    o.append("  stdcall except teste2, which takes its argument in EAX: that is Delphi's")
    o.append("  register convention, and it is declared so. Counted strings are short")
    o.append("  strings (String[N] is a length byte and room for N characters). A")
    o.append("  LibString is a pointer: texts the library stores into your variables are")
    o.append("  the library's (hand them back only to it); pass texts of your own built")
    o.append("  with VeltranovaConstText. Records are packed, their sizes and offsets")
    o.append("  those of the header. Amounts and prices are Currency, as in the VB6")
    o.append("  declarations: the header's 64-bit value times 10000 is Currency's own")
    o.append("  layout, so Sale.Amount is the amount itself (12.34, not 123400). }")
    o.append("unit Veltranova;")
    o.append("")
    o.append("{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}")
    o.append("")
    o.append("interface")
    o.append("")
    o.append("const")
    o.append(f"  VeltranovaDll = '{DLL}';")
    for name, value, comment in header.constants:
        if name.startswith("VELTRANOVA_") and name != "VELTRANOVA_H":
            o.append(f"  {name} = {value};" + (f"  // {comment}" if comment else ""))
    o.append("")
    o.append("type")
    o.append("  // A library-managed text: a 32-bit reference count and a 32-bit length")
    o.append("  // before the characters, a NUL after them; nil is the empty text. A")
    o.append("  // distinct pointer type, so that a string literal passed where a LibString")
    o.append("  // goes does not compile (it would reach the library without the prefix).")
    o.append("  LibString = type Pointer;")
    o.append("  PLibString = ^LibString;")
    for n in texts:
        o.append(f"  TVeltranovaText{n - 1} = String[{n - 1}];")
    for n in states:
        o.append(f"  TVeltranovaStates = array[0..{n - 1}] of Byte;  // one entry per position")
    for rec in header.records:
        o.append("")
        if rec.comment:
            o += comment_lines(rec.comment, "  // ")
        o.append(f"  T{rec.name} = packed record")
        for f in rec.fields:
            note = f"  // {f.comment}" if f.comment and "\n" not in f.comment else ""
            o.append(f"    {pas_name(f.name)}: {pas_field_type(f)};{note}")
        o.append("  end;")
        o.append(f"  P{rec.name} = ^T{rec.name};")
    o.append("")
    for f, section, comment in groups(header):
        row = table[f.name]
        o += heading_lines(header, section, comment, "// ")
        conv = "register" if row["convention"] == "register" else "stdcall"
        sym = f"_{f.name}" if conv == "register" else f"_{f.name}@{row['stack']}"
        o.append(f"// {ordinals_text(row)}; {sym}")
        for p in f.params:
            note = mark_note(p, pas_name(p.name))
            if note:
                o.append(f"// {note}")
        args = "; ".join(pas_param(p) for p in f.params)
        args = f"({args})" if args else ""
        if f.result == "void":
            head = f"procedure {f.name}{args}"
        else:
            head = f"function {f.name}{args}: {PAS_RESULT[f.result]}"
        o.append(f"{head}; {conv}; external VeltranovaDll name '{f.name}';")
    o.append("")
    o.append(PAS_HELPERS_INTERFACE)
    o.append("")
    o.append("implementation")
    o.append(PAS_HELPERS_IMPLEMENTATION)
    o.append("end.")
    return "\n".join(o) + "\n"


PAS_HELPERS_INTERFACE = """// A constant text of your own (reference count -1) in Buf, for wherever a
// LibString goes in; at most 255 characters. The data pointer of an
// AnsiString (Pointer(S), nil when empty) has the same layout; PAnsiChar(S)
// of an empty string does not.
function VeltranovaConstText(var Buf: TVeltranovaConstTextBuf; const S: AnsiString): LibString;
// The characters of a LibString (its length is the 32-bit value before them).
function VeltranovaText(P: LibString): AnsiString;"""

PAS_HELPERS_IMPLEMENTATION = """
function VeltranovaConstText(var Buf: TVeltranovaConstTextBuf; const S: AnsiString): LibString;
var
  N, I: LongInt;
begin
  N := System.Length(S);
  if N > 255 then N := 255;
  Buf.ref_count := -1;
  Buf.length := N;
  for I := 1 to N do Buf.chars[I - 1] := S[I];
  Buf.chars[N] := #0;
  if N = 0 then Result := nil else Result := LibString(@Buf.chars[0]);
end;

function VeltranovaText(P: LibString): AnsiString;
var
  N: LongInt;
begin
  Result := '';
  if P = nil then Exit;
  N := PLongInt(PAnsiChar(P) - 4)^;
  SetLength(Result, N);
  if N > 0 then Move(P^, Result[1], N);
end;
"""


# ---- Visual Basic 6 ----

VB_RESERVED = {"and", "as", "base", "binary", "boolean", "byref", "byte", "byval", "call", "case", "close",
               "compare", "const", "currency", "date", "decimal", "declare", "dim", "do", "double", "each", "else",
               "elseif", "end", "enum", "eqv", "erase", "error", "event", "exit", "explicit", "false", "for",
               "friend", "function", "get", "global", "gosub", "goto", "if", "imp", "implements", "in", "input",
               "integer", "is", "len", "let", "lib", "like", "line", "lock", "long", "loop", "lset", "me", "mid",
               "mod", "name", "new", "next", "not", "nothing", "null", "object", "on", "open", "option",
               "optional", "or", "paramarray", "preserve", "print", "private", "public", "put", "raiseevent",
               "redim", "rem", "resume", "return", "rset", "seek", "select", "set", "single", "static", "step",
               "stop", "string", "sub", "text", "then", "time", "to", "true", "type", "typeof", "until",
               "variant", "wend", "while", "width", "with", "withevents", "write", "xor", "second", "minute",
               "hour", "day", "month", "year", "timer", "tab", "spc"}
VB_SCALAR = {"unsigned char": ("Byte", 1), "char": ("Byte", 1), "int": ("Long", 4), "double": ("Double", 8),
             "VeltranovaInt64": ("Currency", 8), "LibString": ("Long", 4)}


def vb_name(name):
    return name + "_" if name.lower() in VB_RESERVED else name


def vb_members(rec):
    """VB6 members at the header's 32-bit offsets. VB6 aligns a Long on 4
    bytes and a Double or Currency on 4 (8 under the stricter reading):
    one whose header offset is not so aligned is declared as its bytes."""
    size, offsets = rec.layout(4)
    lines = []
    for f in rec.fields:
        vtype, unit = VB_SCALAR[f.ctype]
        at = offsets[f.name]
        need = {1: 1, 4: 4, 8: 8}[unit]
        if unit > 1 and at % need:
            dims = [f.size(4)]
            vtype = "Byte"
            note = f"{f.ctype} at offset {at}, as its {f.size(4)} bytes (VB6 would align it)"
        else:
            dims = list(f.dims)
            note = f.comment if f.comment and "\n" not in f.comment else ""
            if len(dims) > 1:
                # VB6 arrays are column-major: Names(j, k) is byte j of entry k.
                dims = list(reversed(dims))
                note = (note + "; " if note else "") + "(j, k) is element j of entry k"
        name = vb_name(f.name)
        if dims:
            name += "(" + ", ".join(f"0 To {d - 1}" for d in dims) + ")"
        lines.append(f"    {name} As {vtype}" + (f"  ' {note}" if note else ""))
    return lines


def vb_param(p):
    n = vb_name(p.name)
    kind = p.kind
    if kind.startswith("record:"):
        return f"ByRef {n} As {kind[7:]}"
    types = {"u8": "ByVal {} As Byte", "i32": "ByVal {} As Long", "f64": "ByVal {} As Double",
             "text": "ByVal {} As Long", "text_ref": "ByRef {} As Long", "cstr": "ByVal {} As String",
             "cstr_ref": "ByRef {} As Long", "u8_ref": "ByRef {} As Byte", "buffer": "ByRef {} As Byte",
             "counted": "ByRef {} As Byte", "counted_in": "ByRef {} As Byte", "states": "ByRef {} As Byte"}
    return types[kind].format(n)


VB_RESULT = {"u8": "Byte", "i32": "Long", "f64": "Double", "cstr": "Long"}


def write_bas(header, table):
    o = []
    o.append('Attribute VB_Name = "Veltranova"')
    o.append("' Veltranova.bas - declarations of veltranova.dll for Visual Basic 6.")
    o.append("' " + GENERATED)
    o.append("'")
    o.append("' Every export is stdcall. A LibString is a Long holding the text's address:")
    o.append("' texts the library stores into your variables are the library's (hand them")
    o.append("' back only to it); pass texts of your own built with VeltranovaConstText.")
    o.append("' A counted string or buffer is passed as the first byte of a Byte array")
    o.append("' (ByRef Buffer(0)) with room for its capacity and the length byte. An 8-bit")
    o.append("' result is a Byte. The Types lie at the header's offsets under VB6's")
    o.append("' alignment; Amount and Price are Currency (the value times 10000).")
    o.append("' VeltranovaCountedText, VeltranovaReturnedText and VeltranovaLibText turn")
    o.append("' the library's texts (counted, returned, LibString) into Strings.")
    skipped = [f.name for f in header.functions if table[f.name]["convention"] != "stdcall"]
    if skipped:
        o.append("'")
        o.append("' Not declared: " + ", ".join(skipped) + " (its argument travels in EAX, which VB6")
        o.append("' cannot pass).")
    o.append("Option Explicit")
    o.append("")
    for name, value, comment in header.constants:
        if name.startswith("VELTRANOVA_") and name != "VELTRANOVA_H":
            o.append(f"Public Const {name} As Long = {value}" + (f"  ' {comment}" if comment else ""))
    for rec in header.records:
        o.append("")
        if rec.comment:
            o += comment_lines(rec.comment, "' ")
        o.append(f"Public Type {rec.name}")
        o += vb_members(rec)
        o.append("End Type")
    o.append("")
    for f, section, comment in groups(header):
        row = table[f.name]
        if row["convention"] != "stdcall":
            continue
        o += heading_lines(header, section, comment, "' ")
        o.append(f"' {ordinals_text(row)}; _{f.name}@{row['stack']}")
        for p in f.params:
            if p.kind in ("counted", "counted_in", "states"):
                o.append(f"' {vb_name(p.name)}: the first byte of a Byte array of {p.length}"
                         f" (Dim a(0 To {p.length - 1}) As Byte)"
                         + (f", a counted string of capacity {p.length - 1}" if p.kind != "states" else ""))
            elif mark_note(p, vb_name(p.name)):
                o.append("' " + mark_note(p, vb_name(p.name)))
        args = ", ".join(vb_param(p) for p in f.params)
        if f.result == "void":
            o.append(f'Public Declare Sub {f.name} Lib "{DLL}" Alias "{f.name}" ({args})')
        else:
            o.append(f'Public Declare Function {f.name} Lib "{DLL}" Alias "{f.name}" ({args}) As {VB_RESULT[f.result]}')
    o.append("")
    o += VB_HELPERS.splitlines()
    return "\r\n".join(o) + "\r\n"


VB_HELPERS = """' What the helpers below take from kernel32 (declarations come before the
' module's first procedure).
Private Declare Function VeltranovaStrLen Lib "kernel32" Alias "lstrlenA" (ByVal P As Long) As Long
Private Declare Sub VeltranovaCopy Lib "kernel32" Alias "RtlMoveMemory" (ByRef Dest As Any, ByVal Source As Long, ByVal Bytes As Long)

' A constant text of your own (reference count -1) in Buf, for wherever a
' LibString goes in: pass the result ByVal. At most 255 characters; 0 (the
' empty text) for "". Buf must stay where it is while the call runs.
Public Function VeltranovaConstText(Buf As VeltranovaConstTextBuf, ByVal S As String) As Long
    Dim N As Long, I As Long
    N = Len(S)
    If N > 255 Then N = 255
    Buf.ref_count = -1
    Buf.length = N
    For I = 1 To N
        Buf.chars(I - 1) = Asc(Mid$(S, I, 1)) And 255
    Next I
    Buf.chars(N) = 0
    If N = 0 Then VeltranovaConstText = 0 Else VeltranovaConstText = VarPtr(Buf.chars(0))
End Function

' The library's texts as Strings. Each copies the characters (in the
' system's ANSI code page, as VB6 converts every text it passes): the
' library's own memory is only read, never kept or freed.

' A counted string: a Byte array whose first byte is the length, as a
' record's field (Sale.Nozzle) or a buffer the library filled. A length
' beyond the array's room is cut to it.
Public Function VeltranovaCountedText(Bytes() As Byte) As String
    Dim Lo As Long, N As Long, I As Long, B() As Byte
    Lo = LBound(Bytes)
    N = Bytes(Lo)
    If N > UBound(Bytes) - Lo Then N = UBound(Bytes) - Lo
    If N <= 0 Then Exit Function
    ReDim B(0 To N - 1)
    For I = 0 To N - 1
        B(I) = Bytes(Lo + 1 + I)
    Next I
    VeltranovaCountedText = StrConv(B, vbUnicode)
End Function

' The NUL-terminated text an export returned (declared As Long: ReadSerial,
' TxRxSerial, ...). It stays valid only until this thread's next call that
' returns a text: take it at once. 0 gives "".
Public Function VeltranovaReturnedText(ByVal P As Long) As String
    Dim N As Long, B() As Byte
    If P = 0 Then Exit Function
    N = VeltranovaStrLen(P)
    If N <= 0 Then Exit Function
    ReDim B(0 To N - 1)
    VeltranovaCopy B(0), P, N
    VeltranovaReturnedText = StrConv(B, vbUnicode)
End Function

' The characters of a LibString (a Long the library stored into your
' variable or record, or one of VeltranovaConstText's): its length is the
' Long just before them. The text stays the library's. 0 gives "".
Public Function VeltranovaLibText(ByVal P As Long) As String
    Dim N As Long, B() As Byte
    If P = 0 Then Exit Function
    VeltranovaCopy N, P - 4, 4
    If N <= 0 Then Exit Function
    ReDim B(0 To N - 1)
    VeltranovaCopy B(0), P, N
    VeltranovaLibText = StrConv(B, vbUnicode)
End Function"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, help="the folder to write the declarations to")
    parser.add_argument("--header", default=str(HEADER))
    parser.add_argument("--table", default=str(TABLE))
    args = parser.parse_args()
    try:
        header = read_header(Path(args.header))
        table = read_table(Path(args.table))
        check_sources(header, table)
        apply_params(header, table)
        outputs = {"Veltranova.cs": write_cs(header, table), "Veltranova.pas": write_pas(header, table),
                   "Veltranova.bas": write_bas(header, table)}
    except BindingError as e:
        print(f"gen_bindings: {e}", file=sys.stderr)
        return 1
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    for name, text in outputs.items():
        path = out / name
        path.write_bytes(text.encode("latin-1"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
